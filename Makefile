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
	@build/bin/tour

# The semaphore against other mechanisms; ends with the table of ratios.
# Extra Google Benchmark flags: make bench BENCH_FLAGS=--benchmark_filter=one_cpu
bench:
	cmake --preset default $(CONFIGURE) >/dev/null
	cmake --build --preset default -j $(JOBS) --target sem_bench
	build/bench/sem_bench $(BENCH_FLAGS)

# libFuzzer on counterrace's parse/format pair, for FUZZ_SECONDS, in a clang
# tree of its own.  New inputs go to build-fuzz/corpus, a crash's input to
# build-fuzz/crash-*; fuzz/corpus holds the seeds kept in the repository.
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ $(CONFIGURE) >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p build-fuzz/corpus
	build-fuzz/seqno_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=256 -timeout=10 \
	  -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus fuzz/corpus

clean:
	rm -rf build build-sanitize build-fuzz
