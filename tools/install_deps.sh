#!/usr/bin/env bash
# Installs whatever the build, the tests, the benchmarks and the vignette need
# and the machine lacks: Debian packages first (set VARDECK_EXTRA_DEBS for
# more), then the R packages that tools/install_r_archive.R lists as missing,
# from Debian where it has them (r-cran-<name>), else from CRAN; arules comes
# from CRAN's archive at the last release that builds on this R.  Quick when
# nothing is missing: a dpkg query per package and one R start.
set -eu
cd "$(dirname "$0")/.."
needed="r-base-dev r-cran-rcpp r-cran-testthat r-cran-callr r-cran-roxygen2 r-cran-matrix libgtest-dev cmake g++ clang-14 libfuzzer-14-dev libclang-rt-14-dev valgrind ${VARDECK_EXTRA_DEBS:-}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=""

apt_update() {
  [ -n "$updated" ] && return 0
  $sudo apt-get update -qq
  updated=1
}

apt_install() {
  echo "installing:$*"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

missing=""
for pkg in $needed; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  apt_update
  # shellcheck disable=SC2086
  apt_install $missing
fi

# R packages: Debian's build when it has one (arules excepted: the pin is for
# CRAN's release cycle, not Debian's), the rest from CRAN.
r_missing=$(Rscript tools/install_r_archive.R --missing)
[ -z "$r_missing" ] && exit 0
debs=""
for name in $r_missing; do
  [ "$name" = arules ] && continue
  deb="r-cran-$(echo "$name" | tr '[:upper:]' '[:lower:]')"
  dpkg -s "$deb" >/dev/null 2>&1 && continue
  apt_update
  candidate=$(apt-cache policy "$deb" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then debs="$debs $deb"; fi
done
if [ -n "$debs" ]; then
  # shellcheck disable=SC2086
  apt_install $debs
fi
$sudo Rscript tools/install_r_archive.R
