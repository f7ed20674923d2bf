# A thin layer over CMake. `make` builds everything into build/, `make test`
# sets up a fresh machine, builds and runs every test.
BUILD     ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS      ?= $(shell nproc)
WERROR    ?= OFF
CMAKE_FLAGS ?=

.PHONY: all build test sanitize demo install bench fuzz clean deps

all: build

deps:
	tools/deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTWOFOLD_SANITIZE=ON -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Builds, makes a 2,000-user sample file in build/demo/ and runs a phone report.
demo: build
	tools/demo $(BUILD)

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Benchmarks, optimised, in their own folder.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTWOFOLD_BENCH=ON -DTWOFOLD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench

# libFuzzer targets under ASan and UBSan, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_FUZZ=ON -DTWOFOLD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	tests/fuzz/run build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-bench build-fuzz
