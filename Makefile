# Drives the CMake presets. `make run` and `make test` work on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)

.PHONY: deps bench-deps run build test bench fuzz clean format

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

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target fuzz_projectfile projectfile_seeds fuzz_filterpreset fuzz_brushpage fuzz_imagefile fuzz_handoff fuzz_versioninfo

format:
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
