# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps interface backend build run test bench bench-build install clean format format-check test-sanitize sanitize-tests

all: build

deps:
	@bash tools/deps.sh

interface: deps
	cd interface && npm run build

backend: interface
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

build: backend

run: build
	./$(BUILD)/zuv

test: build
	@bash tools/run-tests.sh $(BUILD)

# The benchmarks' Release tree alone; `make bench` builds it and runs every benchmark.
bench-build: interface
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)

bench: bench-build
	@for b in $(BUILD)-bench/*_bench; do echo "== $$b"; $$b; done

# The backend's tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer: `sanitize-tests`
# after the interface's build. That tree is made without the benchmarks (CTest never runs them, and the
# normal build keeps them compiling) and at -O1 with line tables only: the reports still name file and line,
# and its build costs about what the normal build does instead of twice that.
test-sanitize: interface
	@$(MAKE) --no-print-directory sanitize-tests

# The same on the interface already built, for a run beside the normal suites, which must not build the
# interface again meanwhile.
sanitize-tests:
	cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZUV_SANITIZE=ON -DZUV_WERROR=OFF -DZUV_BENCH=OFF \
	  -DZUV_TEST_TIMEOUT=1800
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	@bash tools/run-tests.sh $(BUILD)-sanitize --backend-only

format: deps
	@bash tools/format.sh

format-check: deps
	@bash tools/format.sh --check

install: build
	bash tools/install.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-sanitize interface/dist
