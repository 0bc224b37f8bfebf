# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 2000
FUZZ_SECONDS ?= 120
CMAKE_GEN := -G Ninja

.PHONY: deps deps-test build build-tests run install test test-quick test-asan test-tsan test-e2e fuzz bench fuzz-long clean

# What the program needs, and what its tests need besides (scripts/packages.d/test-*.txt).
deps:
	./scripts/install-deps.sh run

deps-test:
	./scripts/install-deps.sh test

# The program alone.
build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_TESTS=OFF -DCORV_BENCH=OFF
	cmake --build build -j$(JOBS)

build-tests: deps-test
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_TESTS=ON -DCORV_BENCH=ON -DCORV_WERROR=ON
	cmake --build build -j$(JOBS)

# Builds the program and starts it (on a desktop; `xvfb-run make run` works without one).
run: build
	./build/bin/corv-file-recovery

# The program folder under $(PREFIX)/lib/corv-file-recovery, a link in $(PREFIX)/bin, the menu
# entry and icon, and the polkit action for starting it with root rights (DESTDIR honoured).
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

# Daily loop: the layering of the README's table, then the normal build's tests.
test-quick: build-tests
	python3 scripts/check-layers.py
	ctest --test-dir build -j$(JOBS) --output-on-failure

# Leaks of Qt's and fontconfig's own process-wide caches, never of our code.
LSAN_SUPPRESSIONS := $(CURDIR)/tests/lsan-suppressions.txt
test-asan: deps-test
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORV_SANITIZE=ON -DCORV_BENCH=OFF -DCORV_WERROR=ON
	cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(LSAN_SUPPRESSIONS):print_suppressions=0 \
	  ./scripts/sanitizer-ctest.sh build-asan -j$(JOBS)

# The deep scan reads ahead on a thread of its own, and the progress dialogs run their work on a
# worker that talks to the window: their tests run under ThreadSanitizer too.
TSAN_TESTS := sweep_reader_test failing_disk_sweep_test carve_image_test deep_scan_test scan_dialog_test \
  results_page_test recover_dialog_test ui_preview_test
test-tsan: deps-test
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_TSAN=ON -DCORV_BENCH=OFF -DCORV_WERROR=ON
	cmake --build build-tsan -j$(JOBS) --target $(TSAN_TESTS) ntfs_populate
	TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/tsan-suppressions.txt ctest --test-dir build-tsan -j$(JOBS) --output-on-failure \
	  -R '^(fixtures\.generate|SweepReader\.|FailingDiskSweep\.|FailingDiskDeepScan\.|CarveImageTest\.|CarveSpan\.|DeepScan|ScanDialogTest\.|ImageDialogTest\.|ResultsPageTest\.|Images/FromTypePageToRecoveredFiles\.|RecoverDialogTest\.|PreviewProcessWnd\.)'

# Whole recoveries through the real program under Xvfb, driven by xdotool (tests/e2e/); the
# screenshots of every step go to build/e2e/<run>/.
test-e2e: build-tests
	python3 tests/e2e/run_e2e.py build

fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_FUZZ=ON -DCORV_WERROR=ON
	cmake --build build-fuzz -j$(JOBS)
	./scripts/run-fuzz.sh build-fuzz $(FUZZ_RUNS)

# The whole suite: normal build, sanitizer build, fuzz runs, the end-to-end runs; each part is
# checked to have left the data and settings homes of root and of the user alone (as root
# under an empty tmpfs in a mount namespace of the run's own; see the script).
test:
	./scripts/home-guard.sh $(MAKE) test-quick test-asan test-tsan fuzz test-e2e

# Developer tools, not part of the two set-up commands.
bench:
	./bench/run.sh $(BENCH_ARGS)

fuzz-long: deps-test
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORV_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)
	./scripts/fuzz-long.sh build-fuzz $(FUZZ_SECONDS)

# Every build tree (the e2e screenshots and the gallery live inside build/).
clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
