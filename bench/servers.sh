# Shared by the server benchmarks (sourced): each server's own client with the QV_PG_* and
# QV_MY_* settings (scripts/test-servers.sh), and the floor any client that reads every row
# has to meet: both sides dumped at the same time, in their servers' own order.
export PGPASSWORD=$QV_PG_PASSWORD MYSQL_PWD=$QV_MY_PASSWORD
pg() { psql -X -q -At -h "$QV_PG_HOST" -p "$QV_PG_PORT" -U "$QV_PG_USER" -d "$QV_PG_DATABASE" "$@"; }
my() { mariadb --no-defaults -h "$QV_MY_HOST" -P "$QV_MY_PORT" -u "$QV_MY_USER" "$QV_MY_DATABASE" "$@"; }
# dump_both QUERY: runs QUERY on both servers at once, rows to /dev/null; prints the seconds.
dump_both() {
    local t0 t1
    t0=$(now)
    pg -c "\\copy ($1) to /dev/null" &
    my --quick -B -e "$1" >/dev/null &
    wait
    t1=$(now)
    elapsed "$t0" "$t1"
}
