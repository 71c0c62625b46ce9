#!/usr/bin/env bash
# The Python module's time against the command line's on the same tables
# (bench/python_module.py): the bundled example, the real tables in
# ../shared/data/ when they are there, and synthetic ones. Not part of the
# test suite.
#
#   bash bench/python_module.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --python >/dev/null
bash scripts/install-deps.sh --bench >/dev/null
# The command line as a plain build makes it (the module's build compiles
# the core as position-independent code), and the module.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=OFF -DORVANDEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
build=build-python-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANDEL_BUILD_TESTS=OFF \
  -DORVANDEL_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" --target orvandel_python_core -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tables=(examples/pangenome_small.tsv 0.3)
for real in ../shared/data/roary_27_genomes.Rtab ../shared/data/orthofinder_26_genomes.GeneCount.tsv; do
  [ -f "$real" ] && tables+=("$real" 0.3)
done
if [ -f ../shared/data/orthofinder_26_genomes.GeneCount.tsv ]; then
  # The README's recipe: the Total column dropped, counts of 1 or more as 1.
  awk -F'\t' 'BEGIN { OFS = "\t" } { line = $1; for (i = 2; i < NF; i++) line = line OFS (NR == 1 ? $i : ($i >= 1 ? 1 : 0)); print line }' \
    ../shared/data/orthofinder_26_genomes.GeneCount.tsv > "$work/orthogroups_presence.tsv"
  tables+=("$work/orthogroups_presence.tsv" 0.3)
fi
build-bench/orvandel_generate 3000 1000 1 > "$work/t3000.tsv"
build-bench/orvandel_generate 20000 2000 3 > "$work/t20k.tsv"
tables+=("$work/t3000.tsv" 0.3 "$work/t3000.tsv" -1 "$work/t20k.tsv" 0.3)
PYTHONPATH="$build/python" /usr/bin/python3 bench/python_module.py build-bench/orvandel "${tables[@]}"
