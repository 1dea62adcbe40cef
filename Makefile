# Front door: `make run` and `make test` set up everything on a fresh Debian 12 machine.
SHELL := /bin/bash
CLI := build/release/cli/tavrel-cli
DEMO := build/demo

.PHONY: all deps build run test test-asan test-tsan bench clean

all: build

deps:
	@scripts/install-deps

build/%/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $* >/dev/null

build: deps build/release/build.ninja
	cmake --build --preset release

run: build
	@mkdir -p $(DEMO)
	$(CLI) gen --demo $(DEMO)
	$(CLI) analyze $(DEMO)/*.trp

test: build
	ctest --preset release

test-asan: deps build/asan/build.ninja
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps build/tsan/build.ninja
	cmake --build --preset tsan
	ctest --preset tsan

bench: build
	@for b in build/release/bench/bench_*; do echo "== $$b"; "$$b"; done

clean:
	rm -rf build
