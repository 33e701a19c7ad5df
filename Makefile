# make run    installs what is missing, builds the page and the desktop host, and starts the workbench
# make build  builds what `make run` starts: the page and the desktop host (no test targets)
# make test   installs what is missing, builds, and runs every check and test suite: the phases
#             listed in scripts/run-phases.mjs (the targets below), side by side where their needs
#             allow; each phase's log goes to $(LOG_DIR)/ and is printed if the phase fails

BUILD_DIR ?= build
SAN_DIR ?= build-san
LOG_DIR ?= build-logs
TIDY_JOBS ?= $(shell nproc)
NPM ?= npm
# The web engine link and the page embedding are heavy; keep parallel jobs modest.
NATIVE_JOBS ?= 2
# The web engine's sandbox cannot run as root (containers, CI): switch it off only then.
HOST_ENV := $(if $(filter 0,$(shell id -u)),QTWEBENGINE_DISABLE_SANDBOX=1,)
# The normal build: what `make run` starts, and the programs the desktop tests drive. With clang,
# whose precompiled headers of Qt and nlohmann/json nearly halve its processor time against GCC.
CONFIGURE := cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The browser test files that drive the desktop programs (the others need the page builds only).
E2E_DESKTOP := desktop update-commands

.PHONY: format all deps web web-e2e native native-test configure-san native-san build test test-unit \
	test-e2e test-e2e-page test-e2e-desktop test-native check-layers lint lint-web lint-cpp lint-format \
	lint-tidy run bench fuzz clean

all: build

deps:
	./scripts/install-deps

web: deps
	$(NPM) run build

web-e2e: deps
	$(NPM) run build:e2e

# The desktop host embeds the page build, so that comes first.
native: deps web
	$(CONFIGURE) -DPLIANTORA_TEST_HOST=OFF
	cmake --build $(BUILD_DIR) -j $(NATIVE_JOBS) --target pliantora pliantora-ai-service

build: web native

# Besides: the test host (its dialogs answered by the tests, the test pages served as well) and the
# tools of tests/tools.
native-test: deps web web-e2e
	$(CONFIGURE) -DPLIANTORA_TEST_HOST=ON
	cmake --build $(BUILD_DIR) -j $(NATIVE_JOBS) --target pliantora pliantora-ai-service pliantora-test-host tests/tools/all

# The C++ tests are built once, with clang under the address and undefined-behaviour sanitizers,
# with line tables only (all their reports need; full debug information doubles the compile time).
# Every source is configured here, so that clang-tidy finds each one's compile command; the
# programs that start the web engine are built in $(BUILD_DIR) only, as the engine itself trips the
# sanitizers.
configure-san: deps web web-e2e
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPLIANTORA_SANITIZE=ON -DPLIANTORA_HOST=ON -DPLIANTORA_TEST_HOST=ON

native-san: configure-san
	cmake --build $(SAN_DIR) -j $(NATIVE_JOBS) --target tests/all

# Leaks inside system libraries that Qt loads are not reported (tests/lsan.supp).
test-native: native-san
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir $(SAN_DIR) --output-on-failure -j 2

test-unit: deps
	$(NPM) test

# The page's browser files share nothing but the processor, and mostly wait on the page: two at a time.
test-e2e-page: web web-e2e
	$(NPM) run --silent e2e -- --lanes=2 $(addprefix --except=,$(E2E_DESKTOP))

test-e2e-desktop: web web-e2e native-test
	$(NPM) run --silent e2e -- $(E2E_DESKTOP)

test-e2e: test-e2e-page test-e2e-desktop

# The page's imports point down only: model, history, kernels, forming, document, then the UI.
check-layers:
	node scripts/check-layers.mjs

lint: lint-web lint-cpp

lint-web: deps
	$(NPM) run --silent lint
	$(NPM) run --silent format:check

lint-cpp: lint-format lint-tidy

lint-format:
	clang-format --dry-run -Werror $$(find src tests -name '*.cpp' -o -name '*.h')

# clang-tidy reads the compile commands of the sanitizer build (every file of src/ and tests/),
# without its precompiled headers, so it needs the configured tree only.
lint-tidy: configure-san
	node scripts/tidy-commands.mjs $(SAN_DIR) $(SAN_DIR)/tidy
	run-clang-tidy -p $(SAN_DIR)/tidy -quiet -j $(TIDY_JOBS) > $(SAN_DIR)/clang-tidy.txt 2>&1 || { grep -E "(warning|error):" $(SAN_DIR)/clang-tidy.txt; exit 1; }

# The phases run side by side where their needs allow; make variables given here reach each one.
test: deps
	PHASE_LOGS=$(LOG_DIR) MAKEFLAGS= node scripts/run-phases.mjs $(MAKEOVERRIDES)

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
	rm -rf dist dist-e2e $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR) $(LOG_DIR)
