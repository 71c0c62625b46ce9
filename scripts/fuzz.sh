#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for SECONDS (default 60),
# starting from the committed seed corpus. New inputs go to a scratch
# folder, or to FUZZ_CORPUS_DIR/<target> when that is set.
# The seed is fixed (FUZZ_SEED, default 1) so that a run repeats the inputs
# of the last one and a slower machine meets a prefix of them; FUZZ_SEED=0
# lets libFuzzer pick a fresh seed for exploring.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh --fuzz
# Line tables only (-g1): a crash's stack keeps its files and lines.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DORVANDEL_BUILD_TESTS=OFF -DORVANDEL_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
cmake --build build-fuzz -j "$(nproc)" --target table_reader_fuzz scan_differential_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One libFuzzer process is one core: with two or more, the targets fuzz
# side by side, each for its full time.
fuzz_target() {
  local target=${1%%:*}
  local seeds=tests/fuzz/corpus/${1##*:}
  local corpus=${FUZZ_CORPUS_DIR:-$scratch}/$target
  mkdir -p "$corpus"
  (cd "$scratch" && "$OLDPWD/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -max_len=4096 \
     -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$OLDPWD/$seeds") >"$scratch/$target.log" 2>&1
}
targets=(table_reader_fuzz:reader scan_differential_fuzz:scan)
side_by_side=$([ "$(nproc)" -ge 2 ] && echo yes || echo no)
declare -A pid status
for pair in "${targets[@]}"; do
  target=${pair%%:*}
  echo "== fuzzing $target for $seconds s"
  status[$target]=0
  if [ "$side_by_side" = yes ]; then
    fuzz_target "$pair" &
    pid[$target]=$!
  else
    fuzz_target "$pair" || status[$target]=$?
  fi
done
failed=0
for pair in "${targets[@]}"; do
  target=${pair%%:*}
  if [ "$side_by_side" = yes ]; then wait "${pid[$target]}" || status[$target]=$?; fi
  echo "== $target"
  # A failure shows its sanitizer report and stack in full.
  if [ "${status[$target]}" -ne 0 ]; then
    tail -n 80 "$scratch/$target.log"
    failed=${status[$target]}
  else
    tail -n 12 "$scratch/$target.log"
  fi
done
exit "$failed"
