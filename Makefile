# What a person types. Each target first installs the Debian packages it needs.
# Each step says one line; compiler output shows only for a warning or an
# error. V=1 shows everything the tools print (VERBOSE=1 also every compiler
# command).
#   make            build everything into build/
#   make demo       build only what the demo runs into build/, then start the
#                   simulator with alarms raised and the reference host
#                   polling it three times
#   make test       build and run the whole test suite (the status page's
#                   browser test only where chromium is installed)
#   make deps-browser  install Debian's chromium for that test
#   make test-arm   cross-build everything for 32-bit ARM (armhf) into build-arm/
#                   and run the whole test suite there under qemu-arm
#   make package    Debian packages for amd64 (build/) and armhf (build-arm/),
#                   two each (the plugin; the tools), checked by lintian, then
#                   installed into a scratch root and run for one round
#   make package-test  only that last step, on the packages already made
#   make bench      release build into build-bench/, benchmarks against the
#                   physical limit, one line per figure (docs/performance.md)
#   make scale      release build into build-bench/, then vardex-host polling
#                   10 and 100 simulated cabinets under callgrind and 1, 10,
#                   100 and 1,000 timed, each beside the bare limit: cost per
#                   cabinet, one line per figure, and a plot
#                   (docs/performance.md); about nine minutes.
#                   SCALE_CABINETS=5000: 5,000 instead of 1,000, at 10 s
#   make page-bench release build into build-bench/, then vardex-host serving
#                   the status page of 1,000 simulated cabinets to hostile
#                   clients beside a good one: one line per figure
#                   (docs/status-page.md); about three minutes
#   make fuzz       build the fuzz targets with clang, AddressSanitizer and UBSan
#                   into build-fuzz/ and run each for FUZZ_SECONDS (60)
#   make soak       10,000 polling rounds against the simulator's peer with
#                   faults mixed in; prints its figures
#   make sanitize   the whole suite built with AddressSanitizer and
#                   UndefinedBehaviorSanitizer into build-asan/ and run; any
#                   report stops the test it happens in
#   make tsan       the concurrency tests built with ThreadSanitizer into
#                   build-tsan/ and run

BUILD ?= build
BUILD_ARM ?= build-arm
BUILD_BENCH ?= build-bench
BENCH_REPETITIONS ?= 30
# make scale's largest site, run three times with SCALE_ROUNDS rounds of
# every cabinet in each measured window, SCALE_INTERVAL seconds apart: 5 s
# for the default 1,000 cabinets (200 rounds a second, as 2,000 cabinets at
# a site's 10 s) keeps make scale under ten minutes; a site's 10 s for any
# other size.
SCALE_CABINETS ?= 1000
SCALE_ROUNDS ?= 20
SCALE_INTERVAL ?= $(if $(filter 1000,$(SCALE_CABINETS)),5,10)
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS ?= 2

# help2man makes the tools' man pages from their --help; libmicrohttpd serves
# vardex-host's status page; Debian's python3 with the Prometheus client
# library runs the status page's tests and parses its metrics.
PACKAGES := g++ cmake make pkg-config libmodbus-dev libjsoncpp-dev libboost-dev \
            libboost-date-time-dev googletest libgtest-dev libgmock-dev libsqlite3-dev \
            help2man libmicrohttpd-dev python3 python3-prometheus-client
# promtool (Debian's prometheus) tests the example alerting rules in
# examples/prometheus/.
PACKAGES += prometheus

# The status page's browser test: headless Chromium, and a font with the
# alarm names' Chinese characters for its screenshots. make test runs the
# test when chromium is installed and skips it, saying so, when not.
BROWSER_PACKAGES := chromium fonts-wqy-microhei

# The cross compiler, the emulator and the target's libraries from Debian's
# multiarch packages (the script adds the armhf architecture to dpkg);
# dpkg-architecture (dpkg-dev) names the package architecture.
ARM_PACKAGES := cmake make pkg-config crossbuild-essential-armhf qemu-user \
                libmodbus-dev:armhf libjsoncpp-dev:armhf libboost-dev:armhf \
                libboost-date-time-dev:armhf libgtest-dev:armhf libgmock-dev:armhf \
                libsqlite3-dev:armhf libmicrohttpd-dev:armhf dpkg-dev help2man

