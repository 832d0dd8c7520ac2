#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed" summing them.
# The unit counted is a test: a GoogleTest test for ctest, a test_that()
# block for testthat (whose own summary counts expectations instead).
set -u
cd "$(dirname "$0")/.."
export R_LIBS="$PWD/build/rlib${R_LIBS:+:$R_LIBS}"
passed=0
failed=0

cpp_log=build/ctest.log
(cd build/core && ctest --output-on-failure) 2>&1 | tee "$cpp_log"
total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$cpp_log" | tail -n 1)
bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$cpp_log" | tail -n 1)
if [ -z "$total" ]; then total=1; bad=1; fi  # ctest did not even report
skipped=$(grep -c '(Skipped)$' "$cpp_log")  # counted in the total, but not passed
passed=$((passed + total - bad - skipped))
failed=$((failed + bad))
cpp_passed=$passed
cpp_failed=$failed

r_log=build/rtests.log
Rscript tools/run_r_tests.R 2>&1 | tee "$r_log"
line=$(grep '^R tests:' "$r_log" | tail -n 1)
if [ -n "$line" ]; then
  r_passed=$(echo "$line" | sed 's/R tests: \([0-9]*\) passed.*/\1/')
  r_failed=$(echo "$line" | sed 's/.* \([0-9]*\) failed.*/\1/')
else
  r_passed=0
  r_failed=1  # the R suite died before reporting
fi
passed=$((passed + r_passed))
failed=$((failed + r_failed))

echo "tests: C++ (GoogleTest) $cpp_passed passed, $cpp_failed failed; R (test_that blocks) $r_passed passed, $r_failed failed"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
