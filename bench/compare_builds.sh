#!/usr/bin/env bash
# Times two builds of the comparison against each other and against sqldiff on the same
# generated files, taking turns (sqldiff, first build, second build) so that all three see the
# same machine. Use it to show that a change leaves the figures where they were.
#
#   bench/compare_builds.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROWS] [RUNS]   (defaults: 1000000, 7)
#
# Prints one JSON line: medians of sqldiff's time and, for each build, of compare_s and of the
# whole road (both loads at once, compare, script), with the ratios to sqldiff.
set -euo pipefail
before=${1:?usage: compare_builds.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROWS] [RUNS]}
after=${2:?usage: compare_builds.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROWS] [RUNS]}
rows=${3:-1000000}
runs=${4:-7}
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$after/bench/gen_sqlite" "$work/a.db" --rows "$rows" --seed 7 --variant base >/dev/null
"$after/bench/gen_sqlite" "$work/b.db" --rows "$rows" --seed 7 --variant changed >/dev/null

source "$(dirname "$0")/timing.sh"
one() { # build label
    local line
    line=$("$1/bench/compare_bench" "$work/a.db" "$work/b.db" --query1 "select * from t" \
        --query2 "select * from t" --key id --script "$work/$2.sql")
    echo "$line" | field compare_s >>"$work/$2.compare"
    echo "$line" | road >>"$work/$2.road"
}
: >"$work/sqldiff.t"
for _ in $(seq "$runs"); do
    t0=$(now)
    sqldiff --table t "$work/a.db" "$work/b.db" >/dev/null
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >>"$work/sqldiff.t"
    one "$before" before
    one "$after" after
done
cmp -s "$work/before.sql" "$work/after.sql" || { echo "the two builds wrote different scripts" >&2; exit 1; }

s=$(median <"$work/sqldiff.t")
div() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '{"rows":%s,"runs":%s,"sqldiff_s":%.3f' "$rows" "$runs" "$s"
for b in before after; do
    c=$(median <"$work/$b.compare"); t=$(median <"$work/$b.road")
    printf ',"%s":{"compare_s":%.3f,"load_compare_script_s":%.3f,"compare_vs_sqldiff":%s,"total_vs_sqldiff":%s}' \
        "$b" "$c" "$t" "$(div "$c" "$s")" "$(div "$t" "$s")"
done
printf '}\n'
