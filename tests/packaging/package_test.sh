#!/usr/bin/env bash
# The Debian package as a user gets it: built from a release tree of its own (build/package,
# through ccache when the machine has it), checked with lintian, installed with apt-get
# into this system, its programs run from /usr/bin, its desktop entry, metadata, manual pages
# and completion checked, then purged; nothing of it may be left behind.
#   package_test.sh SOURCE_DIR
# Needs root (it installs into the system): skipped otherwise, and skipped when the package
# is already installed, so a user's own installation is never removed. The package is purged
# on every way out.
set -uo pipefail

top=$(cd "${1:?usage: package_test.sh SOURCE_DIR}" && pwd)
pkg=quorvantelis
app_id=example.quorvantelis.Quorvantelis
skip=77

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the package test installs into the system and runs only as root"
    exit $skip
fi

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
t0=${EPOCHREALTIME/./}
step() {
    local tenths=$(((${EPOCHREALTIME/./} - t0) / 100000))
    printf '[%4d.%d s] %s\n' $((tenths / 10)) $((tenths % 10)) "$*"
}

for tool in apt-get dpkg-deb lintian desktop-file-validate appstreamcli man sqlite3 flock; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# One package test at a time on a machine: another checkout's run would install and purge
# the same package under this one.
lock=/var/lock/quorvantelis-package-test.lock
[ -d /var/lock/ ] || lock=/tmp/quorvantelis-package-test.lock
exec 9>"$lock"
flock -w 1800 9 || fail "another package test holds $lock"

status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
if [ -n "$status" ] && [ "${status:0:2}" != "un" ]; then
    echo "SKIPPED: $pkg is already on this system (dpkg status '$status'); this test would" \
         "remove it. Run 'apt-get purge $pkg' to let the test run."
    exit $skip
fi

work=$(mktemp -d /tmp/qv-package-test.XXXXXX)
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    if dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -qv '^un'; then
        apt-get purge "${apt_opts[@]}" "$pkg" >/dev/null 2>&1 || dpkg --purge "$pkg" >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---- build ----------------------------------------------------------------------------------
step "building the package in build/package"
# The same flags as the test build, so ccache serves the objects it already compiled.
build_log="$work/build.log"
if ! "$top/scripts/build-package.sh" build/package -DQV_WERROR=ON >"$build_log" 2>&1; then
    tail -40 "$build_log" >&2
    fail "scripts/build-package.sh build/package"
fi
deb=$(tail -1 "$build_log")
[ -f "$deb" ] || fail "no package: $deb"
step "built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

fields=$(dpkg-deb -f "$deb" Package Section Maintainer Depends Recommends Description)
echo "$fields"
grep -q '^Section: database$' <<<"$fields" || fail "Section is not database"
grep -q '^Maintainer: .* <.*@.*>$' <<<"$fields" || fail "no Maintainer with an address"
grep -q '^Depends: .*libqt6widgets6' <<<"$fields" || fail "Depends was not computed from the binaries"
grep -q '^Depends: .*libqscintilla2-qt6' <<<"$fields" || fail "Depends misses the SQL editor's library"
grep -q '^ ' <<<"$fields" || fail "Description has no long description"

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

# Every path of the package that exists before installing (/usr, /usr/bin, ...) may exist
# after the purge; any other may not.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^\.\?$' > "$work/paths"
while read -r p; do [ -e "$p" ] || [ -L "$p" ] && echo "$p"; done < "$work/paths" > "$work/existed"

# ---- install --------------------------------------------------------------------------------
step "apt-get install ./$(basename "$deb")"
(cd "$(dirname "$deb")" && apt-get install "${apt_opts[@]}" "./$(basename "$deb")") > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install"; }
dpkg -L "$pkg" > "$work/installed"
for f in /usr/bin/quorvantelis /usr/bin/quorvantelis-compare /usr/bin/quorvantelis-store \
    /usr/share/applications/quorvantelis.desktop /usr/share/metainfo/$app_id.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/quorvantelis.svg /usr/share/icons/hicolor/48x48/apps/quorvantelis.png \
    /usr/share/bash-completion/completions/quorvantelis-compare \
    /usr/share/doc/$pkg/copyright /usr/share/doc/$pkg/changelog.gz; do
    grep -qx "$f" "$work/installed" || fail "the package does not install $f"
done

# ---- the command-line programs from /usr/bin ----------------------------------------------------
step "quorvantelis-compare and quorvantelis-store from /usr/bin"
cd "$work" || fail "cd $work"
/usr/bin/quorvantelis-compare --help > help.txt || fail "quorvantelis-compare --help exits with $?"
grep -q '^usage: quorvantelis-compare' help.txt || fail "quorvantelis-compare --help prints no usage"

sqlite3 before.db "create table t(id integer primary key, name text, price real);
    insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);"
sqlite3 after.db "create table t(id integer primary key, name text, price real);
    insert into t values (1, 'one', 1.5), (2, 'TWO', 2.5), (4, 'four', 4.5);"
