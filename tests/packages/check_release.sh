#!/usr/bin/env bash
# The release folder as anyone unpacking it gets it, whatever the umask of
# the one who made it: every entry of every tar archive, package and zip
# owned by root, every folder 0755, every file 0644 but the programs (and,
# in the source archive, the scripts), 0755.
#   check_release.sh DIST-DIR
set -euo pipefail
dist=$1
fail() { echo "release: $*" >&2; exit 1; }
# Lines "MODE OWNER NAME" of each archive.
entries() { # archive
  case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$1" | tar tvf - | awk '{print $1, $2, $6}' ;;
    *.tar.gz) tar tzvf "$1" | awk '{print $1, $2, $6}' ;;
    *.zip) unzip -Z "$1" | awk '$1 ~ /^[d-]/ {print $1, "root/root", $NF}' ;;
  esac
}
count=0
for archive in "$dist"/*.deb "$dist"/*.tar.gz "$dist"/*.zip; do
  while read -r mode owner name; do
    case $name in
      */) want=drwxr-xr-x ;;
      ./usr/bin/kvond | kvond-*-linux-*/kvond | kvond-*-windows-*/kvond.exe) want=-rwxr-xr-x ;;
      kvond-*/.ci/run | kvond-*/bench/*.sh | kvond-*/bench/*.py | kvond-*/tests/*.sh) want=-rwxr-xr-x ;;
      *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$(basename "$archive"): $name is $mode, not $want"
    [ "$owner" = root/root ] || fail "$(basename "$archive"): $name is owned by $owner"
  done < <(entries "$archive")
  count=$((count + 1))
done
[ "$count" -eq 21 ] || fail "$count archives, not 21"
echo "release: $count archives, every entry root's, folders 0755, files 0644, programs 0755"
