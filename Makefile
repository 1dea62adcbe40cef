# Front door: `make run` and `make test` set up everything on a fresh Debian 12 machine.
SHELL := /bin/bash
CLI := build/release/cli/tavrel-cli
APP := build/release/app/orvane-tavrel
DEMO := build/demo
SECONDS ?= 5
FUZZ_SECONDS ?= 60
MINUTES ?= 10

.PHONY: all deps build run test test-asan test-tsan bench package test-windows fuzz fuzz-ci soak clean

all: build

deps:
	@scripts/install-deps

build/%/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $* >/dev/null

build: deps build/release/build.ninja
	cmake --build --preset release

# The window with the demo set (generated once); pressing Stream sends it to
# this machine. Without a display: the demo set analysed and played headless
# for a few seconds (`tavrel-cli play build/demo/demo.brn` plays it until Ctrl-C).
run: build
	@[ -f $(DEMO)/demo.brn ] || $(CLI) gen --demo $(DEMO)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(APP) $(DEMO)/demo.brn; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY unset): playing the demo set headless instead."; \
	  $(CLI) analyze $(DEMO)/*.trp && $(CLI) play $(DEMO)/demo.brn --seconds $(SECONDS); \
	fi

test: build
	ctest --preset release

test-asan: deps build/asan/build.ninja
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan
	ctest --preset tsan

# The Debian package (build/release/package/), then the same package unpacked
# into a scratch root and run from there.
package: build
	@scripts/install-deps package
	cpack --config build/release/CPackConfig.cmake -B build/release/package
	packaging/check-package build/release/package/orvane-tavrel_*.deb

# Every layer but the window, cross-compiled for 64-bit Windows and tested
# under Wine (build/windows/).
test-windows:
	scripts/test-windows

bench: build
	@for b in build/release/bench/bench_*; do \
	  case $$b in *bench_pacing|*bench_live|*bench_floor) continue;; esac; echo "== $$b"; "$$b"; done

# libFuzzer targets (clang, not needed by anything above), each run for
# FUZZ_SECONDS; see scripts/run-fuzz.
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz

# CI's share: every target for 15 s on its seeds and on what earlier runs
# found; a target that fails on them fails the run.
fuzz-ci:
	scripts/run-fuzz --ci

# The soak run: 300 rows on 20 files to receivers on 127.0.0.1, started and
# stopped every few seconds for MINUTES minutes; see bench/soak.cpp.
soak: build
	build/release/bench/soak --minutes $(MINUTES)

clean:
	rm -rf build
