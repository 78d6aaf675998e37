#!/usr/bin/env bash
# The install rules and the Debian package, from a configured build directory.
#   tests/install_test.sh tree BUILD_DIR SOURCE_DIR VERSION
#       "cmake --install" into a scratch DESTDIR puts the tool, its page, the README and the
#       examples (without files that runs write) in place, the installed tool runs, and the
#       uninstall script removes exactly what was installed
#   tests/install_test.sh package BUILD_DIR SOURCE_DIR VERSION
#       CPack makes alphak_VERSION_ARCH.deb holding those files, whose Depends names the package
#       of every shared library the binary links, and whose extracted tool runs
# Exit 77 (skipped, with a message) where the Debian packaging tools are missing, outside CI.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
doc=usr/share/doc/alphak

# The files every install holds, under ROOT (the prefix /usr).
check_tree() {
  local root=$1
  for f in usr/bin/alphak usr/share/man/man1/alphak.1.gz $doc/README.md \
           $doc/docs/report-census.png $doc/examples/tiny/conf.txt $doc/examples/adult/records.txt; do
    [ -f "$root/$f" ] || fail "not installed: /$f"
  done
  [ -x "$root/usr/bin/alphak" ] || fail "/usr/bin/alphak is not executable"
  # The examples as the source holds them, and nothing a run in them writes.
  (cd "$root/$doc/examples" && find . -type f) | sort > "$work/installed"
  while read -r f; do
    cmp -s "$root/$doc/examples/$f" "$source/examples/$f" || fail "examples/$f differs from the source"
    case "$(basename "$f")" in
      debug.txt | output.txt | output.csv | compare.csv | report.html)
        fail "installed examples/$f, which a run writes" ;;
    esac
  done < "$work/installed"
  "$root/usr/bin/alphak" --help >/dev/null || fail "the installed alphak --help failed"
  local said
  said=$("$root/usr/bin/alphak" --version) || fail "the installed alphak --version failed"
  [ "$said" = "alphak $version" ] || fail "alphak --version says \"$said\", not \"alphak $version\""
  cp -r "$root/$doc/examples/tiny" "$work/tiny"
  "$root/usr/bin/alphak" -C "$work/tiny" > "$work/tiny.out" || fail "the installed tool failed on examples/tiny"
  grep -qx 'Distortion: 6.0000' "$work/tiny.out" || fail "the installed tool's run on examples/tiny: $(cat "$work/tiny.out")"
  LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man -l "$root/usr/share/man/man1/alphak.1.gz" |
    grep -q "alphak $version" || fail "the installed page does not render with version $version"
}

if ! command -v dpkg-deb >/dev/null 2>&1 || ! command -v dpkg-shlibdeps >/dev/null 2>&1 ||
   ! command -v man >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && fail "dpkg-deb, dpkg-shlibdeps or man missing; scripts/install-deps.sh test installs them"
  echo "SKIPPED: dpkg-dev or man-db is not installed (scripts/install-deps.sh test installs them)."
  exit 77
fi

case "$mode" in
  tree)
    root=$work/root
    mkdir -p "$root/usr/bin"
    echo keep > "$root/usr/bin/other"
    DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
    check_tree "$root"
    DESTDIR=$root cmake -DMANIFEST="$build/install_manifest.txt" -DDOC_DIR=share/doc/alphak \
      -P "$source/cmake/Uninstall.cmake" >/dev/null
    left=$(cd "$root" && find . -type f -o -type d -path "./$doc")
    [ "$left" = ./usr/bin/other ] || fail "after uninstall, the scratch root holds:"$'\n'"$left"
    ;;
  package)
    arch=$(dpkg --print-architecture)
    deb=$work/alphak_${version}_$arch.deb
    cpack --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 ||
      fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work")"
    dpkg-deb -c "$deb" > "$work/contents"
    for f in usr/bin/alphak usr/share/man/man1/alphak.1.gz $doc/README.md; do
      grep -q " \./$f\$" "$work/contents" || fail "the package does not hold /$f"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = alphak ] || fail "the package is not named alphak"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    # Each library the binary names (NEEDED) is found where the loader finds it, and the Debian
    # package that holds it must be among the dependencies.
    binary=$build/alphak
    for lib in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
      path=$(ldd "$binary" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 }')
      [ -n "$path" ] || fail "ldd does not find $lib"
      owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null ||
              dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null) ||
        fail "no package holds $path"
      pkg=${owner%%:*}
      awk -F', ' '{ for (i = 1; i <= NF; i++) { split($i, w, " "); print w[1] } }' <<<"$depends" |
        grep -qxF "$pkg" ||
        fail "the binary links $lib from $pkg, but Depends is: $depends"
    done
    dpkg -x "$deb" "$work/root"
    check_tree "$work/root"
    ;;
  *)
    echo "usage: $0 tree|package BUILD_DIR SOURCE_DIR VERSION" >&2
    exit 2
    ;;
esac
