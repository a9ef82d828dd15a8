#!/usr/bin/env bash
# The manual pages and the bash completion against the programs they describe: every option
# the programs' usage texts name is in their manual page and offered by the completion, and
# the pages render without a warning from groff.
#   packaging_files_test.sh SOURCE_DIR QUORVANTELIS_COMPARE QUORVANTELIS_STORE
set -uo pipefail
top=$(realpath "$1") compare=$(realpath "$2") store=$(realpath "$3")
man_dir="$top/packaging/man"
failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

options() { grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u; }

# Every option of a usage text, written in the page as roff writes a minus: \-\-name.
check_page() {
    local page=$1 opt
    while read -r opt; do
        grep -qF -- "${opt//-/\\-}" "$man_dir/$page.1" ||
            fail "$opt (in $page's usage) is not described in packaging/man/$page.1"
    done
}
check_page quorvantelis-compare < <("$compare" --help | options)
check_page quorvantelis-store < <("$store" 2>&1 | options)

# The completion takes its options from --help: all of them, and nothing else.
offered=$(bash -c 'source "$1/packaging/completion/quorvantelis-compare"
                   COMP_WORDS=("$2" --); COMP_CWORD=1; _quorvantelis_compare
                   printf "%s\n" "${COMPREPLY[@]}"' complete "$top" "$compare" | sort)
[ "$offered" = "$("$compare" --help | options)" ] ||
    fail "the completion offers: $(echo $offered); --help names: $("$compare" --help | options | tr '\n' ' ')"

# Values, in a folder with a store of two connections and a few files. Each case: the words
# of the command line (the last one being completed) and the offers, joined by "|".
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.db q.sql
mkdir sub
for name in "Моя база" other sub/elsewhere; do
    (cd "$(dirname "$name")" && "$store" add-connection --name "$(basename "$name")" --kind 5 --database "$work/a.db") \
        >/dev/null || fail "quorvantelis-store add-connection --name $name"
done
cases=(
    "--scr=>--script1|--script2"
    "--format ''=>text|json"
    "--first ''=>sqlite:|postgresql://|mysql://|Моя\\ база |other "
    "--second o=>other "
    "--store sub/Quorvantelis.db --first e=>elsewhere "
    "--first sqlite:a=>sqlite:a.db"
    "--query1 @q=>@q.sql"
    "--query1 ''=>"
    "--script2 q=>q.sql"
    "--key ''=>"
)
for case in "${cases[@]}"; do
    eval "words=(${case%%=>*})"
    got=$(bash -c 'source "$1/packaging/completion/quorvantelis-compare"; shift
                   COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorvantelis_compare
                   (IFS="|"; echo "${COMPREPLY[*]}")' complete "$top" "$compare" "${words[@]}")
    [ "$got" = "${case#*=>}" ] || fail "completing '${case%%=>*}' offers '$got', not '${case#*=>}'"
done

if command -v man >/dev/null 2>&1; then
    for page in "$man_dir"/*.1; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
    done
else
    echo "man is not installed: the pages' rendering is not checked"
fi
exit $failed
