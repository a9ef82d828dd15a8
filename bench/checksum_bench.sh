#!/usr/bin/env bash
# The checksum comparison against the stream with MariaDB "far away": table cb of ROWS rows
# made on PostgreSQL and MariaDB by each server itself, MariaDB reached through bench's
# qv_relay (LATENCY_MS added to each turn of a connection's conversation, at most
# BYTES_PER_SECOND each way), PostgreSQL through an unthrottled relay that only counts.
# Three states of the MariaDB table: equal, 250 rows changed, 10% of the rows changed. In
# each, RUNS runs in turns of `quorvantelis-compare --mode stream` and `--mode checksum`;
# checks each run's counts against the truth from SQL and prints one JSON line per state
# and mode: median seconds, the bytes each relay moved, and the ratios to the stream.
# (The servers' QV_PG_* and QV_MY_* settings in the environment, see
# scripts/test-servers.sh.)
#
#   bench/checksum_bench.sh BUILD_DIR ROWS [RUNS] [LATENCY_MS] [BYTES_PER_SECOND]
set -euo pipefail
build=${1:?usage: checksum_bench.sh BUILD_DIR ROWS [RUNS] [LATENCY_MS] [BYTES_PER_SECOND]}
rows=${2:?usage: checksum_bench.sh BUILD_DIR ROWS [RUNS] [LATENCY_MS] [BYTES_PER_SECOND]}
runs=${3:-3}
latency=${4:-50}
rate=${5:-10000000}
work=$(mktemp -d /tmp/qv-checksumbench.XXXXXX)
relays=()
cleanup() {
    for p in "${relays[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/timing.sh"
source "$(dirname "$0")/servers.sh"

pg -c "drop table if exists cb" \
   -c "create table cb (id bigint primary key, name varchar(40), amount numeric(14,2), at timestamp(6), note text)" \
   -c "insert into cb select g, 'name ' || g, g * 1.25, timestamp '2024-01-01' + g * interval '1 second',
       repeat(md5(g::text), 2) from generate_series(1, $rows) g" >/dev/null
my -e "drop table if exists cb;
       create table cb (id bigint primary key, name varchar(40), amount decimal(16,3), at datetime(6), note text);
       insert into cb select seq, concat('name ', seq), seq * 1.25,
           timestamp '2024-01-01 00:00:00' + interval seq second, repeat(md5(seq), 2) from seq_1_to_$rows"

# start_relay PORT LATENCY RATE OUT: a relay in the background; its port on OUT's first line.
start_relay() {
    "$build/bench/qv_relay" 127.0.0.1 "$1" "$2" "$3" >"$4" </dev/null &
    relays+=($!)
    for _ in $(seq 50); do [ -s "$4" ] && break; sleep 0.1; done
}
# stop_relay: stops the last relay; its counts on its output's second line.
stop_relay() {
    local p=${relays[-1]}
    kill -TERM "$p"
    wait "$p" || true
    unset 'relays[-1]'
}

run_state() {
    local state=$1 truth
    truth=$(my -N -B -e "select count(*) from cb where name like '%changed'")
    : >"$work/stream.t"; : >"$work/checksum.t"
    : >"$work/stream.b"; : >"$work/checksum.b"
    for _ in $(seq "$runs"); do
        for mode in stream checksum; do
            start_relay "$QV_MY_PORT" "$latency" "$rate" "$work/my.relay"
            start_relay "$QV_PG_PORT" 0 0 "$work/pg.relay"
            myport=$(head -n 1 "$work/my.relay"); pgport=$(head -n 1 "$work/pg.relay")
            t0=$(now)
            set +e
            "$build/src/cli/quorvantelis-compare" \
                --first "postgresql://$QV_PG_USER@127.0.0.1:$pgport/$QV_PG_DATABASE" --query1 "select * from cb" \
                --second "mysql://$QV_MY_USER@127.0.0.1:$myport/$QV_MY_DATABASE" --query2 "select * from cb" \
                --key id --mode "$mode" --format json >"$work/out.json" 2>"$work/err.txt"
            status=$?
            set -e
            t1=$(now)
            stop_relay; stop_relay
            if [ "$status" -gt 1 ]; then
                echo "checksum_bench: quorvantelis-compare --mode $mode exited with $status:" >&2
                cat "$work/err.txt" >&2
                exit 1
            fi
            got=$(field changed <"$work/out.json")
            [ "$got" = "$truth" ] || { echo "checksum_bench: $state $mode: changed $got, truth $truth" >&2; exit 1; }
            elapsed "$t0" "$t1" >>"$work/$mode.t"
            pgb=$(awk 'NR == 2 {print $2 + $4}' "$work/pg.relay")
            myb=$(awk 'NR == 2 {print $2 + $4}' "$work/my.relay")
            echo "$pgb $myb" >>"$work/$mode.b"
            because=$(sed -nE 's/.*"streamed_because":"([^"]*)".*/\1/p' "$work/out.json")
        done
    done
    local ss sc
    ss=$(median <"$work/stream.t"); sc=$(median <"$work/checksum.t")
    for mode in stream checksum; do
        local s pgb myb
        s=$(median <"$work/$mode.t")
        pgb=$(awk '{print $1}' "$work/$mode.b" | median)
        myb=$(awk '{print $2}' "$work/$mode.b" | median)
        printf '{"state":"%s","rows":%s,"changed":%s,"mode":"%s","latency_ms":%s,"bytes_per_s":%s,"seconds":%.2f,' \
            "$state" "$rows" "$truth" "$mode" "$latency" "$rate" "$s"
        printf '"bytes_postgresql":%s,"bytes_mariadb":%s,"time_vs_stream":%.3f' "$pgb" "$myb" \
            "$(awk -v a="$s" -v b="$ss" 'BEGIN {print a / b}')"
        if [ "$mode" = checksum ]; then
            printf ',"streamed_because":"%s"' "$because"
        fi
        printf ',"times":"%s"}\n' "$(tr '\n' ' ' <"$work/$mode.t")"
    done
    # Bytes against the stream's, per side.
    paste "$work/stream.b" "$work/checksum.b" | awk -v st="$state" '
        {p += $3 / $1; m += $4 / $2; n++}
        END {printf "{\"state\":\"%s\",\"checksum_bytes_vs_stream_postgresql\":%.4f,\"checksum_bytes_vs_stream_mariadb\":%.4f}\n", st, p / n, m / n}'
    : "$sc"
}

run_state equal
my -e "update cb set name = concat(name, ' changed') where id % $((rows / 250)) = 0"
run_state "250 changed"
my -e "update cb set name = concat(name, ' changed') where id % 10 = 5"
run_state "10% changed"
pg -c "drop table cb" >/dev/null
my -e "drop table cb"
