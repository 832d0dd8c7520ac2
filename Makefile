# make demo   install the package and run its main job on the embedded stream
# make test   install what is missing, build, and run the C++ and R suites
R_LIB   := $(CURDIR)/build/rlib
RSCRIPT := R_LIBS=$(R_LIB)$${R_LIBS:+:$$R_LIBS} Rscript
JOBS    ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: bench-accuracy bench-compare bench-engines bench-exact demo test deps install core check check-cran docs clean sanitize sanitize-r fuzz fuzz-ci fuzz-build bench

# make demo DATA=path mines a basket (FIMI) file instead of the embedded stream.
demo: deps install
	$(RSCRIPT) inst/scripts/demo.R "$(DATA)" build/vardeck-demo.png

test: deps install core
	tools/run_tests.sh

deps:
	tools/install_deps.sh

install:
	mkdir -p $(R_LIB)
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load -l $(R_LIB) . >build/install.log 2>&1 || (cat build/install.log; exit 1)
	rm -f src/*.o src/*.so

core:
	cmake -S core -B build/core -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build/core -j $(JOBS)

# Benchmarks on ../shared/data (skipped when absent), built with R's own
# compiler flags; figures go to build/bench/results.txt.
bench:
	cmake -S core -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARDECK_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$$(R CMD config CXXFLAGS) -DNDEBUG" >/dev/null
	cmake --build build/bench -j $(JOBS) --target vardeck_bench vardeck_bench_counted
	core/bench/run_benchmarks.sh build/bench

# The feeds of bench/BASELINE.md and the whole files, each timed three times
# (for medians) and once counted: build/bench/compare.txt.
bench-compare:
	cmake -S core -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARDECK_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$$(R CMD config CXXFLAGS) -DNDEBUG" >/dev/null
	cmake --build build/bench -j $(JOBS) --target vardeck_bench vardeck_bench_counted
	core/bench/compare_runs.sh build/bench

# The two engines side by side on the shared files: build/bench/engines.md.
bench-engines:
	cmake -S core -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARDECK_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$$(R CMD config CXXFLAGS) -DNDEBUG" >/dev/null
	cmake --build build/bench -j $(JOBS) --target vardeck_bench
	core/bench/compare_engines.sh build/bench

# The exact engine: queries over the stream, feeding, memory: build/bench/exact.md.
bench-exact:
	cmake -S core -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARDECK_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$$(R CMD config CXXFLAGS) -DNDEBUG" >/dev/null
	cmake --build build/bench -j $(JOBS) --target vardeck_exact_bench
	core/bench/run_exact.sh build/bench

# The engines' recall, precision and error bounds against exact decayed
# counts, on ../shared/data and two synthetic streams: build/bench/accuracy.md.
bench-accuracy:
	cmake -S core -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARDECK_WERROR=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$$(R CMD config CXXFLAGS) -DNDEBUG" >/dev/null
	cmake --build build/bench -j $(JOBS) --target vardeck_accuracy
	core/bench/run_accuracy.sh build/bench

# The C++ suite again under AddressSanitizer + UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S core -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDECK_SANITIZE=ON >/dev/null
	cmake --build build/sanitize -j $(JOBS) --target tree_tests
	cd build/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The R-level hostile tests (tests/testthat/test-hostile-*.R) against the
# package built with gcc's ASan + UBSan, through a private R_MAKEVARS_USER
# file, into build/sanitize-r/rlib; tools/run_sanitized_r_tests.sh runs them.
SANITIZE_R := $(CURDIR)/build/sanitize-r
SANITIZE_FLAGS := -g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer
sanitize-r: deps
	mkdir -p $(SANITIZE_R)/rlib
	printf '%s\n' 'CXX17 = g++' 'CXX17FLAGS = $(SANITIZE_FLAGS)' 'CXXFLAGS = $(SANITIZE_FLAGS)' \
	  'LDFLAGS = -fsanitize=address,undefined' >$(SANITIZE_R)/Makevars
	R_MAKEVARS_USER=$(SANITIZE_R)/Makevars MAKEFLAGS=-j$(JOBS) R CMD INSTALL --preclean \
	  --no-test-load -l $(SANITIZE_R)/rlib . >$(SANITIZE_R)/install.log 2>&1 || \
	  (cat $(SANITIZE_R)/install.log; rm -f src/*.o src/*.so; exit 1)
	rm -f src/*.o src/*.so
	tools/run_sanitized_r_tests.sh $(SANITIZE_R)/rlib

# The fuzzers (a clang with libFuzzer, ASan + UBSan; FUZZ_CXX names one):
# fuzz-ci replays the kept inputs and runs a minute with a fixed seed; fuzz
# runs FUZZ_SECONDS.
FUZZ_SECONDS ?= 1800
fuzz-build:
	tools/install_deps.sh fuzz
	cmake -S core -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$${FUZZ_CXX:-$$(tools/clang_cxx.sh)} \
	  -DVARDECK_FUZZ=ON >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzz_tree fuzz_load

fuzz-ci: fuzz-build
	core/fuzz/run.sh ci 60

fuzz: fuzz-build
	core/fuzz/run.sh long $(FUZZ_SECONDS)

# R CMD build + check, as CRAN would run them (no PDF manual).  The suggested
# arules may be missing (its tests and examples skip then).
check: deps
	mkdir -p build/check
	cd build/check && R CMD build $(CURDIR) && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual vardeck_*.tar.gz

# R CMD check --as-cran on the built tarball, without the PDF manual (no
# LaTeX here): fails on any ERROR or WARNING and on any NOTE but the installed
# size; ends with "N passed, N failed" (build/check-cran/).
check-cran:
	tools/install_deps.sh check
	tools/check_cran.sh

docs: install
	tools/install_deps.sh docs
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

clean:
	rm -rf build src/*.o src/*.so
