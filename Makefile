# Quick start: `make run` builds and starts keepctl, `make test` builds and runs
# every test. Both install missing Debian packages first (`make deps`); `make
# build` and `make install` never do. CMAKE_ARGS goes to the configure step,
# e.g. `make test CMAKE_ARGS=-DKEEPCTL_WERROR=ON`.
BUILD      ?= build
PREFIX     ?= /usr/local
ARGS       ?=
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# `make sanitize` and `make fuzz` share one clang tree of their own.
SANITIZE_BUILD ?= build-sanitize
# `make lint` reads compile commands from a tree of its own (nothing is built).
LINT_BUILD     ?= build-lint
CLANG_CXX      ?= clang++-16
FUZZ_SECONDS   ?= 25

.PHONY: all deps configure build run test install uninstall bench clean sanitize fuzz format lint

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

# Installs a stripped binary; DESTDIR, when set, is put before every path.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes every file the last `make install` put down, as listed in the
# build's install_manifest.txt (give the same DESTDIR).
uninstall:
	@scripts/uninstall.sh $(BUILD)/install_manifest.txt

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
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(LINT_BUILD)

# Every test against a clang build with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; the first fault stops the program with its stack.
# The same tree holds the libFuzzer targets, so `make fuzz` after it builds
# nothing new. Lightly optimized with line tables only: the build is the slow
# part on CI.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:print_stacktrace=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
                UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: configure-sanitize
configure-sanitize:
	@scripts/install-deps.sh clang
	@if [ ! -f $(SANITIZE_BUILD)/CMakeCache.txt ] || [ -n "$(CMAKE_ARGS)" ]; then \
	  cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_CXX_COMPILER=$(CLANG_CXX) -DCMAKE_BUILD_TYPE=Debug \
	    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKEEPCTL_FUZZ=ON -DKEEPCTL_SANITIZE=ON -DKEEPCTL_HARDEN=OFF \
	    -DKEEPCTL_STATIC_LIBS=OFF -DKEEPCTL_BENCH=OFF $(CMAKE_ARGS); fi

sanitize: deps configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The libFuzzer targets in fuzz/, each run FUZZ_SECONDS from its seed corpus
# in fuzz/corpus/, JOBS at a time.
fuzz: configure-sanitize
	cmake --build $(SANITIZE_BUILD) --target keepctl_fuzz -j $(JOBS)
	scripts/run-fuzz.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Rewrites every C++ file to the layout in .clang-format.
format:
	@scripts/install-deps.sh lint
	scripts/lint.sh format

# Fails when a C++ file is not in that layout or clang-tidy (.clang-tidy)
# finds anything in src/; prints each finding.
lint:
	@scripts/install-deps.sh lint
	scripts/lint.sh check $(LINT_BUILD) $(JOBS)
