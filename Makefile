# Front door: every target works on a fresh machine (scripts/setup installs what is missing).
.PHONY: setup build run run-backend test fuzz clean
.PHONY: tree-tsan tree-asan tree-fuzz test-dev test-tsan test-asan test-fuzz

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
# Tests that drive real windows wait on timed steps; more of them at once than there are cores only
# makes them late, so the dev and sanitizer tests run at most four at a time and never more than the
# machine has cores. The fuzzers keep their four at once: each runs for a fixed time whatever it gets.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && echo $$n || echo 4)

setup:
	@scripts/setup

build: setup
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

# The desktop application, which starts its own backend; without a display it says so in one line.
run: build
	@scripts/run-desktop build/dev/desktop/halvex-nembrel-desktop

# The backend alone on http://127.0.0.1:3933, for driving it over HTTP.
run-backend: build
	./build/dev/backend/halvex-media-backend

# Every test of the dev build; the load and orderly-end tests under ThreadSanitizer; the unit, load
# and orderly-end tests and the window tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
# each fuzzer for FUZZ_SECONDS. Two lanes run side by side: one runs the trees' tests in turn, the
# other compiles the next trees in the idle scheduling class. The tests spend about a third of their
# time waiting on timers; an idle-class compile gets only the processor time they leave, and yields it
# to any test that wakes.
test: build
	@$(MAKE) --no-print-directory -j 2 test-fuzz

IDLE := $(shell chrt --idle 0 true 2>/dev/null && echo chrt --idle 0 || echo nice -n 19)

# A tree compiled beside the tests keeps its output in a log and shows it only when the build fails.
define build-beside-tests
	cmake --preset $(1) $(2) >/dev/null
	@echo "Building the $(1) tree beside the tests (log: build/$(1)/build.log)"
	@$(IDLE) cmake --build --preset $(1) -j $(JOBS) >build/$(1)/build.log 2>&1 || \
		{ cat build/$(1)/build.log; exit 1; }
	@echo "Built the $(1) tree"
endef

# The smallest tree first, so that its tests are ready to run when the dev tests end.
tree-tsan:
	$(call build-beside-tests,tsan)
tree-asan: tree-tsan
	$(call build-beside-tests,asan)
tree-fuzz: tree-asan
	$(call build-beside-tests,fuzz,-DNEMBREL_FUZZ_SECONDS=$(FUZZ_SECONDS))

test-dev:
	ctest --preset dev -j $(TEST_JOBS)
test-tsan: test-dev tree-tsan
	ctest --preset tsan -j $(TEST_JOBS)
test-asan: test-tsan tree-asan
	ctest --preset asan -j $(TEST_JOBS)
test-fuzz: test-asan tree-fuzz
	ctest --preset fuzz

fuzz: setup
	cmake --preset fuzz -DNEMBREL_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

clean:
	rm -rf build
