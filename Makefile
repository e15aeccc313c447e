# The two commands of the README. Everything else is an implementation detail.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build bench sanitize fuzz faults format format-check demo

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/stage/bin && ./lumbrelle

# The package is built last, after the sanitizer and fuzz builds, so that a
# build of theirs that disturbs the main one shows up here and not later in
# the README's package command.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory format-check
	$(MAKE) --no-print-directory sanitize-run fuzz-run FUZZ_SECONDS=$(CI_FUZZ_SECONDS) FUZZ_SEED=1
	cmake --build $(BUILD) --target lumbrelle_deb

# The committed .clang-format applied to every C and C++ file; `make format`
# applies it, `make format-check` (part of `make test`) fails on any file it
# would change.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null || find src tests bench fuzz tools -name '*.cpp' -o -name '*.h' -o -name '*.c')
format: setup
	clang-format -i $(FORMAT_FILES)
format-check: setup
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format-check: $(words $(FORMAT_FILES)) files formatted"

# Sanitizer builds, each in its own folder beside $(BUILD) ($(BUILD)-asan,
# $(BUILD)-tsan), never inside it: there a folder would be the main build's
# own folder for the source folder of the same name, and configuring it would
# replace that folder's install script. AddressSanitizer
# with UBSan and LeakSanitizer on the core, network, platform, application
# and help tests, the main window's own, sending and fault tests, and the fuzz
# corpora; ThreadSanitizer on the tests that run the connect thread. Any
# report fails the run.
ASAN_TESTS = common_tests syslog_tests delivery_tests send_run_tests report_tests receiver_tests net_tests netclients_tests net_fault_tests \
             platform_tests app_tests help_tests \
             window_tests sender_window_tests sender_network_tests window_fault_tests help_viewer_tests
TSAN_TESTS = netclients_tests net_fault_tests
SAN_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen
SIDE_BUILD = $(patsubst %/,%,$(BUILD))
sanitize: setup sanitize-run
sanitize-run:
	@set -e; for cfg in asan:address,undefined:"$(ASAN_TESTS) fuzz_all" tsan:thread:"$(TSAN_TESTS)"; do \
	  dir=$(SIDE_BUILD)-$${cfg%%:*}; rest=$${cfg#*:}; san=$${rest%%:*}; targets=$${rest#*:}; \
	  echo "== sanitizer build $$dir ($$san)"; \
	  cmake -S . -B $$dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBRELLE_SANITIZE=$$san >/dev/null; \
	  cmake --build $$dir -j $(JOBS) --target $$targets; \
	  for t in $$targets; do \
	    if [ $$t = fuzz_all ]; then (cd $$dir && $(SAN_ENV) ctest -R '^fuzz_.*_corpus$$' --output-on-failure --timeout 600); continue; fi; \
	    exe=$$(find $$dir/tests -name $$t -type f -perm -u+x | head -1); \
	    echo "-- $$exe"; $(SAN_ENV) timeout 900 $$exe --gtest_brief=1; \
	  done; \
	done

# libFuzzer targets (clang) for FUZZ_SECONDS each; see fuzz/run_fuzzers.sh.
FUZZ_SECONDS ?= 30
CI_FUZZ_SECONDS ?= 15
fuzz: setup fuzz-run
fuzz-run:
	BUILD=$(BUILD) JOBS=$(JOBS) FUZZ_SEED=$(FUZZ_SEED) fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

# The long fault runs (receiver restarts over a minute, 10,000 connect
# cycles, UDP to a closed port for 10 s, lumbrelle-send across ten rsyslog
# restarts); `make test` runs them shortened.
faults: build
	cd $(BUILD) && for t in tests/faults/*_fault_tests tests/cli/sender/sender_rsyslog_tests; do \
	  echo "== $$t"; LUMBRELLE_FAULTS=long QT_QPA_PLATFORM=offscreen ./$$t || exit 1; done
	cd $(BUILD) && echo "== listener restart under lumbrelle-send" && \
	  LUMBRELLE_FAULTS=long ./tests/cli/receiver/send_listen_tests --gtest_filter='*Restart*'

# Benchmarks print each figure next to its goal; too long for `make test`.
bench: build
	cd $(BUILD) && for b in bench/*_bench; do echo "== $$b"; ./$$b || exit 1; done

# lumbrelle-send against lumbrelle-listen over UDP, TCP, and TCP with a
# listener restart; prints the reports.
demo: build
	BIN=$(BUILD)/stage/bin scripts/demo.sh
