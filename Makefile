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

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-bench build-fuzz
