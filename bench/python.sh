#!/usr/bin/env bash
# The census taken TIMES times (default 33: 995,346 records), top-down at k 5 and alpha 0.5:
# through Python (the DataFrame coded, the run, the labelled DataFrame made) against the tool's
# whole process on the same table (reading its files, writing output.txt and output.csv).
#   bench/python.sh [TIMES] [RUNS]
# Installs the package as make python does; prints the medians of RUNS paired runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
times=${1:-33}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make -C "$root" --no-print-directory python >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
exec "$root/build-python/venv/bin/python" "$root/bench/python_bench.py" \
  "$root/build-python/cmake/alphak" "$root/examples/adult/csv" "$work" "$times" "$runs"
