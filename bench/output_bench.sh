#!/usr/bin/env bash
# The result's way out, side by side in one run: runs that write every
# pair (cost per pair from 5,000 to 40,000 genes, scaling from 1 thread to
# all, also at 0.02), writing into a new file and over an old one against
# /dev/null and against dd of the same bytes, a run with nothing to score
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
# Beside each run, the same table at threshold inf: the start-up and the
# end (the table read, the set-up, the exit) with no pair scored, and the
# cost per pair without it. The small tables' short runs take more
# repeats, since a run of 0.1 s moves with the load.
sizes=(5000 10000 20000 40000)
[ -n "${QUICK:-}" ] && sizes=(5000 10000 20000)
for k in "${!binaries[@]}"; do
  least="" most=""
  for n in "${sizes[@]}"; do
    [ -f "$work/t$n.tsv" ] || "$bin/orvandel_generate" "$n" 2000 1 > "$work/t$n.tsv"
    # An older binary needs minutes for the largest tables: one run each.
    times=$repeat
    [ "$n" -le 10000 ] && times=$((3 * repeat))
    [ "${names[$k]}" = before ] && [ "$n" -ge 20000 ] && times=1
    s=$(median_seconds "$times" "${binaries[$k]}" -t "$cpus" "$work/t$n.tsv" /dev/null -1)
    fixed=$(median_seconds "$times" "${binaries[$k]}" -t "$cpus" "$work/t$n.tsv" /dev/null inf)
    per=$(ns_per_pair "$s" "$n")
    echo "${names[$k]}: $n x 2,000: ${s} s, ${per} ns a pair; at inf ${fixed} s, $(ns_per_pair "$(echo "$s - $fixed" | bc -l)" "$n") ns a pair without it (load average $(cut -d' ' -f1 /proc/loadavg))"
    if [ -z "$least" ] || [ "$(echo "$per < $least" | bc)" = 1 ]; then least=$per; fi
    if [ -z "$most" ] || [ "$(echo "$per > $most" | bc)" = 1 ]; then most=$per; fi
  done
  echo "${names[$k]}: dearest pair against cheapest: $(echo "scale=2; $most / $least" | bc -l) x"
done

echo
echo "== into /dev/null, 1 thread against $cpus: 10,000 x 2,000 every pair, 20,000 x 2,000 at 0.02 =="
# The binaries and thread counts take turns, so that a change of load
# between them weighs on each alike.
for table in "10000:-1" "20000:0.02"; do
  n=${table%%:*} threshold=${table#*:}
  declare -A ones=() alls=()
  for ((r = 0; r < repeat; r++)); do
    for k in "${!binaries[@]}"; do
      ones[$k]+="$(median_seconds 1 "${binaries[$k]}" -t 1 "$work/t$n.tsv" /dev/null "$threshold") "
      alls[$k]+="$(median_seconds 1 "${binaries[$k]}" -t "$cpus" "$work/t$n.tsv" /dev/null "$threshold") "
    done
  done
  for k in "${!binaries[@]}"; do
    one=$(printf '%s\n' ${ones[$k]} | median) all=$(printf '%s\n' ${alls[$k]} | median)
    cpu=$(cpu_seconds "${binaries[$k]}" -t "$cpus" "$work/t$n.tsv" /dev/null "$threshold")
    echo "${names[$k]}: $n at $threshold: 1 thread ${one} s, $cpus threads ${all} s: $(ratio "$one" "$all") x; CPU on $cpus threads ${cpu} s (load average $(cut -d' ' -f1 /proc/loadavg))"
  done
  unset ones alls
done
for k in "${!binaries[@]}"; do
  echo "${names[$k]}: peak RSS of 20,000 x 2,000 every pair, $cpus threads: $(peak_mib "${binaries[$k]}" -t "$cpus" "$work/t20000.tsv" /dev/null -1) MiB"
done

echo
echo "== 3,000 x 1,000 every pair: into a new file and over an old one of that size, against /dev/null =="
"$bin/orvandel_generate" 3000 1000 1 > "$work/t3000.tsv"
for k in "${!binaries[@]}"; do
  for threads in 1 "$cpus"; do
    "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" "$work/out.tsv" -1 > /dev/null
    nulls=() news=() olds=()
    for ((r = 0; r < 7; r++)); do
      nulls+=("$(median_seconds 1 "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" /dev/null -1)")
      rm -f "$work/new.tsv"
      news+=("$(median_seconds 1 "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" "$work/new.tsv" -1)")
      olds+=("$(median_seconds 1 "${binaries[$k]}" -t "$threads" "$work/t3000.tsv" "$work/out.tsv" -1)")
    done
    null=$(printf '%s\n' "${nulls[@]}" | median) new=$(printf '%s\n' "${news[@]}" | median) old=$(printf '%s\n' "${olds[@]}" | median)
    echo "${names[$k]}: $threads threads: /dev/null ${null} s, new file ${new} s ($(echo "scale=2; $new / $null" | bc -l) x), over an old one ${old} s ($(echo "scale=2; $old / $null" | bc -l) x) (load average $(cut -d' ' -f1 /proc/loadavg))"
  done
done
# The file system's own cost for the same bytes, from memory: dd into a
# new file, and into a new one renamed over an old one of that size (the
# old file's blocks are freed, and on a file system mounted with discard
# discarded, inside the rename).
cp "$work/out.tsv" "$work/old.tsv"
dd_new=() dd_old=()
for ((r = 0; r < 7; r++)); do
  rm -f "$work/dd.tsv"
  dd_new+=("$(median_seconds 1 dd if="$work/out.tsv" of="$work/dd.tsv" bs=1M status=none)")
  start=$EPOCHREALTIME
  dd if="$work/out.tsv" of="$work/dd2.tsv" bs=1M status=none && mv "$work/dd2.tsv" "$work/old.tsv"
  dd_old+=("$(echo "$EPOCHREALTIME - $start" | bc -l)")
done
echo "dd of the same bytes: into a new file $(printf '%s\n' "${dd_new[@]}" | median) s, renamed over an old one $(printf '%s\n' "${dd_old[@]}" | median) s"
echo "result: $(( $(stat -c %s "$work/out.tsv") / 1048576 )) MiB"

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
