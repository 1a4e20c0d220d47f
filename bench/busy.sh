#!/usr/bin/env bash
# kvond as a neighbour on a busy machine: another process's working set,
# read twice so that the kernel holds it active, then one search of a file
# larger than the memory both share, inside one memory control group. What
# is left cached of the working set and of the big file afterwards, in %,
# and the search's time, for kvond as shipped, kvond on one CPU, rg and grep.
#
#   bench/busy.sh [GROUP_MIB [WORKING_MIB [FILE_MIB]]]   default 2048 1024 3072
#   BEFORE=path/to/kvond bench/busy.sh   adds another build's rows, as shipped
#                                        and on one CPU
#
# Takes root (a cgroup of its own, v1 or v2, and dropping the page cache).
# The files are the real corpora of bench/corpus.sh, repeated to size, on
# the file system of bench/data. Installs nothing; fincore (util-linux)
# measures the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
GROUP_MIB=${1:-2048}
WORKING_MIB=${2:-1024}
FILE_MIB=${3:-3072}
DATA=$ROOT/bench/data
export LC_ALL=C
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 1; }
# One CPU is the first of those this shell may use.
FIRST=$(awk '/^Cpus_allowed_list/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j4 --target kvond >/dev/null
bench/corpus.sh "$DATA" >/dev/null

# The corpus repeated to nMiB.
repeat() { # src out mib
  [ "$(stat -c %s "$2" 2>/dev/null || echo 0)" = $(($3 << 20)) ] && return
  : >"$2"
  while [ "$(stat -c %s "$2")" -lt $(($3 << 20)) ]; do cat "$1" >>"$2"; done
  truncate -s $(($3 << 20)) "$2"
}
repeat "$DATA/bin.bin" "$DATA/working.bin" "$WORKING_MIB"
repeat "$DATA/code.txt" "$DATA/big.txt" "$FILE_MIB"

# A group of our own, under the one this shell is in.
if line=$(grep -E '^[0-9]+:([^:]*,)?memory(,[^:]*)?:' /proc/self/cgroup); then
  GROUP=/sys/fs/cgroup/memory${line##*:}/kvond-busy
  mkdir -p "$GROUP"
  echo $((GROUP_MIB << 20)) >"$GROUP/memory.limit_in_bytes"
else
  GROUP=/sys/fs/cgroup$(sed -n 's/^0:://p' /proc/self/cgroup)/kvond-busy
  mkdir -p "$GROUP"
  echo $((GROUP_MIB << 20)) >"$GROUP/memory.max"
fi
trap 'rmdir "$GROUP" 2>/dev/null || true' EXIT

# The share of a file in the page cache, in %.
cached() { fincore -b -n -o RES,SIZE "$1" | awk '{ printf "%.0f", 100 * $1 / $2 }'; }

inside() { sh -c 'echo $$ >"$0/cgroup.procs"; exec "$@"' "$GROUP" "$@"; }

printf '%-22s %10s %14s %16s\n' "$GROUP_MIB MiB group" "search, s" "working set %" "big file left %"
run() { # name command...
  local name=$1
  shift
  sync
  echo 3 >/proc/sys/vm/drop_caches
  inside cat "$DATA/working.bin" >/dev/null
  inside cat "$DATA/working.bin" >/dev/null
  local t0 t1
  t0=$(date +%s.%N)
  inside "$@" >/dev/null || true
  t1=$(date +%s.%N)
  printf '%-22s %10.2f %14s %16s\n' "$name" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
    "$(cached "$DATA/working.bin")" "$(cached "$DATA/big.txt")"
}
for round in 1 2; do
  run "kvond" build/kvond "$DATA/big.txt" zzqxj /q
  run "kvond, one CPU" taskset -c "$FIRST" build/kvond "$DATA/big.txt" zzqxj /q
  if [ -n "${BEFORE:-}" ]; then
    run "before" "$BEFORE" "$DATA/big.txt" zzqxj /q
    run "before, one CPU" taskset -c "$FIRST" "$BEFORE" "$DATA/big.txt" zzqxj /q
  fi
  command -v rg >/dev/null && run "rg" rg -a -b -o -i -F zzqxj "$DATA/big.txt"
  run "grep" grep -a -b -o -i -F zzqxj "$DATA/big.txt"
  run "dd bs=1M" dd if="$DATA/big.txt" of=/dev/null bs=1M status=none
done
