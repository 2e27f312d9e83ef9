# A thin front for CMake: a newcomer only ever types make tour or make test.
# Nothing needs installing for make tour beyond a C++ compiler, CMake and make;
# make test also needs GoogleTest (the system package, or Debian's sources).

JOBS ?= $(shell nproc)
# CI turns warnings into errors.
WERROR ?= $(if $(CI),ON,OFF)
CONFIGURE = -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR)
# What the configure step found, read back from its cache.
found = $(shell grep -q '^$(1):INTERNAL=\(ON\|1\|TRUE\)' $(2)/CMakeCache.txt 2>/dev/null && echo yes)

.PHONY: all configure configure-sanitize test sanitize tour bench fuzz po clean

all: configure
	cmake --build --preset default -j $(JOBS)

configure:
	@cmake --preset default $(CONFIGURE) >/dev/null

# The nine programs and the tour only, with the build's progress on one line
# on a terminal (its own output goes to build/tour-build.log, shown only if it
# fails), then the tour; a Ctrl-C, or a reader of make tour | less that goes
# away, ends make quietly with the tour's own status (see tour/make_tour.sh).
tour:
	@exec sh tour/make_tour.sh "$(JOBS)" $(CONFIGURE)

test: configure
	@if [ "$(call found,SUITE_HAVE_GTEST,build)" != yes ]; then \
	  echo "make test needs GoogleTest: apt-get install libgtest-dev (or googletest, its sources)"; \
	  exit 1; fi
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

configure-sanitize:
	@cmake --preset sanitize $(CONFIGURE) >/dev/null

sanitize: configure-sanitize
	@if [ "$(call found,SUITE_HAVE_GTEST,build-sanitize)" != yes ]; then \
	  echo "make sanitize needs GoogleTest: apt-get install libgtest-dev (or googletest, its sources)"; \
	  exit 1; fi
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The semaphore against other mechanisms; ends with the table of ratios.
# Extra Google Benchmark flags: make bench BENCH_FLAGS=--benchmark_filter=one_cpu
bench: configure
	@if [ "$(call found,SUITE_HAVE_BENCHMARK,build)" != yes ]; then \
	  echo "make bench needs Google Benchmark: apt-get install libbenchmark-dev"; \
	  exit 1; fi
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

# The tour's message catalog: extract the texts again and merge them into
# po/it.po, whose new entries then want translating.
po:
	po/update

clean:
	rm -rf build build-sanitize build-fuzz
