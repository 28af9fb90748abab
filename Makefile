# Top-level commands. `make test` and `make demo` do all set-up on a fresh machine.
.PHONY: setup build test test-default test-asan bench clean demo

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

test: test-default test-asan

bench: build
	bash scripts/bench

clean:
	rm -rf build

demo:
	bash scripts/demo
