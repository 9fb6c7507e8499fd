# Set-up, build, run and test on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-unit bench bench-desktop fuzz format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) >$(BUILD)/build.log 2>&1 || \
	  { grep -v -E '^g?make|^\[ *[0-9]+%\]' $(BUILD)/build.log | tail -n 80; exit 1; }

run: build
	@if [ -x $(BUILD)/Quillboard ]; then exec $(BUILD)/Quillboard; \
	else echo "The desktop program is not built yet: the board core runs only under its tests (make test)."; fi

# No include of ours points up a layer (scripts/check-includes holds the table).
test: build
	@scripts/check-includes
	@scripts/run-tests $(BUILD)

test-unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

bench: build
	@scripts/run-bench $(BUILD)

# Whole-program figures beside CopyQ under Xvfb (several minutes).
bench-desktop: build
	@bench/desktop_bench.sh $(BUILD)

# Copies recorded and the web process's memory during a burst of copies, board hidden and open.
.PHONY: bench-burst
bench-burst: build
	@bench/burst_bench.sh $(BUILD)

# PSS of all the program's processes with a full history, before and after the board opened once.
.PHONY: bench-memory
bench-memory: build
	@bench/board_memory.sh $(BUILD)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DQB_FUZZ=ON -DQB_BUILD_DESKTOP=OFF \
	  -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) >/dev/null
	@# New inputs go to the build folder; the committed corpus only seeds.
	@mkdir -p $(BUILD)-fuzz/corpus
	@for f in $(BUILD)-fuzz/*_fuzz; do $$f -max_total_time=60 $(BUILD)-fuzz/corpus tests/fuzz/corpus; done

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz
