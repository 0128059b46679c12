# Quick start: `make run` builds and starts keepctl, `make test` builds and runs
# every test. Both install missing Debian packages first (`make deps`); `make
# build` and `make install` never do. CMAKE_ARGS goes to the configure step,
# e.g. `make test CMAKE_ARGS=-DKEEPCTL_WERROR=ON`.
BUILD      ?= build
PREFIX     ?= /usr/local
ARGS       ?=
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test install bench clean

all: build

deps:
	@scripts/install-deps.sh

# Configures once, and again whenever CMAKE_ARGS is given.
configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || [ -n "$(CMAKE_ARGS)" ]; then \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps
	@$(MAKE) --no-print-directory build
	@$(BUILD)/keepctl $(ARGS)

test: deps
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of what `make install` puts down, under /usr:
# $(BUILD)/keepctl_<version>_<arch>.deb.
.PHONY: package
package: build
	cd $(BUILD) && cpack -G DEB

# Start-up, status, menu detection, micro-benchmarks and memory, side by side
# with their references; prints a table of ratios (see bench/RESULTS.md).
bench:
	@scripts/install-deps.sh $$(grep -v '^#' bench/packages.txt)
	@$(MAKE) --no-print-directory build
	cmake --build $(BUILD) --target keepctl_bench -j $(JOBS)
	/usr/bin/python3 bench/run.py --build $(BUILD)

clean:
	rm -rf $(BUILD)
