#!/usr/bin/env bash
# The Linux packages of one build folder, as users get them: the tar archive
# is one folder kvond-2.3.0-linux-ARCH/ holding the static program, the
# manual page, a README for its users, LICENSE, the changelog and the
# sample; the Debian package is for ARCH, its program is that machine's and
# static, it depends on nothing, it and the archive name the libraries the
# program carries, and lintian finds no error or warning in it.
#   check_linux_packages.sh BUILD-DIR ARCH
set -euo pipefail
dir=$1
arch=$2
top=kvond-2.3.0-linux-$arch
fail() { echo "packages ($arch): $*" >&2; exit 1; }
case $arch in
  amd64) machine=x86-64 ;;
  arm64) machine=aarch64 ;;
  i386) machine="Intel 80386" ;;
  s390x) machine="S/390" ;;
  armhf | armel) machine="ARM, EABI5" ;;
  mips64el) machine="MIPS" ;;
  ppc64el) machine="64-bit PowerPC" ;;
  riscv64) machine="RISC-V" ;;
  *) fail "no such machine" ;;
esac

tgz=$dir/$top.tar.gz
[ -s "$tgz" ] || fail "no $tgz"
want="$top/LICENSE $top/README $top/changelog $top/kvond $top/kvond.1 $top/sample.log "
[ "$(tar tzf "$tgz" | grep -v '/$' | sort | tr '\n' ' ')" = "$want" ] ||
  fail "the archive holds $(tar tzf "$tgz" | tr '\n' ' ')"
# The folder has an entry of its own, first, as extracting it by hand needs.
[ "$(tar tzvf "$tgz" | head -1 | awk '{print $1, $6}')" = "drwxr-xr-x $top/" ] ||
  fail "the archive's first entry is not its folder: $(tar tzvf "$tgz" | head -1)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar xzf "$tgz" -C "$work"
info=$(file -b "$work/$top/kvond")
[[ $info == *"$machine"* && ($info == *"statically linked"* || $info == *"static-pie linked"*) ]] ||
  fail "the archive's program: $info"

# The two 32-bit ARM machines differ in how floating point is passed.
float() { # program
  case $arch in
    armhf) readelf -h "$1" | grep -q 'hard-float ABI' || fail "$1 is not hard-float" ;;
    armel) readelf -h "$1" | grep -q 'soft-float ABI' || fail "$1 is not soft-float" ;;
  esac
}
float "$work/$top/kvond"

deb=$dir/kvond_2.3.0_$arch.deb
[ -s "$deb" ] || fail "no $deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -x "$deb" "$work/deb"
info=$(file -b "$work/deb/usr/bin/kvond")
[[ $info == *"$machine"* && ($info == *"statically linked"* || $info == *"static-pie linked"*) ]] ||
  fail "the package's program: $info"
float "$work/deb/usr/bin/kvond"
# Static, it installs on every release of the machine, whatever its C library.
[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
# It says what it carries: the sources in Built-Using, their licences in the
# copyright file and in the archive's licence.
[[ $(dpkg-deb -f "$deb" Built-Using) =~ ^gcc-[0-9]+\ \(=\ [^\)]+\),\ glibc\ \(=\ [^\)]+\)$ ]] ||
  fail "Built-Using: $(dpkg-deb -f "$deb" Built-Using)"
for licence in "$work/deb/usr/share/doc/kvond/copyright" "$work/$top/LICENSE"; do
  for text in "License: ISC" "GNU C Library (glibc)" "GNU Lesser General Public License" \
    "GCC Runtime Library Exception"; do
    [ "$licence" = "$work/$top/LICENSE" ] && [ "$text" = "License: ISC" ] && continue
    grep -qF "$text" "$licence" || fail "no \"$text\" in $licence"
  done
done
lintian --fail-on error,warning "$deb" 2>&1 | grep -v "^running with root privileges" || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian"
echo "packages ($arch): $(basename "$tgz"), $(basename "$deb")"
