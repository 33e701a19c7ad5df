# make run   installs what is missing, builds, and starts the workbench
# make test  installs what is missing, builds, and runs every test suite

BUILD_DIR ?= build
SAN_DIR ?= build-san
TIDY_JOBS ?= $(shell nproc)
NPM ?= npm
# The web engine link and the page embedding are heavy; keep parallel jobs modest.
NATIVE_JOBS ?= 2
# The web engine's sandbox cannot run as root (containers, CI): switch it off only then.
HOST_ENV := $(if $(filter 0,$(shell id -u)),QTWEBENGINE_DISABLE_SANDBOX=1,)

.PHONY: format all deps web web-e2e native build test test-unit test-e2e test-native test-sanitize check-layers lint lint-web lint-cpp run bench fuzz clean

all: build

deps:
	./scripts/install-deps

web: deps
	$(NPM) run build

web-e2e: deps
	$(NPM) run build:e2e

# The desktop host embeds the page build (the test host also the test pages), so those come first.
native: deps web web-e2e
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(NATIVE_JOBS)

build: web native

test-unit: deps
	$(NPM) test

test-e2e: web web-e2e
	$(NPM) run e2e

test-native: native
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# The page's imports point down only: model, history, kernels, forming, document, then the UI.
check-layers:
	node scripts/check-layers.mjs

# The C++ tests again under the address and undefined-behaviour sanitizers; the web view is left
# out (its pieces run in the normal build's tests).
test-sanitize: deps
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLIANTORA_SANITIZE=ON -DPLIANTORA_HOST=OFF
	cmake --build $(SAN_DIR) -j $(NATIVE_JOBS)
	ctest --test-dir $(SAN_DIR) --output-on-failure -j 2

lint: lint-web lint-cpp

lint-web: deps
	$(NPM) run --silent lint
	$(NPM) run --silent format:check

# clang-format checks the layout; clang-tidy reads the compile commands of the normal build.
lint-cpp: native
	clang-format --dry-run -Werror $$(find src tests -name '*.cpp' -o -name '*.h')
	run-clang-tidy -p $(BUILD_DIR) -quiet -j $(TIDY_JOBS) '$(CURDIR)/(src|tests)/' > $(BUILD_DIR)/clang-tidy.txt 2>&1 || { grep -E "(warning|error):" $(BUILD_DIR)/clang-tidy.txt; exit 1; }

test: build web-e2e check-layers lint test-sanitize
	$(NPM) test
	$(NPM) run e2e
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# Lays out the code of both halves as the linters expect it.
format: deps
	$(NPM) run --silent format
	clang-format -i $$(find src tests -name '*.cpp' -o -name '*.h')

run: build
	$(HOST_ENV) $(BUILD_DIR)/src/host/pliantora

bench: deps
	$(NPM) run bench

# Fuzzes the page's readers of outside input (project files, formulas, dieline tasks and drafts,
# AI answers, bridge jobs) over FUZZ_INPUTS seeds each, printing crashes, hangs and
# accepted-but-broken inputs by seed; then, with libFuzzer for FUZZ_SECONDS each, the desktop
# half's JSON reader and the bridge inbox's job check (needs clang; findings are written to
# $(FUZZ_DIR) as crash-* and job-crash-* files). No part of `make test`, which runs the page's
# lean seed ranges. Fails when any of them found something.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_INPUTS ?= 10000
FUZZ_JOBS ?= 4
fuzz: deps
	@status=0; \
	node bench/fuzz/run.mjs --inputs $(FUZZ_INPUTS) --jobs $(FUZZ_JOBS) || status=1; \
	if ! command -v clang++ >/dev/null; then echo "make fuzz: clang++ is not installed; the desktop half is not fuzzed"; exit $$status; fi; \
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPLIANTORA_HOST=OFF -DPLIANTORA_FUZZ=ON >/dev/null || exit 1; \
	cmake --build $(FUZZ_DIR) --target json_reader_fuzz bridge_job_fuzz || exit 1; \
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/corpus-jobs; \
	$(FUZZ_DIR)/tests/fuzz/json_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	  -dict=tests/fuzz/json.dict -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus tests/fuzz/seeds tests/fixtures/two-readers \
	  || status=1; \
	$(FUZZ_DIR)/tests/fuzz/bridge_job_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -dict=tests/fuzz/json.dict \
	  -artifact_prefix=$(FUZZ_DIR)/job- $(FUZZ_DIR)/corpus-jobs tests/fixtures/bridge-jobs || status=1; \
	exit $$status

clean:
	rm -rf dist dist-e2e $(BUILD_DIR) $(FUZZ_DIR)
