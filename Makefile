# Quick start: `make demo` and `make test`. Missing Debian packages are installed with apt-get.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

PACKAGES := $(sort $(shell cat tools/packages.d/*.txt 2>/dev/null | sed 's/\#.*//'))
# Peers that only the benchmarks run beside our code (GMT); `make test` does not need them.
BENCH_PACKAGES := $(sort $(shell cat tools/bench-packages.d/*.txt 2>/dev/null | sed 's/\#.*//'))

.PHONY: all deps configure build test test-asan demo bench install clean

all: build

deps:
	@bash tools/install-packages.sh $(PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDEVAREV_TESTS=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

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
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
