#!/usr/bin/env bash
# The result's way out, side by side in one run: runs that write every
# pair (cost per pair from 5,000 to 40,000 genes, scaling from 1 thread to
# all), writing into a file against /dev/null, a run with nothing to score
# on many threads against one, and compressed results (size and CPU).
# With BEFORE=/path/to/an/older/orvandel every figure gets that binary's
# column too, measured in the same run.
#
#   bash bench/output_bench.sh
#   BEFORE=/tmp/old/orvandel bash bench/output_bench.sh
#   QUICK=1 bash bench/output_bench.sh   # up to 20,000 genes only
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_common.sh
build_bench
make_scratch

cpus=$(nproc)
echo "machine: $(cpu_model), $cpus CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
binaries_under_test
repeat=${REPEAT:-3}

# cpu_seconds CMD...: user + system seconds of one run.
cpu_seconds() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{print $1 + $2}'; }
peak_mib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.0f", $1 / 1024}'; }
ns_per_pair() { echo "scale=2; $1 * 1000000000 / ($2 * ($2 - 1) / 2)" | bc -l; }

echo
echo "== every pair written (threshold -1) into /dev/null, $cpus threads: cost per pair =="
sizes=(5000 10000 20000 40000)
[ -n "${QUICK:-}" ] && sizes=(5000 10000 20000)
for k in "${!binaries[@]}"; do
  least="" most=""
  for n in "${sizes[@]}"; do
    [ -f "$work/t$n.tsv" ] || "$bin/orvandel_generate" "$n" 2000 1 > "$work/t$n.tsv"
    # An older binary needs minutes for the largest tables: one run each.
    times=$repeat
    [ "${names[$k]}" = before ] && [ "$n" -ge 20000 ] && times=1
    s=$(median_seconds "$times" "${binaries[$k]}" -t "$cpus" "$work/t$n.tsv" /dev/null -1)
    per=$(ns_per_pair "$s" "$n")
    echo "${names[$k]}: $n x 2,000: ${s} s, ${per} ns a pair (load average $(cut -d' ' -f1 /proc/loadavg))"
    if [ -z "$least" ] || [ "$(echo "$per < $least" | bc)" = 1 ]; then least=$per; fi
    if [ -z "$most" ] || [ "$(echo "$per > $most" | bc)" = 1 ]; then most=$per; fi
  done
  echo "${names[$k]}: dearest pair against cheapest: $(echo "scale=2; $most / $least" | bc -l) x"
done

echo
echo "== 10,000 x 2,000 every pair into /dev/null: 1 thread against $cpus =="
for k in "${!binaries[@]}"; do
  one=$(median_seconds 1 "${binaries[$k]}" -t 1 "$work/t10000.tsv" /dev/null -1)
  all=$(median_seconds "$repeat" "${binaries[$k]}" -t "$cpus" "$work/t10000.tsv" /dev/null -1)
  echo "${names[$k]}: 1 thread ${one} s, $cpus threads ${all} s: $(ratio "$one" "$all") x"
done
for k in "${!binaries[@]}"; do
  echo "${names[$k]}: peak RSS of 20,000 x 2,000 every pair, $cpus threads: $(peak_mib "${binaries[$k]}" -t "$cpus" "$work/t20000.tsv" /dev/null -1) MiB"
done

echo
echo "== 3,000 x 1,000 every pair: into a file (replacing one of that size) against /dev/null =="
"$bin/orvandel_generate" 3000 1000 1 > "$work/t3000.tsv"
for k in "${!binaries[@]}"; do
  for threads in 1 "$cpus"; do
    "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" "$work/out.tsv" -1 > /dev/null
    null=$(median_seconds 7 "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" /dev/null -1)
    file=$(median_seconds 7 "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" "$work/out.tsv" -1)
    echo "${names[$k]}: $threads threads: /dev/null ${null} s, file ${file} s: $(echo "scale=2; $file / $null" | bc -l) x"
  done
done
echo "result: $(( $(stat -c %s "$work/out.tsv") / 1048576 )) MiB"

echo
echo "== nothing to score: 100,000 x 64 at threshold inf, $cpus threads against 1 =="
"$bin/orvandel_generate" 100000 64 5 > "$work/t100k.tsv"
for k in "${!binaries[@]}"; do
  one=$(median_seconds 7 "${binaries[$k]}" -t 1 "$work/t100k.tsv" /dev/null inf)
  all=$(median_seconds 7 "${binaries[$k]}" -t "$cpus" "$work/t100k.tsv" /dev/null inf)
  echo "${names[$k]}: 1 thread ${one} s, $cpus threads ${all} s: $(echo "scale=2; $all / $one" | bc -l) x one thread's time"
done

echo
echo "== compressed results, $cpus threads: size against the text, CPU against the plain run =="
for table in "3000:-1" "20000:0.02"; do
  n=${table%%:*} threshold=${table#*:}
  t="$work/t$n.tsv"
  [ -f "$t" ] || "$bin/orvandel_generate" "$n" 2000 1 > "$t"
  for k in "${!binaries[@]}"; do
    "${binaries[$k]}" -t "$cpus" "$t" "$work/r.tsv" "$threshold" > /dev/null
    plain_bytes=$(stat -c %s "$work/r.tsv")
    plain_cpu=$(cpu_seconds "${binaries[$k]}" -t "$cpus" "$t" "$work/r.tsv" "$threshold")
    for ending in gz zst; do
      if ! "${binaries[$k]}" -t "$cpus" "$t" "$work/r.tsv.$ending" "$threshold" > /dev/null 2>&1; then continue; fi
      bytes=$(stat -c %s "$work/r.tsv.$ending")
      cpu=$(cpu_seconds "${binaries[$k]}" -t "$cpus" "$t" "$work/r.tsv.$ending" "$threshold")
      echo "${names[$k]}: $n genes at $threshold, .$ending: $(echo "scale=1; 100 * $bytes / $plain_bytes" | bc -l)% of $(( plain_bytes / 1048576 )) MiB, CPU ${cpu} s against ${plain_cpu} s plain"
    done
  done
done
