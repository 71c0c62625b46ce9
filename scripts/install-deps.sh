#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   install-deps.sh            building orvandel
#   install-deps.sh --test     building and running the test suite
#   install-deps.sh --fuzz     building and running the fuzz targets
#   install-deps.sh --bench    running the benchmarks
#   install-deps.sh --python   building and using the Python module
#   install-deps.sh --cluster  the workflow on a single-node SLURM cluster
set -euo pipefail
packages=(g++ cmake make libisal-dev libzstd-dev)
case "${1:-}" in
  --test) packages+=(libgtest-dev gzip zstd tabix groff-base strace xxhash python3-xxhash snakemake
                     python3 python3-pandas python3-networkx python3-igraph
                     python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
                     python3-matplotlib) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  --bench) packages+=(libbenchmark-dev python3 python3-numpy libopenblas0-pthread time bc util-linux) ;;
  --python) packages+=(python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas) ;;
  --cluster) packages+=(slurm-wlm munge snakemake python3 python3-xxhash gzip procps coreutils) ;;
  "") ;;
  *) echo "unknown purpose: $1" >&2; exit 2 ;;
esac
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
