#!/usr/bin/env bash
# Prints every performance figure side by side in one run, as ratios:
# orvandel against the straightforward baseline and a numpy peer, on
# synthetic pangenome-like tables, plus peak memory and scale checks.
# Not part of the test suite; needs a few minutes.
#
#   bash bench/run_benchmarks.sh            # all figures
#   QUICK=1 bash bench/run_benchmarks.sh    # skip the slow baseline runs
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
make_scratch

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
same() { cmp -s "$1" "$2" && echo identical || echo DIFFERENT; }

cpus=$(nproc)
echo "machine: $(cpu_model), $cpus CPUs"
"$bin/orvandel_generate" 3000 1000 1 > "$work/t3000.tsv"
table="$work/t3000.tsv"

echo
echo "== 3,000 genes x 1,000 genomes, threshold 0.3 =="
ours_all=$(median_seconds 7 "$bin/orvandel" "$table" "$work/ours.tsv" 0.3)
ours_one=$(median_seconds 5 taskset -c 0 "$bin/orvandel" "$table" "$work/ours1.tsv" 0.3)
numpy=$(median_seconds 3 env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 bench/numpy_peer.py "$table" "$work/numpy.tsv" 0.3)
echo "orvandel, $cpus threads:      ${ours_all} s"
echo "orvandel, one core (taskset): ${ours_one} s"
echo "numpy peer (OpenBLAS):        ${numpy} s   result $(same "$work/numpy.tsv" "$work/ours.tsv")"
echo "orvandel vs numpy:            $(ratio "$numpy" "$ours_all") x"
if [ -z "${QUICK:-}" ]; then
  base=$(median_seconds 1 "$bin/orvandel_literal" "$table" "$work/base.tsv" 0.3)
  echo "baseline (one thread):        ${base} s   result $(same "$work/base.tsv" "$work/ours.tsv")"
  echo "orvandel vs baseline:         $(ratio "$base" "$ours_all") x all cores, $(ratio "$base" "$ours_one") x one core"
fi

echo
echo "== the same table, every pair written (threshold -1) =="
all_pairs=$(median_seconds 5 "$bin/orvandel" "$table" "$work/all.tsv" -1)
echo "orvandel, $cpus threads:      ${all_pairs} s   ($(wc -c < "$work/all.tsv") bytes written)"
if [ -z "${QUICK:-}" ]; then
  base_all=$(median_seconds 1 "$bin/orvandel_literal" "$table" "$work/base_all.tsv" -1)
  echo "baseline (one thread):        ${base_all} s   result $(same "$work/base_all.tsv" "$work/all.tsv")"
  echo "orvandel vs baseline:         $(ratio "$base_all" "$all_pairs") x"
fi

echo
echo "== memory: 20,000 genes x 2,000 genomes, threshold 0.3 =="
"$bin/orvandel_generate" 20000 2000 3 > "$work/t20k.tsv"
echo "table: $(( $(stat -c %s "$work/t20k.tsv") / 1048576 )) MiB; doubles alone would take $(( 20000 * 2000 * 8 / 1048576 )) MiB"
echo "orvandel peak RSS:            $(( $(peak_kib "$bin/orvandel" "$work/t20k.tsv" "$work/o20k.tsv" 0.3) / 1024 )) MiB"
echo "orvandel wall time:           $(median_seconds 3 "$bin/orvandel" "$work/t20k.tsv" "$work/o20k.tsv" 0.3) s"
rm -f "$work/t20k.tsv" "$work/o20k.tsv"

echo
echo "== scale =="
"$bin/orvandel_generate" 50000 64 4 > "$work/t50k.tsv"
start=$EPOCHREALTIME
"$bin/orvandel" "$work/t50k.tsv" "$work/o50k.tsv" 0.3 | grep -E "Number of pairs" | sed 's/^/50,000 x 64: /'
echo "50,000 x 64: $(echo "$EPOCHREALTIME - $start" | bc -l | cut -c1-5) s, peak RSS $(( $(peak_kib "$bin/orvandel" "$work/t50k.tsv" "$work/o50k.tsv" 0.3) / 1024 )) MiB"
rm -f "$work/t50k.tsv" "$work/o50k.tsv"
"$bin/orvandel_generate" 100000 200 5 > "$work/t100k.tsv"
start=$EPOCHREALTIME
"$bin/orvandel" "$work/t100k.tsv" "$work/o100k.tsv" 0.5 | grep -E "Number of pairs =" | sed 's/^/100,000 x 200: /'
echo "100,000 x 200: $(echo "$EPOCHREALTIME - $start" | bc -l | cut -c1-5) s"

echo
# The kernels against the floor and against each other, whole runs per
# kernel, and a packed table with nothing to score.
bash bench/kernel_runs.sh
