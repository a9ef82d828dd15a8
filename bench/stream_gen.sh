#!/usr/bin/env bash
# Fills the stream benchmark's table t on both throwaway servers (scripts/test-servers.sh,
# its QV_PG_* and QV_MY_* settings in the environment): ROWS rows of seven columns (bigint
# key, int, 32-character text, timestamp(6), numeric(12,2), double, nullable text) on
# PostgreSQL, the same rows on MariaDB, then about 0.1% of MariaDB's rows changed, deleted
# or inserted (a third each, spread over the whole key range). The counts of what was
# changed are written to TRUTH as one JSON line (the numbers a comparison must report).
#
#   bench/stream_gen.sh ROWS TRUTH_FILE
set -euo pipefail
rows=${1:?usage: stream_gen.sh ROWS TRUTH_FILE}
truth=${2:?usage: stream_gen.sh ROWS TRUTH_FILE}
work=$(mktemp -d /tmp/qv-streamgen.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

pg() { PGPASSWORD=$QV_PG_PASSWORD psql -q -X -v ON_ERROR_STOP=1 -h "$QV_PG_HOST" -p "$QV_PG_PORT" -U "$QV_PG_USER" -d "$QV_PG_DATABASE" "$@"; }
my() { mariadb --no-defaults --local-infile=1 -h "$QV_MY_HOST" -P "$QV_MY_PORT" -u "$QV_MY_USER" -p"$QV_MY_PASSWORD" "$QV_MY_DATABASE" "$@"; }

# Keys are even numbers, so that inserted rows (odd keys) land between existing ones.
pg -c "drop table if exists t" \
   -c "create table t (id bigint primary key, n int, s varchar(32), ts timestamp(6),
                       amt numeric(12,2), x double precision, note text)" \
   -c "insert into t select 2 * g, ((g * 7919) % 1000003)::int, md5(g::text),
              timestamp '2020-01-01' + (g * 1234567) * interval '1 microsecond',
              ((g * 37) % 1000000000) / 100.0, g * 0.125,
              case when g % 10 = 0 then null else 'note ' || g end
         from generate_series(1::bigint, $rows) g" \
   -c "vacuum analyze t"
pg -c "\\copy t to '$work/t.tsv'"

my -e "set global innodb_buffer_pool_size = 2147483648; set global innodb_flush_log_at_trx_commit = 0" || true
my -e "drop table if exists t;
       create table t (id bigint primary key, n int, s varchar(32), ts timestamp(6) null,
                       amt decimal(12,2), x double, note text) engine=InnoDB;"
my -e "set unique_checks = 0; set foreign_key_checks = 0;
       load data local infile '$work/t.tsv' into table t fields terminated by '\\t';"
rm -f "$work/t.tsv"

# About 0.1% of the rows: a third changed, a third deleted, a third inserted.
out=$(my -N -B -e "
    update t set n = n + 1, note = concat(coalesce(note, ''), ' changed') where id % 6002 = 34;
    select row_count();
    delete from t where id % 6002 = 2000;
    select row_count();
    insert into t select id + 1, n, s, ts, amt, x + 1, note from t where id % 6002 = 4000;
    select row_count();
    analyze table t;" | head -n 3 | tr '\n' ' ')
read -r changed deleted inserted <<<"$out"
printf '{"rows":%s,"changed":%s,"only_first":%s,"only_second":%s}\n' "$rows" "$changed" "$deleted" "$inserted" >"$truth"
cat "$truth"
