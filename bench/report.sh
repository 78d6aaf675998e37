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

if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF &&
       cmake --build "$build" -j4 --target alphak; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tool=$build/alphak

dir=$work/x$scale
mkdir -p "$dir"
cp "$data/domain.txt" "$data/hierarchy.txt" "$dir/"
n=$(awk 'NR == 2 { print $1; exit }' "$data/conf.txt")
awk -v want=$((n * scale)) -v limit="$n" \
  'BEGIN { srand(42) } NR <= limit { row[NR] = $0 }
   END { for (i = 0; i < want; i++) print row[int(rand() * limit) + 1] }' \
  "$data/records.txt" >"$dir/records.txt"
awk -v n=$((n * scale)) 'NR == 2 { $0 = n } { print }' "$data/conf.txt" >"$dir/conf.txt"
(cd "$dir" && "$tool" --quiet --write-output >/dev/null)

# Prints the wall-clock seconds of one run of the tool with "$@" in $dir.
seconds() {
  local t
  t=$(cd "$dir" && { TIMEFORMAT=%3R; time "$tool" "$@" >/dev/null 2>&1; } 2>&1)
  echo "$t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

check=() report=()
for ((i = 0; i < runs; i++)); do
  check+=("$(seconds check)")
  report+=("$(seconds report)")
done
c=$(printf '%s\n' "${check[@]}" | median)
r=$(printf '%s\n' "${report[@]}" | median)
records=$(wc -l <"$dir/records.txt")
bytes=$(wc -c <"$dir/report.html")
printf 'census x%d, %d records, median of %d runs, wall-clock seconds\n' "$scale" "$records" "$runs"
printf 'check %s   report %s   report / check %s   page %d bytes\n' "$c" "$r" \
  "$(awk -v a="$r" -v b="$c" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" "$bytes"
