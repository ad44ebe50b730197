#!/usr/bin/env bash
# The main job: installs what is missing, builds what the demo needs into build/, then runs a live
# session against the reference simulator (bundled model) from Python, as the application's
# extension would. Arguments go to the driver: --seconds N, --host H --port P --password PW,
# --replay CAPTURE (the bundled simulator replays a capture made with quorvel-capture).
# QV_BUILD_DIR chooses another build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build=${QV_BUILD_DIR:-$root/build}

./scripts/install-deps.sh

# The Debian interpreter: the Python modules are built against its headers.
python=/usr/bin/python3

echo "== build"
cmake -S "$root" -B "$build" -DPython3_EXECUTABLE=$python >/dev/null
cmake --build "$build" -j"$(nproc)" \
    --target quorvel.connector.plugin _quorvel_connector_lib embedded_stage

echo "== live session"
mkdir -p "$root/out"
PYTHONPATH="$build/lib" exec $python "$root/examples/demo/demo.py" "$@"
