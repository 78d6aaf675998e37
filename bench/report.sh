#!/usr/bin/env bash
# The report page against check on the census table taken SCALE times (default 33: 995,346
# records, sampled with the fixed seed of bench/scale.sh): builds a Release binary, writes the
# top-down result once, then prints the median wall-clock time of `check` and of `report` over
# RUNS runs each (taken in turn), their ratio, and the size of the page.
#
#   bench/report.sh                 SCALE=10 RUNS=9 bench/report.sh
set -euo pipefail

scale=${SCALE:-33}
runs=${RUNS:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/examples/adult
build=$root/build-release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/bench/common.sh"
bench_build "$root" "$build"
tool=$build/alphak

dir=$work/x$scale
bench_censusCopy "$data" "$dir" "$scale"
(cd "$dir" && "$tool" --quiet --write-output >/dev/null)

# Prints the wall-clock seconds of one run of the tool with "$@" in $dir.
seconds() {
  local t
  t=$(cd "$dir" && { TIMEFORMAT=%3R; time "$tool" "$@" >/dev/null 2>&1; } 2>&1)
  echo "$t"
}

check=() report=()
for ((i = 0; i < runs; i++)); do
  check+=("$(seconds check)")
  report+=("$(seconds report)")
done
c=$(printf '%s\n' "${check[@]}" | bench_median)
r=$(printf '%s\n' "${report[@]}" | bench_median)
records=$(wc -l <"$dir/records.txt")
bytes=$(wc -c <"$dir/report.html")
printf 'census x%d, %d records, median of %d runs, wall-clock seconds\n' "$scale" "$records" "$runs"
printf 'check %s   report %s   report / check %s   page %d bytes\n' "$c" "$r" \
  "$(awk -v a="$r" -v b="$c" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" "$bytes"
