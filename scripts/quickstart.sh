#!/usr/bin/env bash
# Installs what is missing, builds orvandel, and scores the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
./build/orvandel examples/pangenome_small.tsv example_pairs.tsv 0.3
cmp -s example_pairs.tsv examples/pangenome_small.pairs.tsv && echo "example_pairs.tsv matches examples/pangenome_small.pairs.tsv"
