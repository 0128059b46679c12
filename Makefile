# Quick start: `make run` builds and starts keepctl, `make test` builds and runs
# every test. Both install missing Debian packages first.
BUILD  ?= build
PREFIX ?= /usr/local
ARGS   ?=
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test install bench clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/keepctl $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	cmake --build $(BUILD) --target keepctl_bench -j $(JOBS)
	$(BUILD)/bench/keepctl_bench

clean:
	rm -rf $(BUILD)
