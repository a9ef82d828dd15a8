# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Sourced by run.sh and test.sh; uses apt-get as root, or through sudo otherwise.

QV_PACKAGES="g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libqscintilla2-qt6-dev
libpq-dev libmariadb-dev libsqlite3-dev nlohmann-json3-dev libgtest-dev sqlite3 sqlite3-tools
fonts-dejavu-core adwaita-icon-theme qt6-translations-l10n"
QV_SERVER_PACKAGES="postgresql mariadb-server"

# The Debian package: dpkg-shlibdeps (with file) computes its dependencies; the package test
# checks the installed package with the others, and ccache makes its second build cheap.
QV_PACKAGES="$QV_PACKAGES dpkg-dev file"
QV_PACKAGE_TEST_PACKAGES="ccache lintian desktop-file-utils appstream man-db"
# The report tests open the HTML report in a headless browser and read the CSV back.
QV_REPORT_TEST_PACKAGES="chromium python3"

qv_install_deps() {
    local wanted="$QV_PACKAGES" missing="" p sudo=""
    [ "${1:-}" = "--servers" ] && wanted="$wanted $QV_SERVER_PACKAGES $QV_PACKAGE_TEST_PACKAGES $QV_REPORT_TEST_PACKAGES"
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "Need root or sudo to install:$missing" >&2; return 1; }
        sudo="sudo"
    fi
    echo "Installing:$missing"
    $sudo apt-get update -qq || return 1
    # No service may start on its own here; the tests start their own servers.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing || return 1
}