compare() {
    /usr/bin/quorvantelis-compare --first "$1" --query1 'select * from t' \
        --second "$2" --query2 'select * from t' --key id --format json "${@:3}"
}
compare sqlite:before.db sqlite:after.db --script2 fix-after.sql > diff.json
rc=$?
[ $rc -eq 1 ] || fail "comparing two different SQLite files exits with $rc, not 1"
for field in '"changed": *1' '"only_first": *1' '"only_second": *1' '"equal": *false'; do
    grep -Eq "$field" diff.json || fail "the comparison's JSON lacks $field: $(cat diff.json)"
done
sqlite3 -bail after.db < fix-after.sql || fail "the script fix-after.sql does not run in sqlite3"
compare sqlite:before.db sqlite:after.db > same.json || fail "after the script the files still differ: $(cat same.json)"

# The store tool creates the store of the current directory; the comparison finds its names.
/usr/bin/quorvantelis-store add-connection --name before --kind 5 --database "$work/before.db" >/dev/null ||
    fail "quorvantelis-store add-connection"
compare before sqlite:after.db > stored.json || fail "comparing through a stored connection: $(cat stored.json)"

# ---- the window, started as the menu starts it ---------------------------------------------------
step "quorvantelis on the offscreen platform, as the menu entry starts it"
home="$work/home"
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/quorvantelis.desktop")
[ "$exec_line" = quorvantelis ] || fail "unexpected Exec line: $exec_line"
# A desktop entry without Path= starts in the home folder.
grep -q '^Path=' "/usr/share/applications/quorvantelis.desktop" && fail "the desktop entry sets Path="
(cd "$home" && HOME="$home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen exec $exec_line) \
    > "$work/app.out" 2> "$work/app.err" &
app=$!
tables=0
for _ in $(seq 1 300); do
    kill -0 "$app" 2>/dev/null || break
    tables=$(sqlite3 -readonly "$home/Quorvantelis.db" "select count(*) from sqlite_master where type = 'table'
        and name in ('db_aliases', 'dbms_types', 'connect_params', 'settings', 'query_history', 'dbms_commands')" \
        2>/dev/null || echo 0)
    [ "$tables" = 6 ] && break
    sleep 0.1
done
sleep 1
if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    rc=$?
    app=""
    fail "quorvantelis ended by itself (status $rc): $(cat "$work/app.err")"
fi
kill -TERM "$app"
wait "$app"
rc=$?
app=""
[ $rc -eq 143 ] || fail "quorvantelis did not end on SIGTERM as a running program does (status $rc)"
[ "$tables" = 6 ] || fail "quorvantelis made no store in the home folder (tables: $tables)"
# The offscreen platform's one notice is expected; anything else on standard error is not.
if grep -v 'This plugin does not support propagateSizeHints()' "$work/app.err" | grep -q .; then
    fail "quorvantelis wrote to standard error: $(cat "$work/app.err")"
fi

# ---- manual pages, desktop entry, metadata, completion ------------------------------------------
step "man, desktop-file-validate, appstreamcli, completion"
# Slim system images tell dpkg to leave manual pages out; there man cannot find them.
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
    echo "dpkg leaves /usr/share/man out on this system (path-exclude): the man -w check is skipped"
else
    for page in quorvantelis quorvantelis-compare quorvantelis-store; do
        where=$(man -w "$page") || fail "man -w $page finds no page"
        [ "$where" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $where"
    done
fi
desktop-file-validate "/usr/share/applications/quorvantelis.desktop" || fail "desktop-file-validate"
# --no-net: the machine may have no way out; the checks of the file itself all run.
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
# The package's tree on its own: the metadata's launchable names a desktop entry it installs.
dpkg-deb -x "$deb" "$work/tree" && appstreamcli validate-tree --no-net "$work/tree" ||
    fail "appstreamcli validate-tree on the package's files"
icon=$(sed -n 's/^Icon=//p' "/usr/share/applications/quorvantelis.desktop")
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu icon $icon is not installed"

# The installed completion, with the options of the installed program (packaging_files checks
# the values case by case).
complete_words() {
    bash -c 'source /usr/share/bash-completion/completions/quorvantelis-compare
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorvantelis_compare
             printf "%s\n" "${COMPREPLY[@]}"' complete "$@"
}
[ "$(complete_words quorvantelis-compare --scr | tr '\n' ' ')" = "--script1 --script2 " ] ||
    fail "completion of --scr: $(complete_words quorvantelis-compare --scr)"
complete_words quorvantelis-compare --first be | grep -qx 'before ' ||
    fail "completion of a stored connection's name: $(complete_words quorvantelis-compare --first be)"

# ---- purge ----------------------------------------------------------------------------------------
step "apt-get purge $pkg"
cd / || fail "cd /"
apt-get purge "${apt_opts[@]}" "$pkg" > "$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge"; }
left=$(while read -r p; do
    { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF "$p" "$work/existed" && echo "$p"
done < "$work/installed")
[ -z "$left" ] || fail "left behind after the purge: $left"
step "done"
