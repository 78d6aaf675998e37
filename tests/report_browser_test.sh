#!/usr/bin/env bash
# Opens the report page of the census table in headless Chromium: the page must load without a
# console message, every chart's SVG must be in the rendered DOM with marks in it, and a
# screenshot is taken (report-census.png in OUT_DIR).
#
#   tests/report_browser_test.sh ALPHAK REPO_ROOT OUT_DIR
#
# Exit 77 (skipped, with a message) only where no Chromium is installed and none can be; under
# CI a missing browser is a failure.
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$2
out=$3

browser=
for name in chromium chromium-browser; do
  if command -v "$name" >/dev/null 2>&1; then
    browser=$(command -v "$name")
    break
  fi
done
if [ -z "$browser" ]; then
  if [ "${CI:-}" = true ]; then
    echo "FAILED: no Chromium; scripts/install-deps.sh test installs Debian's chromium" >&2
    exit 1
  fi
  echo "SKIPPED: no Chromium on this machine, so the report page was not opened in a browser" \
    "(scripts/install-deps.sh test installs Debian's chromium where it can)."
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The census table as the README's walk-through makes it, anonymised and checked.
csv=$root/examples/adult/csv
hierarchies=()
for column in sex age race marital-status education native-country workclass occupation; do
  hierarchies+=(--hierarchy "$column=$csv/adult_hierarchy_$column.csv")
done
"$tool" import --data "$csv/adult.csv" "${hierarchies[@]}" --sensitive 'salary-class=>50K' \
  --k 5 --alpha 0.5 "$work/census" >/dev/null
(cd "$work/census" && "$tool" --quiet --write-output >/dev/null)
# The rows compare --repair --report writes on this table (running every driver here would take
# a while), so that the comparison draws repaired and unrepaired results.
cat >"$work/census/compare.csv" <<'EOF'
driver,driver_distortion,repaired_distortion,groups,smallest_group,suppressed,user_seconds,wall_seconds,check,message
top-down,64582.4167,64582.4167,3563,5,0,0.03,0.06,passed,
progressive,73233.6667,73233.6667,3066,5,5744,0.06,0.12,passed,
hierarchical,40620.5000,52388.0833,3406,5,7,2.55,0.90,passed,
random,28410.4167,38562.4167,4039,5,13,0.48,0.51,passed,
full-space,165891.0000,165891.0000,20,14,0,0.06,0.04,passed,
EOF
SOURCE_DATE_EPOCH=1700000000 "$tool" report "$work/census" >/dev/null
page=$work/census/report.html

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --hide-scrollbars --enable-logging=stderr --v=0)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
# Each run gets a fresh profile, and the browser's caches stay in the scratch directory.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"
runs=0
browse() {
  runs=$((runs + 1))
  timeout 120 "$browser" "${flags[@]}" --user-data-dir="$work/profile-$runs" "$@"
}

# The console is watched: a page that logs must be seen to log, or the check below proves nothing.
printf '<!DOCTYPE html><title>probe</title><script>console.log("probe-message")</script>\n' \
  >"$work/probe.html"
browse --dump-dom "file://$work/probe.html" >"$work/probe.dom" 2>"$work/probe.log" ||
  fail "Chromium did not open a probe page: $(tail -3 "$work/probe.log")"
grep -q 'CONSOLE.*probe-message' "$work/probe.log" ||
  fail "the console of the probe page was not captured"

browse --dump-dom "file://$page" >"$work/report.dom" 2>"$work/report.log" ||
  fail "Chromium did not open the report: $(tail -3 "$work/report.log")"
if grep 'CONSOLE' "$work/report.log"; then fail "the report page wrote to the console"; fi

for chart in chart-group-sizes chart-sensitive-share chart-levels chart-compare; do
  # The element from its opening tag to its end, and the marks inside it.
  marks=$(awk -v id="$chart" '
    index($0, "<svg id=\"" id "\"") { inside = 1 }
    inside { n += gsub(/<(rect|circle|path|line|polyline|text)[ >]/, "&") }
    inside && /<\/svg>/ { print n; found = 1; exit }
    END { if (!found) print -1 }' "$work/report.dom")
  [ "$marks" -ge 0 ] || fail "$chart: no SVG in the rendered page"
  [ "$marks" -gt 5 ] || fail "$chart: the SVG is empty ($marks marks)"
  echo "$chart: $marks marks"
done

mkdir -p "$out"
shot=$out/report-census.png
rm -f "$shot"
browse --screenshot="$shot" --window-size=900,3500 "file://$page" >/dev/null 2>"$work/shot.log" ||
  fail "Chromium took no screenshot: $(tail -3 "$work/shot.log")"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "$shot is not a PNG"
echo "screenshot: $shot ($(wc -c <"$shot") bytes)"
