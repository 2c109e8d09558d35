# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps interface backend build run test bench install clean format format-check test-sanitize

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

bench: interface
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/*_bench; do echo "== $$b"; $$b; done

# The backend's tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: interface
	cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_SANITIZE=ON -DZUV_WERROR=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	@bash tools/run-tests.sh $(BUILD)-sanitize --backend-only

format: deps
	@bash tools/format.sh

format-check: deps
	@bash tools/format.sh --check

install: build
	bash tools/install.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench interface/dist
