#!/usr/bin/env bash
# Load runs on the largest shapes users have: 20,000 genes x 50,000
# genomes and 170,000 genes x 1,000 genomes, threshold 0.3. Records wall
# time and peak memory. Not part of CI: it needs several GiB of disk and a
# few minutes.
#   bash bench/load_test.sh [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
work=${1:-$(mktemp -d)}
mkdir -p "$work"
echo "machine: $(nproc) CPUs, $(free -g | awk '/Mem:/ {print $2}') GiB"
for shape in "20000 50000" "170000 1000"; do
  set -- $shape
  table="$work/load_$1x$2.tsv"
  [ -s "$table" ] || build-bench/orvandel_generate "$1" "$2" 17 > "$table"
  echo "== $1 genes x $2 genomes ($(( $(stat -c %s "$table") / 1048576 )) MiB)"
  /usr/bin/time -f "wall %e s, peak RSS %M KiB" build-bench/orvandel "$table" "$work/load_pairs.tsv" 0.3 2>&1 |
    grep -E "^Number of pairs|^wall"
  rm -f "$work/load_pairs.tsv"
done
