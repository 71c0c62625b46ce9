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
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANDEL_BUILD_TESTS=OFF -DORVANDEL_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
cmake --build build-fuzz -j "$(nproc)" --target table_reader_fuzz scan_differential_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for pair in table_reader_fuzz:reader scan_differential_fuzz:scan; do
  target=${pair%%:*}
  seeds=tests/fuzz/corpus/${pair##*:}
  corpus=${FUZZ_CORPUS_DIR:-$scratch}/$target
  mkdir -p "$corpus"
  echo "== fuzzing $target for $seconds s"
  log=$scratch/$target.log
  status=0
  (cd "$scratch" && "$OLDPWD/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -max_len=4096 \
     -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$OLDPWD/$seeds") >"$log" 2>&1 || status=$?
  # A failure shows its sanitizer report and stack in full.
  if [ "$status" -ne 0 ]; then tail -n 80 "$log"; exit "$status"; fi
  tail -n 12 "$log"
done
