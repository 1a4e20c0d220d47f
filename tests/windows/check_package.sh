#!/usr/bin/env bash
# The Windows zip as a Windows program's: one top folder holding the stripped
# kvond.exe for the zip's machine, with its version resource, its manifest
# and FlushViewOfFile among its imports and no DLL of the compiler's, the
# text files with CR LF line ends, the licence naming the libraries it
# carries, and the sample.
#   check_package.sh ZIP       (kvond-VERSION-windows-x64.zip or -x86.zip)
set -euo pipefail
zip=$1
top=$(basename "$zip" .zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work"
[ "$(ls "$work")" = "$top" ] || fail "not one top folder $top: $(ls "$work")"
# The folder has an entry of its own, first, as the tar archives do.
[ "$(unzip -Z1 "$zip" | head -1)" = "$top/" ] || fail "the first entry is not $top/: $(unzip -Z1 "$zip" | head -1)"
want="LICENSE.txt README.txt kvond.exe kvond.txt sample.log"
[ "$(cd "$work/$top" && ls | sort | tr '\n' ' ')" = "$want " ] || fail "files: $(ls "$work/$top")"

exe=$work/$top/kvond.exe
objdump=x86_64-w64-mingw32-objdump
case $top in
  kvond-2.3.0-windows-x64) format=pei-x86-64 ;;
  kvond-2.3.0-windows-x86) format=pei-i386 ;;
  *) fail "not a zip of this release's: $top" ;;
esac
[[ $($objdump -f "$exe") == *"file format $format"* ]] || fail "kvond.exe is not $format"
imports=$($objdump -p "$exe")
[[ $imports == *FlushViewOfFile* ]] || fail "FlushViewOfFile is not imported"
dlls=$(grep -E 'DLL Name:' <<<"$imports" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll SHELL32.dll msvcrt.dll " ] || fail "imports DLLs: $dlls"
[[ $($objdump -t "$exe" 2>&1) == *"no symbols"* ]] || fail "kvond.exe is not stripped"
# The version resource's texts are UTF-16.
wide=$(strings -el "$exe")
for text in FileVersion 2.3.0 ProductName Kestrelvondwick FileDescription LegalCopyright; do
  [[ $wide == *"$text"* ]] || fail "no \"$text\" in the version resource"
done
for text in 'level="asInvoker"' '<longPathAware' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
  '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  grep -qaF "$text" "$exe" || fail "no $text in the manifest"
done

for f in README.txt LICENSE.txt kvond.txt; do
  path=$work/$top/$f
  [ -s "$path" ] || fail "$f is empty"
  # Every line end a CR LF: no LF without its CR before it.
  if LC_ALL=C grep -qa $'[^\r]$' "$path" || [ "$(tail -c 1 "$path" | od -An -c | tr -d ' ')" != '\n' ]; then
    fail "$f has a line end that is not CR LF"
  fi
done
# The licence names the libraries the program carries, with their licences.
for text in "Permission to use, copy, modify" "GCC Runtime Library" "mingw-w64 runtime" \
  "Zope Public License 2.1" "winpthreads" "Permission is hereby granted, free of charge"; do
  grep -qF "$text" "$work/$top/LICENSE.txt" || fail "no \"$text\" in LICENSE.txt"
done
cmp -s "$work/$top/sample.log" "$(dirname "$0")/../../docs/sample.log" || fail "sample.log differs"
echo "package: $zip as a Windows program's"
