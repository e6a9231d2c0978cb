# make test  - install what is missing, configure, build and run every test headless (but the browser test)
# make run   - the same set-up, then start the monitor in run/ (or DIR=folder)
# make demo  - the monitor against a simulated building on 127.0.0.1 (in run-demo/)
# make bench - build and run the benchmarks, writing docs/benchmarks.md and its chart
# make asan  - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer
# make slow-test - the long tests left out of make test (hostile servers streaming gigabytes)
# make soak  - ten thousand checks against the simulated building, with faults switched at random
# make soak-long - two hundred thousand checks with each of the seeds 1 and 2 (an hour or more),
#                  their figures into docs/benchmarks.md; not part of make test
# make soak-calendar - the program under libfaketime through month and year ends, both daylight-saving
#                  changes, clock jumps and a suspend (about 12 minutes), its table into docs/benchmarks.md
# make fuzz  - build the libFuzzer targets with clang and run each for FUZZ_SECONDS
# make package      - the Debian package (build/kelvane_*.deb), checked by lintian
# make browser-test - a headless browser clicks a button of the simulated building's control page

BUILD ?= build
DIR ?= run
FUZZ_SECONDS ?= 60
DEMO_DIR ?= run-demo
DEMO_PORT ?= 8060
CMAKE_FLAGS ?=

DEPS := cmake ninja-build g++ pkg-config qt6-base-dev qt6-multimedia-dev qt6-charts-dev dbus-daemon libgl-dev libvulkan-dev \
        libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
        nginx-light tinyproxy curl openssl ca-certificates xvfb xauth fonts-dejavu-core fonts-liberation2 \
        desktop-file-utils appstream groff-base qt6-httpserver-dev qt6-websockets-dev \
        libcurl4-openssl-dev libssl-dev libmosquitto-dev libcrypt-dev libsystemd-dev libxml2-dev libpcre2-dev
# Tools the tests run as plain programs (never as the services these packages set up). Installed
# without recommended packages, which would bring machine exporters along.
TOOL_DEPS := prometheus prometheus-alertmanager mosquitto mosquitto-clients python3-aiosmtpd faketime apache2-utils
# Only for make package and make browser-test.
PACKAGE_DEPS := dpkg-dev lintian
BROWSER_DEPS := chromium chromium-driver
# Only for make bench: the report's chart and the reading of the benchmarks' JSON.
BENCH_DEPS := gnuplot-nox jq
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: deps configure build test slow-test run demo bench asan fuzz soak soak-long soak-calendar clean package browser-test

deps:
	@missing=""; for p in $(DEPS); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
	@missing=""; for p in $(TOOL_DEPS); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2 -LE 'browser|slow'

slow-test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -L slow

run: build
	mkdir -p "$(DIR)"
	[ -f "$(DIR)/Wy3Help.txt" ] || cp docs/Wy3Help.txt "$(DIR)/"
	cd "$(DIR)" && exec "$(abspath $(BUILD))/app/kelvane"

# The demo's settings point at the simulator; an existing settings file there is kept.
# Change the building while it runs with the buttons of its control page, or from a script:
# curl 'http://127.0.0.1:$(DEMO_PORT)/control?temp=15'
demo:
	@echo "The simulated building's control page: http://127.0.0.1:$(DEMO_PORT)/ (open it in a browser)"
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) --target kelvane harvest-sim
	mkdir -p "$(DEMO_DIR)"
	[ -f "$(DEMO_DIR)/Wy3Help.txt" ] || cp docs/Wy3Help.txt "$(DEMO_DIR)/"
	[ -f "$(DEMO_DIR)/Wy3ini.txt" ] || printf '[Data]\r\nURL=http://127.0.0.1:$(DEMO_PORT)/harvest.htm\r\n\r\n[QaxAdded]\r\nCheckMerrowindIntMinutes=1\r\nCauseAlarmTture=18\r\nOnOff0LimitCreep=5\r\n\r\n' > "$(DEMO_DIR)/Wy3ini.txt"
	"$(abspath $(BUILD))/tools/harvest-sim/harvest-sim" --port $(DEMO_PORT) & sim=$$!; \
	trap "kill $$sim 2>/dev/null" EXIT INT TERM; sleep 0.5; \
	kill -0 $$sim 2>/dev/null || { echo "The simulated building did not start; is port $(DEMO_PORT) taken? (make demo DEMO_PORT=...)"; exit 1; }; \
	cd "$(DEMO_DIR)" && "$(abspath $(BUILD))/app/kelvane"

