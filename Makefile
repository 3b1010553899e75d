# Entry points: `make run` starts the program, `make test` runs every test.
# Both install what is missing first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target at most: `make fuzz` runs each target to 10 million
# executions (FUZZ_RUNS) within them, `make test` briefly.
FUZZ_SECONDS ?= 5400
# Processes of the slow targets in `make fuzz`: with these, every target
# reaches 10 million in about an hour on 15 processors.
FUZZ_WORKERS ?= preview=8 decode_heif=4 decode_jpeg=2
FUZZ_CI_SECONDS ?= 30
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
PREFIX ?= /usr/local

.PHONY: all deps configure build run test test-core test-ui test-e2e test-asan fuzz-build fuzz test-fuzz crash-campaign test-crash fault-campaign bench install uninstall clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DQB_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quiltbox

test: build test-core test-asan test-fuzz test-crash test-ui test-e2e

test-core: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The C++ tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own (no desktop program: the core, its tests and
# quiltbox-cli).
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DQB_WERROR=$(WERROR) -DQB_SANITIZE=ON -DQB_SHELL=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The libFuzzer executables, built with clang in a folder of their own; the
# corpus and the execution totals stay there between runs (scripts/fuzz).
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DQB_FUZZ=ON -DQB_SHELL=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	FUZZ_WORKERS="$(FUZZ_WORKERS)" scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# SIGKILL at random moments of save, save as, import and export (1,000 kills
# by default; CRASH_ARGS="--kills N --minutes M" to change).
crash-campaign: build
	scripts/crash-campaign $(BUILD) $(CRASH_ARGS)

# A short crash campaign for every test run.
test-crash: build
	scripts/crash-campaign $(BUILD) --kills 200 --minutes 5

# Every file-system call of save, save as, import, preview and export failed
# in turn through the seam (part of test-core; this runs it alone).
fault-campaign: build
	$(BUILD)/core/export_tests --gtest_filter='*/FaultCampaign.*'

test-ui: deps
	npx eslint ui
	npx tsc --noEmit
	npx vitest run

test-e2e: build
	@if [ -x tests/e2e/run ]; then tests/e2e/run $(BUILD); else echo "no end-to-end journeys yet"; fi

bench: build
	@if [ -x bench/run ]; then bench/run $(BUILD); else echo "no benchmarks yet"; fi

# A package build stages with DESTDIR and leaves the desktop's caches to the
# package's triggers; an install straight into PREFIX refreshes them itself.
# Folders reach the shell as one quoted word each, whatever they hold.
quote = '$(subst ','\'',$(1))'
install: build
	DESTDIR=$(call quote,$(DESTDIR)) cmake --install $(call quote,$(BUILD)) --prefix $(call quote,$(PREFIX)) --strip
	@if [ -z $(call quote,$(DESTDIR)) ]; then \
	  ! command -v update-mime-database >/dev/null || update-mime-database $(call quote,$(PREFIX)/share/mime); \
	  ! command -v update-desktop-database >/dev/null || \
	    update-desktop-database -q $(call quote,$(PREFIX)/share/applications); \
	  ! command -v gtk-update-icon-cache >/dev/null || \
	    gtk-update-icon-cache -q -t $(call quote,$(PREFIX)/share/icons/hicolor); \
	fi

# Removes every file make install puts in place: the build installs once
# more into a scratch folder, and each file found there goes from PREFIX
# (CMake's own install list splits names at semicolons).
uninstall:
	@staged=$$(mktemp -d) && trap 'rm -rf "$$staged"' EXIT && \
	  DESTDIR="$$staged" cmake --install $(call quote,$(BUILD)) --prefix $(call quote,$(PREFIX)) >/dev/null && \
	  (cd "$$staged" && find . ! -type d) | while IFS= read -r file; do \
	    rm -f -- $(call quote,$(DESTDIR))"$${file#.}"; \
	  done
	@if [ -z $(call quote,$(DESTDIR)) ]; then \
	  ! command -v update-mime-database >/dev/null || ! [ -d $(call quote,$(PREFIX)/share/mime) ] || \
	    update-mime-database $(call quote,$(PREFIX)/share/mime); \
	  ! command -v update-desktop-database >/dev/null || ! [ -d $(call quote,$(PREFIX)/share/applications) ] || \
	    update-desktop-database -q $(call quote,$(PREFIX)/share/applications); \
	  ! command -v gtk-update-icon-cache >/dev/null || ! [ -d $(call quote,$(PREFIX)/share/icons/hicolor) ] || \
	    gtk-update-icon-cache -q -t $(call quote,$(PREFIX)/share/icons/hicolor); \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
