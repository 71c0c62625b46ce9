#!/usr/bin/env bash
# --pvalues against the plain run, side by side in one run of this script:
#  - 20,000 genes x 2,000 genomes (bench/generate_table.cpp, seed 7), as
#    text and packed, at threshold 0.3: median wall seconds of REPEAT runs
#    (default 5) of each, the plain and --pvalues runs alternating so that
#    a change of load weighs on both alike, and their ratio; the median
#    CPU seconds of the same runs, and each run's peak memory;
#  - the real tables of /work/shared/data (or DATA_DIR) at 0.3: seconds,
#    pairs written, and how many of them have q <= 0.05;
#  - --pvalues --max-q 0.05 at -inf (pairs chosen by q alone) on the
#    large table.
# With BEFORE=path/to/another/orvandel, the large table's --pvalues runs
# of that binary and of this build alternate, and both medians are shown.
# Not part of the test suite; takes a minute or two.
#   bash bench/pvalues_bench.sh
#   BEFORE=/tmp/orvandel-main bash bench/pvalues_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
bench_start 5

# Wall seconds (to the millisecond, where time's own are in hundredths)
# and CPU seconds (user + sys: less swayed than wall time by what else
# the machine runs) of one run, on one line.
wall_and_cpu() {
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$work/time" -f "%U %S" "$bin/orvandel" "$@" >/dev/null
  local wall
  wall=$(echo "$EPOCHREALTIME - $start" | bc -l)
  awk -v wall="$wall" '{printf "%.3f %.2f\n", wall, $1 + $2}' "$work/time"
}
written() { awk -F' = ' '/^Pairs written/ {w=$2} /^Number of pairs with WMI >/ {a=$2} END {print (w != "" ? w : a)}'; }

machine_line

echo
echo "== 20,000 genes x 2,000 genomes, threshold 0.3 =="
table="$work/t20000x2000.tsv"
"$bin/orvandel_generate" 20000 2000 7 > "$table"
"$bin/orvandel" --pack "$work/t.packed" "$table" >/dev/null
for input in "$table" "$work/t.packed"; do
  : > "$work/plain_runs"; : > "$work/pvalues_runs"
  for ((k = 0; k < repeat; k++)); do
    wall_and_cpu "$input" "$work/plain.tsv" 0.3 >> "$work/plain_runs"
    wall_and_cpu --pvalues "$input" "$work/pvalues.tsv" 0.3 >> "$work/pvalues_runs"
  done
  plain=$(cut -d' ' -f1 "$work/plain_runs" | median)
  pvalues=$(cut -d' ' -f1 "$work/pvalues_runs" | median)
  plain_cpu=$(cut -d' ' -f2 "$work/plain_runs" | median)
  pvalues_cpu=$(cut -d' ' -f2 "$work/pvalues_runs" | median)
  printf '%-16s wall: plain %6s s, --pvalues %6s s, ratio %4s x   CPU: %5s s, %5s s, ratio %4s x   peak: %4s MiB, %4s MiB\n' \
    "$(basename "$input")" "$plain" "$pvalues" "$(ratio "$pvalues" "$plain")" \
    "$plain_cpu" "$pvalues_cpu" "$(ratio "$pvalues_cpu" "$plain_cpu")" \
    "$(orvandel_peak_mib "$input" "$work/plain.tsv" 0.3)" "$(orvandel_peak_mib --pvalues "$input" "$work/pvalues.tsv" 0.3)"
done
"$bin/orvandel" --pvalues --summary "$work/s.json" "$work/t.packed" "$work/pvalues.tsv" 0.3 >/dev/null
python3 - "$work/s.json" <<'PYTHON'
import json, sys
facts = json.load(open(sys.argv[1]))["significance"]
print(f"m = {facts['tested']:,} pairs, {facts['distinct_p_values']:,} distinct p-values; "
      f"q <= 0.01: {facts['q_at_most']['0.01']:,}, 0.05: {facts['q_at_most']['0.05']:,}, 0.1: {facts['q_at_most']['0.1']:,}")
PYTHON
cut -f1,2 "$work/plain.tsv" | cmp -s - <(cut -f1,2 "$work/pvalues.tsv") &&
  echo "the same pairs, in the same order, with and without --pvalues" || echo "PAIRS DIFFER"

if [[ -n ${BEFORE:-} ]]; then
  echo
  echo "== before ($BEFORE) and after (this build), runs alternating, medians of $repeat =="
  # Wall and CPU seconds and peak MiB of one run, on one line.
  one_run() {
    /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >/dev/null
    awk '{printf "%s %.2f %d\n", $1, $2 + $3, $4 / 1024}' "$work/time"
  }
  paired() {
    local label=$1; shift
    : > "$work/before"; : > "$work/after"
    for ((k = 0; k < repeat; k++)); do
      one_run "$BEFORE" "$@" >> "$work/before"
      one_run "$bin/orvandel" "$@" >> "$work/after"
    done
    local column
    for column in 1 2 3; do
      eval "before_$column=$(cut -d' ' -f$column "$work/before" | median)"
      eval "after_$column=$(cut -d' ' -f$column "$work/after" | median)"
    done
    printf '%-34s wall %6s -> %6s s (%4s x)   CPU %6s -> %6s s (%4s x)   peak %4s -> %4s MiB\n' "$label" \
      "$before_1" "$after_1" "$(ratio "$before_1" "$after_1")" "$before_2" "$after_2" "$(ratio "$before_2" "$after_2")" \
      "$before_3" "$after_3"
  }
  paired "plain, 0.3" "$work/t.packed" "$work/plain.tsv" 0.3
  paired "--pvalues, 0.3" --pvalues "$work/t.packed" "$work/pvalues.tsv" 0.3
  paired "--pvalues --max-q 0.05, -inf" --pvalues --max-q 0.05 "$work/t.packed" "$work/q.tsv" -inf
fi

echo
echo "== real tables, threshold 0.3 =="
awk -F'\t' 'BEGIN {OFS = "\t"} {sub(/\r$/, ""); NF = NF - 1; if (NR > 1) for (k = 2; k <= NF; k++) $k = ($k + 0 > 0) ? 1 : 0; print}' \
  "$data/orthofinder_26_genomes.GeneCount.tsv" > "$work/orthogroups.tsv"
for input in "$data/roary_27_genomes.Rtab" "$work/orthogroups.tsv"; do
  plain=$(orvandel_seconds "$input" "$work/plain.tsv" 0.3)
  pvalues=$(orvandel_seconds --pvalues "$input" "$work/pvalues.tsv" 0.3)
  pairs=$("$bin/orvandel" --pvalues "$input" "$work/pvalues.tsv" 0.3 | written)
  significant=$(awk -F'\t' '$5 <= 0.05' "$work/pvalues.tsv" | wc -l)
  printf '%-26s plain %6s s   --pvalues %6s s   ratio %5s x   %9s pairs, %9s with q <= 0.05\n' \
    "$(basename "$input")" "$plain" "$pvalues" "$(ratio "$pvalues" "$plain")" "$pairs" "$significant"
done

echo
echo "== pairs chosen by q alone: --pvalues --max-q 0.05 at -inf, 20,000 x 2,000 =="
start=$EPOCHREALTIME
pairs=$("$bin/orvandel" --pvalues --max-q 0.05 "$work/t.packed" "$work/q.tsv" -inf | written)
printf '%s s, %s pairs written, %s MiB\n' "$(echo "$EPOCHREALTIME - $start" | bc -l | xargs printf '%.2f')" "$pairs" \
  "$(orvandel_peak_mib --pvalues --max-q 0.05 "$work/t.packed" "$work/q.tsv" -inf)"
