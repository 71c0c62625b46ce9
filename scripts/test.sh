#!/usr/bin/env bash
# Installs what is missing, builds with the test suite, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=ON \
  -DORVANDEL_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3
cmake --build build-test -j "$(nproc)"
ctest --test-dir build-test --output-on-failure --no-tests=error -j "$(nproc)"
