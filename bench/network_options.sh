#!/usr/bin/env bash
# Figures for the pair options, side by side in one run:
#  - the real tables of /work/shared/data (or DATA_DIR) at 0.3, with and
#    without --collapse: pairs written, bytes, seconds;
#  - --genes with 10 genes against the full run on the largest benchmark
#    table (170,000 genes x 1,000 genomes, as bench/load_test.sh makes it);
#  - repeated profiles scored once against the pair-by-pair scan (the
#    engine before it), on the real tables, one thread and all threads.
# Seconds are medians of REPEAT runs (default 3). Not part of the test
# suite; needs a few minutes and about 2 GiB of disk.
#   bash bench/network_options.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
data=${DATA_DIR:-/work/shared/data}
repeat=${REPEAT:-3}
work=${1:-$(mktemp -d)}
mkdir -p "$work"

# Median seconds of $repeat runs, to two places.
run_seconds() { printf '%.2f' "$(median_seconds "$repeat" "$@")"; }
written() { awk -F' = ' '/^Pairs written/ {w=$2} /^Number of pairs with WMI >/ {a=$2} END {print (w != "" ? w : a)}'; }

machine_line

# The orthogroup table holds gene counts and a Total column: binarised
# (a count above 0 is a 1) and Total dropped, as the README's recipe does.
awk -F'\t' 'BEGIN {OFS = "\t"} {sub(/\r$/, ""); NF = NF - 1; if (NR > 1) for (k = 2; k <= NF; k++) $k = ($k + 0 > 0) ? 1 : 0; print}' \
  "$data/orthofinder_26_genomes.GeneCount.tsv" > "$work/orthogroups.tsv"
tables=("$data/roary_27_genomes.Rtab" "$work/orthogroups.tsv")

echo
echo "== real tables at 0.3: pairs written, bytes, seconds (all CPUs) =="
for table in "${tables[@]}"; do
  for option in "" "--collapse"; do
    out="$work/result.tsv"
    pairs=$("$bin/orvandel" $option "$table" "$out" 0.3 | written)
    seconds=$(run_seconds "$bin/orvandel" $option "$table" "$out" 0.3)
    printf '%-40s %-11s %10s pairs %12s bytes %6s s\n' "$(basename "$table")" "${option:-(all)}" "$pairs" \
      "$(stat -c %s "$out")" "$seconds"
  done
done

echo
echo "== --genes with 10 genes against the full run: 170,000 genes x 1,000 genomes, 0.3 =="
big="$work/load_170000x1000.tsv"
[ -s "$big" ] || "$bin/orvandel_generate" 170000 1000 17 > "$big"
awk -F'\t' 'NR > 1 && (NR - 2) % 17000 == 0 {print $1}' "$big" > "$work/ten_genes.txt"
full=$(run_seconds "$bin/orvandel" "$big" "$work/full.tsv" 0.3)
genes=$(run_seconds "$bin/orvandel" --genes "$work/ten_genes.txt" "$big" "$work/genes.tsv" 0.3)
echo "full run:            ${full} s, $(wc -l < "$work/full.tsv") pairs"
echo "--genes (10 genes):  ${genes} s, $(wc -l < "$work/genes.tsv") pairs"
echo "ratio:               $(ratio "$full" "$genes") x"
# The listed genes' lines of the full run, and nothing else.
grep -F -w -f "$work/ten_genes.txt" "$work/full.tsv" | cmp -s - "$work/genes.tsv" &&
  echo "the --genes result is the full result's lines of those genes" || echo "RESULTS DIFFER"
rm -f "$work/full.tsv" "$work/genes.tsv"

echo
echo "== repeated profiles scored once against pair by pair, 0.3 (scan and result file, table in memory) =="
for table in "${tables[@]}"; do
  for threads in 1 "$(nproc)"; do
    echo "-- $(basename "$table"), $threads thread(s)"
    "$bin/bench/orvandel_profile_reuse_bench" "$table" 0.3 "$work/reuse" $((repeat * 2 + 1)) "$threads"
  done
done
rm -f "$work/reuse.pairs" "$work/reuse.profiles" "$work/result.tsv"
