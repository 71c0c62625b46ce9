#!/usr/bin/env bash
# The suite on the builds nobody runs by hand: without ISA-L and libzstd,
# where the fallbacks live, and as a Debug build, where nothing is inlined
# and a library function shared by two kernel objects would show.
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

build_and_test build-no-codecs -DCMAKE_BUILD_TYPE=Release -DORVANDEL_WITH_ISAL=OFF -DORVANDEL_WITH_ZSTD=OFF
build_and_test build-debug -DCMAKE_BUILD_TYPE=Debug
