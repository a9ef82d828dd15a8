#!/usr/bin/env bash
# Times the whole quorvantelis-compare process against sqldiff on the same generated files,
# taking turns so that both see the same machine, and checks that the first side's script,
# applied to a copy of the first file, leaves sqldiff nothing to report.
#
#   bench/cli_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS] [MODE]
#       (defaults: 1000000 rows, 5 runs, --mode memory; MODE stream reads both sides as streams)
#
# Prints one JSON line with the medians of the wall times and their ratio, and the tool's
# largest peak memory (/usr/bin/time).
set -euo pipefail
build=${1:?usage: cli_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS]}
rows=${2:-1000000}
runs=${3:-5}
mode=${4:-memory}
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/bench/gen_sqlite" "$work/a.db" --rows "$rows" --seed 7 --variant base >/dev/null
"$build/bench/gen_sqlite" "$work/b.db" --rows "$rows" --seed 7 --variant changed >/dev/null

source "$(dirname "$0")/timing.sh"

: >"$work/sqldiff.t"; : >"$work/cli.t"; : >"$work/rss.t"
for _ in $(seq "$runs"); do
    t0=$(now)
    sqldiff --table t "$work/a.db" "$work/b.db" >/dev/null
    t1=$(now)
    status=0
    /usr/bin/time -f %M -o "$work/rss" "$build/src/cli/quorvantelis-compare" \
        --first "sqlite:$work/a.db" --query1 "select * from t" \
        --second "sqlite:$work/b.db" --query2 "select * from t" --key id \
        --script1 "$work/script.sql" --quiet --mode "$mode" || status=$?
    t2=$(now)
    [ "$status" -eq 1 ] || { echo "quorvantelis-compare exited with $status" >&2; exit 1; }
    elapsed "$t0" "$t1" >>"$work/sqldiff.t"
    elapsed "$t1" "$t2" >>"$work/cli.t"
    tail -n 1 "$work/rss" >>"$work/rss.t"
done

cp "$work/a.db" "$work/applied.db"
sqlite3 "$work/applied.db" <"$work/script.sql"
left=$(sqldiff --table t "$work/applied.db" "$work/b.db" | wc -l)

s=$(median <"$work/sqldiff.t"); c=$(median <"$work/cli.t")
r=$(sort -g "$work/rss.t" | tail -n 1)
printf '{"rows":%s,"runs":%s,"mode":"%s","sqldiff_s":%.3f,"cli_s":%.3f,"cli_vs_sqldiff":%.2f,"peak_rss_mb":%.1f,"sqldiff_lines_after_script":%s}\n' \
    "$rows" "$runs" "$mode" "$s" "$c" "$(awk -v a="$c" -v b="$s" 'BEGIN {print a / b}')" "$(awk -v k="$r" 'BEGIN {print k / 1024}')" "$left"
