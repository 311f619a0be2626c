# Front door: deps, build, test, run, bench, install.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# OFF builds the engine and kelvara-verify only, without Qt.
KELVARA_WINDOW ?= ON
export KELVARA_WINDOW

.PHONY: all deps build test run bench install package clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DKELVARA_WINDOW=$(KELVARA_WINDOW) >/dev/null
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

bench: build
	@scripts/install-deps bench
	@bench/run $(BUILD_DIR)

install: build
	@cmake --install $(BUILD_DIR)

# Debian packages kelvara-verify and kelvara in $(BUILD_DIR)/, checked with lintian.
package: build
	@scripts/install-deps package
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD_DIR)/*.deb
	@lintian --fail-on error $(BUILD_DIR)/*.deb

clean:
	@rm -rf $(BUILD_DIR)
