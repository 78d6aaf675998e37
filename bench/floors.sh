#!/usr/bin/env bash
# Where each driver stands against the code it started from and against the floor (awk reading
# and grouping the same record file once). Builds the starting commit (BASE, default 91074d1)
# beside the current tree, makes copies of examples/adult at x1, x10 and x33 (records sampled
# with a fixed seed), and prints for each row the starting and the current figure, their ratio
# and the ratio to awk. Runs alternate base / current; each figure is the median of RUNS runs.
# Standard output goes to /dev/null while timing; the written tables are what --write-output
# measures.
#
#   bench/floors.sh               RUNS=5 BASE=<commit> THREADS="1 2 4 8 15" bench/floors.sh
set -euo pipefail

runs=${RUNS:-5}
base=${BASE:-91074d1}
threads=${THREADS:-1 2 4 8 15}
root=$(cd "$(dirname "$0")/.." && pwd)
data=${ALPHAK_DATA_DIR:-$root/examples/adult}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/bench/common.sh"
mkdir -p "$work/base-src"
git -C "$root" archive "$base" | tar -x -C "$work/base-src"
bench_build "$work/base-src" "$work/base-build"
bench_build "$root" "$root/build-release"
old=$work/base-build/alphak
new=$root/build-release/alphak

for scale in 1 10 33; do bench_censusCopy "$data" "$work/x$scale" "$scale"; done

# Appends one run's "wall cpu" seconds of "$@" in directory $1 to file $2.
timeOnce() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1) |
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' >>"$out"
}

# Prints the median wall and cpu seconds of a file of "wall cpu" lines.
median() {
  local w c
  w=$(awk '{ print $1 }' "$1" | bench_median)
  c=$(awk '{ print $2 }' "$1" | bench_median)
  echo "$w $c"
}

# Prints one row: label, then base and current median (of the chosen figure), ratio, x awk.
# Arguments: label, figure (wall|cpu), directory, awk figure, then the tool's arguments.
row() {
  local label=$1 figure=$2 dir=$3 floor=$4
  shift 4
  rm -f "$work/a" "$work/b"
  for ((i = 0; i < runs; i++)); do
    timeOnce "$dir" "$work/a" "$old" "$@"
    timeOnce "$dir" "$work/b" "$new" "$@"
  done
  read -r aw ac < <(median "$work/a")
  read -r bw bc < <(median "$work/b")
  local a=$ac b=$bc
  if [ "$figure" = wall ]; then a=$aw; b=$bw; fi
  awk -v l="$label" -v f="$figure" -v a="$a" -v b="$b" -v w="$floor" 'BEGIN {
    printf "%-44s %4s %8.3f %8.3f %7.2f %8.1f\n", l, f, a, b, (a > 0 ? b / a : 0), (w > 0 ? b / w : 0) }'
}

# The floor on a table: median wall seconds of awk reading and grouping its record file.
awkFloor() {
  rm -f "$work/f"
  for ((i = 0; i < runs; i++)); do timeOnce "$1" "$work/f" awk '{ c[$0]++ }' records.txt; done
  median "$work/f" | awk '{ print $1 }'
}
f1=$(awkFloor "$work/x1")
f33=$(awkFloor "$work/x33")

printf 'base %s, current tree; median of %d runs; awk floor: x1 %s s, x33 %s s (wall)\n' \
  "$base" "$runs" "$f1" "$f33"
printf '%-44s %4s %8s %8s %7s %8s\n' what figure base current ratio "x awk"
for t in $threads; do
  row "full-space, census, --threads $t" cpu "$work/x1" "$f1" --algorithm full-space --threads "$t"
  row "full-space, census, --threads $t" wall "$work/x1" "$f1" --algorithm full-space --threads "$t"
done
row "progressive, census x10" cpu "$work/x10" 0 --algorithm progressive
for t in $threads; do
  row "top-down --write-output, census x33, -t $t" wall "$work/x33" "$f33" --write-output --threads "$t"
done
for t in $threads; do
  row "top-down, census, --threads $t" cpu "$work/x1" "$f1" --threads "$t"
  row "top-down, census, --threads $t" wall "$work/x1" "$f1" --threads "$t"
done
