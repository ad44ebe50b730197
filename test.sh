#!/usr/bin/env bash
# Installs what is missing, builds into build/, and runs every test: the C++ tests, the Python
# tests, the C++ tests again under AddressSanitizer+UndefinedBehaviorSanitizer, the threaded
# ones under ThreadSanitizer, and each fuzzer for a short fixed time, after checking the
# formatting. Then, when a real OpenUSD is at hand (QV_USD_ROOT, or ../shared/openusd), the C++
# and Python tests once more in build-usd/ against it. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc)

./scripts/install-deps.sh
# The second, independent USD reader the bake tests read baked files with.
./scripts/install-tinyusdz.sh
# three.js and chromium, for the viewer's picture tests.
./scripts/install-viewer.sh

# The Debian interpreter: its headers and pytest are the ones installed above.
python=/usr/bin/python3

configure_and_build() {  # <dir> <extra cmake args...>
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DPython3_EXECUTABLE=$python "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

echo "== format"
find include plugins platform bindings tests bench examples tools fuzz \( -name '*.cpp' -o -name '*.h' \) \
    -print0 | xargs -0 clang-format --dry-run --Werror

echo "== build"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

if [ -d tests/python ]; then
    echo "== Python tests"
    QV_BUILD_DIR="$root/build" PYTHONPATH="$root/build/lib" \
        $python -m pytest -q -p no:cacheprovider tests/python
fi

echo "== C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address \
    -DQV_BUILD_PYTHON=OFF -DQV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 600

echo "== threaded C++ tests under ThreadSanitizer"
configure_and_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread \
    -DQV_BUILD_PYTHON=OFF -DQV_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 600 -L threaded

echo "== fuzzing"
# clang with libFuzzer, ASan and UBSan; each harness runs about 30 s over a copy of its corpus.
configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF
ctest --test-dir build/fuzz --output-on-failure -j"$jobs" -L fuzz

# The same suite against the real USD library, where one is installed.
usd_root=${QV_USD_ROOT:-}
if [ -z "$usd_root" ] && [ -d "$root/../shared/openusd" ]; then
    usd_root=$root/../shared/openusd
fi
if [ -n "$usd_root" ]; then
    usd_root=$(cd "$usd_root" && pwd)
    echo "== C++ and Python tests against the real USD at $usd_root"
    configure_and_build build-usd -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_USD_ROOT="$usd_root"
    ctest --test-dir build-usd --output-on-failure -j"$jobs" --timeout 300
    if [ -d tests/python ]; then
        QV_BUILD_DIR="$root/build-usd" PYTHONPATH="$root/build-usd/lib" \
            $python -m pytest -q -p no:cacheprovider tests/python
    fi
else
    echo "== real-USD run skipped: QV_USD_ROOT is not set and ../shared/openusd does not exist"
fi

echo "== all tests passed"
