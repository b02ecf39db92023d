# Front door: every target works on a fresh machine (scripts/setup installs what is missing).
.PHONY: setup build run test test-asan bench clean

JOBS ?= $(shell nproc)

setup:
	@scripts/setup

build: setup
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/backend/halvex-media-backend

test: build
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset dev
	ctest --preset asan

clean:
	rm -rf build
