#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran on the tarball, without the PDF
# manual (no LaTeX here).  Fails on any ERROR or WARNING and on any NOTE but
# the installed size (the compiled tree's debug information).  Prints the
# check's log, then "N passed, N failed": the checks that came out OK, and
# the ones that did not (an accepted NOTE counts as passed).
#
# Off line: the incoming checks that ask CRAN's servers (is the package new,
# are its URLs alive) are skipped, and so are suggested packages missing here.
set -u
cd "$(dirname "$0")/.."
root=$PWD
dir=build/check-cran
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
if ! R CMD build "$root" >build.log 2>&1; then
  cat build.log
  echo "R CMD build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
tarball=$(ls vardeck_*.tar.gz)
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_CRAN_INCOMING_USE_ASPELL_=false
export _R_CHECK_SYSTEM_CLOCK_=FALSE  # no time server to ask
R CMD check --as-cran --no-manual "$tarball" >check.out 2>&1
status=$?
log=vardeck.Rcheck/00check.log
if [ ! -f "$log" ]; then
  cat check.out
  echo "R CMD check did not run"
  echo "0 passed, 1 failed"
  exit 1
fi
cat "$log"
# The last line of the log counts the problems: "Status: 1 WARNING, 2 NOTEs"
# (or "Status: OK").  The checks that passed are the lines ending in OK.
status_line=$(grep '^Status:' "$log" | tail -n 1)
count_of() { echo "$status_line" | sed -n -E "s/.* ([0-9]+) $1.*/\1/p" | head -n 1; }
errors=$(count_of ERROR); warnings=$(count_of WARNING); notes=$(count_of NOTE)
errors=${errors:-0}; warnings=${warnings:-0}; notes=${notes:-0}
accepted=$(grep -c '^\* checking installed package size \.\.\. NOTE$' "$log")
passed=$(grep -c -E '(\.\.\. |^ ?)(\[[^]]*\] )?OK$' "$log")
bad=$((errors + warnings))
refused=$((notes - accepted))
grep -n -E '(^| )(NOTE|WARNING|ERROR)$' "$log" | grep -v -e 'checking installed package size' -e ':Status:' |
  sed 's/^/not accepted: /'
failed=$((bad + refused))
if [ -z "$status_line" ] || { [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; }; then failed=$((failed + 1)); fi
echo "R CMD check --as-cran: $passed OK, $accepted accepted NOTE, $refused other NOTE, $bad WARNING or ERROR"
echo "$((passed + accepted)) passed, $failed failed"
[ "$failed" -eq 0 ]
