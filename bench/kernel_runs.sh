#!/usr/bin/env bash
# The pair kernels side by side in one run: nanoseconds per pair and
# 64-bit word for each kernel against the machine's floor (an AND and
# VPOPCNTQ loop over data in L1, bench/kernel_floor.cpp); whole runs on one
# core with each AVX-512 kernel forced, whose results must be identical;
# and a packed table with nothing to score against reading its bytes.
#   bash bench/kernel_runs.sh             # all figures
#   QUICK=1 bash bench/kernel_runs.sh     # skip the threshold 0.02 runs
#   BEFORE=path/to/orvandel bash bench/kernel_runs.sh   # adds an older binary's column
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
make_scratch
before=${BEFORE:-}

echo "machine: $(cpu_model), $(nproc) CPUs"
echo
echo "== kernels: ns per pair-word, one core, medians of 5 (lower is better) =="
"$bin/bench/orvandel_kernel_bench" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/^[a-z][a-z0-9_]*\/[0-9].*_median/ {
         sub(/_median$/, "", $1)
         split($1, name, "/")
         for (k = 1; k <= NF; k++) if ($k ~ /^ns_per_pair_word=/) {
           v = substr($k, 18); scale = 1
           if (v ~ /ps$/) scale = 0.001; else if (v ~ /us$/) scale = 1000
           sub(/[a-z]+$/, "", v); ns[name[2] "/" name[3], name[1]] = v * scale
         }
         if (!(name[1] in seen_kernel)) { seen_kernel[name[1]] = 1; kernels[++nk] = name[1] }
         shape = name[2] "/" name[3]
         if (!(shape in seen_shape)) { seen_shape[shape] = 1; shapes[++ns_count] = shape }
       }
       END {
         printf "%-22s", "features/planes (words)"
         for (k = 1; k <= nk; k++) printf " %10s", kernels[k]
         printf "   vpopcntdq/floor  avx512/vpopcntdq\n"
         for (s = 1; s <= ns_count; s++) {
           split(shapes[s], f, "/")
           printf "%-22s", sprintf("%s/%s (%d)", f[1], f[2], int((f[1] + 63) / 64))
           for (k = 1; k <= nk; k++) printf " %10.3f", ns[shapes[s], kernels[k]]
           if (ns[shapes[s], "floor"] > 0 && ns[shapes[s], "vpopcntdq"] > 0)
             printf "   %15.2f  %16.2f", ns[shapes[s], "vpopcntdq"] / ns[shapes[s], "floor"], ns[shapes[s], "avx512"] / ns[shapes[s], "vpopcntdq"]
           printf "\n"
         }
       }'

if ! "$bin/orvandel" --help | grep -q vpopcntdq || ! grep -q avx512_vpopcntdq /proc/cpuinfo; then
  echo "(this CPU or build has no vpopcntdq kernel: no whole-run comparison)"
  exit 0
fi

echo
echo "== whole runs, one core (taskset -c 0, --threads 1), medians of 3 =="
printf '%-26s %10s %10s %8s %s\n' "table, threshold" avx512 vpopcntdq ratio "${before:+before}"
thresholds="0.3 0.02"
[ -n "${QUICK:-}" ] && thresholds="0.3"
for shape in "3000 1000" "20000 2000" "10000 10000" "100000 500"; do
  set -- $shape
  packed="$work/t_$1x$2.orvpack"
  "$bin/orvandel_generate" "$1" "$2" 1 > "$work/t.tsv"
  "$bin/orvandel" --pack "$packed" "$work/t.tsv" >/dev/null
  rm -f "$work/t.tsv"
  for threshold in $thresholds; do
    run() { taskset -c 0 "$1" --threads 1 "${@:3}" "$packed" "$2" "$threshold"; }
    old=$(median_seconds 3 run "$bin/orvandel" "$work/old.out" --kernel avx512)
    new=$(median_seconds 3 run "$bin/orvandel" "$work/new.out" --kernel vpopcntdq)
    cmp -s "$work/old.out" "$work/new.out" || { echo "results differ for $1 x $2 at $threshold"; exit 1; }
    earlier=""
    [ -n "$before" ] && earlier=$(printf '%.3f s' "$(median_seconds 3 run "$before" "$work/before.out")")
    printf '%-26s %8.3f s %8.3f s %7.2fx %s\n' "$1 x $2, $threshold" "$old" "$new" "$(ratio "$old" "$new")" "$earlier"
  done
  rm -f "$packed"
done

echo
echo "== a packed 100,000 x 2,000 table with nothing to score (threshold inf): hyperfine medians of 30 =="
"$bin/orvandel_generate" 100000 2000 7 > "$work/t.tsv"
"$bin/orvandel" --pack "$work/t.orvpack" "$work/t.tsv" >/dev/null
rm -f "$work/t.tsv"
commands=("cat $work/t.orvpack")
for threads in 1 "$(nproc)"; do
  commands+=("$bin/orvandel --threads $threads $work/t.orvpack /dev/null inf")
  [ -n "$before" ] && commands+=("$before --threads $threads $work/t.orvpack /dev/null inf")
done
hyperfine -N -w 3 -r 30 --export-csv "$work/packed.csv" "${commands[@]}" >/dev/null 2>&1
# Columns: command, mean, stddev, median, ...; the first row is cat's.
awk -F, -v mib="$(( $(stat -c %s "$work/t.orvpack") / 1048576 ))" -v work="$work/" '
  NR == 2 { cat = $4 }
  NR >= 2 { name = $1; gsub(work, "", name); printf "%-70s %.4f s  %6.1fx cat\n", name, $4, $4 / cat }
  END { printf "(the table is %d MiB)\n", mib }' "$work/packed.csv"
