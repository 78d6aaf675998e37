# Thin front end: every target forwards to CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
TEST_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
PY_BUILD ?= build-python
# Debian's own python3, the one its python3-pandas is for.
PYTHON ?= /usr/bin/python3

.PHONY: all deps test-deps demo test python python-test bench clean install uninstall package

# Install whatever is missing of the Debian packages (nothing when all are there).
deps:
	scripts/install-deps.sh build

test-deps:
	scripts/install-deps.sh test

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target alphak

# Build the tool and run it on the bundled hand-checkable example, in a temporary copy of its
# input files, so that the run's debug.txt is left nowhere in the clone.
DEMO_INPUTS = conf.txt records.txt domain.txt hierarchy.txt
demo: all
	@tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	  (cd examples/tiny && cp $(DEMO_INPUTS) "$$tmp") && \
	  cd "$$tmp" && "$(abspath $(BUILD))/alphak"

# The longest access history, so that the earlier access of a report inside oneTBB (an atomic on
# a stack frame that a later call reuses) keeps its stack and its suppression can match it.
TSAN_RUN_OPTIONS = suppressions=$(CURDIR)/tests/tsan.supp history_size=7

# Build the sanitizer variant and run every test; then the threaded tests under ThreadSanitizer.
test: test-deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DALPHAK_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALPHAK_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target alphak alphak_threads_test
	cd $(TSAN_BUILD) && TSAN_OPTIONS="$(TSAN_RUN_OPTIONS)" \
	  ctest --output-on-failure -j $(JOBS) -R '^KDistThreads'
	$(MAKE) --no-print-directory python-test

# Install the Python package as the README says, into a virtual environment that sees Debian's
# pandas (the module built in $(PY_BUILD)/cmake, kept between runs), and the tool beside it.
python: test-deps
	[ -x $(PY_BUILD)/venv/bin/python ] || $(PYTHON) -m venv --system-site-packages $(PY_BUILD)/venv
	ALPHAK_PYTHON_BUILD=$(CURDIR)/$(PY_BUILD)/cmake ALPHAK_JOBS=$(JOBS) \
	  $(PY_BUILD)/venv/bin/python -m pip install -q --no-build-isolation --no-deps ./python
	cmake --build $(PY_BUILD)/cmake -j $(JOBS) --target alphak

# The package's tests against the tool built beside it, then the example script.
python-test: python
	cd $(PY_BUILD) && ALPHAK_BINARY=$(CURDIR)/$(PY_BUILD)/cmake/alphak \
	  venv/bin/python -m pytest -p no:cacheprovider -q $(CURDIR)/python/tests
	cd $(PY_BUILD) && venv/bin/python $(CURDIR)/examples/python/census.py census-python

# Install the tool, its manual page and its documentation under PREFIX (or CMAKE_INSTALL_PREFIX;
# default /usr/local), inside DESTDIR when that is set; uninstall removes what the last install
# from $(BUILD) put there. After "make all", "sudo make install" only copies (it configures and
# builds first only where nothing is built yet).
PREFIX ?= $(or $(CMAKE_INSTALL_PREFIX),/usr/local)
install:
	[ -f $(BUILD)/CMakeCache.txt ] || $(MAKE) all
	cmake --build $(BUILD) -j $(JOBS) --target alphak
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# The Debian package $(BUILD)/alphak_VERSION_ARCH.deb (CPack; dependencies from dpkg-shlibdeps).
package: all
	scripts/install-deps.sh package
	cmake --build $(BUILD) --target package

bench: test-deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF -DALPHAK_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	./build-bench/alphak_bench

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(TSAN_BUILD) $(PY_BUILD) build-bench python/build python/*.egg-info

# Build the libFuzzer harnesses with clang and run each for FUZZ_SECONDS, all at the same time
# (FUZZ_FORKS > 0: that many workers per harness). Fails on a finding. Not part of "make test".
FUZZ_SECONDS ?= 60
FUZZ_FORKS ?= 0
FUZZ_BUILD ?= build-fuzz
.PHONY: fuzz
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DALPHAK_FUZZ=ON -DALPHAK_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_config fuzz_data fuzz_gen fuzz_run
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_FORKS)
