#!/usr/bin/env bash
# Runs the R-level hostile tests (tests/testthat/test-hostile-*.R) against the
# package as installed in LIB by `make sanitize-r`, built with AddressSanitizer
# and UndefinedBehaviorSanitizer, and ends with the line "N passed, N failed"
# (test_that blocks).  R itself is not instrumented: the ASan runtime is
# preloaded so that it comes first, and leaks are not looked for (R frees
# little of what it holds at exit).  Child R processes of the tests inherit
# all of it.  A sanitizer report aborts the process, which fails its tests or,
# in the runner itself, the whole run.
set -u
cd "$(dirname "$0")/.."
lib=$1
log=build/sanitize-r/rtests.log
asan=$(gcc -print-file-name=libasan.so)
if [ ! -f "$asan" ]; then
  echo "sanitize-r: no libasan.so for gcc" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
LD_PRELOAD=$asan \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  VARDECK_TEST_FILTER='^hostile-' VARDECK_SANITIZED=1 \
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" \
  Rscript tools/run_r_tests.R 2>&1 | tee "$log"
line=$(grep '^R tests:' "$log" | tail -n 1)
if [ -n "$line" ]; then
  passed=$(echo "$line" | sed 's/R tests: \([0-9]*\) passed.*/\1/')
  failed=$(echo "$line" | sed 's/.* \([0-9]*\) failed.*/\1/')
else
  passed=0
  failed=1  # the run died before reporting
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
