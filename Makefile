# A thin layer over CMake. Each target first has tools/deps check (as root:
# install) the Debian packages of its own purpose, so `make demo` and
# `make install` need nothing of the tests, and `make test` sets up a fresh
# machine for the tests.
BUILD     ?= build
SANITIZE_BUILD ?= build-sanitize
INSTALL_BUILD ?= build-install
JOBS      ?= $(shell nproc)
WERROR    ?= OFF
CMAKE_FLAGS ?=

# Configures $(BUILD) the first time; later runs keep its settings. Its tests
# are built when GoogleTest is there.
CONFIGURE_BUILD = test -f $(BUILD)/CMakeCache.txt || \
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)

.PHONY: all build test sanitize demo install bench fuzz clean deps

all: build

# Every purpose's packages at once.
deps:
	tools/deps

build:
	tools/deps build
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD) -j $(JOBS)

test:
	tools/deps build test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_TESTS=ON -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	tools/deps build test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTWOFOLD_SANITIZE=ON -DTWOFOLD_TESTS=ON -DTWOFOLD_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Builds the program and the sample generator only, makes a 2,000-user sample
# file in $(BUILD)/demo/ and runs a phone report over it.
demo:
	tools/deps build
	$(CONFIGURE_BUILD)
	cmake --build $(BUILD) -j $(JOBS) --target twofold mkuserlog
	tools/demo $(BUILD)

# Optimised builds are profile-guided (tools/pgo-train: an instrumented build
# runs over a generated user file first) unless PGO=0, as where the build
# machine cannot run what it builds.
PGO ?= 1
PGO_TRAIN = $(if $(filter 1,$(PGO)),tools/pgo-train,@true)
PGO_SETTING = $(if $(filter 1,$(PGO)),,-DTWOFOLD_PGO=OFF)

# An optimised program of its own in $(INSTALL_BUILD), built for PREFIX (its
# schema folder is PREFIX/share/twofold) and installed stripped; no tests.
PREFIX ?= /usr/local
DESTDIR ?=
install:
	tools/deps build
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DTWOFOLD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) -DTWOFOLD_WERROR=$(WERROR) $(PGO_SETTING) $(CMAKE_FLAGS)
	$(PGO_TRAIN) $(INSTALL_BUILD)
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target twofold
	DESTDIR='$(DESTDIR)' cmake --install $(INSTALL_BUILD) --strip

# Benchmarks, optimised, in their own folder.
bench:
	tools/deps build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTWOFOLD_BENCH=ON -DTWOFOLD_TESTS=OFF $(PGO_SETTING) $(CMAKE_FLAGS)
	$(PGO_TRAIN) build-bench
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench

# libFuzzer targets under ASan and UBSan, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	tools/deps build fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWOFOLD_FUZZ=ON -DTWOFOLD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	tests/fuzz/run build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(INSTALL_BUILD) build-bench build-fuzz build-static
