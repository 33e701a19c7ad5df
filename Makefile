# make run   installs what is missing, builds, and starts the workbench
# make test  installs what is missing, builds, and runs every test suite

BUILD_DIR ?= build
NPM ?= npm
# The web engine link and the page embedding are heavy; keep parallel jobs modest.
NATIVE_JOBS ?= 2
# The web engine's sandbox cannot run as root (containers, CI): switch it off only then.
HOST_ENV := $(if $(filter 0,$(shell id -u)),QTWEBENGINE_DISABLE_SANDBOX=1,)

.PHONY: all deps web web-e2e native build test test-unit test-e2e test-native check-layers run bench clean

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

test: build web-e2e check-layers
	$(NPM) test
	$(NPM) run e2e
	ctest --test-dir $(BUILD_DIR) --output-on-failure

run: build
	$(HOST_ENV) $(BUILD_DIR)/src/host/pliantora

bench: deps
	$(NPM) run bench

clean:
	rm -rf dist dist-e2e $(BUILD_DIR)
