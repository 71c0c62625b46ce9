#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   install-deps.sh            building orvandel
#   install-deps.sh --test     building and running the test suite
#   install-deps.sh --fuzz     building and running the fuzz targets
#   install-deps.sh --bench    running the benchmarks
#   install-deps.sh --python   building and using the Python module
#   install-deps.sh --cluster  the workflow on a single-node SLURM cluster
set -euo pipefail
packages=(g++ cmake make pkg-config libisal-dev libzstd-dev libboost-math-dev libigraph-dev libxxhash-dev)
case "${1:-}" in
  --test) packages+=(libgtest-dev gzip zstd tabix groff-base strace xxhash python3-xxhash snakemake
                     python3 python3-pandas python3-networkx python3-igraph
                     python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
                     python3-matplotlib roary python3-scipy python3-statsmodels python3-zstandard chromium)
          # The browser test runs on Node.js 20 or later (playwright-core).
          command -v node >/dev/null || packages+=(nodejs npm) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
  --bench) packages+=(libbenchmark-dev python3 python3-numpy libopenblas0-pthread time bc util-linux isal hyperfine) ;;
  --python) packages+=(python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas) ;;
  --cluster) packages+=(slurm-wlm munge snakemake python3 python3-xxhash python3-zstandard gzip zstd procps coreutils) ;;
  "") ;;
  *) echo "unknown purpose: $1" >&2; exit 2 ;;
esac
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# The browser test drives Debian's chromium through playwright-core, the
# version tests/browser/package-lock.json pins, from the npm registry.
install_npm_packages() {
  [ "${1:-}" = --test ] || return 0
  local folder
  folder="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
  [ -d "$folder/node_modules/playwright-core" ] || npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
}
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages "${1:-}"
  exit 0
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt process (on a fresh machine, often the first boot's upgrades)
# may hold apt's locks for minutes. apt-get install waits for the dpkg lock
# when told to; apt-get update never waits for the package lists' lock, so
# it is tried again while that lock is what stops it.
lock_wait_seconds=600
update_package_lists() {
  local waited=0 output
  until output=$(LC_ALL=C $sudo apt-get -o DPkg::Lock::Timeout=$lock_wait_seconds update -qq 2>&1); do
    if [[ $output != *"Could not get lock"* ]] || [ "$waited" -ge "$lock_wait_seconds" ]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "install-deps.sh: waiting for another apt process to release its lock" >&2
    sleep 1
    waited=$((waited + 1))
  done
  [ -z "$output" ] || printf '%s\n' "$output"
}
update_package_lists
$sudo apt-get -o DPkg::Lock::Timeout=$lock_wait_seconds install -y -qq "${missing[@]}"
install_npm_packages "${1:-}"
