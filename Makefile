# The two everyday commands are `make run` and `make test`; see README.md.
.PHONY: run test setup build-release build-asan bench fuzz format clean

JOBS ?= $(shell nproc)

run: setup build-release
	./scripts/run-program

test: setup build-asan
	ctest --preset asan

setup:
	./scripts/setup

build-release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

bench: setup
	./scripts/setup --bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./scripts/run-benchmarks

fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./scripts/run-fuzzers $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
