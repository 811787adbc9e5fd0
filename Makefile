# The two commands of the project. Both install what is missing first.
#   make demo   build (release) and show the modules, the host and the programs at work
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test
JOBS ?= $(shell nproc)
# The sanitizers' options for qemu-user are built into the programs of the
# test build (testsupport/sanitizer_defaults.cpp).
CMAKE_COMMON = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-linux.cmake

.PHONY: deps demo test build-demo build-test install package clean

deps:
	@scripts/install-deps

build-demo: deps
	cmake -S . -B build/demo $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build/demo -j $(JOBS)

build-test: deps
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVAUN_SANITIZE=ON >/dev/null
	cmake --build build/test -j $(JOBS)

demo: build-demo
	scripts/demo build/demo

# A test that stalls fails after five minutes instead of holding the run. A
# failed test is never run again: a test that fails only now and then is a
# fault to find, not to hide.
test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

# Installs the release build under PREFIX (default /usr/local); the sample
# profile goes to /etc/vaun/vaun.oxp. DESTDIR stages the whole installation.
PREFIX ?= /usr/local
install: build-demo
	DESTDIR="$(DESTDIR)" cmake --install build/demo --prefix "$(PREFIX)"

# The Debian package of the release build: build/vaun_<version>-1_i386.deb.
package: build-demo
	cpack -G DEB --config build/demo/CPackConfig.cmake -B build

clean:
	rm -rf build