# CPack's .deb generator: dpkg-shlibdeps (dpkg-dev) and file; lintian checks
# the packages; the install test runs the armhf programs under qemu-arm.
PACKAGE_TOOLS := dpkg-dev file lintian qemu-user

# Google Benchmark, valgrind (callgrind and its client-request header) and
# strip (binutils) for the plugin's size.
BENCH_PACKAGES := $(PACKAGES) libbenchmark-dev valgrind binutils

# make scale: the benchmarks' packages and gnuplot (without X) for its plot.
SCALE_PACKAGES := $(BENCH_PACKAGES) gnuplot-nox

# libFuzzer and the sanitizers' runtimes come with clang's runtime package.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev cmake make pkg-config libmodbus-dev \
                 libjsoncpp-dev libboost-dev libboost-date-time-dev

# Installs what is missing, configures, builds: each step a line (V=1: all).
STEP := cmake/build-step.sh
ENSURE := $(STEP) packages
CONFIGURE := $(STEP) configure
COMPILE := $(STEP) build
export JOBS

.PHONY: all configure build test demo deps deps-arm deps-browser screenshots build-arm test-arm package package-test \
        bench scale page-bench deps-fuzz fuzz soak sanitize tsan clean

all: build

deps:
	@$(ENSURE) $(PACKAGES)

deps-arm:
	@$(ENSURE) $(ARM_PACKAGES)

deps-browser:
	@$(ENSURE) $(BROWSER_PACKAGES)

configure: deps
	@$(CONFIGURE) $(BUILD) -DVARDEX_WERROR=ON

build: configure
	@$(COMPILE) $(BUILD) everything

test: build
	@$(STEP) run "running the test suite" ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# docs/status-page.png and docs/status-page-site.png: the browser tests'
# pages (a host of one cabinet; a site of four) as they show them, in a
# 1400x1000 window; beside them status-page-lost.png (the cabinet no longer
# answering) and status-page-site-420.png (420 px wide).
STATUS_PAGE_PROGRAMS := $(BUILD)/vardex-host $(BUILD)/vardex-sim $(BUILD)/vardex306m_3.so \
                        $(BUILD)/vardex-points
screenshots: build deps-browser
	VARDEX_STATUS_SCREENSHOT=$(CURDIR)/docs/status-page.png PYTHONDONTWRITEBYTECODE=1 \
	    /usr/bin/python3 tests/status_page_browser.py $(STATUS_PAGE_PROGRAMS)
	VARDEX_STATUS_SCREENSHOT=$(CURDIR)/docs/status-page-site.png PYTHONDONTWRITEBYTECODE=1 \
	    /usr/bin/python3 tests/status_page_site_browser.py $(STATUS_PAGE_PROGRAMS)

# The test programs are not built (vardex_demo_programs in tools/).
demo: configure
	@$(COMPILE) $(BUILD) "what the demo runs" vardex_demo_programs
	@$(STEP) run "running the demo" tools/demo/run-demo.sh $(BUILD) $(ARGS)

build-arm: deps-arm
	@$(CONFIGURE) $(BUILD_ARM) -DVARDEX_WERROR=ON \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-toolchain.cmake
	@$(COMPILE) $(BUILD_ARM) "everything for armhf"

# Test programs run through CMAKE_CROSSCOMPILING_EMULATOR (qemu-arm).
test-arm: build-arm
	@$(STEP) run "running the test suite under qemu-arm" \
	    ctest --test-dir $(BUILD_ARM) --output-on-failure -j$(JOBS)

# Fails on any lintian error or warning, on docs/target-build.md not showing
# what the packages and the plugin now hold, and on an install test that
# does not publish a record.
package: build build-arm
	@$(ENSURE) $(PACKAGE_TOOLS)
	packaging/make-packages.sh $(BUILD)
	packaging/make-packages.sh $(BUILD_ARM)
	packaging/check-docs.sh docs/target-build.md $(BUILD) $(BUILD_ARM)
	packaging/install-test.sh $(BUILD)
	packaging/install-test.sh $(BUILD_ARM)

