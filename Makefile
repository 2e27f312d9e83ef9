# A thin front for CMake: a newcomer only ever types make, make tour, make test.

JOBS ?= $(shell nproc)
# CI turns warnings into errors.
WERROR ?= $(if $(CI),ON,OFF)
CONFIGURE = -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR)

.PHONY: all test sanitize tour bench fuzz clean

all:
	cmake --preset default $(CONFIGURE) >/dev/null
	cmake --build --preset default -j $(JOBS)

test: all
	ctest --preset default -j $(JOBS)

sanitize:
	cmake --preset sanitize $(CONFIGURE) >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

tour: all
	@tour/waker_sleep.sh

# The semaphore against other mechanisms; ends with the table of ratios.
# Extra Google Benchmark flags: make bench BENCH_FLAGS=--benchmark_filter=one_cpu
bench:
	cmake --preset default $(CONFIGURE) >/dev/null
	cmake --build --preset default -j $(JOBS) --target sem_bench
	build/bench/sem_bench $(BENCH_FLAGS)

clean:
	rm -rf build build-sanitize
