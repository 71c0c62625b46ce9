#!/usr/bin/env bash
# Reading a packed table against reading the text it came from: the median
# of REPEATS reads of each (both passes for the text, the one read for the
# packed table, checksum check included), one thread and all threads, on
# synthetic pangenome-like tables; then whole runs on both, whose results
# must be identical. The ratio is text time / packed time.
#   bash bench/packed_table_bench.sh [REPEATS]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
. bench/bench_common.sh
build_bench
make_scratch

echo "machine: $(cpu_model), $(nproc) CPUs"
for shape in "20000 2000" "2000 50000" "170000 200"; do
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
