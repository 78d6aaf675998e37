#!/usr/bin/env bash
# Scaling of one driver on the census table: builds a Release binary, makes copies of
# examples/adult at x1, x10 and x33 (about 1,000,000 records; records sampled with a fixed seed)
# and prints the median user time of the driver over RUNS runs for each, with the user time that
# awk needs just to read and group the x1 record file beside it.
#
#   bench/scale.sh [ALGORITHM]      ALGORITHM is passed as --algorithm (default: top-down)
#   RUNS=5 bench/scale.sh           runs per measurement (default 3)
set -euo pipefail

algorithm=${1:-top-down}
runs=${RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
data=${ALPHAK_DATA_DIR:-$root/examples/adult}
build=$root/build-release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$root/bench/common.sh"
bench_build "$root" "$build"
tool=$build/alphak

# Prints the median user time, in seconds, of running "$@" in directory $1, $runs times.
medianUser() {
  local dir=$1
  shift
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t
    t=$(cd "$dir" && { TIMEFORMAT=%3U; time "$@" >/dev/null 2>&1; } 2>&1)
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | bench_median
}

printf 'driver: %s, median of %d runs, user time in seconds\n' "$algorithm" "$runs"
printf '%-6s %10s %12s %12s\n' scale records "$algorithm" "awk (read)"
for scale in 1 10 33; do
  dir=$work/x$scale
  bench_censusCopy "$data" "$dir" "$scale"
  records=$(wc -l <"$dir/records.txt")
  driver=$(medianUser "$dir" "$tool" --algorithm "$algorithm")
  if [ "$scale" -eq 1 ]; then
    baseline=$(medianUser "$dir" awk '{ c[$0]++ }' records.txt)
    x1=$driver
    printf '%-6s %10d %12s %12s\n' "x$scale" "$records" "$driver" "$baseline"
  else
    printf '%-6s %10d %12s\n' "x$scale" "$records" "$driver"
  fi
  if [ "$scale" -eq 33 ]; then x33=$driver; fi
done
awk -v a="$x1" -v b="$baseline" -v c="$x33" 'BEGIN {
  if (b > 0) printf "x1 / awk: %.1f   ", a / b; else printf "x1 / awk: (awk under the clock resolution)   ";
  if (a > 0) printf "x33 / x1: %.1f\n", c / a; else printf "\n" }'
