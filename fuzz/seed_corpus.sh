#!/bin/sh
# Builds the seed corpora of the harnesses in OUT/<harness>/ from every input directory under
# tests/fixtures/ and examples/: one configuration, one domain-and-record input, one hierarchy
# input and, within the whole-run limits, one whole-run input each. The large example is cut
# down to a whole-run-sized sample.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$1
mkdir -p "$OUT/fuzz_config" "$OUT/fuzz_data" "$OUT/fuzz_gen" "$OUT/fuzz_run"

# Writes the seeds of one input directory; $2 names them.
seed() {
  dir=$1 name=$2
  set -- $(cat "$dir/conf.txt")
  [ $# -ge 7 ] || return 0
  n=$2 attrs=$3 records=$dir/$4 domain=$dir/$5 gen=$dir/$6
  cp "$dir/conf.txt" "$OUT/fuzz_config/$name"
  [ -f "$records" ] && [ -f "$domain" ] && [ -f "$gen" ] || return 0
  { printf '%s %s\n%%%%\n' "$n" "$attrs"; cat "$domain"; printf '%%%%\n'; cat "$records"; } \
    >"$OUT/fuzz_data/$name"
  { printf '%s\n%%%%\n' "$attrs"; cat "$gen"; } >"$OUT/fuzz_gen/$name"
  if [ "$n" -le 64 ] && [ "$attrs" -le 5 ]; then
    { cat "$dir/conf.txt"; printf '%%%%\n'; cat "$domain"; printf '%%%%\n'; cat "$records"
      printf '%%%%\n'; cat "$gen"; } >"$OUT/fuzz_run/$name"
  fi
}

for dir in "$ROOT"/tests/fixtures/*/ "$ROOT"/examples/*/; do
  [ -f "$dir/conf.txt" ] || continue
  case $dir in */examples/adult/) continue ;; esac
  case $dir in */examples/*) kind=example ;; *) kind=fixture ;; esac
  seed "$dir" "$kind-$(basename "$dir")"
done

# The large example: its first 64 records over four quasi-identifiers of at most four levels
# (attributes 0, 3, 4, 5) and the sensitive attribute 8, renumbered 0 .. 4.
adult=$ROOT/examples/adult
if [ -d "$adult" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  printf '5\n64\n5\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n4\n' >"$tmp/conf.txt"
  head -n 64 "$adult/records.txt" | awk '{ print $1, $4, $5, $6, $9 }' >"$tmp/records.txt"
  awk '{ print $1, $4, $5, $6, $9 }' "$adult/domain.txt" >"$tmp/domain.txt"
  # The level counts stand first, one per attribute, then the mapping count and the lines.
  tr -s ' \t\r' '\n\n\n' <"$adult/hierarchy.txt" | grep . | awk -v keep="0 3 4 5 8" '
    BEGIN { split(keep, k, " "); for (i in k) { map[k[i]] = i - 1; kept++ } }
    { tok[NR] = $1 }
    END {
      na = 9
      for (a = 0; a < na; a++) if (a in map) levels[map[a]] = tok[a + 1]
      for (i = 0; i < kept; i++) print levels[i]
      m = tok[na + 1]; out = ""; c = 0
      for (l = 0; l < m; l++) {
        p = na + 2 + 5 * l
        if (tok[p] in map) { out = out map[tok[p]] " " tok[p+1] " " tok[p+2] " " tok[p+3] " " tok[p+4] "\n"; c++ }
      }
      print c; printf "%s", out
    }' >"$tmp/hierarchy.txt"
  seed "$tmp" example-adult-sample
  # The full example still seeds the configuration and the hierarchy reader.
  cp "$adult/conf.txt" "$OUT/fuzz_config/example-adult"
  { printf '9\n%%%%\n'; cat "$adult/hierarchy.txt"; } >"$OUT/fuzz_gen/example-adult"
fi

# Inputs kept because they once found a fault in a harness (fuzz/seeds/<harness>/).
for kept in "$ROOT"/fuzz/seeds/*/*; do
  [ -f "$kept" ] || continue
  h=$(basename "$(dirname "$kept")")
  cp "$kept" "$OUT/$h/kept-$(basename "$kept")"
done

# Paths at the longest a path may be (2047 characters) and one beyond.
for len in 2047 2048; do
  long=$(head -c "$len" /dev/zero | tr '\0' p)
  printf '2\n8\n3\n%s\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n2\n' "$long" \
    >"$OUT/fuzz_config/long-path-$len"
done
