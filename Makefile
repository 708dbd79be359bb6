# make run   – installs what is missing, builds the web app and the host, starts the app
# make test  – the same set-up, then every test
# make serve – the web app served to a browser on localhost
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all setup web native build run serve test test-native test-web test-pages test-e2e test-fuzz bench clean

all: build

setup:
	@tools/setup.sh

web: setup
	cd web && npx vite build --logLevel warn

native: setup web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "There is no display to open the app's windows on (DISPLAY is not set)."; \
	  echo "Run it under a desktop session, or use 'make serve' to open the web app in a browser."; \
	  exit 1; \
	fi
	$(BUILD)/app/quorvel

serve: web
	cd web && npm run serve

test: build
	@$(MAKE) -k --no-print-directory test-native test-web test-pages test-e2e test-fuzz

test-native:
	ctest --test-dir $(BUILD) -LE e2e -j $(JOBS) --output-on-failure --timeout 600

test-web:
	cd web && npx vitest run

test-pages:
	@if grep -q '"test:pages"' web/package.json && [ -d web/tests/pages ] && ls web/tests/pages/*.test.ts >/dev/null 2>&1; then \
	  cd web && npm run test:pages; \
	else echo "no page tests"; fi

test-e2e:
	ctest --test-dir $(BUILD) -L e2e -j 4 --output-on-failure --timeout 900

test-fuzz:
	@if [ -x tools/fuzz.sh ]; then FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz.sh; else echo "no fuzz targets"; fi

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done

clean:
	rm -rf $(BUILD) web/dist
