#!/usr/bin/env bash
# Times the whole quorvantelis-compare process against sqldiff on the same generated files,
# taking turns so that both see the same machine, and checks that the first side's script,
# applied to a copy of the first file, leaves sqldiff nothing to report.
#
#   bench/cli_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
#
# Prints one JSON line with the medians of the wall times and their ratio.
set -euo pipefail
build=${1:?usage: cli_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS]}
rows=${2:-1000000}
runs=${3:-5}
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/bench/gen_sqlite" "$work/a.db" --rows "$rows" --seed 7 --variant base >/dev/null
"$build/bench/gen_sqlite" "$work/b.db" --rows "$rows" --seed 7 --variant changed >/dev/null

source "$(dirname "$0")/timing.sh"

: >"$work/sqldiff.t"; : >"$work/cli.t"
for _ in $(seq "$runs"); do
    t0=$(now)
    sqldiff --table t "$work/a.db" "$work/b.db" >/dev/null
    t1=$(now)
    status=0
    "$build/src/cli/quorvantelis-compare" --first "sqlite:$work/a.db" --query1 "select * from t" \
        --second "sqlite:$work/b.db" --query2 "select * from t" --key id \
        --script1 "$work/script.sql" --quiet || status=$?
    t2=$(now)
    [ "$status" -eq 1 ] || { echo "quorvantelis-compare exited with $status" >&2; exit 1; }
    elapsed "$t0" "$t1" >>"$work/sqldiff.t"
    elapsed "$t1" "$t2" >>"$work/cli.t"
done

cp "$work/a.db" "$work/applied.db"
sqlite3 "$work/applied.db" <"$work/script.sql"
left=$(sqldiff --table t "$work/applied.db" "$work/b.db" | wc -l)

s=$(median <"$work/sqldiff.t"); c=$(median <"$work/cli.t")
printf '{"rows":%s,"runs":%s,"sqldiff_s":%.3f,"cli_s":%.3f,"cli_vs_sqldiff":%.2f,"sqldiff_lines_after_script":%s}\n' \
    "$rows" "$runs" "$s" "$c" "$(awk -v a="$c" -v b="$s" 'BEGIN {print a / b}')" "$left"
