#!/usr/bin/env bash
# Installs whatever Debian packages the build and the tests need and the
# machine lacks.  Set VARDECK_EXTRA_DEBS for more.
set -eu
needed="r-base-dev r-cran-rcpp r-cran-testthat r-cran-callr r-cran-roxygen2 libgtest-dev cmake g++ clang-14 libfuzzer-14-dev libclang-rt-14-dev valgrind ${VARDECK_EXTRA_DEBS:-}"
missing=""
for pkg in $needed; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
