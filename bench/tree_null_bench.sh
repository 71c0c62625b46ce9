#!/usr/bin/env bash
# --pvalues --tree against the plain run and Fisher's --pvalues, side by
# side in one run of this script:
#  - 20,000 genes x 2,000 genomes (bench/generate_table.cpp, seed 7, with
#    its clades as the tree) at threshold 0.3: median wall seconds of
#    REPEAT runs (default 5) of the plain run, --pvalues, --tree with the
#    default null (10^9 null pairs) and with 3 x 10^8 and 10^8, and
#    --tree profiles; each run follows a plain run, and each ratio is to
#    the median of those plain runs;
#  - the Roary table of /work/shared/data (or DATA_DIR): the same with
#    --tree profiles, and how many written pairs reach p <= 0.05 and 0.001
#    under Fisher's test and under the tree.
# With BEFORE=<an orvandel binary>, each 20,000 x 2,000 run of it follows
# this build's, with a note when its result differs; its ratio is to the
# same plain runs.
# Not part of the test suite; takes a few minutes.
#   bash bench/tree_null_bench.sh
#   BEFORE=/path/to/old/orvandel bash bench/tree_null_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
bench_start 5


machine_line

echo
echo "== 20,000 genes x 2,000 genomes, threshold 0.3 =="
table="$work/t20000x2000.tsv"
"$bin/orvandel_generate" 20000 2000 7 --tree "$work/clades.nwk" > "$table"
printf '%-46s %6s s %5s MiB\n' "plain (alone)" "$(orvandel_seconds "$table" "$work/plain.tsv" 0.3)" \
  "$(orvandel_peak_mib "$table" "$work/plain.tsv" 0.3)"
# Seconds of one run of a command, its output dropped.
seconds_of() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
# Each run of a configuration follows a plain run, and the ratio is of
# the two medians: a load that changes while the script runs moves both.
run() {
  local name=$1; shift
  local plains=() tooks=() befores=()
  for ((k = 0; k < repeat; k++)); do
    plains+=("$(seconds_of "$bin/orvandel" "$table" "$work/plain.tsv" 0.3)")
    tooks+=("$(seconds_of "$bin/orvandel" "$@" "$table" "$work/out.tsv" 0.3)")
    if [ -n "${BEFORE:-}" ]; then befores+=("$(seconds_of "$BEFORE" "$@" "$table" "$work/before.tsv" 0.3)"); fi
  done
  local plain took
  plain=$(printf '%s\n' "${plains[@]}" | median)
  took=$(printf '%s\n' "${tooks[@]}" | median)
  printf '%-46s %6.2f s %5s MiB   %5s x the plain run (%.2f s beside it)\n' "$name" "$took" \
    "$(orvandel_peak_mib "$@" "$table" "$work/out.tsv" 0.3)" "$(ratio "$took" "$plain")" "$plain"
  if [ -n "${BEFORE:-}" ]; then
    took=$(printf '%s\n' "${befores[@]}" | median)
    cmp -s "$work/out.tsv" "$work/before.tsv" || echo "  (before: other bytes)"
    printf '%-46s %6.2f s %9s   %5s x the plain run\n' "  before ($BEFORE)" "$took" "" "$(ratio "$took" "$plain")"
  fi
}
run "--pvalues (Fisher)" --pvalues
run "--pvalues --tree clades.nwk (10^9 null pairs)" --pvalues --tree "$work/clades.nwk"
run "  --null-pairs 300000000" --pvalues --tree "$work/clades.nwk" --null-pairs 300000000
run "  --null-pairs 100000000" --pvalues --tree "$work/clades.nwk" --null-pairs 100000000
run "--pvalues --tree profiles (10^9 null pairs)" --pvalues --tree profiles
"$bin/orvandel" --pvalues --tree "$work/clades.nwk" --summary "$work/s.json" "$table" "$work/out.tsv" 0.3 >/dev/null
python3 - "$work/s.json" <<'PYTHON'
import json, sys
facts = json.load(open(sys.argv[1]))["significance"]
print(f"default null: {facts['size']:,} null pairs of {facts['null_genes']:,} genes in {facts['strata']} strata; "
      f"q <= 0.01: {facts['q_at_most']['0.01']:,}, 0.05: {facts['q_at_most']['0.05']:,}")
PYTHON

echo
echo "== Roary, 4,126 genes x 27 genomes, threshold 0.3 =="
roary="$data/roary_27_genomes.Rtab"
plain=$(orvandel_seconds "$roary" "$work/plain.tsv" 0.3)
fisher=$(orvandel_seconds --pvalues "$roary" "$work/fisher.tsv" 0.3)
tree=$(orvandel_seconds --pvalues --tree profiles "$roary" "$work/tree.tsv" 0.3)
printf 'plain %s s   --pvalues %s s (%s x)   --pvalues --tree profiles %s s (%s x)\n' \
  "$plain" "$fisher" "$(ratio "$fisher" "$plain")" "$tree" "$(ratio "$tree" "$plain")"
for kind in fisher tree; do
  awk -F'\t' -v kind="$kind" '{n++; if ($4 <= 0.05) a++; if ($4 <= 0.001) b++; if ($5 <= 0.05) q++}
    END {printf "%-7s %d pairs: p <= 0.05 %d, p <= 0.001 %d, q <= 0.05 %d\n", kind, n, a, b, q}' "$work/$kind.tsv"
done
