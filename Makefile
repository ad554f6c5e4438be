# The two commands a new user needs: `make run` and `make test`; `make
# package` builds the Debian package. Each installs only the packages it
# needs (scripts/install-deps.sh run, package or test).
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)

# The sub-makes of the CMake build need not announce every directory.
MAKEFLAGS += --no-print-directory

# `make test` runs every fuzz target this long on the seed corpus;
# `make fuzz FUZZ_SECONDS=600` is the long run.
FUZZ_SHORT_SECONDS ?= 30
FUZZ_SECONDS       ?= 600

SANITIZE := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
# Every AddressSanitizer report (leaks included) lands in a file, also those of
# the helper programs; any such file
# fails the run. UndefinedBehaviorSanitizer (which ignores log_path when
# combined with AddressSanitizer under gcc) reports on standard error and
# ends the process with status 1, which fails the test or, in a helper
# program, the run that started it.
SANITIZER_LOGS = $(abspath $(ASAN_BUILD))/sanitizer-reports

.PHONY: all deps package-deps test-deps build test-build run test package install uninstall \
        bare-run-check test-asan asan fuzz-build fuzz-short fuzz clean

all: build

deps:
	@scripts/install-deps.sh run

package-deps:
	@scripts/install-deps.sh package

test-deps:
	@scripts/install-deps.sh test

# A new build directory gets no tests, even where GoogleTest is installed:
# nothing of the program's build needs the test tools. `make test` turns them
# on in the same directory and builds only what they add; a build directory
# that has them keeps them (they are listed when ctest runs, so building them
# needs no display either).
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DVELMAR_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test-build: test-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/demo.sh $(BUILD)

test: test-build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory fuzz-short

# `make run` as a machine without the test tools meets it, in a scratch build
# directory: xvfb-run and xauth hidden, GoogleTest left installed, no display.
bare-run-check:
	@tests/install/bare_run_check.sh

# The .deb of this build (stripped; dependencies by dpkg-shlibdeps) lands in
# $(BUILD)/.
package: package-deps build
	@cd $(BUILD) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }; } && \
	  grep '^CPack: - package: ' cpack.log

# Installs the build under PREFIX (with sudo where PREFIX is not the user's);
# `make uninstall` removes every file that install wrote, as listed in
# $(BUILD)/install_manifest.txt, and the directories it leaves empty.
PREFIX ?= /usr/local
install: build
	@scripts/install.sh install $(BUILD) $(PREFIX)

uninstall:
	@scripts/install.sh uninstall $(BUILD)

# The engine and console tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; no window.
asan: test-deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_WINDOW=OFF \
	  -DVELMAR_TESTS=ON -DVELMAR_HARDENING=OFF -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan
	@rm -rf $(SANITIZER_LOGS) && mkdir -p -m 1777 $(SANITIZER_LOGS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:log_path=$(SANITIZER_LOGS)/asan \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) ; status=$$? ; \
	  if [ -n "$$(ls -A $(SANITIZER_LOGS))" ]; then \
	    echo "sanitizer reports:"; cat $(SANITIZER_LOGS)/*; exit 1; fi ; \
	  exit $$status

# libFuzzer targets, built with clang; see tests/fuzz/.
fuzz-build: test-deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMAR_WINDOW=OFF -DVELMAR_FUZZ=ON -DVELMAR_TESTS=ON -DVELMAR_HARDENING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target velmar_fuzzers

fuzz-short: fuzz-build
	@tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SHORT_SECONDS)

fuzz: fuzz-build
	@tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
