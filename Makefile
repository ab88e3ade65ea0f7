# What a person types. Each target first installs the Debian packages it needs.
#   make          build everything into build/
#   make test     build and run the whole test suite
#   make demo     the simulator and the reference host, three rounds

BUILD ?= build
JOBS ?= 2

PACKAGES := g++ cmake make pkg-config libmodbus-dev libjsoncpp-dev libboost-dev \
            libboost-date-time-dev googletest libgtest-dev libgmock-dev libsqlite3-dev

ENSURE := cmake/ensure-debian-packages.sh

.PHONY: all build test demo deps clean

all: build

deps:
	@$(ENSURE) $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DVARDEX_WERROR=ON
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	tools/demo/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
