#!/usr/bin/env bash
# Reading a large text table against the machine's limits, side by side in
# one run: whole runs at threshold inf (nothing to score, so the time is
# the read of the table and the set-up) on 1 thread and on all, for
# text and gzip, against `cat` of the text and `igzip -dc` of the gzip.
# With BEFORE=/path/to/an/older/orvandel every figure gets that binary's
# column too; the binaries take turns within each repeat, so that a busy
# machine weighs on both alike.
#
#   bash bench/text_read_bench.sh
#   BEFORE=/tmp/old/orvandel REPEAT=7 bash bench/text_read_bench.sh
#   GENES=20000 bash bench/text_read_bench.sh   # a smaller table
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
make_scratch
command -v igzip >/dev/null || { echo "igzip is missing: bash scripts/install-deps.sh --bench"; exit 1; }

cpus=$(nproc)
repeat=${REPEAT:-5}
genes=${GENES:-100000}
echo "machine: $(cpu_model), $cpus CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
binaries_under_test

text="$work/t.tsv"
"$bin/orvandel_generate" "$genes" 2000 7 > "$text"
igzip -1 -c "$text" > "$text.igz1.gz"
gzip -6 -c "$text" > "$text.gzip6.gz"
echo "table: $genes x 2,000, text $(( $(stat -c %s "$text") / 1048576 )) MiB," \
  "igzip -1 $(( $(stat -c %s "$text.igz1.gz") / 1048576 )) MiB, gzip -6 $(( $(stat -c %s "$text.gzip6.gz") / 1048576 )) MiB"
cat "$text" "$text.igz1.gz" "$text.gzip6.gz" > /dev/null  # into the page cache

seconds() { local start=$EPOCHREALTIME; "$@" >/dev/null; echo "$EPOCHREALTIME - $start" | bc -l; }

# figure NAME LIMIT_COMMAND... -- FILE: the median of each binary's runs on
# 1 and on all threads, taking turns with the limit's command.
figure() {
  local label=$1 file=$2; shift 2
  local -a limit_times=() rows=()
  declare -A times=()
  for ((r = 0; r < repeat; r++)); do
    limit_times+=("$(seconds "$@")")
    for k in "${!binaries[@]}"; do
      for threads in 1 "$cpus"; do
        times[$k,$threads]+="$(seconds "${binaries[$k]}" -t "$threads" "$file" /dev/null inf) "
      done
    done
  done
  local limit
  limit=$(printf '%s\n' "${limit_times[@]}" | median)
  echo
  printf '== %s: limit (%s) %.3f s ==\n' "$label" "$*" "$limit"
  for k in "${!binaries[@]}"; do
    for threads in 1 "$cpus"; do
      local s
      s=$(printf '%s\n' ${times[$k,$threads]} | median)
      printf '%-6s %2s threads: %.3f s, %s x the limit\n' "${names[$k]}" "$threads" "$s" "$(ratio "$s" "$limit")"
    done
  done
}

figure "text" "$text" cat "$text"
figure "gzip (igzip -1)" "$text.igz1.gz" igzip -dc "$text.igz1.gz"
figure "gzip (gzip -6)" "$text.gzip6.gz" igzip -dc "$text.gzip6.gz"
