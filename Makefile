# The two everyday commands are `make run` and `make test`; see README.md.
.PHONY: run test setup build-release build-asan build-fuzz fuzz-smoke bench fuzz format clean

JOBS ?= $(shell nproc)

run: setup build-release
	./scripts/run-program

# The tests, then every fuzz target built and run briefly, so that none can rot.
test: setup build-asan
	ctest --preset asan
	$(MAKE) fuzz-smoke

fuzz-smoke: build-fuzz
	./scripts/run-fuzzers 10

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

fuzz: setup build-fuzz
	./scripts/run-fuzzers $(FUZZ_SECONDS)

build-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_all

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
