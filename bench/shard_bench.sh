#!/usr/bin/env bash
# Figures for scoring a table in shards, in one run of this script:
#  1. what sharding costs: the CPU time of 8 shard jobs summed, against one
#     run on the same packed table;
#  2. the cost per pair at several feature counts (from two table sizes, so
#     that the per-row work drops out) and the per-row work every job does;
#  3. the memory of a shard job against its packed table;
#  4. from these, a projection for 1,000,000 genes x 100,000 genomes on 10,
#     100 and 1,000 nodes like this machine.
# Synthetic pangenome-like tables (bench/generate_table.cpp), threshold 0.3.
# Not part of the test suite; takes a few minutes.
#
#   bash bench/shard_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
make_scratch
cpus=$(nproc)
threshold=0.3

# A packed table of GENES x GENOMES in $work/NAME.packed.
make_table() {
  local name=$1 genes=$2 genomes=$3
  "$bin/orvandel_generate" "$genes" "$genomes" 7 > "$work/$name.tsv"
  "$bin/orvandel" --pack "$work/$name.packed" "$work/$name.tsv" >/dev/null
  rm "$work/$name.tsv"
}

# "wall user+sys peak_KiB" of one orvandel run.
measure() {
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$bin/orvandel" "$@" >/dev/null
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time"
}

echo "machine: $(cpu_model), $cpus CPUs"

echo
echo "== 1. 8 shards against one run: 80,000 genes x 2,000 genomes, one thread per job, CPU time =="
make_table shard 80000 2000
# Interleaved, and each job's least CPU time of 3: other load on this
# machine only ever adds to it.
declare -A least
for repeat in 1 2 3; do
  for job in one 1 2 3 4 5 6 7 8; do
    if [ "$job" = one ]; then
      cpu=$(measure -t 1 "$work/shard.packed" "$work/one.tsv" "$threshold" | cut -d' ' -f2)
    else
      cpu=$(measure -t 1 --shard "$job/8" "$work/shard.packed" "$work/part$job.tsv" "$threshold" | cut -d' ' -f2)
    fi
    if [ -z "${least[$job]:-}" ] || [ "$(echo "$cpu < ${least[$job]}" | bc -l)" = 1 ]; then least[$job]=$cpu; fi
  done
done
one=${least[one]}
sharded=$(echo "${least[1]} + ${least[2]} + ${least[3]} + ${least[4]} + ${least[5]} + ${least[6]} + ${least[7]} + ${least[8]}" | bc -l)
cat "$work"/part{1..8}.tsv | cmp -s - "$work/one.tsv" && same=identical || same=DIFFERENT
echo "one run:             ${one} s CPU"
echo "8 shards, summed:    ${sharded} s CPU   joined result $same"
echo "each shard:          $(for k in 1 2 3 4 5 6 7 8; do printf '%s ' "${least[$k]}"; done)s (equal pairs, not equal work)"
echo "sharded / one run:   $(echo "scale=3; $sharded / $one" | bc -l)   (load average $(cut -d' ' -f1 /proc/loadavg) on $cpus CPUs)"
# Each pair is scored once either way; what 8 jobs do 8 times is the work
# per job (reading the table, weights, entropies, the plan): a run at
# threshold inf, where every pure pair is ruled out unscored.
per_job=$(for repeat in 1 2 3; do measure -t 1 "$work/shard.packed" "$work/o.tsv" inf | cut -d' ' -f2; done | sort -g | head -n 1)
echo "work per job:        ${per_job} s CPU; 8 jobs add $(echo "scale=2; 7 * $per_job * 100 / $one" | bc -l)% to one run"

echo
echo "== 2. cost per pair and per row (one thread), threshold $threshold =="
printf '%-9s %-22s %-14s %-14s %s\n' features tables "ns per pair" "us per row" "peak RSS - packed file"
declare -A pair_ns row_us
for shape in "1000 20000 10000" "10000 8000 4000" "100000 3000 1500"; do
  read -r features big small <<< "$shape"
  make_table "f${features}_big" "$big" "$features"
  make_table "f${features}_small" "$small" "$features"
  cpu_big=$(measure -t 1 "$work/f${features}_big.packed" "$work/o.tsv" "$threshold" | cut -d' ' -f2)
  cpu_small=$(measure -t 1 "$work/f${features}_small.packed" "$work/o.tsv" "$threshold" | cut -d' ' -f2)
  # At threshold inf every pure pair is ruled out before it is counted:
  # what is left is each job's work per row (weights, entropies, plan).
  read -r _ cpu_rows rss_big <<< "$(measure -t 1 "$work/f${features}_big.packed" "$work/o.tsv" inf)"
  pairs_big=$((big * (big - 1) / 2))
  pairs_small=$((small * (small - 1) / 2))
  ns=$(echo "($cpu_big - $cpu_small) * 1000000000 / ($pairs_big - $pairs_small)" | bc -l)
  us=$(echo "$cpu_rows * 1000000 / $big" | bc -l)
  packed_kib=$(( $(stat -c %s "$work/f${features}_big.packed") / 1024 ))
  pair_ns[$features]=$ns
  row_us[$features]=$us
  printf '%-9s %-22s %-14.2f %-14.1f %s\n' "$features" "${big} and ${small} genes" "$ns" "$us" \
    "$(( (rss_big - packed_kib) / 1024 )) MiB ($((packed_kib / 1024)) MiB packed)"
