# Drives the CMake presets. `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)

.PHONY: deps bench-deps fuzz-deps run build test bench fuzz fuzz-check clean format

deps:
	@scripts/install-deps.sh

# The benchmarks' peers (OpenCV, TurboJPEG, libmypaint, cairo, libvips, ...): for `make bench` only.
bench-deps: deps
	@scripts/install-deps.sh bench-packages.txt

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

run: build
	@scripts/run-editor.sh build/release

test: deps
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)
	@ctest --preset test -j $(JOBS)

bench: bench-deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@scripts/run-benchmarks.sh build/bench

# clang and its sanitizer and fuzzer runtimes: for `make fuzz` only.
fuzz-deps: deps
	@scripts/install-deps.sh fuzz-packages.txt

# Every program of fuzz/ (the libFuzzer targets and their seed writers).
fuzz: fuzz-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target fuzz_all

# Each fuzz target over its seed corpus once: the check that the targets build and still pass.
fuzz-check: fuzz
	@scripts/fuzz-check.sh build/fuzz

format:
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
