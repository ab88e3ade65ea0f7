# What a person types. Each target first installs the Debian packages it needs.
#   make          build everything into build/
#   make test     build and run the whole test suite

BUILD ?= build
JOBS ?= 2

PACKAGES := g++ cmake make pkg-config libmodbus-dev libjsoncpp-dev libboost-dev \
            libboost-date-time-dev googletest libgtest-dev libgmock-dev libsqlite3-dev

ENSURE := cmake/ensure-debian-packages.sh

.PHONY: all build test deps clean

all: build

deps:
	@$(ENSURE) $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DVARDEX_WERROR=ON
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)
