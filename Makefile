# Front door: every target works on a fresh machine (scripts/setup installs what is missing).
.PHONY: setup build run run-backend test fuzz clean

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

# Every test of the dev build; the unit, load and orderly-end tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the load and orderly-end tests under ThreadSanitizer; each fuzzer for
# FUZZ_SECONDS.
test: build
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	cmake --preset fuzz -DNEMBREL_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset dev -j $(TEST_JOBS)
	ctest --preset asan -j $(TEST_JOBS)
	ctest --preset tsan -j $(TEST_JOBS)
	ctest --preset fuzz

fuzz: setup
	cmake --preset fuzz -DNEMBREL_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz

clean:
	rm -rf build
