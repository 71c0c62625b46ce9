#!/usr/bin/env bash
# The suite on the build nobody runs by hand: a Debug build without ISA-L
# and libzstd, where the fallbacks live, nothing is inlined and a library
# function shared by two kernel objects would show. One build serves both,
# since each was a whole build and run of the suite, and the codecs' own
# paths are run by the Release and sanitizer builds.
# Tests whose work is not our C++ are left to the Release run (test.sh):
# the workflow's Snakemake and gather scripts (workflow), Roary itself
# (roary), the page in a browser (browser), install-deps.sh and the
# install rules (install); so are the statistical calibrations
# (statistics), slow in Debug, whose C++ the tree and p-value tests here
# cover.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=$(nproc)
not_our_cxx='^(workflow|roary|browser|install|statistics)$'

build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DORVANDEL_BUILD_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -LE "$not_our_cxx"
}

build_and_test build-debug-no-codecs -DCMAKE_BUILD_TYPE=Debug -DORVANDEL_WITH_ISAL=OFF -DORVANDEL_WITH_ZSTD=OFF
