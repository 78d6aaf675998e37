#!/usr/bin/env bash
# Installs whatever is missing of the Debian packages the project needs, and nothing else.
#   scripts/install-deps.sh build   compiler, CMake and the libraries the tool links
#   scripts/install-deps.sh test    the build set, plus what the tests and benchmarks need
#   scripts/install-deps.sh package the build set, plus what makes the Debian package
# Uses apt-get as root, sudo otherwise; where neither can install, prints the one command to run
# and stops with status 1. A second run finds everything and installs nothing.
set -euo pipefail
set_name=${1:-build}

need=()
optional=()  # installed where they can be; the tests that need them say so and skip otherwise
want_cmd() { command -v "$1" >/dev/null 2>&1 || need+=("$2"); }
want_file() { [ -e "$1" ] || need+=("$2"); }
# A module Debian's own python3 must import (not another python3 that may come first on PATH).
want_py() { [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import $1" >/dev/null 2>&1 || need+=("$2"); }
hope_cmd() { command -v "$1" >/dev/null 2>&1 || optional+=("$2"); }

want_cmd g++ g++
want_cmd cmake cmake
want_cmd make make
want_file /usr/include/CLI/CLI.hpp libcli11-dev
want_file /usr/include/csv.h libcsv-dev
want_file /usr/include/oneapi/tbb.h libtbb-dev
want_file /usr/include/nettle/sha2.h nettle-dev
want_file /usr/include/nlohmann/json.hpp nlohmann-json3-dev
# The Debian package's dependencies are found by dpkg-shlibdeps, which CPack runs where "file"
# says the binary is an executable.
want_package_tools() {
  want_cmd dpkg-shlibdeps dpkg-dev
  want_cmd dpkg-deb dpkg
  want_cmd file file
}
case "$set_name" in
  build) ;;
  package) want_package_tools ;;
  test)
    want_package_tools
    # The manual page's test renders it with man.
    want_cmd man man-db
    want_file /usr/include/gtest/gtest.h libgtest-dev
    want_file /usr/include/benchmark/benchmark.h libbenchmark-dev
    # The Python package: built for Debian's python3 with pybind11 by pip in a virtual
    # environment that sees Debian's pandas, and tested with pytest.
    want_file /usr/bin/python3 python3
    want_file /usr/bin/python3-config python3-dev
    want_file /usr/include/pybind11/pybind11.h pybind11-dev
    want_py pybind11 python3-pybind11
    want_py ensurepip python3-venv
    want_py setuptools python3-setuptools
    want_py wheel python3-wheel
    want_py pandas python3-pandas
    want_py pytest python3-pytest
    # The browser test of the report page.
    hope_cmd chromium chromium
    ;;
  *) echo "usage: $0 build|test|package" >&2; exit 2 ;;
esac

[ ${#need[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && exit 0

install_cmd="apt-get update -qq && apt-get install -y -qq ${need[*]} ${optional[*]}"
# sudo is used when it needs no password, or when it can ask for one on a terminal.
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  run=(sudo)
else
  run=none
fi
if [ "${run[*]}" = none ] || ! command -v apt-get >/dev/null 2>&1; then
  if [ ${#need[@]} -eq 0 ]; then
    echo "Not installed: ${optional[*]}; the tests that need it will be skipped. To run them:" >&2
    echo "  sudo sh -c '$install_cmd'" >&2
    exit 0
  fi
  echo "Missing packages: ${need[*]} ${optional[*]}. Install them as root with:" >&2
  echo "  sudo sh -c '$install_cmd'" >&2
  exit 1
fi
echo "Installing ${need[*]} ${optional[*]} ..." >&2
# env carries the setting through sudo, which would drop it from the environment.
if [ ${#need[@]} -gt 0 ]; then
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq ${need[*]}" >/dev/null
fi
if [ ${#optional[@]} -gt 0 ] &&
   ! "${run[@]}" env DEBIAN_FRONTEND=noninteractive sh -c \
     "apt-get update -qq && apt-get install -y -qq ${optional[*]}" >/dev/null; then
  echo "Could not install ${optional[*]}; the tests that need it will be skipped." >&2
fi
