#!/usr/bin/env bash
# Whole-population sizes: builds the tool and the census-like generator in Release, writes
# census-like tables (bench/censusLike.h) of each size into a scratch directory outside the
# sources, and prints per size and driver the wall time, processor time (user + system) and
# peak memory of one run on every core, with bytes of peak memory per record. Given another
# build of the tool, it runs that one too, in turn with this one, and prints this build's
# figures over the other's.
#
#   bench/population.sh [-o OTHER_ALPHAK] [-d DRIVERS] [SIZES...]
#     SIZES     records per table (default: 1000000 100000000)
#     DRIVERS   comma-separated; default: every driver up to 1,000,000 records, top-down and
#               full-space above
#   SCRATCH=DIR     where the tables go (default: a new directory under /tmp); each table is
#                   deleted once measured. 10^8 records take about 2 GB of disk.
#   RUNS=N          runs per figure, the median quoted (default 1)
#   REPAIR=1        pass --repair
#   LIMIT=SECONDS   a run is stopped after this long and shown as "timeout" (default 900)
set -euo pipefail

other=""
drivers=""
while getopts "o:d:" opt; do
  case $opt in
    o) other=$OPTARG ;;
    d) drivers=$OPTARG ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 100000000)
runs=${RUNS:-1}
limit=${LIMIT:-900}
extra=()
[ "${REPAIR:-0}" = 1 ] && extra+=(--repair)
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

work=$(mktemp -d "${SCRATCH:-/tmp}/alphak-population.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/common.sh"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF \
         -DALPHAK_BENCH=ON && cmake --build "$build" -j4 --target alphak alphak_census_like; } \
       >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tool=$build/alphak

# Prints "wall cpu peakKB" (medians over $runs runs) of tool $1 with driver $2 in directory $3;
# "timeout" for a run stopped at the limit, "failed(N)" for one that ended with status N other
# than 0 or 3 (a refusal, or killed for memory), whose figures are not a result.
measure() {
  local bin=$1 driver=$2 dir=$3 walls=() cpus=() peaks=() status
  for ((i = 0; i < runs; i++)); do
    rm -f "$dir/debug.txt" "$work/time"
    status=0
    (cd "$dir" && timeout "$limit" /usr/bin/time -o "$work/time" -f '%e %U %S %M' \
       "$bin" --algorithm "$driver" --quiet "${extra[@]}" >/dev/null 2>&1) || status=$?
    if [ "$status" = 124 ]; then
      echo timeout
      return
    fi
    if [ "$status" != 0 ] && [ "$status" != 3 ]; then
      echo "failed($status)"
      return
    fi
    read -r w u s m < <(grep '^[0-9.]* [0-9.]* [0-9.]* [0-9]*$' "$work/time" | tail -1)
    walls+=("$w")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    peaks+=("$m")
  done
  echo "$(printf '%s\n' "${walls[@]}" | bench_median) $(printf '%s\n' "${cpus[@]}" |
    bench_median) $(printf '%s\n' "${peaks[@]}" | bench_median)"
}

printf '%-11s %-13s %9s %9s %10s %8s' records driver wall_s cpu_s peak_MB B/record
[ -n "$other" ] && printf ' %9s %9s %9s' wall/other cpu/other peak/other
printf '\n'
for n in "${sizes[@]}"; do
  dir=$work/t$n
  "$build/alphak_census_like" "$n" 1 "$dir"
  list=$drivers
  if [ -z "$list" ]; then
    if [ "$n" -le 1000000 ]; then list=top-down,progressive,hierarchical,random,full-space
    else list=top-down,full-space; fi
  fi
  for d in ${list//,/ }; do
    mine=$(measure "$tool" "$d" "$dir")
    case $mine in
      timeout) printf '%-11s %-13s %9s\n' "$n" "$d" "timeout (${limit} s)"; continue ;;
      failed*) printf '%-11s %-13s %9s\n' "$n" "$d" "$mine"; continue ;;
    esac
    read -r w c m <<<"$mine"
    printf '%-11s %-13s %9.2f %9.2f %10.1f %8.1f' "$n" "$d" "$w" "$c" \
      "$(awk -v m="$m" 'BEGIN { print m / 1024 }')" "$(awk -v m="$m" -v n="$n" 'BEGIN { print m * 1024 / n }')"
    if [ -n "$other" ]; then
      theirs=$(measure "$other" "$d" "$dir")
      if [ "$theirs" = timeout ] || [ "${theirs#failed}" != "$theirs" ]; then
        printf ' %9s' "other: $theirs"
      else
        read -r ow oc om <<<"$theirs"
        awk -v w="$w" -v c="$c" -v m="$m" -v ow="$ow" -v oc="$oc" -v om="$om" 'BEGIN {
          printf " %9.2f %9.2f %9.2f", (ow > 0 ? w / ow : 0), (oc > 0 ? c / oc : 0), m / om }'
      fi
    fi
    printf '\n'
  done
  rm -rf "$dir"
done
