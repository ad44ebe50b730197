#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs; packages already present are skipped, so a
# second run installs nothing and needs no network.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev libboost-thread1.81-dev
    libsimdjson-dev
    libssl-dev openssl
    libimath-dev
    libtbb-dev
    python3 python3-dev python3-pytest pybind11-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    nginx-light curl procps
    zlib1g-dev
    clang-format clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