done

ns_low=$(echo "($(measure -t 1 "$work/f100000_big.packed" "$work/o.tsv" 0.05 | cut -d' ' -f2) - $(measure -t 1 "$work/f100000_small.packed" "$work/o.tsv" 0.05 | cut -d' ' -f2)) * 1000000000 / ($((3000 * 2999 / 2)) - $((1500 * 1499 / 2)))" | bc -l)
printf 'at threshold 0.05, 100000 features: %.2f ns per pair\n' "$ns_low"

echo
echo "== 3. memory of one shard job (16 threads, shard 3 of 8) against its packed table =="
declare -A overhead_kib
for shape in "f1000_big 20000" "shard 80000" "f100000_big 3000"; do
  read -r name genes <<< "$shape"
  packed_kib=$(( $(stat -c %s "$work/$name.packed") / 1024 ))
  rss=$(measure -t 16 --shard 3/8 "$work/$name.packed" "$work/o.tsv" "$threshold" | cut -d' ' -f3)
  overhead_kib[$name]=$((rss - packed_kib))
  printf '%6s genes x %7s: packed %4s MiB, peak RSS %4s MiB, overhead %s MiB\n' "$genes" \
    "$([ "$name" = f100000_big ] && echo 100,000 || { [ "$name" = shard ] && echo 2,000 || echo 1,000; })" \
    "$((packed_kib / 1024))" "$((rss / 1024))" "$(( (rss - packed_kib) / 1024 ))"
done
row_bytes=$(( (overhead_kib[shard] - overhead_kib[f1000_big]) * 1024 / 60000 ))
fixed_mib=$(( (overhead_kib[f100000_big] * 1024 - row_bytes * 3000) / 1048576 ))
packed_row_bytes=$(( $(stat -c %s "$work/f100000_big.packed") / 3000 ))
echo "overhead: ${fixed_mib} MiB + ${row_bytes} bytes per gene; packed at 100,000 genomes: ${packed_row_bytes} bytes per gene"

echo
echo "== 4. threading overhead: the 80,000 x 2,000 table on $cpus threads =="
# CPU time, not wall time: a job on a cluster node has its CPUs to itself,
# this shared machine may not.
read -r wall_all cpu_all _ <<< "$(measure -t "$cpus" "$work/shard.packed" "$work/o.tsv" "$threshold")"
efficiency=$(echo "$one / $cpu_all" | bc -l)
printf 'one thread %s s CPU; %s threads %s s CPU (%s s wall, load %s): efficiency %.2f\n' \
  "$one" "$cpus" "$cpu_all" "$wall_all" "$(cut -d' ' -f1 /proc/loadavg)" "$efficiency"

echo
echo "== projection: 1,000,000 genes x 100,000 genomes, one job per $cpus-CPU node like this one =="
python3 - "${pair_ns[100000]}" "$ns_low" "${row_us[100000]}" "$cpus" "$efficiency" "$packed_row_bytes" "$row_bytes" \
  "$fixed_mib" << 'PY'
import sys
pair_ns, pair_ns_low, row_us, efficiency = (float(a) for a in sys.argv[1:3] + sys.argv[3:4] + sys.argv[5:6])
cpus, packed_row_bytes, row_bytes, fixed_mib = (int(a) for a in (sys.argv[4], sys.argv[6], sys.argv[7], sys.argv[8]))
genes = 1_000_000
pairs = genes * (genes - 1) // 2
packed = genes * packed_row_bytes / 2**30
memory = packed + (genes * row_bytes + fixed_mib * 2**20) / 2**30
row_seconds = genes * row_us * 1e-6  # every job does the per-row work, on one thread
print(f"memory per job: packed table {packed:.1f} GiB + {genes * row_bytes / 2**30:.2f} GiB per gene "
      f"+ {fixed_mib} MiB = {memory:.1f} GiB; per-row work of each job {row_seconds:.0f} s")


def wall(seconds):
    return f"{seconds / 3600:.1f} h" if seconds >= 3600 else f"{seconds / 60:.0f} min" if seconds >= 60 else f"{seconds:.0f} s"


print(f"{'threshold':>9} {'ns/pair':>8} {'CPU hours':>10} {'10 nodes':>10} {'100 nodes':>10} {'1000 nodes':>11}")
for threshold, ns in (("0.3", pair_ns), ("0.05", pair_ns_low)):
    cpu_hours = pairs * ns * 1e-9 / 3600
    walls = [wall(pairs / nodes * ns * 1e-9 / (cpus * efficiency) + row_seconds) for nodes in (10, 100, 1000)]
    print(f"{threshold:>9} {ns:>8.1f} {cpu_hours:>10,.0f} {walls[0]:>10} {walls[1]:>10} {walls[2]:>11}")
PY
