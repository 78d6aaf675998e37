#!/usr/bin/env bash
# The manual page against the tool.
#   tests/manpage_test.sh render PAGE          renders without a warning, with every section
#   tests/manpage_test.sh options ALPHAK PAGE  every option that "alphak --help" lists is in the
#       page's OPTIONS section, every algorithm there too, every subcommand has its subsection
#       in SUBCOMMANDS holding every option of "alphak SUBCOMMAND --help", and the page's
#       version is the tool's
set -euo pipefail
mode=$1
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
render() { LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat man "$@"; }

case "$mode" in
  render)
    page=$2
    warnings=$(render --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $warnings"
    [ -z "$warnings" ] || fail "man --warnings -l $page warns:"$'\n'"$warnings"
    text=$(render -l "$page")
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS SUBCOMMANDS FILES "EXIT STATUS" EXAMPLES \
                   "SEE ALSO"; do
      grep -qx "$section" <<<"$text" || fail "no section $section in $page"
    done
    ;;
  options)
    tool=$2
    page=$3
    text=$(render -l "$page")
    # The lines of a top-level section (up to the next heading at the left margin).
    section() { awk -v s="$1" '/^[^ ]/ { on = ($0 == s); next } on' <<<"$text"; }
    # The lines of a subcommand's subsection in SUBCOMMANDS (headed "   NAME ...").
    subsection() {
      section SUBCOMMANDS | awk -v s="$1" '
        /^   [^ ]/ { split($0, w, " "); on = (w[1] == s); next } on'
    }
    # The option names of a --help text's "Options:" block: "-o,--output TEXT ..." gives -o
    # and --output.
    options_of() {
      awk '/^[A-Z][a-z]*:/ { on = ($0 == "Options:"); next }
           on && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }'
    }
    # NAME as a whole word (not part of a longer option name).
    has() { grep -Eq -- "(^|[^-[:alnum:]])$1([^-[:alnum:]]|\$)" <<<"$2"; }

    help=$("$tool" --help) || fail "alphak --help failed"
    opts=$(options_of <<<"$help")
    [ -n "$(grep -vx -- '-h\|--help' <<<"$opts")" ] || fail "no options read from alphak --help"
    main=$(section OPTIONS)
    for o in $opts; do
      has "$o" "$main" || fail "alphak --help lists $o, which the page's OPTIONS do not describe"
    done
    algorithms=$(awk '/^[A-Z][a-z]*:/ { on = ($0 == "Algorithms:"); next }
                      on && /^  [a-z]/ { sub(":.*", "", $1); print $1 }' <<<"$help")
    [ -n "$algorithms" ] || fail "no algorithms read from alphak --help"
    for a in $algorithms; do
      has "$a" "$main" || fail "alphak --help lists the algorithm $a, which the page's OPTIONS do not describe"
    done
    subs=$(awk '/^[A-Z][a-z]*:/ { on = ($0 == "Subcommands:"); next }
                on && /^  [a-z]/ { print $1 }' <<<"$help")
    [ -n "$subs" ] || fail "no subcommands read from alphak --help"
    for s in $subs; do
      block=$(subsection "$s")
      [ -n "$block" ] || fail "the subcommand $s has no subsection in the page's SUBCOMMANDS"
      sub_help=$("$tool" "$s" --help) || fail "alphak $s --help failed"
      sub_opts=$(options_of <<<"$sub_help" | grep -vx -- '-h\|--help' || true)
      for o in $sub_opts; do
        has "$o" "$block" || fail "alphak $s --help lists $o, which the page's $s subsection does not describe"
      done
    done
    version=$("$tool" --version) || fail "alphak --version failed"
    tail -n 1 <<<"$text" | grep -qF -- "$version" ||
      fail "the page's footer does not name \"$version\": $(tail -n 1 <<<"$text")"
    ;;
  *)
    echo "usage: $0 render PAGE | options ALPHAK PAGE" >&2
    exit 2
    ;;
esac
