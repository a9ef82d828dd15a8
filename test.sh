#!/usr/bin/env bash
# Builds everything with warnings as errors, starts throwaway PostgreSQL and MariaDB servers on
# loopback, runs every test, and stops the servers on any exit.
#   ./test.sh              Release build in build/test
#   ./test.sh --sanitize   address + undefined-behaviour sanitizers, in build/sanitize
#   ./test.sh --tsan       thread sanitizer, in build/tsan: the tests of the widget-free libraries
# Extra arguments after "--" go to ctest (e.g. ./test.sh -- -R Store).
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
source scripts/install-deps.sh
qv_install_deps --servers

build=build/test
flags=(-DQV_WERROR=ON -DCMAKE_BUILD_TYPE=Release)
ctest_args=()
target=()
while [ $# -gt 0 ]; do
    case "$1" in
    --sanitize)
        build=build/sanitize
        flags=(-DQV_WERROR=ON -DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
        export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
        ;;
    --tsan)
        build=build/tsan
        flags=(-DQV_WERROR=ON -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
        target=(--target qv_tests)
        export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
        ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
    shift
done

# A compiler cache, when the machine has one, makes rebuilds in other checkouts cheap.
if command -v ccache >/dev/null 2>&1; then
    flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$top"
fi

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${target[@]}"

source "$top/scripts/test-servers.sh" start
trap 'source "$top/scripts/test-servers.sh" stop || true' EXIT
export QV_REQUIRE_SERVERS=1

cd "$build"
ctest --output-on-failure --timeout 600 "${ctest_args[@]}"
