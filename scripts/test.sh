#!/usr/bin/env bash
# Installs what is needed, builds the agent and its tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARON_BUILD_DIR:-$here/build/test}"

bash "$here/scripts/install-deps.sh"

# clang with lld builds the sanitized Debug tree in about half gcc's time. Both
# are read when the build directory is first configured; CXX and LDFLAGS set
# by the caller win (e.g. CXX=g++ to build with gcc).
export CXX="${CXX:-clang++}"
export LDFLAGS="${LDFLAGS:--fuse-ld=lld}"

# With clang the fuzz targets are built too; each is a CTest entry that runs
# it over its seeds for a few seconds (scripts/fuzz.sh runs them longer).
fuzz=OFF
[[ "$($CXX --version 2>/dev/null)" == *clang* ]] && fuzz=ON

cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DTESSARON_SANITIZE=ON -DTESSARON_BENCH=OFF -DTESSARON_WERROR=ON \
  -DTESSARON_FUZZ="$fuzz"
cmake --build "$build" --parallel

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One entry per core. The tests mostly wait, and more entries per core
# would finish sooner, but the engine's threads in the convergence seeds
# then meet timings a loaded machine gives only now and then, and a fixed
# seed fails now and then with them.
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
