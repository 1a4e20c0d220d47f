#!/usr/bin/env bash
# kvond against the usual search tools on kvond's own job: the byte offset of
# every case-insensitive occurrence of a fixed string, binary read as text.
#
#   bench/run.sh            build, make the data once, run, print the tables
#   RUNS=10 bench/run.sh    more timed runs per command (default 3)
#   CPUS=4-11 bench/run.sh  on these CPUs only (default: those it is allowed;
#                           "one CPU" is the first of them)
#   ONLY="code mask" bench/run.sh   some of: code bin gen adversarial cold sweep busy
#                                   part one sparse filters mask
#
# The data: two real corpora built from the machine's own files (headers,
# Python, Perl, docs and man pages; libraries and programs), 256 MiB of
# generated English-like text and 64 MiB of "a" for the adversarial string.
# kvond runs twice: on one CPU (taskset -c $FIRST; it decides from the CPUs it may
# run on) and as shipped. Output goes to a file on tmpfs when there is one.
# Installs nothing. Needs hyperfine; each peer (rg, grep, ugrep, sed) that is
# missing is named and left out.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-3}
# The CPUs to run on, one a line: CPUS ("2-5,8"), or those this shell may use.
CPUS=${CPUS:-$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)}
mapfile -t CPU_LIST < <(echo "$CPUS" | tr ',' '\n' |
  awk -F- 'NF == 2 { for (i = $1; i <= $2; i++) print i; next } NF == 1 { print $1 }')
FIRST=${CPU_LIST[0]}
taskset -pc "$CPUS" $$ >/dev/null # kvond as shipped, and the peers, on them too
first_cpus() { # n: the first n of them, as taskset takes them
  local IFS=,
  echo "${CPU_LIST[*]:0:$1}"
}
ONLY=${ONLY:-code bin gen adversarial cold sweep busy part one sparse filters mask}
want() { [[ " $ONLY " == *" $1 "* ]]; }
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
cmake --build build -j4 --target kvond kvond_gen_data kvond_peak_rss kvond_drop_cache \
  kvond_copy_floor kvond_filters >/dev/null
# The program the packages ship, linked statically, where the build makes it:
# it starts a fifth of a millisecond sooner than the one linked to the C
# library.
KVOND=$ROOT/build/kvond
if cmake --build build -j4 --target kvond_static >/dev/null 2>&1 && [ -x build/static/kvond ]; then
  KVOND=$ROOT/build/static/kvond
fi
BIN=$ROOT/build/bench

mkdir -p "$DATA" "$WORK"
OUT=$WORK
if [ -d /dev/shm ] && [ -w /dev/shm ]; then OUT=$(mktemp -d /dev/shm/kvond-bench-XXXXXX); fi
trap '[ "$OUT" != "$WORK" ] && rm -rf "$OUT"' EXIT
[ -s "$DATA/text.txt" ] || "$BIN/kvond_gen_data" text "$DATA/text.txt" 256
[ -s "$DATA/run.txt" ] || "$BIN/kvond_gen_data" run "$DATA/run.txt" 64
bench/corpus.sh "$DATA" >/dev/null
A300=$(printf 'a%.0s' $(seq 300))

# Strings of every kind: absent, two bytes, common words, rare words, long
# phrases, bytes outside ASCII.
CODE_STRINGS=(zzqxj qwertyuiopz zq e th if the int return error include
  password deprecated segfault "/usr/lib" "Copyright (C)" pemmican
  "include <stdio.h>" "Permission is hereby granted, free of charge"
  "This program is free software; you can redistribute it"
  $'\xc3\xa9' $'\xe2\x80\x94' $'\xc3\xbc\xc3\x9f')
BIN_STRINGS=(zzqxj qwertyuiopz zq th if the int return error main
  password malloc GLIBC_2.2.5 "/usr/lib" "libc.so.6" "GCC: (Debian"
  "include <stdio.h>" "Permission is hereby granted, free of charge"
  "This program is free software; you can redistribute it"
  $'\x7fELF' $'\xe2\x80\x94' $'\xff\xff\xff\xff\xff\xff\xff\xff'
  $'\xcc\xcc\xcc\xcc' $'H\x89')

