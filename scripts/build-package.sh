#!/usr/bin/env bash
# Builds the Debian package: a release build (without tests and benchmarks) and cpack -G DEB.
#   scripts/build-package.sh [BUILD_DIR [CMAKE_ARGS...]]     BUILD_DIR defaults to build/release
# The package's path is the last line of the output.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source scripts/install-deps.sh
qv_install_deps

build=${1:-build/release}
[ $# -gt 0 ] && shift
flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQV_BUILD_BENCH=OFF)
if command -v ccache >/dev/null 2>&1; then
    flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}"
fi

# Files and folders of the package get their modes from the umask of the install step.
umask 022
cmake -S . -B "$build" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quorvantelis_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$top/$build"/quorvantelis_*.deb
