# Shared by the bench scripts: source it from the repository root.
#   . bench/bench_common.sh

# Installs what the benches need and builds them in build-bench; sets $bin.
build_bench() {
  bash scripts/install-deps.sh --bench >/dev/null
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=OFF -DORVANDEL_BUILD_BENCH=ON >/dev/null
  cmake --build build-bench -j "$(nproc)" >/dev/null
  bin=build-bench
}

# The CPU's model name, for the "machine:" line of every bench.
cpu_model() { grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs; }

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Median wall time in seconds of REPEAT runs of a command (its output
# dropped).
median_seconds() {
  local repeat=$1; shift
  local times=()
  for ((k = 0; k < repeat; k++)); do
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    times+=("$(echo "$EPOCHREALTIME - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | median
}

ratio() { echo "scale=1; $1 / $2" | bc -l; }

# A scratch directory in $work, removed when the script ends.
make_scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# What most benches start with: the build ($bin), a scratch directory
# ($work), the real tables ($data: DATA_DIR, else the shared ones) and
# $repeat (REPEAT, else the default given).
bench_start() {
  build_bench
  make_scratch
  data=${DATA_DIR:-/work/shared/data}
  repeat=${REPEAT:-$1}
}

# The "machine:" line with the load of the last minute.
machine_line() { echo "machine: $(cpu_model), $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"; }

# Median wall seconds (two decimals) of $repeat runs of this build's
# orvandel with these arguments.
orvandel_seconds() { printf '%.2f' "$(median_seconds "$repeat" "$bin/orvandel" "$@")"; }

# Peak memory in MiB of one run of this build's orvandel.
orvandel_peak_mib() {
  /usr/bin/time -o "$work/time" -f "%M" "$bin/orvandel" "$@" >/dev/null
  echo "$(( $(cat "$work/time") / 1024 ))"
}

# This build as "now" in binaries/names, and $BEFORE as "before" if set.
binaries_under_test() {
  binaries=("$bin/orvandel")
  names=("now")
  if [ -n "${BEFORE:-}" ]; then
    binaries+=("$BEFORE")
    names+=("before")
  fi
}
