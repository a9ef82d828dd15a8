#!/usr/bin/env bash
# The stream comparison on a table pair larger than comfortable for memory: table t of
# bench/stream_gen.sh on PostgreSQL against the same on MariaDB (the servers' QV_PG_* and
# QV_MY_* settings in the environment, see scripts/test-servers.sh). Taken in turns, RUNS
# times: both sides dumped at the same time with their own clients (the floor any client
# that reads every row has to meet), then quorvantelis-compare --mode stream under
# /usr/bin/time -v. Checks the counts against the truth computed in SQL from the
# generator's rules, and prints one JSON line with medians and ratios.
#
#   bench/stream_bench.sh BUILD_DIR ROWS [RUNS]     (ROWS: the first ROWS keys of t, or "all")
set -euo pipefail
build=${1:?usage: stream_bench.sh BUILD_DIR ROWS [RUNS]}
rows=${2:?usage: stream_bench.sh BUILD_DIR ROWS [RUNS]}
runs=${3:-3}
work=$(mktemp -d /tmp/qv-streambench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"

# The generator's keys are 2, 4, 6, ...: the first ROWS keys end at 2 * ROWS.
where=""
[ "$rows" != all ] && where=" where id <= $((2 * rows))"
query="select * from t$where"

source "$(dirname "$0")/servers.sh"

# The truth, from the generator's rules: changed rows carry " changed" in their note on
# MariaDB, deleted ones have keys 2000 mod 6002 on PostgreSQL, inserted ones odd keys.
and_where=${where/ where / and }
truth_changed=$(my -N -B -e "select count(*) from t where note like '% changed'$and_where")
truth_first=$(pg -c "select count(*) from t where id % 6002 = 2000$and_where")
truth_second=$(my -N -B -e "select count(*) from t where id % 2 = 1$and_where")
rows1=$(pg -c "select count(*) from t$where")
rows2=$(my -N -B -e "select count(*) from t$where")

: >"$work/dump.t"; : >"$work/stream.t"; : >"$work/rss.t"
ok=true
for _ in $(seq "$runs"); do
    dump_both "$query" >>"$work/dump.t"

    set +e
    /usr/bin/time -v -o "$work/time.txt" "$build/src/cli/quorvantelis-compare" \
        --first "postgresql://$QV_PG_USER@$QV_PG_HOST:$QV_PG_PORT/$QV_PG_DATABASE" --query1 "$query" \
        --second "mysql://$QV_MY_USER@$QV_MY_HOST:$QV_MY_PORT/$QV_MY_DATABASE" --query2 "$query" \
        --key id --mode stream --format json >"$work/out.json" 2>"$work/err.txt"
    status=$?
    set -e
    if [ "$status" != 1 ]; then
        echo "stream_bench: quorvantelis-compare exited with $status:" >&2
        cat "$work/err.txt" >&2
        exit 1
    fi
    # "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.35"
    wall=$(grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}' |
        awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}')
    echo "$wall" >>"$work/stream.t"
    sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$work/time.txt" |
        awk '{print $1 / 1024}' >>"$work/rss.t"
    for pair in "changed:$truth_changed" "only_first:$truth_first" "only_second:$truth_second"; do
        got=$(field "${pair%%:*}" <"$work/out.json")
        [ "$got" = "${pair#*:}" ] || { ok=false; echo "stream_bench: ${pair%%:*} $got, truth ${pair#*:}" >&2; }
    done
    read1=$(sed -E 's/.*"first":\{[^}]*"rows":([0-9]+).*/\1/' "$work/out.json")
    read2=$(sed -E 's/.*"second":\{[^}]*"rows":([0-9]+).*/\1/' "$work/out.json")
    [ "$read1" = "$rows1" ] && [ "$read2" = "$rows2" ] || { ok=false; echo "stream_bench: rows $read1/$read2, truth $rows1/$rows2" >&2; }
done

d=$(median <"$work/dump.t"); s=$(median <"$work/stream.t"); r=$(median <"$work/rss.t")
rmax=$(sort -g "$work/rss.t" | tail -n 1)
printf '{"rows_first":%s,"rows_second":%s,"runs":%s,"changed":%s,"only_first":%s,"only_second":%s,"counts_equal_truth":%s,' \
    "$rows1" "$rows2" "$runs" "$truth_changed" "$truth_first" "$truth_second" "$ok"
printf '"dump_both_s":%.2f,"stream_s":%.2f,"stream_vs_dump":%.2f,"peak_rss_mb":%.1f,"peak_rss_mb_max":%.1f,' \
    "$d" "$s" "$(awk -v a="$s" -v b="$d" 'BEGIN {print a / b}')" "$r" "$rmax"
printf '"stream_times":"%s","dump_times":"%s"}\n' "$(tr '\n' ' ' <"$work/stream.t")" "$(tr '\n' ' ' <"$work/dump.t")"
