# KavrelDJ: set-up, build, run, test and bench.
#   make run    installs what is missing, builds the optimised build and starts KavrelDJ
#   make test   installs what is missing, builds the sanitizer build and runs every test
#   make bench  builds and runs the benchmarks in bench/

JOBS ?= $(shell nproc)
# Let ccache share results between checkouts in different folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
CMAKE_GEN := -G Ninja

.PHONY: setup run build test test-build bench perf-goals test-release clean

setup:
	@bash scripts/setup.sh

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh $(RELEASE_DIR)/bin/KavrelDJ

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKAVREL_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"

test-build: setup $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# The real-time entries run in a CTest of their own beside the others (scripts/run-tests.sh).
test: test-build
	cd $(TEST_DIR) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  bash $(CURDIR)/scripts/run-tests.sh $(JOBS) $(CTEST_ARGS)

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF \
	  -DKAVREL_BENCH=ON

bench: setup $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done; true

# The speed goals' benchmarks in one run on one pinned core (CORE=n picks it).
perf-goals: setup
	@bash scripts/perf-goals.sh $(CORE)

# The engine's sound tests in the optimised build: the fast forms must equal the plain ones bit
# for bit as the release build compiles them too (not part of CI).
RELTEST_DIR := build/reltest
RELTEST_TARGETS := engine_dsp_tests engine_dsp_ext_tests engine_decks_tests engine_deck_stages_tests \
  engine_deck_render_tests engine_instruments_tests engine_recording_tests
$(RELTEST_DIR)/build.ninja:
	cmake -S . -B $(RELTEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=ON

test-release: setup $(RELTEST_DIR)/build.ninja
	cmake --build $(RELTEST_DIR) -j $(JOBS) --target $(RELTEST_TARGETS)
	cd $(RELTEST_DIR) && ctest --output-on-failure -j $(JOBS) \
	  -R 'engine\.(dsp|dsp_ext|decks|deck_stages|deck_render|instruments|recording)$$'

clean:
	rm -rf build
