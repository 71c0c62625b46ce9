#!/usr/bin/env bash
# What --clusters and --report cost, side by side in one run, on the real
# tables of /work/shared/data (or DATA_DIR) at 0.3: wall seconds (median of
# REPEAT runs, default 3) and peak RSS of the run without them, with
# --clusters and with --report, plain and --collapse, against the edges'
# compact size (16 bytes each), and the page's size.
# Not part of the test suite; about a minute.
#   bash bench/clusters_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
bench_start 3

machine_line

# The orthogroup table binarised (a count above 0 is a 1), Total dropped.
awk -F'\t' 'BEGIN {OFS = "\t"} {sub(/\r$/, ""); NF = NF - 1; if (NR > 1) for (k = 2; k <= NF; k++) $k = ($k + 0 > 0) ? 1 : 0; print}' \
  "$data/orthofinder_26_genomes.GeneCount.tsv" > "$work/orthogroups.tsv"

peak_mib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1 / 1024}'; }
written() { awk -F' = ' '/^Pairs written/ {w=$2} /^Number of pairs with WMI >/ {a=$2} END {print (w != "" ? w : a)}'; }

printf '%-24s %-10s %9s %9s %8s %9s %8s %9s %8s %9s %8s\n' table option edges "compact" "plain s" "plain MiB" \
  "clust s" "clust MiB" "report s" "rep. MiB" "page"
for table in "$data/roary_27_genomes.Rtab" "$work/orthogroups.tsv"; do
  for option in "" "--collapse"; do
    out="$work/result.tsv"
    edges=$("$bin/orvandel" $option "$table" "$out" 0.3 | written)
    compact=$(echo "scale=1; $edges * 16 / 1048576" | bc -l)
    plain_s=$(median_seconds "$repeat" "$bin/orvandel" $option "$table" "$out" 0.3)
    plain_m=$(peak_mib "$bin/orvandel" $option "$table" "$out" 0.3)
    clust_s=$(median_seconds "$repeat" "$bin/orvandel" $option --clusters "$work/c.tsv" "$table" "$out" 0.3)
    clust_m=$(peak_mib "$bin/orvandel" $option --clusters "$work/c.tsv" "$table" "$out" 0.3)
    report_s=$(median_seconds "$repeat" "$bin/orvandel" $option --report "$work/r.html" "$table" "$out" 0.3)
    report_m=$(peak_mib "$bin/orvandel" $option --report "$work/r.html" "$table" "$out" 0.3)
    page=$(( $(stat -c %s "$work/r.html") / 1024 ))
    printf '%-24s %-10s %9s %7s M %8.2f %9s %8.2f %9s %8.2f %9s %6s K\n' "$(basename "$table")" "${option:-(all)}" \
      "$edges" "$compact" "$plain_s" "$plain_m" "$clust_s" "$clust_m" "$report_s" "$report_m" "$page"
  done
done
