# Front door of the project: deps, builds for x86-64, 32-bit x86 and the sanitizers, tests.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build32 build-asan build-asan32 build-tsan test test64 test32 test-asan test-asan32 test-tsan demo \
	bench clean \
	install install32 package test-package test-debian13

all: build

deps:
	@./scripts/install-deps

build:
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build32:
	cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-toolchain.cmake $(CMAKE_FLAGS)
	cmake --build build32 -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DSIGNING_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# The same sanitizers on the 32-bit build, where a length from the file that is narrowed to a
# 32-bit size_t shows.
build-asan32:
	cmake -S . -B build-asan32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-toolchain.cmake -DSIGNING_SANITIZE=ON \
		-DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build-asan32 -j $(JOBS)

# ThreadSanitizer: concurrent rpm_verify calls and the plug-in's workers.
build-tsan:
	cmake -S . -B build-tsan -DSIGNING_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)

# libFuzzer targets (clang 14, ASan + UBSan) and their runs: FUZZ_SECONDS per target, FUZZ_PARALLEL
# targets at a time.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 3
.PHONY: build-fuzz fuzz

build-fuzz:
	cmake -S . -B build-fuzz -DSIGNING_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)

fuzz: deps build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) ./scripts/run-fuzz build-fuzz

test64: build
	cd build && ctest --output-on-failure -j $(JOBS)

test32: build32
	cd build32 && ctest --output-on-failure -j $(JOBS)

# The sanitizer runtime of g++ 12 can take a thread-local block of a loaded library for one with an
# old glibc header and crash LeakSanitizer at exit; glibc's own bookkeeping of those blocks is enough.
test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=intercept_tls_get_addr=0 ctest --output-on-failure -j $(JOBS)

test-asan32: build-asan32
	cd build-asan32 && ASAN_OPTIONS=intercept_tls_get_addr=0 ctest --output-on-failure -j $(JOBS)

# Without the footprint tests: they count glibc's heap, which ThreadSanitizer replaces, and over
# their hundreds of rounds its runtime now and then fails to map shadow memory on a loaded machine.
test-tsan: build-tsan
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -E 'Stability\.'

# The suites that make test runs, one after the other.
TEST_SUITES = test64 test32 test-asan test-asan32 test-tsan

# Runs every suite even when one fails, and fails when any did; ends with one line over all of
# them, after why each skipped test skipped (scripts/summarize-tests reads the suites' output).
test: deps
	@logs=$$(mktemp -d "$${TMPDIR:-/tmp}/signing-make-test-XXXXXX"); \
	for suite in $(TEST_SUITES); do \
	  $(MAKE) --no-print-directory $$suite 2>&1 | tee "$$logs/$$suite.log"; \
	done; \
	echo; rc=0; ./scripts/summarize-tests $(foreach suite,$(TEST_SUITES),"$$logs/$(suite).log") || rc=$$?; \
	rm -rf "$$logs"; exit $$rc

# signing-host checks the example session: two signed packages, a tampered one, a missing one.
# Only what that needs is installed and built, quietly; the check is meant to fail on the tampered
# package, and anything else is an error.
DEMO_DEPS = build-essential cmake pkg-config libssl-dev nlohmann-json3-dev scdoc

demo:
	@echo "make demo: builds signing-host and the plug-in, then checks examples/session.json:"
	@echo "  two signed packages, a tampered one and a missing one; the check must fail on the tampered one."
	@./scripts/install-deps $(DEMO_DEPS)
	@cmake -S . -B build-demo -DSIGNING_TESTS=OFF $(CMAKE_FLAGS) > build-demo.log 2>&1 && \
	  cmake --build build-demo -j $(JOBS) --target signing-host >> build-demo.log 2>&1 || \
	  { cat build-demo.log; echo "make demo: the build failed (above)"; exit 1; }
	@rm -f build-demo.log
	@echo; rc=0; ./build-demo/signing-host check examples/session.json || rc=$$?; \
	if [ $$rc -ne 1 ]; then echo "make demo: expected the check to fail (exit status 1), got $$rc"; exit 1; fi; \
	echo; echo "make demo: done. The check found the tampered package and the missing one, and passed the two signed ones, as it should."

# signing-host, the plug-in, rpmutil.h, signing.pc, the manual page and the README under PREFIX
# (staged under DESTDIR when given); install32 puts the 32-bit build's plug-in and signing-host
# there too, the plug-in in its multiarch folder (lib/i386-linux-gnu/signing).
PREFIX ?= /usr/local
DESTDIR ?=

install:
	cmake -S . -B build -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build

install32:
	cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i386-toolchain.cmake -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build build32 -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build32

# The Debian packages, in dist/: signing (x86-64) and signing-plugin (the 32-bit plug-in), checked
# with lintian (scripts/build-packages).
package: deps
	JOBS=$(JOBS) ./scripts/build-packages

# Builds the packages and checks them unpacked into a scratch root (tests/check-packages.sh).
test-package: package
	./tests/check-packages.sh

# The x86-64 build, its suite, the corpus check and the packages on Debian 13, in a root that the
# first run makes under build-debian13/ (scripts/test-debian13; needs root or sudo, and the network
# the first time).
test-debian13:
	JOBS=$(JOBS) ./scripts/test-debian13

# Performance of a package check against OpenSSL and rpmkeys (not part of test); see bench/run.sh.
bench: build build32
	./bench/run.sh
	./bench/many-signatures.sh
	./bench/post-quantum.sh

clean:
	rm -rf build build32 build-asan build-asan32 build-tsan build-demo dist
