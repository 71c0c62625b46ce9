#!/usr/bin/env bash
# Runs the Snakemake workflow on a single-node SLURM cluster started here,
# on localhost only and without systemd, and checks that the gathered
# shards give the bytes of one run: once straight through, once with a
# shard job killed mid-run and rerun. Also runs the workflow locally.
# Every daemon it starts is stopped by its pid file on the way out; every
# step is bounded in time. Needs root (slurmd runs jobs as their users).
#   cluster-test.sh [GENES GENOMES]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
genes=${1:-30000}
genomes=${2:-400}
shards=6
threshold=0.3

started=$(date +%s.%N)
timings=()
mark_start() { step_name=$1; step_start=$(date +%s.%N); echo "== $step_name"; }
mark_end() {
  local seconds
  seconds=$(awk -v a="$step_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  timings+=("$(printf '%-48s %7s s' "$step_name" "$seconds")")
}
fail() { echo "cluster test: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root: slurmd starts every job as its user"

mark_start "install slurm-wlm, munge, snakemake"
install_log=$(mktemp)
if ! timeout 900 bash scripts/install-deps.sh --cluster > "$install_log" 2>&1; then
  cat "$install_log"; fail "installing the packages failed"
fi
rm -f "$install_log"
mark_end

mark_start "build orvandel and the table generator"
# The Release build of test.sh: after it (as in CI) there is nothing to do.
timeout 900 cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=ON > /dev/null
timeout 900 cmake --build build-test -j "$(nproc)" --target orvandel orvandel_generate > /dev/null
mark_end
orvandel=$root/build-test/orvandel
for option in --pack --shard --summary; do
  "$orvandel" --help | grep -q -- "$option" ||
    fail "$orvandel has no $option option; the workflow needs --pack, --shard and --summary"
done

scratch=$(mktemp -d /tmp/orvandel-cluster.XXXXXX)
chmod 0755 "$scratch"
mkdir -p "$scratch/munge/socket" "$scratch/slurm/state" "$scratch/slurm/spool" "$scratch/data" "$scratch/cache"
chmod 0755 "$scratch/munge"
chmod 0755 "$scratch/munge/socket"
export SLURM_CONF=$scratch/slurm/slurm.conf
export USER=${USER:-$(id -un)}
export XDG_CACHE_HOME=$scratch/cache
cluster_up=false

# The pid in a pid file, if that process is alive and not a zombie.
live_pid() {
  local pid state
  [ -s "$1" ] || return 1
  pid=$(cat "$1" 2> /dev/null) || return 1
  [ -r "/proc/$pid/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$pid/stat" | cut -d' ' -f1) || return 1
  [ "$state" != Z ] && echo "$pid"
}
stop_daemon() {
  local pid_file=$1 pid waited
  pid=$(live_pid "$pid_file") || return 0
  kill -TERM "$pid" 2> /dev/null || return 0
  for waited in $(seq 100); do
    live_pid "$pid_file" > /dev/null || return 0
    sleep 0.1
  done
  echo "cluster test: $pid_file: pid $pid outlived SIGTERM by 10 s, killing it"
  kill -KILL "$pid" 2> /dev/null || true
}
cleanup() {
  local status=$?
  trap - EXIT
  if $cluster_up; then
    # Jobs left from a failed pass: their steps outlive slurmd otherwise.
    local left
    left=$(timeout 20 squeue -h -o %i 2> /dev/null || true)
    [ -z "$left" ] || timeout 20 scancel $left 2> /dev/null || true
    timeout 30 bash -c 'while [ -n "$(squeue -h -o %i 2> /dev/null)" ]; do sleep 0.5; done' || true
  fi
  stop_daemon "$scratch/slurm/slurmd.pid"
  stop_daemon "$scratch/slurm/slurmctld.pid"
  stop_daemon "$scratch/munge/munged.pid"
  if [ "$status" -ne 0 ]; then
    for log in "$scratch"/slurm/*.log "$scratch"/munge/munged.log; do
      [ -f "$log" ] && { echo "---- last lines of $log"; tail -n 30 "$log"; }
    done
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# A table shaped like a pangenome, and the one run every result must equal.
mark_start "generate $genes x $genomes, one run on 1 thread"
timeout 300 build-test/orvandel_generate "$genes" "$genomes" 7 > "$scratch/data/table.tsv"
(cd "$scratch/data" && timeout 600 "$orvandel" --threads 1 table.tsv one.tsv "$threshold" > one.console) ||
  fail "the one run failed: $(tail -n 3 "$scratch/data/one.console")"
mark_end

# Runs the workflow in FOLDER with the shard count, threshold and result
# name given, then checks its result and summary against the one run.
write_config() {
  local folder=$1 result=$2 shard_threads=$3
  mkdir -p "$folder"
  cat > "$folder/config.yaml" << EOF
table: $scratch/data/table.tsv
result: results/$result
summary: results/summary.txt
threshold: "$threshold"
options: ""
shards: $shards
orvandel: $orvandel
work: work
retries: 2
pack: {threads: 1, mem_mb: 500, runtime: 10}
shard: {threads: $shard_threads, mem_mb: 500, runtime: 10}
gather: {threads: 1, mem_mb: 200, runtime: 10}
slurm_partition: ""
EOF
}
check_result() {
  local folder=$1 result=$2
  if [[ $result == *.gz ]]; then
    gzip -dc "$folder/results/$result" | cmp - "$scratch/data/one.tsv" ||
      fail "$folder: the gathered gzip result differs from one run"
  else
    cmp "$folder/results/$result" "$scratch/data/one.tsv" || fail "$folder: the gathered result differs from one run"
  fi
  # The summary names the packed table the shards read; one run on it
  # prints the same section.
  local packed
  packed=$(cd "$folder" && ls work/*.packed)
  (cd "$folder" && timeout 600 "$orvandel" --threads 1 "$packed" one-packed.tsv "$threshold" > one-packed.console)
  cmp -s "$folder/one-packed.tsv" "$scratch/data/one.tsv" || fail "$folder: one run on the packed table differs from one on the text"
  tail -n 6 "$folder/one-packed.console" | cmp - "$folder/results/summary.txt" ||
    fail "$folder: the gathered summary differs from one run's: $(cat "$folder/results/summary.txt")"
  rm -f "$folder/one-packed.tsv"
  echo "$folder: $(wc -l < "$scratch/data/one.tsv") lines, identical to one run; summary identical"
}
snakemake_in() {
  local folder=$1 limit=$2
  shift 2
  (cd "$folder" && timeout "$limit" snakemake --snakefile "$root/workflow/Snakefile" --configfile config.yaml \
    --nocolor "$@" > snakemake.log 2>&1) || {
    tail -n 40 "$folder/snakemake.log"; fail "$folder: snakemake failed or timed out"
  }
}

mark_start "workflow locally (snakemake --cores 2)"
write_config "$scratch/local" pairs.tsv 1
snakemake_in "$scratch/local" 600 --cores 2
check_result "$scratch/local" pairs.tsv
mark_end

mark_start "start munged, slurmctld, slurmd"
ctld_port=${ORVANDEL_SLURMCTLD_PORT:-6817}
slurmd_port=${ORVANDEL_SLURMD_PORT:-6818}
for port in "$ctld_port" "$slurmd_port"; do
  if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
    fail "port $port is taken (another SLURM?); choose others with ORVANDEL_SLURMCTLD_PORT and ORVANDEL_SLURMD_PORT"
  fi
done
timeout 30 mungekey -c -k "$scratch/munge/munge.key"
timeout 30 munged --key-file="$scratch/munge/munge.key" --socket="$scratch/munge/socket/munge.socket" \
  --pid-file="$scratch/munge/munged.pid" --seed-file="$scratch/munge/munged.seed" \
  --log-file="$scratch/munge/munged.log" < /dev/null > /dev/null 2>&1 || fail "munged did not start"
cpus=$(nproc)
memory_mb=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.8 }' /proc/meminfo)
cluster_name=orvandeltest
: > "$scratch/slurm/plugstack.conf"
cat > "$SLURM_CONF" << EOF
ClusterName=$cluster_name
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge/socket/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$scratch/slurm/state
SlurmdSpoolDir=$scratch/slurm/spool
SlurmctldPidFile=$scratch/slurm/slurmctld.pid
SlurmdPidFile=$scratch/slurm/slurmd.pid
SlurmctldLogFile=$scratch/slurm/slurmctld.log
SlurmdLogFile=$scratch/slurm/slurmd.log
PlugStackConfig=$scratch/slurm/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_interval=1
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MailProg=/bin/true
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory_mb State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
# -D keeps them in the foreground of their own sessions; every descriptor
# is redirected so that nothing here waits on them.
setsid slurmctld -D -i -f "$SLURM_CONF" < /dev/null > "$scratch/slurm/slurmctld.out" 2>&1 &
cluster_up=true
timeout 30 bash -c 'until scontrol ping 2> /dev/null | grep -q UP; do sleep 0.2; done' || fail "slurmctld did not come up"
setsid slurmd -D -N localhost -f "$SLURM_CONF" < /dev/null > "$scratch/slurm/slurmd.out" 2>&1 &
timeout 30 bash -c 'until [ "$(sinfo -h -n localhost -o %t 2> /dev/null)" = idle ]; do sleep 0.2; done' ||
  fail "the node did not come up idle: $(sinfo -h -n localhost -o '%t %E' 2> /dev/null)"
# Both daemons listen on the loopback address only.
for port in "$ctld_port" "$slurmd_port"; do
  hex_port=$(printf '%04X' "$port")
  listening=$(awk -v port="$hex_port" '$4 == "0A" && $2 ~ (":" port "$") { print $2 }' /proc/net/tcp /proc/net/tcp6)
  [ "$listening" = "0100007F:$hex_port" ] || fail "port $port is listened on as: ${listening:-nothing}"
done
live_pid "$scratch/slurm/slurmctld.pid" > /dev/null || fail "slurmctld wrote no pid file"
live_pid "$scratch/slurm/slurmd.pid" > /dev/null || fail "slurmd wrote no pid file"
mark_end

mark_start "a trivial job through sbatch"
job=$(timeout 30 sbatch --parsable -o "$scratch/trivial.out" --wrap 'echo "job ran on $(hostname -s)"')
timeout 60 bash -c "until scontrol show job $job 2> /dev/null | grep -q 'JobState=COMPLETED'; do sleep 0.2; done" ||
  fail "the trivial job did not complete: $(scontrol show job "$job" | grep -o 'JobState=[A-Z_]*')"
grep -q "job ran on" "$scratch/trivial.out" || fail "the trivial job wrote nothing"
mark_end

slurm_options=(--profile "$root/workflow/profiles/slurm" --latency-wait 5 --jobs "$shards")

mark_start "workflow through SLURM ($shards shards)"
write_config "$scratch/slurm1" pairs.tsv 1
snakemake_in "$scratch/slurm1" 900 "${slurm_options[@]}"
check_result "$scratch/slurm1" pairs.tsv
submitted=$(grep -c "has been submitted with SLURM jobid" "$scratch/slurm1/snakemake.log" || true)
[ "$submitted" -eq $((shards + 2)) ] || fail "slurm1: $submitted SLURM jobs, not $((shards + 2))"
mark_end

# Second pass, gzip result: shard 3's orvandel is stopped as soon as it
# runs, so its job is certainly mid-run when it is cancelled; Snakemake
# must see the failure and run the shard again.
mark_start "workflow through SLURM, shard 3 killed mid-run"
write_config "$scratch/slurm2" pairs.tsv.gz 1
(cd "$scratch/slurm2" && timeout 900 snakemake --snakefile "$root/workflow/Snakefile" --configfile config.yaml \
  --nocolor "${slurm_options[@]}" > snakemake.log 2>&1) &
workflow_pid=$!
# Stops the first process whose arguments are orvandel's with this shard,
# and prints its pid.
victim=$(timeout 600 python3 - "$workflow_pid" "$orvandel" "--shard" "3/$shards" << 'PY'
import os, signal, sys, time
workflow, program, *wanted = sys.argv[1:]
while os.path.exists(f"/proc/{workflow}"):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as handle:
                arguments = handle.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if arguments[0] == program and any(arguments[i:i + 2] == wanted for i in range(len(arguments))):
            os.kill(int(pid), signal.SIGSTOP)
            print(pid)
            sys.exit(0)
    time.sleep(0.01)
sys.exit(1)
PY
) || { kill "$workflow_pid" 2> /dev/null; tail -n 40 "$scratch/slurm2/snakemake.log"; fail "shard 3 never started"; }
victim_job=$(tr '\0' '\n' < "/proc/$victim/environ" | sed -n 's/^SLURM_JOB_ID=//p')
[ -n "$victim_job" ] || fail "shard 3 (pid $victim) runs outside SLURM"
[ ! -e "$scratch/slurm2/work/shards/3-of-$shards.tsv.gz" ] || fail "shard 3 had finished before it was stopped"
scancel "$victim_job"
echo "cancelled SLURM job $victim_job while shard 3 (pid $victim) was running"
wait "$workflow_pid" || { tail -n 40 "$scratch/slurm2/snakemake.log"; fail "slurm2: snakemake failed after the kill"; }
grep -q "SLURM-job '$victim_job' failed" "$scratch/slurm2/snakemake.log" ||
  fail "slurm2: snakemake did not report the cancelled job"
check_result "$scratch/slurm2" pairs.tsv.gz
submitted=$(grep -c "has been submitted with SLURM jobid" "$scratch/slurm2/snakemake.log" || true)
[ "$submitted" -eq $((shards + 3)) ] || fail "slurm2: $submitted SLURM jobs, not $((shards + 3)) (one rerun)"
mark_end

mark_start "stop slurmd, slurmctld, munged"
cluster_up=false
stop_daemon "$scratch/slurm/slurmd.pid"
stop_daemon "$scratch/slurm/slurmctld.pid"
stop_daemon "$scratch/munge/munged.pid"
for pid_file in "$scratch/slurm/slurmd.pid" "$scratch/slurm/slurmctld.pid" "$scratch/munge/munged.pid"; do
  ! live_pid "$pid_file" > /dev/null || fail "$pid_file: still running"
done
mark_end

printf '%s\n' "${timings[@]}"
awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "cluster test passed in %.1f s\n", b - a }'
