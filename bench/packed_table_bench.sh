#!/usr/bin/env bash
# Reading a packed table against reading the text it came from: the median
# of REPEATS reads of each (both passes for the text, the one read for the
# packed table, checksum check included), one thread and all threads, on
# synthetic pangenome-like tables; then whole runs on both, whose results
# must be identical. The ratio is text time / packed time. Last, a packed
# 100,000 x 2,000 table run at threshold inf (nothing to score) against the
# floor of any reader: read() of its bytes into fresh memory
# (bench/read_floor.cpp, on default pages and on huge pages) and `cat`,
# whole processes taking turns, FLOOR_REPEAT (31) of each; with
# BEFORE=/path/to/an/older/orvandel that binary's runs too.
#   bash bench/packed_table_bench.sh [REPEATS]
#   FLOOR_ONLY=1 BEFORE=/tmp/old/orvandel bash bench/packed_table_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
. bench/bench_common.sh
build_bench
make_scratch

echo "machine: $(cpu_model), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
shapes=("20000 2000" "2000 50000" "170000 200")
[ -n "${FLOOR_ONLY:-}" ] && shapes=()
for shape in "${shapes[@]}"; do
  set -- $shape
  text="$work/t_$1x$2.tsv"
  "$bin/orvandel_generate" "$1" "$2" 7 > "$text"
  "$bin/orvandel" --pack "$text.orvpack" "$text" >/dev/null
  echo
  echo "== $1 genes x $2 genomes: text $(( $(stat -c %s "$text") / 1048576 )) MiB, packed $(( $(stat -c %s "$text.orvpack") / 1048576 )) MiB"
  for threads in 1 "$(nproc)"; do
    read -r text_s _ _ text_sum < <("$bin/bench/orvandel_table_read_bench" "$text" "$repeats" "$threads")
    read -r packed_s _ _ packed_sum < <("$bin/bench/orvandel_table_read_bench" "$text.orvpack" "$repeats" "$threads")
    [ "$text_sum" = "$packed_sum" ] || { echo "checksums differ: $text_sum $packed_sum"; exit 1; }
    printf 'read, %2s threads: text %.4f s, packed %.4f s, packed reads %sx faster (checksum %s)\n' \
      "$threads" "$text_s" "$packed_s" "$(ratio "$text_s" "$packed_s")" "$text_sum"
  done
  text_run=$(median_seconds 1 "$bin/orvandel" "$text" "$work/text.out" 0.3)
  packed_run=$(median_seconds 1 "$bin/orvandel" "$text.orvpack" "$work/packed.out" 0.3)
  cmp -s "$work/text.out" "$work/packed.out" && same=identical || same=DIFFERENT
  printf 'whole run at 0.3: text %.3f s, packed %.3f s, results %s\n' "$text_run" "$packed_run" "$same"
  rm -f "$text" "$text.orvpack" "$work/text.out" "$work/packed.out"
done

# The floor: each command once per repeat, in turn, so that a load that
# changes while the script runs weighs on all alike; medians in ms.
"$bin/orvandel_generate" 100000 2000 7 > "$work/t.tsv"
"$bin/orvandel" --pack "$work/t.orvpack" "$work/t.tsv" >/dev/null
rm -f "$work/t.tsv"
packed="$work/t.orvpack"
cat "$packed" >/dev/null  # into the page cache
binaries_under_test
labels=("cat" "read into fresh memory" "read into huge pages")
commands=("cat $packed" "$bin/bench/orvandel_read_floor $packed plain" "$bin/bench/orvandel_read_floor $packed huge")
for k in "${!binaries[@]}"; do
  for threads in 1 "$(nproc)"; do
    labels+=("${names[$k]}, $threads threads, at inf")
    commands+=("${binaries[$k]} --threads $threads $packed /dev/null inf")
  done
done
declare -A times=()
floor_repeat=${FLOOR_REPEAT:-31}
for ((r = 0; r < floor_repeat; r++)); do
  for c in "${!commands[@]}"; do
    start=$EPOCHREALTIME
    ${commands[$c]} >/dev/null
    times[$c]+="$(echo "($EPOCHREALTIME - $start) * 1000" | bc -l) "
  done
done
echo
echo "== packed 100,000 x 2,000 ($(( $(stat -c %s "$packed") / 1048576 )) MiB) at threshold inf, medians of $floor_repeat, load average $(cut -d' ' -f1-3 /proc/loadavg) =="
ratio2() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
declare -A medians=()
for c in "${!commands[@]}"; do medians[$c]=$(printf '%s\n' ${times[$c]} | median); done
printf '%-34s %9s %10s %14s %13s\n' "" "ms" "x cat" "x fresh read" "x huge read"
for c in "${!commands[@]}"; do
  printf '%-34s %9.2f %10s %14s %13s\n' "${labels[$c]}" "${medians[$c]}" "$(ratio2 "${medians[$c]}" "${medians[0]}")" \
    "$(ratio2 "${medians[$c]}" "${medians[1]}")" "$(ratio2 "${medians[$c]}" "${medians[2]}")"
done
