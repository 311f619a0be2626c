# Front door: deps, build, test, run, bench, install. A fresh Debian 12 has no make:
# ./make beside this file installs it with the rest of what building and testing need
# (scripts/install-deps), then runs this Makefile with the same arguments.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# OFF builds the engine and kelvara-verify only, without Qt.
KELVARA_WINDOW ?= ON
export KELVARA_WINDOW
# OFF lets a warning in the project's own code through instead of failing the build.
KELVARA_WERROR ?= ON

# `make fuzz`: its own clang build, and how long it runs, in seconds.
FUZZ_DIR ?= build-fuzz
FUZZ_TIME ?= 600

# `make tsan`: its own clang build with ThreadSanitizer.
TSAN_DIR ?= build-tsan

.PHONY: all deps build test run bench fuzz fuzz-manifest tsan install package clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DKELVARA_WINDOW=$(KELVARA_WINDOW) \
		-DKELVARA_WERROR=$(KELVARA_WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

run: build
	@scripts/run $(BUILD_DIR)

bench: build
	@scripts/install-deps bench
	@bench/run $(BUILD_DIR) $(ROWS)

# Fuzzes the help window's RTF reader for FUZZ_TIME seconds; a finding stops it and is
# left in $(FUZZ_DIR) as crash-* (or timeout-*, leak-*).
fuzz:
	@KELVARA_WINDOW=ON scripts/install-deps fuzz
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DKELVARA_WINDOW=ON -DKELVARA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target rtf_reader_fuzzer
	@mkdir -p $(FUZZ_DIR)/corpus && cp res/help.rtf $(FUZZ_DIR)/corpus/
	@QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=fuzz/lsan.supp \
		$(FUZZ_DIR)/fuzz/rtf_reader_fuzzer -max_total_time=$(FUZZ_TIME) \
		-max_len=16384 -dict=fuzz/rtf.dict -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus

# Fuzzes the manifest reader for FUZZ_TIME seconds with AddressSanitizer and
# UndefinedBehaviorSanitizer, from manifests of this repository's own folders; a finding
# stops it and is left in $(FUZZ_DIR)-manifest as crash-* (or timeout-*, leak-*).
fuzz-manifest:
	@KELVARA_WINDOW=OFF scripts/install-deps fuzz
	@cmake -S . -B $(FUZZ_DIR)-manifest -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DKELVARA_WINDOW=OFF -DKELVARA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR)-manifest --parallel $(JOBS) \
		--target manifest_reader_fuzzer kelvara-verify
	@mkdir -p $(FUZZ_DIR)-manifest/corpus
	@for seed in fuzz res cli; do $(FUZZ_DIR)-manifest/cli/kelvara-verify --force \
		--write-manifest $(FUZZ_DIR)-manifest/corpus/$$seed.kvm $$seed || exit 1; done
	@$(FUZZ_DIR)-manifest/fuzz/manifest_reader_fuzzer -max_total_time=$(FUZZ_TIME) \
		-max_len=65536 -dict=fuzz/manifest.dict -artifact_prefix=$(FUZZ_DIR)-manifest/ \
		$(FUZZ_DIR)-manifest/corpus

# The engine's and kelvara-verify's own tests (CTest label `unit`) under ThreadSanitizer,
# in a clang build of its own without the window; the first race stops its test and
# fails it. tests/tsan.supp holds the races known inside other people's libraries.
tsan:
	@KELVARA_WINDOW=OFF scripts/install-deps tsan
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DKELVARA_WINDOW=OFF -DKELVARA_TSAN=ON -DKELVARA_WERROR=$(KELVARA_WERROR) >/dev/null
	@cmake --build $(TSAN_DIR) --parallel $(JOBS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 \
		suppressions=$(CURDIR)/tests/tsan.supp" ctest -L unit --output-on-failure --parallel $(JOBS)

install: build
	@cmake --install $(BUILD_DIR)

# Debian packages kelvara-verify and kelvara in $(BUILD_DIR)/, checked with lintian.
package: build
	@scripts/install-deps package
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null && ls -1 $(CURDIR)/$(BUILD_DIR)/*.deb
	@lintian --fail-on error $(BUILD_DIR)/*.deb

clean:
	@rm -rf $(BUILD_DIR)
