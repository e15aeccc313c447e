# The two commands of the README. Everything else is an implementation detail.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build bench

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/stage/bin && ./lumbrelle

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Benchmarks print each figure next to its goal; too long for `make test`.
bench: build
	cd $(BUILD) && for b in bench/*_bench; do echo "== $$b"; ./$$b || exit 1; done
