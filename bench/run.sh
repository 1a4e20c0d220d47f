#!/usr/bin/env bash
# kvond against the usual search tools on kvond's own job: the byte offset of
# every case-insensitive occurrence of a fixed string, binary read as text.
#
#   bench/run.sh            build, make the data once, run, print the table
#   RUNS=10 bench/run.sh    more timed runs per command (default 5)
#
# Installs nothing. Needs hyperfine; each peer (rg, grep, ugrep, sed) that
# is missing is named and left out of the table.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-5}
DATA=$ROOT/bench/data
WORK=$ROOT/bench/results
export LC_ALL=C

if ! command -v hyperfine >/dev/null; then
  echo "missing: hyperfine (Debian package hyperfine)" >&2
  exit 1
fi
PEERS=()
for tool in rg grep ugrep; do
  if command -v "$tool" >/dev/null; then PEERS+=("$tool"); else
    echo "missing: $tool (Debian package $([ "$tool" = rg ] && echo ripgrep || echo "$tool")); left out" >&2
  fi
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j4 --target kvond kvond_gen_data kvond_peak_rss >/dev/null
KVOND=$ROOT/build/kvond

mkdir -p "$DATA" "$WORK"
[ -s "$DATA/text.txt" ] || build/bench/kvond_gen_data text "$DATA/text.txt" 256
[ -s "$DATA/run.txt" ] || build/bench/kvond_gen_data run "$DATA/run.txt" 64
TEXT=$DATA/text.txt
RUN=$DATA/run.txt
A300=$(printf 'a%.0s' $(seq 300))
ADVERSARIAL="${A300}b${A300}"

# Median seconds of one command, its output to a file (grep and ugrep stop at the
# first match when their output is /dev/null). Exit status 1 (not found) is
# a normal outcome here.
median() { # name runs warmup prepare command
  local csv=$WORK/$1.csv prep=()
  [ -n "$4" ] && prep=(--prepare "$4")
  hyperfine --style none --ignore-failure --runs "$2" --warmup "$3" "${prep[@]}" --export-csv "$csv" "$5" >/dev/null
  awk -F, 'NR == 2 { print $(NF - 4) }' "$csv"
}

peak_rss() { # output-file command...
  build/bench/kvond_peak_rss "$@"
}

peer_cmd() { # tool string file
  printf "%s -obaiF '%s' '%s'" "$1" "$2" "$3"
}

declare -A RESULT
CAT=$(median cat "$RUNS" 2 "" "cat '$TEXT' >/dev/null")
CAT_RUN=$(median cat_run "$RUNS" 2 "" "cat '$RUN' >/dev/null")

row() { # workload string file
  local w=$1 s=$2 f=$3
  RESULT[$w,kvond]=$(median "$w-kvond" "$RUNS" 2 "" "'$KVOND' '$f' '$s' >'$WORK/$w.kvond.out'")
  RESULT[$w,rss]=$(peak_rss "$WORK/$w.kvond.out" "$KVOND" "$f" "$s")
  for tool in "${PEERS[@]}"; do
    local runs=$RUNS warm=2
    # ugrep is quadratic on the adversarial string: one run is minutes enough.
    if [ "$w" = adversarial ] && [ "$tool" = ugrep ]; then runs=1 warm=0; fi
    RESULT[$w,$tool]=$(median "$w-$tool" "$runs" "$warm" "" "$(peer_cmd "$tool" "$s" "$f") >'$WORK/$w.$tool.out'")
  done
}

row rare pemmican "$TEXT"
row common the "$TEXT"
row phrase "the quick brown fox jumps over the lazy dog" "$TEXT"
row adversarial "$ADVERSARIAL" "$RUN"

# Masking the rare word on a fresh copy, against sed -i and against the same
# search without /w on a fresh copy. The copy is synced before each run, so
# that its write-back does not land inside the timed run.
COPY=$WORK/copy.txt
PREP="cp '$TEXT' '$COPY' && sync"
RESULT[mask,kvond]=$(median mask-kvond "$RUNS" 1 "$PREP" "'$KVOND' '$COPY' pemmican /w >'$WORK/mask.kvond.out'")
cp "$TEXT" "$COPY"
RESULT[mask,rss]=$(peak_rss "$WORK/mask.kvond.out" "$KVOND" "$COPY" pemmican /w)
RESULT[mask,search]=$(median mask-search "$RUNS" 1 "$PREP" "'$KVOND' '$COPY' pemmican >'$WORK/mask.search.out'")
if command -v sed >/dev/null; then
  RESULT[mask,sed]=$(median mask-sed "$RUNS" 1 "$PREP" "sed -i 's/pemmican/********/gI' '$COPY'")
fi
rm -f "$COPY"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }

echo
echo "Median wall time in ms ($RUNS runs after warm-up; output to a file), $(nproc) cores"
printf "%-12s %9s" workload kvond
for tool in "${PEERS[@]}"; do printf " %9s" "$tool"; done
printf " %11s %11s %9s\n" "kvond/best" "kvond/cat" "RSS KiB"
for w in rare common phrase adversarial; do
  best=
  printf "%-12s %9s" "$w" "$(ms "${RESULT[$w,kvond]}")"
  for tool in "${PEERS[@]}"; do
    t=${RESULT[$w,$tool]}
    printf " %9s" "$(ms "$t")"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  base=$CAT
  [ "$w" = adversarial ] && base=$CAT_RUN
  printf " %11s %11s %9s\n" "$(ratio "${RESULT[$w,kvond]}" "${best:-0}")" \
    "$(ratio "${RESULT[$w,kvond]}" "$base")" "${RESULT[$w,rss]}"
done
printf "%-12s %9s\n" "cat" "$(ms "$CAT")"
echo
echo "Masking the rare word on a fresh copy"
printf "%-22s %9s\n" "kvond /w" "$(ms "${RESULT[mask,kvond]}")"
printf "%-22s %9s\n" "kvond, same search" "$(ms "${RESULT[mask,search]}")"
[ -n "${RESULT[mask,sed]:-}" ] && printf "%-22s %9s\n" "sed -i" "$(ms "${RESULT[mask,sed]}")"
printf "%-22s %9s\n" "kvond /w ÷ search" "$(ratio "${RESULT[mask,kvond]}" "${RESULT[mask,search]}")"
[ -n "${RESULT[mask,sed]:-}" ] && printf "%-22s %9s\n" "kvond /w ÷ sed -i" "$(ratio "${RESULT[mask,kvond]}" "${RESULT[mask,sed]}")"
printf "%-22s %9s\n" "kvond /w RSS KiB" "${RESULT[mask,rss]}"