# Median seconds of each command of one hyperfine call, in order.
medians() { # csv prepare command...
  local csv=$1 prep=$2
  shift 2
  local opts=(--style none --shell bash --ignore-failure --runs "$RUNS" --warmup 1 --export-csv "$csv")
  [ -n "$prep" ] && opts+=(--prepare "$prep")
  hyperfine "${opts[@]}" "$@" >/dev/null 2>&1
  awk -F, 'NR > 1 { print $(NF - 4) }' "$csv"
}

# 1 GiB of real files, the code corpus four times over, made once: its path.
code1g() {
  local big=$DATA/code1g.txt
  [ -s "$big" ] || cat "$DATA/code.txt" "$DATA/code.txt" "$DATA/code.txt" "$DATA/code.txt" >"$big"
  echo "$big"
}

q() { printf "%q" "$1"; } # quoted for bash, in ASCII even for other bytes

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
min() { printf "%s\n" "$@" | sort -g | head -1; }

header() {
  printf "%-34s %8s %8s %8s" string hits kvond1 kvond
  for tool in "${PEERS[@]}"; do printf " %8s" "$tool"; done
  printf " %7s %7s %7s %7s %7s\n" "k1/best" "k/best" "k1/cat" "k/cat" "RSS KiB"
}

# One workload: the string, timed for kvond on one CPU, as shipped, and
# each peer. prep, when given, runs before each timed run. A peer that
# fails on the string (rg refuses a pattern that is not UTF-8) shows "err"
# and is not counted.
row() { # name file string cat-seconds [prepare]
  local name=$1 f=$2 s=$3 cat=$4 prep=${5:-} i=0
  local cmds=("taskset -c $FIRST $KVOND $(q "$f") $(q "$s") >$OUT/k1.out"
    "$KVOND $(q "$f") $(q "$s") >$OUT/k.out") ok=()
  for tool in "${PEERS[@]}"; do
    local cmd="$tool -obaiF -- $(q "$s") $(q "$f") >$OUT/$tool.out"
    if bash -c "$cmd" 2>/dev/null || [ $? -eq 1 ]; then
      cmds+=("$cmd")
      ok+=(1)
    else
      ok+=(0)
    fi
  done
  mapfile -t t < <(medians "$WORK/$name.csv" "$prep" "${cmds[@]}")
  local hits rss best
  hits=$(grep -c " found @ byte " "$OUT/k.out" || true)
  rss=$("$BIN/kvond_peak_rss" "$OUT/k.out" "$KVOND" "$f" "$s")
  best=$(min "${t[@]:2}")
  printf "%-34s %8s %8s %8s" "$(printf '%q' "$s" | cut -c1-34)" "$hits" "$(ms "${t[0]}")" "$(ms "${t[1]}")"
  local j=2
  for ((i = 0; i < ${#PEERS[@]}; ++i)); do
    if [ "${ok[$i]}" = 1 ]; then
      printf " %8s" "$(ms "${t[$j]}")"
      j=$((j + 1))
    else
      printf " %8s" err
    fi
  done
  printf " %7s %7s %7s %7s %7s\n" "$(ratio "${t[0]}" "$best")" "$(ratio "${t[1]}" "$best")" \
    "$(ratio "${t[0]}" "$cat")" "$(ratio "${t[1]}" "$cat")" "$rss"
}

cat_time() { medians "$WORK/cat-$1.csv" "" "cat $(q "$2") >/dev/null"; }

echo "Median wall time in ms ($RUNS runs after a warm-up; page cache warm), ${#CPU_LIST[@]} CPUs"
for corpus in code bin; do
  want "$corpus" || continue
  f=$DATA/$corpus.txt
  [ "$corpus" = bin ] && f=$DATA/bin.bin
  cat_s=$(cat_time "$corpus" "$f")
  echo
  echo "== $corpus ($(($(stat -c %s "$f") >> 20)) MiB of real files); cat: $(ms "$cat_s") ms"
  header
  if [ "$corpus" = code ]; then strings=("${CODE_STRINGS[@]}"); else strings=("${BIN_STRINGS[@]}"); fi
  n=0
  for s in "${strings[@]}"; do row "$corpus-$((n++))" "$f" "$s" "$cat_s"; done
done

if want gen; then
  echo
  cat_s=$(cat_time text "$DATA/text.txt")
  echo "== generated text (256 MiB); cat: $(ms "$cat_s") ms"
  header
  row gen-rare "$DATA/text.txt" pemmican "$cat_s"
  row gen-common "$DATA/text.txt" the "$cat_s"
  row gen-phrase "$DATA/text.txt" "the quick brown fox jumps over the lazy dog" "$cat_s"
fi
if want adversarial; then
  echo
  cat_s=$(cat_time run "$DATA/run.txt")
  echo "== adversarial: 300 x a, b, 300 x a in 64 MiB of a; cat: $(ms "$cat_s") ms"
  # ugrep is quadratic on this string; a run of it takes minutes.
  SAVED=("${PEERS[@]}")
  PEERS=()
  for tool in "${SAVED[@]}"; do [ "$tool" != ugrep ] && PEERS+=("$tool"); done
  header
  row adversarial "$DATA/run.txt" "${A300}b${A300}" "$cat_s"
  PEERS=("${SAVED[@]}")
fi
if want cold; then
  echo
  f=$DATA/code.txt
  drop="$BIN/kvond_drop_cache $(q "$f")"
  cat_s=$(medians "$WORK/cat-cold.csv" "$drop" "cat $(q "$f") >/dev/null")
  echo "== cold cache: the file's pages dropped before each run (code corpus); cat: $(ms "$cat_s") ms"
  header
  for s in zzqxj password "include <stdio.h>"; do row "cold-${s//[^a-z]/}" "$f" "$s" "$cat_s" "$drop"; done
  # The same, on the first N CPUs, against the device's pace: dd reading
  # the file in 1 MiB blocks on as many.
  all=${#CPU_LIST[@]}
  echo "== cold cache, on the first N CPUs, against dd bs=1M on as many, ms"
  printf "%-20s %5s %8s %8s %7s\n" string cpus kvond dd "k/dd"
  for s in zzqxj password "include <stdio.h>"; do
    for cpus in 1 2 4 8 "$all"; do
      [ "$cpus" -gt "$all" ] && continue
      set=$(first_cpus "$cpus")
      mapfile -t t < <(medians "$WORK/cold-cpus-${s//[^a-z]/}-$cpus.csv" "$drop" \
        "taskset -c $set $KVOND $(q "$f") $(q "$s") >$OUT/k.out" \
        "taskset -c $set dd if=$(q "$f") of=/dev/null bs=1M status=none")
      printf "%-20s %5s %8s %8s %7s\n" "$s" "$cpus" "$(ms "${t[0]}")" "$(ms "${t[1]}")" \
        "$(ratio "${t[0]}" "${t[1]}")"
    done
  done
fi
if want sweep; then
  # kvond as the CPUs it may use grow, against the best peer, cat and the
  # copy floor: the kernel's copy of the file by as many threads, each into
  # a buffer of its own, with nothing searched; and the memory floor: as
  # many threads reading every byte of the file in place, through one
  # mapping of it, 2 MiB blocks brought in at a time, which is what threads
  # searching the page cache itself could reach at best. On 1 GiB of real files (the code corpus four times over) on disk,
  # on tmpfs and on a tmpfs of large pages (mounted here when run as root).
  echo
  big=$(code1g)
  places=("disk:$big")
  shm=$(mktemp -d /dev/shm/kvond-sweep-XXXXXX)
  cp "$big" "$shm/" && places+=("tmpfs:$shm/code1g.txt")
  huge=$(mktemp -d)
  if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1200m,huge=always none "$huge" 2>/dev/null; then
    cp "$big" "$huge/" && places+=("tmpfs-huge:$huge/code1g.txt")
  fi
  all=${#CPU_LIST[@]}
  echo "== CPUs: kvond on the first N CPUs (1 GiB of code), ms; floor: the copy by N threads;"
  echo "   mapped: N threads reading it in place, through one mapping"
  printf "%-11s %-10s %5s %8s" where string cpus kvond
  for tool in "${PEERS[@]}"; do printf " %8s" "$tool"; done
  printf " %8s %8s %8s %8s %7s %7s %7s\n" best cat floor mapped "k/best" "k/cat" "k/floor"
  for place in "${places[@]}"; do
    where=${place%%:*}
    f=${place#*:}
    cat "$f" >/dev/null
    for s in zzqxj password the; do
      for cpus in 1 2 4 8 "$all"; do
        [ "$cpus" -gt "$all" ] && continue
        set=$(first_cpus "$cpus")
        cmds=("taskset -c $set $KVOND $(q "$f") $(q "$s") >$OUT/k.out"
          "taskset -c $set cat $(q "$f") >/dev/null"
          "taskset -c $set $BIN/kvond_copy_floor $(q "$f") $cpus"
          "taskset -c $set $BIN/kvond_copy_floor $(q "$f") $cpus map")
        for tool in "${PEERS[@]}"; do
          cmds+=("taskset -c $set $tool -obaiF -- $(q "$s") $(q "$f") >$OUT/$tool.out")
        done
        mapfile -t t < <(medians "$WORK/sweep-$where-$s-$cpus.csv" "" "${cmds[@]}")
        best=$(min "${t[@]:4}")
        printf "%-11s %-10s %5s %8s" "$where" "$s" "$cpus" "$(ms "${t[0]}")"
        for peer_s in "${t[@]:4}"; do printf " %8s" "$(ms "$peer_s")"; done
        printf " %8s %8s %8s %8s %7s %7s %7s\n" "$(ms "$best")" "$(ms "${t[1]}")" "$(ms "${t[2]}")" \
          "$(ms "${t[3]}")" "$(ratio "${t[0]}" "$best")" "$(ratio "${t[0]}" "${t[1]}")" \
          "$(ratio "${t[0]}" "${t[2]}")"
      done
    done
  done
  rm -rf "$shm"
  mountpoint -q "$huge" && umount "$huge"
  rmdir "$huge"
fi
if want busy && [ "${#CPU_LIST[@]}" -ge 4 ]; then
  # kvond while other work keeps some of its CPUs busy (a shell loop pinned
  # to each of the first two, the first half, or all): as shipped on all of
  # them, on the idle ones alone, and on one CPU, with the copy floor of as
  # many threads as CPUs; 1 GiB of code on disk, cached. More CPUs, some of
  # them shared, should be no slower than the idle ones alone, and with all
  # of them busy no slower than one. The report goes to /dev/null: the
  # 2.2 GB of "e" written to a file take the file system's time, not the
  # threads'.
  echo
  big=$(code1g)
  cat "$big" >/dev/null
  all=${#CPU_LIST[@]}
  last=${CPU_LIST[$((all - 1))]}
  echo "== $all CPUs, the first ones busy with other work (1 GiB of code, cached), ms;"
  echo "   one: on CPU $last alone, itself busy when all are"
  printf "%5s %-10s %10s %10s %10s %10s %9s %9s\n" busy string "all CPUs" "idle ones" one floor \
    "all/idle" "all/one"
  for busy in 2 $((all / 2)) "$all"; do
    idle=$(
      IFS=,
      echo "${CPU_LIST[*]:$busy}"
    )
    loops=()
    for cpu in "${CPU_LIST[@]:0:$busy}"; do
      taskset -c "$cpu" bash -c 'while :; do :; done' &
      loops+=($!)
    done
    for s in zzqxj password the th e; do
      cmds=("$KVOND $(q "$big") $(q "$s") >/dev/null"
        "taskset -c $last $KVOND $(q "$big") $(q "$s") >/dev/null"
        "$BIN/kvond_copy_floor $(q "$big") $all")
      [ -n "$idle" ] && cmds+=("taskset -c $idle $KVOND $(q "$big") $(q "$s") >/dev/null")
      mapfile -t t < <(medians "$WORK/busy-$busy-$s.csv" "" "${cmds[@]}")
      idle_s=${t[3]:-0}
      idle_ms=-
      [ -n "$idle" ] && idle_ms=$(ms "$idle_s")
      printf "%5s %-10s %10s %10s %10s %10s %9s %9s\n" "$busy" "$s" "$(ms "${t[0]}")" "$idle_ms" \
        "$(ms "${t[1]}")" "$(ms "${t[2]}")" "$(ratio "${t[0]}" "$idle_s")" "$(ratio "${t[0]}" "${t[1]}")"
    done
    kill "${loops[@]}"
    wait "${loops[@]}" 2>/dev/null || true
  done
fi
if want part && [ "${#CPU_LIST[@]}" -ge 4 ]; then
  # kvond kept to the first half of the CPUs (taskset, as a container's CPU
  # set would), while the others are idle, run one busy loop each, or two:
  # the machine's count of running threads then says more are busy than the
  # other half could run one each, and only a look at where they run tells
  # that none is on kvond's half. With the threads kvond started, as the
  # kernel counts them (perf), or else as strace sees them, stopping kvond
  # at those calls alone; a tracer runs on kvond's half while it handles
  # one, and may be counted there as busy work. 1 GiB of code, cached,
  # report to /dev/null.
  echo
  big=$(code1g)
  cat "$big" >/dev/null
  all=${#CPU_LIST[@]}
  half=$((all / 2))
  mine=$(first_cpus "$half")
  echo "== kvond on CPUs $mine, the other $((all - half)) idle or busy (1 GiB of code, cached), ms"
  printf "%-10s %-10s %10s %8s %9s\n" others string kvond threads "k/idle"
  declare -A idle_ms=()
  for per in 0 1 2; do
    loops=()
    for cpu in "${CPU_LIST[@]:$half}"; do
      for ((i = 0; i < per; i++)); do
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        loops+=($!)
      done
    done
    for s in zzqxj password the; do
      mapfile -t t < <(medians "$WORK/part-$per-$s.csv" "" \
        "taskset -c $mine $KVOND $(q "$big") $(q "$s") >/dev/null")
      threads=-
      if perf stat -x, -e sched:sched_process_fork -o "$OUT/forks" true 2>/dev/null; then
        taskset -c "$mine" perf stat -x, -e sched:sched_process_fork -o "$OUT/forks" \
          "$KVOND" "$big" "$s" >/dev/null || true
        threads=$(awk -F, '/sched_process_fork/ { print $1 }' "$OUT/forks")
      elif command -v strace >/dev/null; then
        taskset -c "$mine" strace -f -qq --seccomp-bpf -e trace=clone,clone3 -o "$OUT/clones" \
          "$KVOND" "$big" "$s" >/dev/null || true
        threads=$(grep -c clone "$OUT/clones" || true)
      fi
      [ "$per" = 0 ] && idle_ms[$s]=${t[0]}
      printf "%-10s %-10s %10s %8s %9s\n" "$([ "$per" = 0 ] && echo idle || echo "$per busy")" \
        "$s" "$(ms "${t[0]}")" "$threads" "$(ratio "${t[0]}" "${idle_ms[$s]}")"
    done
    [ "${#loops[@]}" -gt 0 ] && kill "${loops[@]}"
    wait "${loops[@]}" 2>/dev/null || true
  done
fi
if want one; then
  # kvond on one CPU against each peer on the same CPU, on strings without
  # letters, where the search runs as fast as memory and what is left is how
  # the bytes reach it: the file as written (a fresh copy on disk, whose
  # page cache holds the pages the writes made), read back (its pages
  # dropped and read again, as readahead brings them in) and on tmpfs. Two
  # corpora, 256 MiB each.
  echo
  echo "== one CPU, strings without letters (256 MiB of each corpus, cached), ms"
  printf "%-8s %-7s %-18s %8s" file where string kvond1
  for tool in "${PEERS[@]}"; do printf " %8s" "$tool"; done
  printf " %8s %7s\n" best "k1/best"
  shm=$(mktemp -d /dev/shm/kvond-one-XXXXXX)
  for corpus in bin code; do
    src=$DATA/$corpus.txt
    [ "$corpus" = bin ] && src=$DATA/bin.bin
    if [ "$corpus" = bin ]; then
      strings=($'\xef\xbe\xad\xde' $'\xcc\xcc\xcc\xcc' 31415)
    else
      strings=($'\xc2\xa9' 31415 $'\xe2\x80\x94')
    fi
    cp "$src" "$WORK/one-written"
    cp "$src" "$WORK/one-read" && "$BIN/kvond_drop_cache" "$WORK/one-read" &&
      cat "$WORK/one-read" >/dev/null
    cp "$src" "$shm/one"
    for place in "written:$WORK/one-written" "read:$WORK/one-read" "tmpfs:$shm/one"; do
      where=${place%%:*}
      f=${place#*:}
      for s in "${strings[@]}"; do
        # A peer that refuses the string (rg, bytes that are not UTF-8)
        # shows "err".
        cmds=("taskset -c $FIRST $KVOND $(q "$f") $(q "$s") >$OUT/k1.out") ok=()
        for tool in "${PEERS[@]}"; do
          cmd="taskset -c $FIRST $tool -obaF -- $(q "$s") $(q "$f") >$OUT/$tool.out"
          if bash -c "$cmd" 2>/dev/null || [ $? -eq 1 ]; then
            cmds+=("$cmd")
            ok+=(1)
          else
            ok+=(0)
          fi
        done
        mapfile -t t < <(medians "$WORK/one-$corpus-$where-$(printf %s "$s" | od -An -tx1 |
          tr -d ' \n').csv" "" "${cmds[@]}")
        best=$(min "${t[@]:1}")
        printf "%-8s %-7s %-18s %8s" "$corpus" "$where" "$(printf '%q' "$s")" "$(ms "${t[0]}")"
        j=1
        for ((i = 0; i < ${#PEERS[@]}; ++i)); do
          if [ "${ok[$i]}" = 1 ]; then
            printf " %8s" "$(ms "${t[$j]}")"
            j=$((j + 1))
          else
            printf " %8s" err
          fi
        done
        printf " %8s %7s\n" "$(ms "$best")" "$(ratio "${t[0]}" "$best")"
      done
    done
    rm -f "$WORK/one-written" "$WORK/one-read" "$shm/one"
  done
  rm -rf "$shm"
fi
if want sparse; then
  # A 16 GiB sparse file on disk holding one occurrence: kvond reads its data
  # and skips its holes; cat reads 16 GiB of zeros.
  echo
  sparse=$WORK/sparse.bin
  rm -f "$sparse"
  truncate -s 16G "$sparse"
  printf 'a password here' | dd of="$sparse" bs=1 seek=$((9 << 30)) conv=notrunc status=none
  echo "== a 16 GiB sparse file, one occurrence, on disk, ms"
  printf "%-12s %10s %10s %10s\n" string "kvond 1" kvond cat
  mapfile -t t < <(medians "$WORK/sparse.csv" "" \
    "taskset -c $FIRST $KVOND $(q "$sparse") password >$OUT/k.out" \
    "$KVOND $(q "$sparse") password >$OUT/k.out" \
    "cat $(q "$sparse") >/dev/null")
  printf "%-12s %10s %10s %10s\n" password "$(ms "${t[0]}")" "$(ms "${t[1]}")" "$(ms "${t[2]}")"
  rm -f "$sparse"
fi
if want filters; then
  # The filter kernels forced one by one, on this machine: what 64-bit ARM
  # and s390x run (NEON, the word-at-a-time kernel) is timed only on their
  # own hardware; emulation says nothing of speed.
  echo
  for corpus in code.txt bin.bin; do
    echo "== filter kernels, through the finder, on $corpus in memory, best of 5, ms"
    "$BIN/kvond_filters" "$DATA/$corpus" zzqxj password the "include <stdio.h>" $'\xc3\xa9' zq \
      $'\xcc\xcc\xcc\xcc'
  done
fi
want mask || exit 0

# Masking on a fresh copy of the first 64 MiB of the code corpus, on tmpfs
# and on disk: a common word and a rare one, as shipped against one CPU, sed
# -i and the same search without /w. The copy is synced before each run, so
# that its write-back does not land inside the timed run; kvond's own flush
# does.
echo
f=$DATA/code.txt
echo "== masking a fresh copy of 64 MiB of the code corpus (report to a file)"
printf "%-10s %-8s %10s %10s %10s %10s %9s %9s %9s\n" where word "kvond /w" "kvond1 /w" search \
  "sed -i" "/w÷/w1" "/w÷sed" "/w÷search"
head -c $((64 << 20)) "$f" >"$WORK/mask-src.txt"
for where in tmpfs disk; do
  dir=$WORK
  [ "$where" = tmpfs ] && dir=$OUT
  copy=$dir/mask.txt
  prep="cp $(q "$WORK/mask-src.txt") $(q "$copy") && sync"
  for word in the password; do
    mapfile -t t < <(RUNS=3 medians "$WORK/mask-$where-$word.csv" "$prep" \
      "$KVOND $(q "$copy") $word /w >$OUT/mask.out" \
      "taskset -c $FIRST $KVOND $(q "$copy") $word /w >$OUT/mask.out" \
      "$KVOND $(q "$copy") $word >$OUT/search.out" \
      "sed -i 's/$word/$(printf '*%.0s' $(seq ${#word}))/gI' $(q "$copy")")
    printf "%-10s %-8s %10s %10s %10s %10s %9s %9s %9s\n" "$where" "$word" "$(ms "${t[0]}")" \
      "$(ms "${t[1]}")" "$(ms "${t[2]}")" "$(ms "${t[3]}")" "$(ratio "${t[0]}" "${t[1]}")" \
      "$(ratio "${t[0]}" "${t[3]}")" "$(ratio "${t[0]}" "${t[2]}")"
  done
  rm -f "$copy"
done
rm -f "$WORK/mask-src.txt"

# A rare string's masks against its search, as shipped and on one CPU, on a
# fresh copy of 1 GiB of code, read once after the copy (a tmpfs file's
# first read after its writing costs threads several times more), with
# /q: what the masks and their flush add to the search that found them.
# Two strings: "deadbeef", 248 times in the corpus, and "include
# <stdio.h>", 1388 times, whose pages spread over the file the disk writes
# one by one at the flush.
echo
big=$(code1g)
echo "== masking a rare string in a fresh copy of 1 GiB of code, /q, ms"
printf "%-10s %-18s %10s %10s %10s %10s %9s %9s\n" where string "kvond /w" search "kvond1 /w" \
  search1 "/w÷search" "/w1÷s1"
for where in tmpfs disk; do
  dir=$WORK
  [ "$where" = tmpfs ] && dir=$OUT
  copy=$dir/mask1g.txt
  prep="cp $(q "$big") $(q "$copy") && sync && cat $(q "$copy") >/dev/null"
  for word in deadbeef "include <stdio.h>"; do
    mapfile -t t < <(RUNS=5 medians "$WORK/mask1g-$where-${word//[^a-z]/}.csv" "$prep" \
      "$KVOND $(q "$copy") $(q "$word") /w /q" \
      "$KVOND $(q "$copy") $(q "$word") /q" \
      "taskset -c $FIRST $KVOND $(q "$copy") $(q "$word") /w /q" \
      "taskset -c $FIRST $KVOND $(q "$copy") $(q "$word") /q")
    printf "%-10s %-18s %10s %10s %10s %10s %9s %9s\n" "$where" "$word" "$(ms "${t[0]}")" \
      "$(ms "${t[1]}")" "$(ms "${t[2]}")" "$(ms "${t[3]}")" "$(ratio "${t[0]}" "${t[1]}")" \
      "$(ratio "${t[2]}" "${t[3]}")"
  done
  rm -f "$copy"
done
