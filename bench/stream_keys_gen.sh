#!/usr/bin/env bash
# Fills the key benchmark's tables on both throwaway servers (scripts/test-servers.sh, its
# QV_PG_* and QV_MY_* settings in the environment), ROWS rows each, keyed three ways:
#   kt_text  k varchar(32)            32-character codes (upper-case hexadecimal)
#   kt_uuid  k uuid                   (MariaDB: its uuid type)
#   kt_comp  code varchar(32), n int  a composite key, four rows per code
# each with the columns g bigint (the row's number, no key), v int, s varchar(32),
# ts timestamp(6), amt numeric(12,2) and note text. PostgreSQL gets the rows, MariaDB the same
# rows with about 0.1% of them changed, deleted or inserted (a third each). The counts of
# what was changed are written to TRUTH as one JSON line per table.
#
#   bench/stream_keys_gen.sh ROWS TRUTH_FILE      (TABLES="kt_uuid" makes only the ones named)
set -euo pipefail
rows=${1:?usage: stream_keys_gen.sh ROWS TRUTH_FILE}
truth=${2:?usage: stream_keys_gen.sh ROWS TRUTH_FILE}
work=$(mktemp -d /tmp/qv-keysgen.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

pg() { PGPASSWORD=$QV_PG_PASSWORD psql -q -X -v ON_ERROR_STOP=1 -h "$QV_PG_HOST" -p "$QV_PG_PORT" -U "$QV_PG_USER" -d "$QV_PG_DATABASE" "$@"; }
my() { mariadb --no-defaults --local-infile=1 -h "$QV_MY_HOST" -P "$QV_MY_PORT" -u "$QV_MY_USER" -p"$QV_MY_PASSWORD" "$QV_MY_DATABASE" "$@"; }

my -e "set global innodb_buffer_pool_size = 2147483648; set global innodb_flush_log_at_trx_commit = 0" || true
: >"$truth"
values="g, ((g * 7919) % 1000003)::int, md5(g::text),
        timestamp '2020-01-01' + (g * 1234567) * interval '1 microsecond',
        ((g * 37) % 1000000000) / 100.0,
        case when g % 10 = 0 then null else 'note ' || g end"
columns="g bigint, v int, s varchar(32), ts timestamp(6), amt numeric(12,2), note text"
mycolumns="g bigint, v int, s varchar(32), ts timestamp(6) null, amt decimal(12,2), note text"
for table in ${TABLES:-kt_text kt_uuid kt_comp}; do
    case $table in
    kt_text)
        pgkey="k varchar(32) primary key"; mykey="k varchar(32) primary key"
        keyvals="upper(md5('code' || g))"
        # A new row: a code no existing row has.
        newkey="upper(md5(concat('new', g)))" ;;
    kt_uuid)
        pgkey="k uuid primary key"; mykey="k uuid primary key"
        # Version 4 and its variant, as MariaDB's uuid type wants them.
        keyvals="overlay(overlay(md5(g::text) placing '4' from 13) placing '8' from 17)::uuid"
        newkey="uuid()" ;;
    kt_comp)
        pgkey="code varchar(32), n int"; mykey="code varchar(32), n int"
        keyvals="upper(md5('code' || (g / 4))), (g % 4)::int"
        newkey="code, n + 4" ;;
    esac
    pk=""
    [ $table = kt_comp ] && pk=", primary key (code, n)"
    pg -c "drop table if exists $table" \
       -c "create table $table ($pgkey, $columns$pk)" \
       -c "insert into $table select $keyvals, $values from generate_series(1::bigint, $rows) g" \
       -c "vacuum analyze $table"
    pg -c "\\copy $table to '$work/t.tsv'"
    my -e "drop table if exists $table;
           create table $table ($mykey, $mycolumns$pk) engine=InnoDB;
           set unique_checks = 0; set foreign_key_checks = 0;
           load data local infile '$work/t.tsv' into table $table fields terminated by '\\t';"
    rm -f "$work/t.tsv"
    # About 0.1% of the rows: a third changed, a third deleted, a third inserted.
    if [ $table = kt_comp ]; then
        insert="insert into $table select code, n + 4, g + $rows, v, s, ts, amt, note from $table where g % 3000 = 3"
    else
        insert="insert into $table select $newkey, g + $rows, v, s, ts, amt, note from $table where g % 3000 = 3"
    fi
    out=$(my -N -B -e "
        update $table set v = v + 1, note = concat(coalesce(note, ''), ' changed') where g % 3000 = 1;
        select row_count();
        delete from $table where g % 3000 = 2;
        select row_count();
        $insert;
        select row_count();
        analyze table $table;" | head -n 3 | tr '\n' ' ')
    read -r changed deleted inserted <<<"$out"
    printf '{"table":"%s","rows":%s,"changed":%s,"only_first":%s,"only_second":%s}\n' \
        "$table" "$rows" "$changed" "$deleted" "$inserted" >>"$truth"
done
cat "$truth"
