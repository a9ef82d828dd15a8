#!/usr/bin/env bash
# Measures loading, comparing and script writing against sqldiff on the same generated files,
# taking turns so that all see the same machine, and checks that the first pane's script,
# applied to a copy of the first file, leaves sqldiff nothing to report. The two sides load
# at the same time as the window's panes do (load_compare_script_s); the same road with the
# loads one after the other is measured in the same turns (sequential_s). Last, one side's
# load on a worker thread against the same load on the calling thread (background_load_bench).
#
#   bench/compare_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
#
# Prints one JSON line with medians and ratios.
set -euo pipefail
build=${1:?usage: compare_vs_sqldiff.sh BUILD_DIR [ROWS] [RUNS]}
rows=${2:-1000000}
runs=${3:-5}
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/bench/gen_sqlite" "$work/a.db" --rows "$rows" --seed 7 --variant base >/dev/null
"$build/bench/gen_sqlite" "$work/b.db" --rows "$rows" --seed 7 --variant changed >/dev/null

source "$(dirname "$0")/timing.sh"

: >"$work/sqldiff.t"; : >"$work/compare.t"; : >"$work/total.t"; : >"$work/script.t"; : >"$work/rss.t"
: >"$work/sequential.t"
for _ in $(seq "$runs"); do
    t0=$(now)
    sqldiff --table t "$work/a.db" "$work/b.db" >/dev/null
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/sqldiff.t"
    line=$("$build/bench/compare_bench" "$work/a.db" "$work/b.db" --query1 "select * from t" \
        --query2 "select * from t" --key id --script "$work/script.sql")
    echo "$line" | field compare_s >>"$work/compare.t"
    echo "$line" | field script_s >>"$work/script.t"
    echo "$line" | field peak_rss_mb >>"$work/rss.t"
    echo "$line" | road >>"$work/total.t"
    "$build/bench/compare_bench" "$work/a.db" "$work/b.db" --query1 "select * from t" \
        --query2 "select * from t" --key id --script "$work/script-seq.sql" --sequential | road >>"$work/sequential.t"
done
background=$("$build/bench/background_load_bench" "$work/a.db" --query "select * from t" --runs "$runs")

# The script must turn the first file into the second.
cp "$work/a.db" "$work/applied.db"
sqlite3 "$work/applied.db" <"$work/script.sql"
left=$(sqldiff --table t "$work/applied.db" "$work/b.db" | wc -l)

s=$(median <"$work/sqldiff.t"); c=$(median <"$work/compare.t"); t=$(median <"$work/total.t")
g=$(median <"$work/script.t"); r=$(median <"$work/rss.t"); q=$(median <"$work/sequential.t")
files=$(du -bc "$work/a.db" "$work/b.db" | tail -n 1 | cut -f1)
printf '{"rows":%s,"runs":%s,"sqldiff_s":%.3f,"compare_s":%.3f,"script_s":%.3f,"load_compare_script_s":%.3f,' \
    "$rows" "$runs" "$s" "$c" "$g" "$t"
printf '"sequential_s":%.3f,"sequential_vs_sqldiff":%.2f,' "$q" "$(awk -v a="$q" -v b="$s" 'BEGIN {print a / b}')"
div() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
printf '"compare_vs_sqldiff":%.2f,"total_vs_sqldiff":%.2f,"script_vs_compare":%.2f,' \
    "$(div "$c" "$s")" "$(div "$t" "$s")" "$(div "$g" "$c")"
printf '"peak_rss_mb":%.1f,"files_mb":%.1f,"sqldiff_lines_after_script":%s,"background_load":%s}\n' \
    "$r" "$(div "$files" 1048576)" "$left" "$background"
