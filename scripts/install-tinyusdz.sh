#!/usr/bin/env bash
# Installs TinyUSDZ (the npm package, a WebAssembly build) into .deps/tinyusdz/, where the bake
# tests find the second, independent USD reader. Node and npm come from Debian when missing.
# A second run with the package in place does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
version=0.9.0-rc10
target=.deps/tinyusdz

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "installing: nodejs npm"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends nodejs npm
fi

installed=$(node -p "require('./$target/node_modules/tinyusdz/package.json').version" 2>/dev/null || true)
[ "$installed" = "$version" ] && exit 0

echo "installing: tinyusdz $version (npm) into $target"
mkdir -p "$target"
npm install --prefix "$target" --no-audit --no-fund --loglevel=error "tinyusdz@$version"
