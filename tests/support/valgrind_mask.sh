#!/bin/sh
# One masking run under valgrind: no memory errors, no definite leaks, and
# the file masked.   valgrind_mask.sh KVOND SAMPLE
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$2" "$dir/sample.log"
valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  "$1" "$dir/sample.log" password /w >"$dir/out"
if grep -qi password "$dir/sample.log"; then
  echo "not masked" >&2
  exit 1
fi
grep -q "wrote \*\*\*\*\*\*\*\*\*" "$dir/out"
