# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps interface configure backend build programs run test bench bench-build install clean format format-check \
        sanitize-build test-sanitize

all: build

deps:
	@bash tools/deps.sh

interface: deps
	cd interface && npm run build

# The normal tree: RelWithDebInfo, with the benchmarks (so that they cannot rot).
configure: interface
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_BENCH=ON

backend: configure
	cmake --build $(BUILD) -j $(JOBS)

build: backend

run: build
	./$(BUILD)/zuv

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

# Every suite. The backend's tests run once, in the sanitizers' tree; the normal tree builds only what the
# other suites start (the program, its stand-ins and test programs) and the benchmarks, not the test
# executables.
test: programs sanitize-build
	@bash tools/run-tests.sh $(BUILD) --ctest-in $(BUILD)-sanitize

# The benchmarks' Release tree alone; `make bench` builds it and runs every benchmark.
bench-build: interface
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)

bench: bench-build
	@for b in $(BUILD)-bench/*_bench; do echo "== $$b"; $$b; done

# The backend and its tests built with AddressSanitizer and UndefinedBehaviorSanitizer. That tree is made
# without the benchmarks (CTest never runs them, and the normal tree keeps them compiling) and at -O0 with
# line tables only: the reports still name file and line, its build takes half the processor time of one at
# -O1, and its tests (whose time goes mostly to FFmpeg and the disk) take about a tenth longer. Their time
# limit is three times the normal one: the instrumented code runs several times slower.
sanitize-build: interface
	cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DZUV_SANITIZE=ON -DZUV_WERROR=OFF -DZUV_BENCH=OFF \
	  -DZUV_TEST_TIMEOUT=1800
	cmake --build $(BUILD)-sanitize -j $(JOBS) --target backend_tests

# CTest alone, in the sanitizers' tree: what `make test` runs for the backend, without the other suites.
test-sanitize: sanitize-build
	@bash tools/run-tests.sh $(BUILD)-sanitize --backend-only

format: deps
	@bash tools/format.sh

format-check: deps
	@bash tools/format.sh --check

install: build
	bash tools/install.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-sanitize interface/dist