package-test:
	@$(ENSURE) $(PACKAGE_TOOLS)
	packaging/install-test.sh $(BUILD)
	packaging/install-test.sh $(BUILD_ARM)

# Not a test: figures of this machine, printed, never compared in CI.
bench:
	@$(ENSURE) $(BENCH_PACKAGES)
	@$(CONFIGURE) $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DVARDEX_WERROR=ON \
	    -DVARDEX_BUILD_TESTS=OFF -DVARDEX_BUILD_BENCH=ON
	@$(COMPILE) $(BUILD_BENCH) "the benchmarks" vardex-bench vardex-bench-figures vardex-sim
	bench/run-bench.sh $(BUILD_BENCH) $(BENCH_REPETITIONS)

# Not a test either: the host's cost per cabinet on this machine, printed
# (bench/run-scale.py --help for more).
scale:
	@$(ENSURE) $(SCALE_PACKAGES)
	@$(CONFIGURE) $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DVARDEX_WERROR=ON \
	    -DVARDEX_BUILD_TESTS=OFF -DVARDEX_BUILD_BENCH=ON
	@$(COMPILE) $(BUILD_BENCH) "what make scale runs" vardex306m_3 vardex-host vardex-sim \
	    vardex-bench vardex-scale-baseline
	bench/run-scale.py $(BUILD_BENCH) --cabinets 1,10,100,$(SCALE_CABINETS) \
	    --rounds $(SCALE_ROUNDS) --large-interval $(SCALE_INTERVAL)

# Not a test: the status page's server against hostile clients at a
# 1,000-cabinet site, figures printed (bench/run-page-clients.py --help).
page-bench:
	@$(ENSURE) $(BENCH_PACKAGES)
	@$(CONFIGURE) $(BUILD_BENCH) -DCMAKE_BUILD_TYPE=Release -DVARDEX_WERROR=ON \
	    -DVARDEX_BUILD_TESTS=OFF -DVARDEX_BUILD_BENCH=ON
	@$(COMPILE) $(BUILD_BENCH) "what make page-bench runs" vardex306m_3 vardex-host vardex-sim \
	    vardex-scale-baseline
	bench/run-page-clients.py $(BUILD_BENCH)

deps-fuzz:
	@$(ENSURE) $(FUZZ_PACKAGES)

# Fails on any crash, leak, sanitizer report or broken check. New corpus
# entries and failing inputs stay in $(BUILD_FUZZ)/.
fuzz: deps-fuzz
	@$(CONFIGURE) $(BUILD_FUZZ) -DVARDEX_FUZZ=ON -DVARDEX_WERROR=ON \
	    -DCMAKE_CXX_COMPILER=clang++-14
	@$(COMPILE) $(BUILD_FUZZ) "the fuzz targets"
	fuzz/run-fuzzers.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# Takes a few minutes (a stalled round costs the 0.5 s response timeout).
soak: configure
	@$(COMPILE) $(BUILD) vardex-soak vardex-soak
	$(BUILD)/vardex-soak

# The sanitizer options of each test (halt on the first report, leaks,
# stack traces) are set by the build (tests/CMakeLists.txt), so ctest in
# these directories runs the same way by hand.
sanitize: deps
	@$(CONFIGURE) $(BUILD_ASAN) -DVARDEX_WERROR=ON -DVARDEX_SANITIZE=address,undefined
	@$(COMPILE) $(BUILD_ASAN) "everything with AddressSanitizer and UBSan"
	@$(STEP) run "running the test suite" ctest --test-dir $(BUILD_ASAN) --output-on-failure -j$(JOBS)

tsan: deps
	@$(CONFIGURE) $(BUILD_TSAN) -DVARDEX_WERROR=ON -DVARDEX_SANITIZE=thread
	@$(COMPILE) $(BUILD_TSAN) "the concurrency tests with ThreadSanitizer" concurrency_tests
	@$(STEP) run "running the concurrency tests" \
	    ctest --test-dir $(BUILD_TSAN) --output-on-failure -j$(JOBS) -L concurrency

clean:
	rm -rf $(BUILD) $(BUILD_ARM) $(BUILD_BENCH) $(BUILD_FUZZ) $(BUILD_ASAN) $(BUILD_TSAN) \
	    build-demo-check
