#!/usr/bin/env bash
# The Windows zip as a Windows program's: one top folder holding the stripped
# kvond.exe, with its version resource, its manifest and FlushViewOfFile
# among its imports, the text files with CR LF line ends, and the sample.
#   check_package.sh ZIP
set -euo pipefail
zip=$1
top=kvond-2.3.0-windows-x64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work"
[ "$(ls "$work")" = "$top" ] || fail "not one top folder $top: $(ls "$work")"
want="LICENSE.txt README.txt kvond.exe kvond.txt sample.log"
[ "$(cd "$work/$top" && ls | sort | tr '\n' ' ')" = "$want " ] || fail "files: $(ls "$work/$top")"

exe=$work/$top/kvond.exe
objdump=x86_64-w64-mingw32-objdump
imports=$($objdump -p "$exe")
[[ $imports == *FlushViewOfFile* ]] || fail "FlushViewOfFile is not imported"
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
cmp -s "$work/$top/sample.log" "$(dirname "$0")/../../docs/sample.log" || fail "sample.log differs"
echo "package: $zip as a Windows program's"
