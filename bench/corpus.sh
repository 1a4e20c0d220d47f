#!/usr/bin/env bash
# Builds the real corpora from files every Debian machine has, capped at
# 256 MiB each; the same machine gives the same bytes.
#
#   bench/corpus.sh DIR   writes DIR/code.txt (headers, Python, Perl, docs,
#                         man pages) and DIR/bin.bin (libraries, programs)
set -euo pipefail
export LC_ALL=C
DIR=$1
CAP=$((256 << 20))
mkdir -p "$DIR"

# Concatenates the listed files, in order, until the cap.
build() { # out
  local tmp=$1.tmp
  : >"$tmp"
  while IFS= read -r f; do
    case "$f" in
      *.gz) zcat -- "$f" 2>/dev/null || true ;;
      *) cat -- "$f" 2>/dev/null || true ;;
    esac >>"$tmp"
    if [ "$(stat -c %s "$tmp")" -ge "$CAP" ]; then
      cat >/dev/null # the rest of the list, so that its writer ends well
      break
    fi
  done
  truncate -s "<$CAP" "$tmp"
  mv "$tmp" "$1"
}

if [ ! -s "$DIR/code.txt" ]; then
  {
    find /usr/include -type f -name '*.h'
    find /usr/lib/python3* -type f -name '*.py'
    find /usr/share/perl* /usr/lib/x86_64-linux-gnu/perl* -type f -name '*.p[ml]' 2>/dev/null
    find /usr/share/doc -type f \( -name '*.txt' -o -name 'README*' -o -name 'changelog*' -o -name 'copyright' \)
    find /usr/share/man -type f -name '*.gz'
  } | sort | build "$DIR/code.txt"
fi
if [ ! -s "$DIR/bin.bin" ]; then
  {
    find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 1 -type f -name '*.so*'
    find /usr/bin /usr/sbin -maxdepth 1 -type f
  } | sort -u | build "$DIR/bin.bin"
fi
ls -l "$DIR/code.txt" "$DIR/bin.bin"
