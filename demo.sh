#!/usr/bin/env bash
# The main job: installs what is missing, builds what the demo needs (build/, or build-usd/ on the
# real OpenUSD), then runs a live session against the reference simulator (bundled model) from
# Python, as the application's extension would. Arguments go to the driver: --seconds N, --host H
# --port P --password PW, --replay CAPTURE (the bundled simulator replays a capture made with
# quorvel-capture).
# It also records what the session drew (out/demo.jsonl.gz), bakes it (out/demo-baked.usda) and
# takes a picture of the plant mid-run with the viewer (out/demo.png); the stage as it ended is
# out/demo.usda.
# It runs on the real OpenUSD when one is at hand (QV_USD_ROOT, or ../shared/openusd; build folder
# build-usd/), otherwise on the project's USD stand-in (build/). QV_BUILD_DIR chooses another build
# folder.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
usd_root=${QV_USD_ROOT:-}
if [ -z "$usd_root" ] && [ -d "$root/../shared/openusd" ]; then
    usd_root=$root/../shared/openusd
fi
if [ -n "$usd_root" ]; then
    usd_root=$(cd "$usd_root" && pwd)
    build=${QV_BUILD_DIR:-$root/build-usd}
    usd_args=(-DQV_USD_ROOT="$usd_root")
    usd_text="the real OpenUSD at $usd_root"
else
    build=${QV_BUILD_DIR:-$root/build}
    usd_args=()
    usd_text="the project's USD stand-in (no real OpenUSD found; set QV_USD_ROOT to use one)"
fi

./scripts/install-deps.sh
# three.js, TinyUSDZ and chromium, for the picture of the run.
./scripts/install-viewer.sh

# The Debian interpreter: the Python modules are built against its headers.
python=/usr/bin/python3

echo "== build"
cmake -S "$root" -B "$build" -DPython3_EXECUTABLE=$python "${usd_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" \
    --target quorvel.connector.plugin _quorvel_connector_lib embedded_stage \
    quorvel-capture quorvel-bake

echo "== live session on $usd_text"
out=$root/out
mkdir -p "$out"
PYTHONPATH="$build/lib" $python "$root/examples/demo/demo.py" \
    --capture "$out/demo.jsonl.gz" --bake "$out/demo-baked.usda" --tools "$build/bin" "$@"
echo "== ran on $usd_text"

echo "== picture of the run"
rm -f "$out/demo.png"
"$build/bin/quorvel-view" "$out/demo-baked.usda" --screenshot "$out/demo.png"
echo "the run:"
echo "  picture mid-run:  $out/demo.png"
echo "  baked run:        $out/demo-baked.usda (plays in a browser: $build/bin/quorvel-view $out/demo-baked.usda)"
echo "  frames recorded:  $out/demo.jsonl.gz"
echo "  stage at the end: $out/demo.usda"
