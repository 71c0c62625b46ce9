#!/usr/bin/env bash
# Reading a table in Roary's gene_presence_absence.csv layout (--format
# roary-csv: every field quoted, 14 metadata columns, locus tags in the
# genome columns) against reading the same genes as a 0/1 tsv, 170,000
# genes x 1,000 genomes, through the run's own reader, side by side at 1,
# 4 and all threads: ROUNDS (default 3) runs of each in turn, tsv then
# csv, each run the median of 5 reads, and the median run of each. Both
# reads must give one matrix (the same checksum). Not part of CI: it
# writes about 1.5 GB.
#   [ROUNDS=3] bash bench/table_format_bench.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
if [ -n "${1:-}" ]; then work=$1; mkdir -p "$work"; else make_scratch; fi
tsv="$work/formats_170000x1000.tsv"
csv="$work/formats_170000x1000.csv"
[ -s "$tsv" ] || "$bin/orvandel_generate" 170000 1000 17 > "$tsv"
[ -s "$csv" ] || "$bin/bench/orvandel_roary_csv_from_table" "$tsv" > "$csv"
machine_line
echo "tsv $(( $(stat -L -c %s "$tsv") / 1048576 )) MiB, roary-csv $(( $(stat -L -c %s "$csv") / 1048576 )) MiB"
printf '%-8s %-10s %-14s %-24s\n' threads tsv_s roary_csv_s "speed of csv / tsv"
rounds=${ROUNDS:-3}
for threads in 1 4 "$(nproc)"; do
  tsv_runs=() csv_runs=()
  for ((round = 0; round < rounds; round++)); do
    read -r tsv_s _ _ tsv_sum < <("$bin/bench/orvandel_table_read_bench" "$tsv" 5 "$threads" tsv)
    read -r csv_s _ _ csv_sum < <("$bin/bench/orvandel_table_read_bench" "$csv" 5 "$threads" roary-csv)
    [ "$tsv_sum" = "$csv_sum" ] || { echo "the two reads gave different matrices: $tsv_sum $csv_sum"; exit 1; }
    tsv_runs+=("$tsv_s") csv_runs+=("$csv_s")
  done
  tsv_s=$(printf '%s\n' "${tsv_runs[@]}" | median)
  csv_s=$(printf '%s\n' "${csv_runs[@]}" | median)
  printf '%-8s %-10s %-14s %-24s\n' "$threads" "$tsv_s" "$csv_s" "$(echo "scale=2; $tsv_s / $csv_s" | bc -l)"
done
echo "load at the end: $(cut -d' ' -f1 /proc/loadavg)"
