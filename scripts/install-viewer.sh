#!/usr/bin/env bash
# Installs what the browser viewer of baked captures (tools/viewer/) serves and runs: three.js (the
# npm package) into .deps/viewer/, TinyUSDZ through install-tinyusdz.sh, and Debian's chromium
# for headless pictures. Nothing is committed: the page is served from these folders. A second
# run with everything in place does nothing and needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."
three_version=0.187.0
target=.deps/viewer

./scripts/install-tinyusdz.sh

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q 'install ok installed'; then
    echo "installing: chromium"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends chromium
fi

installed=$(node -p "require('./$target/node_modules/three/package.json').version" 2>/dev/null || true)
[ "$installed" = "$three_version" ] && exit 0

echo "installing: three $three_version (npm) into $target"
mkdir -p "$target"
npm install --prefix "$target" --no-audit --no-fund --loglevel=error "three@$three_version"
