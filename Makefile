# Quick start: `make demo` and `make test`. Missing Debian packages are installed with apt-get.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# Debian's interpreter: the one that finds Debian's numpy, xarray, dask and pybind11.
PYTHON     ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
CMAKE_ARGS ?=

PACKAGES := $(sort $(shell cat tools/packages.d/*.txt 2>/dev/null | sed 's/\#.*//'))
# Peers that only the benchmarks run beside our code (GMT); `make test` does not need them.
BENCH_PACKAGES := $(sort $(shell cat tools/bench-packages.d/*.txt 2>/dev/null | sed 's/\#.*//'))

.PHONY: all deps configure build test test-python test-asan demo bench install uninstall clean win32-test

all: build

deps:
	@bash tools/install-packages.sh $(PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDEVAREV_TESTS=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-python
	$(MAKE) test-asan

# The Python package's pytest suite, over the module and the command of $(BUILD).
test-python:
	PYTHONPATH=$(abspath $(BUILD))/python DEVAREV_BUILD=$(abspath $(BUILD)) $(PYTHON) -m pytest -q -p no:cacheprovider python/tests

# The same test suite built a second time with AddressSanitizer and UBSan; any report fails it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDEVAREV_SANITIZE=ON -DDEVAREV_BENCH=OFF -DDEVAREV_CLI=OFF -DDEVAREV_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

bench: build
	@bash tools/install-packages.sh $(BENCH_PACKAGES)
	@rm -f $(BUILD)/bench-table.tsv
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && DEVAREV_BENCH_TABLE=$(abspath $(BUILD))/bench-table.tsv "$$b"; done
	DEVAREV_BENCH_TABLE=$(abspath $(BUILD))/bench-table.tsv PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) bench/python/bench_python.py
	$(PYTHON) tools/bench_table.py $(BUILD)/bench-table.tsv README.md

# DEVarev32.dll cross-built with MinGW-w64 (installed here, with Wine, when missing), its test host run
# under Wine, and every output compared with the native library's on the same jobs.
WIN32_BUILD ?= build-win32
win32-test: deps
	JOBS=$(JOBS) bash win32/run-test.sh $(WIN32_BUILD)

install: build
	cmake --install $(BUILD)

# Removes the files the last `make install` put in place (listed in $(BUILD)/install_manifest.txt).
uninstall:
	cmake --build $(BUILD) --target uninstall

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
