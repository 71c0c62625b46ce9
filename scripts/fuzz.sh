#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for SECONDS (default 60),
# starting from the committed seed corpus. New inputs go to a scratch
# folder, or to FUZZ_CORPUS_DIR/<target> when that is set.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANDEL_BUILD_TESTS=OFF -DORVANDEL_BUILD_FUZZERS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
cmake --build build-fuzz -j "$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for pair in table_reader_fuzz:reader scan_differential_fuzz:scan; do
  target=${pair%%:*}
  seeds=tests/fuzz/corpus/${pair##*:}
  corpus=${FUZZ_CORPUS_DIR:-$scratch}/$target
  mkdir -p "$corpus"
  echo "== fuzzing $target for $seconds s"
  (cd "$scratch" && "$OLDPWD/build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
     -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$OLDPWD/$seeds" 2>&1 | tail -n 12)
  test "${PIPESTATUS[0]}" -eq 0
done
