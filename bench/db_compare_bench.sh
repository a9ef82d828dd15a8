#!/usr/bin/env bash
# Two whole databases compared table by table: TABLES tables of ROWS rows each on PostgreSQL
# (schema qv_dbbench) against the same on MariaDB (database qv_dbbench), with 0.1% of the rows
# different in the first 10 tables (a third changed, a third deleted on MariaDB, a third
# inserted there). The servers' QV_PG_* and QV_MY_* settings come from the environment (see
# scripts/test-servers.sh). Taken in turns, RUNS times: every table of both sides dumped at the
# same time with their own clients (the floor any client that reads every row has to meet),
# then quorvantelis-compare --tables all under /usr/bin/time -v. Checks the totals against the
# truth computed in SQL and prints one JSON line with medians, the ratio and the peak memory.
#
#   bench/db_compare_bench.sh BUILD_DIR [TABLES [ROWS [RUNS [OPTIONS]]]]
#       default 20 tables of 20000 rows, 3 runs; the full size: 100 100000. OPTIONS: more
#       options for quorvantelis-compare, in one word list ("--mode stream").
set -euo pipefail
build=${1:?usage: db_compare_bench.sh BUILD_DIR [TABLES [ROWS [RUNS]]]}
tables=${2:-20}
rows=${3:-20000}
runs=${4:-3}
options=${5:-}
work=$(mktemp -d /tmp/qv-dbbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"
source "$(dirname "$0")/servers.sh"
schema=qv_dbbench
names=$(seq -f 't%03g' 1 "$tables")

# ---- the data (made again on every call: the sizes are the arguments) ----
pg -c "drop schema if exists $schema cascade" -c "create schema $schema" >/dev/null 2>&1
my -e "drop database if exists $schema; create database $schema character set utf8mb4"
extra=$((rows / 3000 > 0 ? rows / 3000 : 1))
for t in $names; do
    pg -c "create table $schema.$t (id int primary key, a int not null, b varchar(40), c numeric(12,2))" \
       -c "insert into $schema.$t select g, g % 1000, md5(g::text), g / 100.0 from generate_series(1, $rows) g" >/dev/null
    my -e "create table $schema.$t (id int primary key, a int not null, b varchar(40), c decimal(12,2));
        insert into $schema.$t select seq, seq % 1000, md5(seq), seq / 100.0 from seq_1_to_$rows;"
done
for t in $(echo "$names" | head -n 10); do
    my -e "update $schema.$t set b = concat(b, 'x') where id % 3000 = 7;
        delete from $schema.$t where id % 3000 = 1007;
        insert into $schema.$t select $rows + seq, 1, 'new', 0 from seq_1_to_$extra;"
done
pg -c "analyze" >/dev/null
my -e "$(for t in $names; do echo "analyze table $schema.$t;"; done)" >/dev/null

# The truth, in SQL.
truth_changed=0; truth_first=0; truth_second=0
for t in $(echo "$names" | head -n 10); do
    truth_changed=$((truth_changed + $(my -N -B -e "select count(*) from $schema.$t where b like '%x'")))
    truth_first=$((truth_first + $(pg -c "select count(*) from $schema.$t where id % 3000 = 1007")))
    truth_second=$((truth_second + $(my -N -B -e "select count(*) from $schema.$t where id > $rows")))
done

# ---- the runs ----
for t in $names; do echo "\\copy (select * from $schema.$t) to /dev/null"; done >"$work/pg.sql"
for t in $names; do echo "select * from $schema.$t;"; done >"$work/my.sql"
dump_all() {
    local t0 t1
    t0=$(now)
    pg -f "$work/pg.sql" &
    my --quick -B <"$work/my.sql" >/dev/null &
    wait
    t1=$(now)
    elapsed "$t0" "$t1"
}
: >"$work/dump.t"; : >"$work/run.t"; : >"$work/rss.t"
ok=true
for _ in $(seq "$runs"); do
    dump_all >>"$work/dump.t"
    set +e
    /usr/bin/time -v -o "$work/time.txt" "$build/src/cli/quorvantelis-compare" \
        --first "postgresql://$QV_PG_USER@$QV_PG_HOST:$QV_PG_PORT/$QV_PG_DATABASE" --schema1 "$schema" \
        --second "mysql://$QV_MY_USER@$QV_MY_HOST:$QV_MY_PORT/$schema" \
        --tables all --format json $options >"$work/out.json" 2>"$work/err.txt"
    status=$?
    set -e
    if [ "$status" != 1 ]; then
        echo "db_compare_bench: quorvantelis-compare exited with $status:" >&2
        cat "$work/err.txt" >&2
        exit 1
    fi
    grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}' |
        awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}' >>"$work/run.t"
    sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$work/time.txt" |
        awk '{print $1 / 1024}' >>"$work/rss.t"
    totals=$(sed -E 's/.*"totals":\{([^}]*)\}.*/\1/' "$work/out.json")
    for pair in "changed:$truth_changed" "only_first:$truth_first" "only_second:$truth_second" \
                "tables:$tables" "different:10" "equal:$((tables - 10))"; do
        got=$(echo "{$totals}" | sed -E "s/.*\"${pair%%:*}\":([0-9]+).*/\1/")
        [ "$got" = "${pair#*:}" ] || { ok=false; echo "db_compare_bench: ${pair%%:*} $got, truth ${pair#*:}" >&2; }
    done
done

d=$(median <"$work/dump.t"); s=$(median <"$work/run.t"); r=$(median <"$work/rss.t")
rmax=$(sort -g "$work/rss.t" | tail -n 1)
printf '{"tables":%s,"rows_per_table":%s,"runs":%s,"changed":%s,"only_first":%s,"only_second":%s,"counts_equal_truth":%s,' \
    "$tables" "$rows" "$runs" "$truth_changed" "$truth_first" "$truth_second" "$ok"
printf '"dump_all_s":%.2f,"compare_s":%.2f,"compare_vs_dump":%.2f,"peak_rss_mb":%.1f,"peak_rss_mb_max":%.1f,' \
    "$d" "$s" "$(awk -v a="$s" -v b="$d" 'BEGIN {print a / b}')" "$r" "$rmax"
printf '"compare_times":"%s","dump_times":"%s"}\n' "$(tr '\n' ' ' <"$work/run.t")" "$(tr '\n' ' ' <"$work/dump.t")"
pg -c "drop schema $schema cascade" >/dev/null 2>&1
my -e "drop database $schema"
