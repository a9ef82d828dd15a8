#!/usr/bin/env bash
# Builds the program (Release), prepares a demo folder and starts the program there.
# The demo folder demo/run holds demo.db (tables table1 and table2) and a local store whose
# connection list offers that database in both panes.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/install-deps.sh
qv_install_deps

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quorvantelis quorvantelis-compare qv_store_tool qv_compressed_docs

demo=demo/run
mkdir -p "$demo"
if [ ! -f "$demo/demo.db" ]; then
    sqlite3 "$demo/demo.db.tmp" < demo/demo.sql
    mv "$demo/demo.db.tmp" "$demo/demo.db"
fi
if [ ! -f "$demo/Quorvantelis.db" ]; then
    (cd "$demo" && "../../$build/src/tools/qv_store_tool" add-connection \
        --name "Демо SQLite" --kind 5 --database "$(pwd)/demo.db")
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting on the offscreen platform (set DISPLAY to see the window)." >&2
    export QT_QPA_PLATFORM=offscreen
fi
cd "$demo"
exec "../../$build/src/app/quorvantelis"
