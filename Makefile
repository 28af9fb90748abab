# Top-level commands. `make test` and `make demo` do all set-up on a fresh machine.
.PHONY: setup build dist test test-default test-asan test-windows test-fuzz check-format check-includes fuzz bench clean demo

# Seconds each fuzz target runs: `make fuzz FUZZ_SECONDS=600`; the test run's short pass.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20

setup:
	@bash scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default

test-default: setup
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# Release archives in build/*/dist: a Debian package of the Linux programs and a zip of the
# Windows ones, each laid out as `cmake --install` lays them out.
dist: setup
	cmake --preset default
	cmake --build --preset default
	cd build/default && cpack
	cmake --preset windows
	cmake --build --preset windows
	cd build/windows && cpack

# The console programs built for 32-bit Windows, their tests run under Wine.
test-windows: setup
	cmake --preset windows
	cmake --build --preset windows
	ctest --preset windows

# Every fuzz target for a short while under the sanitizers, between the default and the sanitizer
# suites.
test-fuzz: setup
	FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) FUZZ_SEED=1 bash scripts/fuzz

# The layout .clang-format decides, checked before anything is built.
check-format: setup
	bash scripts/check-format

# The layers: no operating-system header outside the platform layer, no Qt in the cores, nothing
# of the session below it.
check-includes:
	bash scripts/check-includes

test: check-format check-includes test-default test-fuzz test-asan test-windows

fuzz: setup
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz

bench: build
	bash scripts/bench

clean:
	rm -rf build

# `make demo GUI=1` shows the launcher's window instead of the terminal program.
demo:
	GUI=$(GUI) bash scripts/demo
