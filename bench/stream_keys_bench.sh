#!/usr/bin/env bash
# The stream comparison by text (32-character codes), uuid and composite (text, integer) keys:
# the tables of bench/stream_keys_gen.sh on PostgreSQL against the same on MariaDB (the
# servers' QV_PG_* and QV_MY_* settings in the environment, see scripts/test-servers.sh).
# For each table, in turns, RUNS times: both sides dumped at the same time with their own
# clients in their servers' own order (the floor any client that reads every row has to
# meet), then quorvantelis-compare --mode stream with each method under /usr/bin/time -v.
# Checks the counts against the truth computed in SQL from the generator's rules, and prints
# one JSON line per table and method with medians: wall time, its ratio to the dumps, peak
# resident memory, and the temporary files' size per side.
#
#   bench/stream_keys_bench.sh BUILD_DIR [RUNS] [METHODS] [TABLES]
#       METHODS: default "partition merge"; TABLES: default "kt_text kt_uuid kt_comp"
set -euo pipefail
build=${1:?usage: stream_keys_bench.sh BUILD_DIR [RUNS] [METHODS] [TABLES]}
runs=${2:-3}
methods=${3:-partition merge}
tables=${4:-kt_text kt_uuid kt_comp}
work=$(mktemp -d /tmp/qv-keysbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"

source "$(dirname "$0")/servers.sh"
# A JSON number of one side's object ("first" or "second") of the summary.
side_field() { sed -E "s/.*\"$1\":\{[^}]*\"$2\":([0-9]+).*/\1/"; }

for table in $tables; do
    query="select * from $table"
    key=k
    [ "$table" = kt_comp ] && key=code,n
    # The truth, from the generator's rules: changed rows carry " changed" in their note on
    # MariaDB, deleted ones have g = 2 mod 3000 on PostgreSQL, inserted ones g past the rows.
    rows1=$(pg -c "select count(*) from $table")
    rows2=$(my -N -B -e "select count(*) from $table")
    truth_changed=$(my -N -B -e "select count(*) from $table where note like '% changed'")
    truth_first=$(pg -c "select count(*) from $table where g % 3000 = 2")
    truth_second=$(my -N -B -e "select count(*) from $table where g > $rows1")
    : >"$work/dump.t"
    for m in $methods; do : >"$work/$m.t"; : >"$work/$m.rss"; : >"$work/$m.spill1"; : >"$work/$m.spill2"; done
    ok=true
    for _ in $(seq "$runs"); do
        dump_both "$query" >>"$work/dump.t"
        for m in $methods; do
            set +e
            /usr/bin/time -v -o "$work/time.txt" "$build/src/cli/quorvantelis-compare" \
                --first "postgresql://$QV_PG_USER@$QV_PG_HOST:$QV_PG_PORT/$QV_PG_DATABASE" --query1 "$query" \
                --second "mysql://$QV_MY_USER@$QV_MY_HOST:$QV_MY_PORT/$QV_MY_DATABASE" --query2 "$query" \
                --key "$key" --mode stream --stream-method "$m" --format json >"$work/out.json" 2>"$work/err.txt"
            status=$?
            set -e
            if [ "$status" != 1 ]; then
                echo "stream_keys_bench: $table $m: quorvantelis-compare exited with $status:" >&2
                cat "$work/err.txt" >&2
                exit 1
            fi
            # "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.35"
            grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}' |
                awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}' >>"$work/$m.t"
            sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+)/\1/p' "$work/time.txt" |
                awk '{print $1 / 1024}' >>"$work/$m.rss"
            if grep -q '"spill_bytes"' "$work/out.json"; then
                side_field first spill_bytes <"$work/out.json" | awk '{print $1 / 1048576}' >>"$work/$m.spill1"
                side_field second spill_bytes <"$work/out.json" | awk '{print $1 / 1048576}' >>"$work/$m.spill2"
            else
                echo 0 >>"$work/$m.spill1"; echo 0 >>"$work/$m.spill2"
            fi
            for pair in "changed:$truth_changed" "only_first:$truth_first" "only_second:$truth_second"; do
                got=$(field "${pair%%:*}" <"$work/out.json")
                [ "$got" = "${pair#*:}" ] ||
                    { ok=false; echo "stream_keys_bench: $table $m: ${pair%%:*} $got, truth ${pair#*:}" >&2; }
            done
            read1=$(side_field first rows <"$work/out.json")
            read2=$(side_field second rows <"$work/out.json")
            [ "$read1" = "$rows1" ] && [ "$read2" = "$rows2" ] ||
                { ok=false; echo "stream_keys_bench: $table $m: rows $read1/$read2, truth $rows1/$rows2" >&2; }
            method=$(sed -E 's/.*"method":"([a-z]+)".*/\1/' "$work/out.json")
            [ "$method" = "$m" ] || { ok=false; echo "stream_keys_bench: $table: method $method, asked $m" >&2; }
        done
    done
    d=$(median <"$work/dump.t")
    for m in $methods; do
        s=$(median <"$work/$m.t")
        printf '{"table":"%s","method":"%s","rows_first":%s,"rows_second":%s,"runs":%s,' "$table" "$m" "$rows1" "$rows2" "$runs"
        printf '"changed":%s,"only_first":%s,"only_second":%s,"counts_equal_truth":%s,' \
            "$truth_changed" "$truth_first" "$truth_second" "$ok"
        printf '"dump_both_s":%.2f,"stream_s":%.2f,"stream_vs_dump":%.2f,"peak_rss_mb":%.1f,"peak_rss_mb_max":%.1f,' \
            "$d" "$s" "$(awk -v a="$s" -v b="$d" 'BEGIN {print a / b}')" "$(median <"$work/$m.rss")" \
            "$(sort -g "$work/$m.rss" | tail -n 1)"
        printf '"spill_mb_first":%.1f,"spill_mb_second":%.1f,' "$(median <"$work/$m.spill1")" "$(median <"$work/$m.spill2")"
        printf '"stream_times":"%s","dump_times":"%s"}\n' "$(tr '\n' ' ' <"$work/$m.t")" "$(tr '\n' ' ' <"$work/dump.t")"
    done
done