# Builds only the program and its installed files, then the package from them.
package: configure
	@$(MAKE) --no-print-directory deps DEPS="$(PACKAGE_DEPS)"
	cmake --build $(BUILD) --target kelvane kelvane_dist
	rm -f $(BUILD)/kelvane_*.deb
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/kelvane_*.deb
	cd $(BUILD) && ctest --output-on-failure -R package_contents_test

browser-test: configure
	@$(MAKE) --no-print-directory deps DEPS="$(BROWSER_DEPS)"
	cmake --build $(BUILD) --target harvestsim_browser_test
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -L browser

bench: build
	@$(MAKE) --no-print-directory deps DEPS="$(BENCH_DEPS)"
	tools/bench-report/bench-report.sh $(BUILD) docs

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF"

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKELVANE_FUZZ=ON -DKELVANE_BENCH=OFF
	cmake --build build-fuzz --target fuzz_all
	for f in $$(find build-fuzz/fuzz -type f -executable -name 'fuzz_*'); do \
	  n=$$(basename $$f); mkdir -p build-fuzz/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) $$( [ -f fuzz/dicts/$$n.dict ] && echo -dict=fuzz/dicts/$$n.dict) build-fuzz/corpus/$$n $$(find fuzz -type d -path "*corpus/$$n") $$( [ $$n = fuzz_harvest ] && echo tests/fixtures/pages) || exit 1; \
	done

# Ten thousand checks in one process (SOAK_CHECKS, SOAK_SEED); fails when a goal is missed.
SOAK_CHECKS ?= 10000
SOAK_SEED ?= 1
soak: configure
	cmake --build $(BUILD) --target kelvane-soak
	$(BUILD)/tools/soak/kelvane-soak $(SOAK_CHECKS) $(SOAK_SEED)

# Two hundred thousand checks for each seed in turn (SOAK_LONG_CHECKS, SOAK_LONG_SEEDS), their figures
# into the long soak's section of docs/benchmarks.md; fails when a seed misses a goal.
SOAK_LONG_CHECKS ?= 200000
SOAK_LONG_SEEDS ?= 1 2
soak-long: configure
	cmake --build $(BUILD) --target kelvane-soak
	sh tools/soak/soak-long.sh $(BUILD) docs $(SOAK_LONG_CHECKS) $(SOAK_LONG_SEEDS)

# The real program checking the simulated building once a minute while its clocks are moved through
# a year's awkward moments; a check watched after each event (SOAK_CALENDAR_CHECKS, more for a
# longer run), a suspend of SOAK_CALENDAR_SLEEP_HOURS. Fails when a goal is missed.
SOAK_CALENDAR_CHECKS ?= 1
SOAK_CALENDAR_SLEEP_HOURS ?= 3
soak-calendar: configure
	cmake --build $(BUILD) --target kelvane harvest-sim kelvane-soak-boot-clock
	SOAK_CALENDAR_CHECKS=$(SOAK_CALENDAR_CHECKS) SOAK_CALENDAR_SLEEP_HOURS=$(SOAK_CALENDAR_SLEEP_HOURS) \
	  /usr/bin/python3 tools/soak/soak-calendar.py $(BUILD) docs

clean:
	rm -rf $(BUILD) build-asan build-fuzz
