# Throwaway PostgreSQL 15 and MariaDB servers on loopback for the tests.
#
#   source scripts/test-servers.sh start   # starts both, exports QV_PG_* and QV_MY_*
#   source scripts/test-servers.sh stop    # stops both and removes their data folders
#
# Data folders live in a fresh temporary directory; passwords are made up at every start.
# Must run as root (the servers themselves run as the postgres and mysql users).

qv_servers_start() {
    local base pgbin pgport myport pgpass mypass sock i
    base=$(mktemp -d /tmp/qv-servers.XXXXXX) || return 1
    chmod 755 "$base"
    pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$pgbin" ]; then echo "test-servers: PostgreSQL binaries not found" >&2; return 1; fi
    if ! command -v mariadbd >/dev/null 2>&1 && [ ! -x /usr/sbin/mariadbd ]; then
        echo "test-servers: mariadbd not found" >&2; return 1
    fi
    pgport=$(qv_free_port 25432)
    myport=$(qv_free_port 23306)
    pgpass=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
    mypass=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)

    # PostgreSQL
    mkdir -p "$base/pg" "$base/pgsock"
    chown postgres:postgres "$base/pg" "$base/pgsock"
    chmod 700 "$base/pg"
    runuser -u postgres -- "$pgbin/initdb" -D "$base/pg" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >"$base/pg-init.log" 2>&1 || {
        echo "test-servers: initdb failed:" >&2; cat "$base/pg-init.log" >&2; return 1; }
    runuser -u postgres -- "$pgbin/pg_ctl" -D "$base/pg" -l "$base/pgsock/pg.log" -w -t 60 \
        -o "-p $pgport -c listen_addresses=127.0.0.1 -k $base/pgsock -c fsync=off" start >/dev/null || {
        echo "test-servers: PostgreSQL did not start:" >&2; cat "$base/pgsock/pg.log" >&2; return 1; }
    runuser -u postgres -- psql -q -h "$base/pgsock" -p "$pgport" -U postgres -v ON_ERROR_STOP=1 \
        -c "create role qv_test login superuser password '$pgpass'" \
        -c "create database qv_test owner qv_test" >/dev/null || return 1

    # MariaDB
    mkdir -p "$base/my"
    chown mysql:mysql "$base/my"
    mariadb-install-db --no-defaults --user=mysql --datadir="$base/my" \
        --auth-root-authentication-method=socket --skip-test-db >"$base/my-init.log" 2>&1 || {
        echo "test-servers: mariadb-install-db failed:" >&2; cat "$base/my-init.log" >&2; return 1; }
    sock="$base/my/mysqld.sock"
    setsid mariadbd --no-defaults --user=mysql --datadir="$base/my" --socket="$sock" --port="$myport" \
        --bind-address=127.0.0.1 --pid-file="$base/my/mysqld.pid" --log-error="$base/my.log" \
        --skip-name-resolve --innodb-buffer-pool-size=64M --max-allowed-packet=256M \
        </dev/null >/dev/null 2>&1 &
    for i in $(seq 1 120); do
        mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1 && break
        sleep 0.5
    done
    if ! mariadb-admin --no-defaults -S "$sock" -u root ping >/dev/null 2>&1; then
        echo "test-servers: MariaDB did not start:" >&2; cat "$base/my.log" >&2; return 1
    fi
    mariadb --no-defaults -S "$sock" -u root -e "
        create database qv_test character set utf8mb4;
        create user 'qv_test'@'127.0.0.1' identified by '$mypass';
        grant all privileges on *.* to 'qv_test'@'127.0.0.1' with grant option;" || return 1

    export QV_SERVERS_DIR="$base" QV_PG_BIN="$pgbin" QV_MY_SOCKET="$sock"
    export QV_PG_HOST=127.0.0.1 QV_PG_PORT=$pgport QV_PG_USER=qv_test QV_PG_PASSWORD=$pgpass QV_PG_DATABASE=qv_test
    export QV_MY_HOST=127.0.0.1 QV_MY_PORT=$myport QV_MY_USER=qv_test QV_MY_PASSWORD=$mypass QV_MY_DATABASE=qv_test
    echo "test-servers: PostgreSQL on 127.0.0.1:$pgport, MariaDB on 127.0.0.1:$myport ($base)"
}

qv_free_port() {
    local p=$1
    while (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
    echo "$p"
}

qv_servers_stop() {
    [ -n "${QV_SERVERS_DIR:-}" ] && [ -d "$QV_SERVERS_DIR" ] || return 0
    if [ -n "${QV_PG_BIN:-}" ] && [ -f "$QV_SERVERS_DIR/pg/postmaster.pid" ]; then
        runuser -u postgres -- "$QV_PG_BIN/pg_ctl" -D "$QV_SERVERS_DIR/pg" -m fast -w stop >/dev/null 2>&1
    fi
    if [ -n "${QV_MY_SOCKET:-}" ] && [ -S "$QV_MY_SOCKET" ]; then
        mariadb-admin --no-defaults -S "$QV_MY_SOCKET" -u root shutdown >/dev/null 2>&1
        local i
        for i in $(seq 1 40); do [ -S "$QV_MY_SOCKET" ] || break; sleep 0.25; done
    fi
    rm -rf "$QV_SERVERS_DIR"
    unset QV_SERVERS_DIR QV_PG_BIN QV_MY_SOCKET QV_PG_HOST QV_PG_PORT QV_PG_USER QV_PG_PASSWORD \
        QV_PG_DATABASE QV_MY_HOST QV_MY_PORT QV_MY_USER QV_MY_PASSWORD QV_MY_DATABASE
}

case "${1:-}" in
start) qv_servers_start ;;
stop) qv_servers_stop ;;
*) echo "usage: source scripts/test-servers.sh start|stop" >&2 ;;
esac
