# make run   installs what is missing, builds, and starts the workbench
# make test  installs what is missing, builds, and runs every test suite

BUILD_DIR ?= build
NPM ?= npm

.PHONY: all deps web web-e2e native build test test-unit test-e2e test-native run bench clean

all: build

deps:
	./scripts/install-deps

web: deps
	$(NPM) run build

web-e2e: deps
	$(NPM) run build:e2e

native: deps web
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR)

build: web native

test-unit: deps
	$(NPM) test

test-e2e: web web-e2e
	$(NPM) run e2e

test-native: native
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test: build web-e2e
	$(NPM) test
	$(NPM) run e2e
	ctest --test-dir $(BUILD_DIR) --output-on-failure

run: build
	node scripts/serve.mjs dist

bench: deps
	$(NPM) run bench

clean:
	rm -rf dist dist-e2e $(BUILD_DIR)
