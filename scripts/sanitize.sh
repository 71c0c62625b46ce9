#!/usr/bin/env bash
# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# again under ThreadSanitizer for the threaded reading and scan. Any report
# stops the run.
# Tests whose work is not our C++ are left to the Release run (test.sh):
# the workflow's Snakemake and gather scripts (workflow), Roary itself
# (roary), the page in a browser (browser), install-deps.sh and the
# install rules (install). The statistical calibrations (statistics) skip
# themselves here anyway: their C++ is that of the tree and p-value tests
# that do run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)
# Line tables only: the reports' stacks keep their functions, files and
# lines, and the builds compile in about two thirds of the time of full
# debug information.
line_tables=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
not_our_cxx='^(workflow|roary|browser|install|statistics)$'

cmake -S . -B build-asan "${line_tables[@]}" -DORVANDEL_BUILD_TESTS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" -LE "$not_our_cxx"

cmake -S . -B build-tsan "${line_tables[@]}" -DORVANDEL_BUILD_TESTS=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" -LE "$not_our_cxx"
