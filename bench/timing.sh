# Shared by the benchmark scripts (sourced): clock, medians and compare_bench's JSON fields.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# One numeric field of a JSON line on standard input.
field() { sed -E "s/.*\"$1\":([0-9.eE+-]+).*/\1/"; }
# Total seconds of one compare_bench line: both loads, compare, script.
road() {
    awk -F'[:,}]' '{for (i = 1; i < NF; i++) v[$i] = $(i + 1)}
        END {print v["\"loads_s\""] + v["\"compare_s\""] + v["\"script_s\""]}'
}
