#!/bin/sh
# Runs every harness for SECONDS seconds, all at the same time, and fails when any of them
# reports a finding. Usage: fuzz/run.sh BUILD_DIR SECONDS [FORKS]
# The corpora grow in BUILD_DIR/fuzz-corpus/ from run to run; the seeds are rebuilt from the
# fixtures and examples each time. A finding's input is saved in BUILD_DIR/fuzz-findings/ and
# each harness's log in BUILD_DIR/fuzz-logs/. FORKS > 0 runs each harness in libFuzzer's fork
# mode with that many worker processes.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
SECS=$2
FORKS=${3:-0}
HARNESSES="fuzz_config fuzz_data fuzz_gen fuzz_run"
# Undefined behaviour is reported with the stack that led to it.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

rm -rf "$BUILD/fuzz-seeds"
"$ROOT/fuzz/seed_corpus.sh" "$BUILD/fuzz-seeds" || exit 1
mkdir -p "$BUILD/fuzz-findings" "$BUILD/fuzz-logs"

pids=""
for h in $HARNESSES; do
  mkdir -p "$BUILD/fuzz-corpus/$h"
  fork=""
  [ "$FORKS" -gt 0 ] && fork="-fork=$FORKS"
  # Paths are absolute: the whole-run harness changes directory around each driver.
  "$BUILD/fuzz/$h" $fork -dict="$ROOT/fuzz/alphak.dict" -max_total_time="$SECS" -timeout=10 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$BUILD/fuzz-findings/$h-" \
    "$BUILD/fuzz-corpus/$h" "$BUILD/fuzz-seeds/$h" >"$BUILD/fuzz-logs/$h.log" 2>&1 &
  pids="$pids $h:$!"
done

status=0
for entry in $pids; do
  h=${entry%%:*} pid=${entry#*:}
  if wait "$pid"; then result=ok; else result=FINDING; status=1; fi
  log=$BUILD/fuzz-logs/$h.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  printf '%-12s %-8s executions %-10s %s\n' "$h" "$result" "${execs:-?}" "$cov"
  if [ "$result" != ok ]; then
    grep -A 30 -m 1 -E 'ERROR|invariant broken|runtime error|deadly signal|Timeout' "$log"
    echo "  log: $log"
  fi
done
[ "$status" -eq 0 ] || ls "$BUILD"/fuzz-findings/ 2>/dev/null
exit $status
