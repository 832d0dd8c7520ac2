#!/usr/bin/env bash
# Installs what the build and the suites need and the machine lacks.  It looks
# first, and is quick and needs no privileges when nothing is missing: each
# need is checked by what it provides (a command, a header, an R package that
# loads), whatever installed it.  Only what is missing is installed, from
# Debian (apt-get, as root or through sudo without a password), then the R
# packages that tools/install_r_archive.R lists from CRAN.  When it cannot
# install, it says what is missing and how to install it.
#
#   tools/install_deps.sh [GROUP...]
#
# Groups: base (the package, the C++ and R suites, the demo: always), fuzz
# (a clang with libFuzzer: whichever the machine has, else clang 14), leaks
# (valgrind), check (R CMD check --as-cran: qpdf, and knitr and markdown for
# the vignette), docs (roxygen2, for make docs only); VARDECK_EXTRA_DEBS names
# more Debian packages.  The optional R packages of the tests and benchmarks
# (arules, future, ...; their tests skip without them) are installed when
# possible and only reported when not.
set -u
cd "$(dirname "$0")/.."

groups="base $*"
missing_debs=""

# need DEB TEST...: DEB is missing unless the command TEST succeeds.
need() {
  local deb=$1
  shift
  "$@" >/dev/null 2>&1 || missing_debs="$missing_debs $deb"
}
has_header() {
  for dir in /usr/include /usr/local/include; do [ -f "$dir/$1" ] && return 0; done
  return 1
}

need r-base-dev command -v R
need cmake command -v cmake
need g++ command -v g++
need libgtest-dev has_header gtest/gtest.h
if command -v Rscript >/dev/null 2>&1; then
  # One R start for all of them.
  for pkg in $(Rscript -e 'for (p in c("Rcpp", "testthat", "callr", "Matrix"))
                             if (!requireNamespace(p, quietly = TRUE)) cat(tolower(p), "")'); do
    missing_debs="$missing_debs r-cran-$pkg"
  done
else
  missing_debs="$missing_debs r-cran-rcpp r-cran-testthat r-cran-callr r-cran-matrix"
fi
for group in $groups; do
  case "$group" in
    base) ;;
    fuzz)
      # Any clang that links a fuzzer under ASan will do.
      clang=$(tools/clang_cxx.sh)
      if [ -z "$clang" ] || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
           "$clang" -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1; then
        missing_debs="$missing_debs clang-14 libfuzzer-14-dev libclang-rt-14-dev"
      fi ;;
    docs)
      Rscript -e 'quit(status = !requireNamespace("roxygen2", quietly = TRUE))' >/dev/null 2>&1 ||
        missing_debs="$missing_debs r-cran-roxygen2" ;;
    leaks) need valgrind command -v valgrind ;;
    check) need qpdf command -v qpdf ;;
    *) echo "install_deps.sh: unknown group '$group' (base, fuzz, leaks, check, docs)" >&2; exit 2 ;;
  esac
done
for deb in ${VARDECK_EXTRA_DEBS:-}; do need "$deb" dpkg -s "$deb"; done

# How to run apt-get: as root, or through sudo when it asks no password.
as_root=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    as_root="sudo -n"
  else
    as_root="none"
  fi
fi

if [ -n "$missing_debs" ]; then
  echo "missing:$missing_debs"
  if [ "$as_root" = none ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "cannot install them here (no apt-get, or neither root nor sudo without a password);"
    echo "install them with: apt-get install$missing_debs"
    exit 1
  fi
  # shellcheck disable=SC2086
  $as_root apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends \
      $missing_debs || {
    echo "installing$missing_debs failed; install them with: apt-get install$missing_debs"
    exit 1
  }
fi

# The R packages from CRAN (or its archive): arules, future, knitr, ...
r_missing=$(Rscript tools/install_r_archive.R --missing)
[ -z "$r_missing" ] && exit 0
# Debian's build first where it has one (arules excepted: its pin follows
# CRAN's releases), then CRAN for the rest.
if [ "$as_root" != none ] && command -v apt-get >/dev/null 2>&1; then
  debs=""
  for name in $r_missing; do
    [ "$name" = arules ] && continue
    deb="r-cran-$(echo "$name" | tr '[:upper:]' '[:lower:]')"
    candidate=$(apt-cache policy "$deb" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
    if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then debs="$debs $deb"; fi
  done
  if [ -n "$debs" ]; then
    echo "installing:$debs"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $debs ||
      echo "installing$debs failed; CRAN is tried next"
    r_missing=$(Rscript tools/install_r_archive.R --missing)
    [ -z "$r_missing" ] && exit 0
  fi
fi
required=""
case " $groups " in *" check "*) for p in knitr markdown; do
  case " $r_missing " in *" $p "*) required="$required $p" ;; esac
done ;; esac
if [ "$as_root" = none ] && [ -z "${VARDECK_R_LIB:-}" ]; then
  echo "R packages missing:$(echo " $r_missing" | tr '\n' ' ')(their tests and benchmarks skip);"
  echo "install them with: sudo Rscript tools/install_r_archive.R, or VARDECK_R_LIB=dir for a library of your own"
  [ -z "$required" ] && exit 0
  echo "R CMD check needs:$required"
  exit 1
fi
if [ "$as_root" = none ]; then
  Rscript tools/install_r_archive.R
else
  $as_root Rscript tools/install_r_archive.R
fi || {
  echo "could not install the R packages:$(echo " $r_missing" | tr '\n' ' ')"
  [ -z "$required" ] && exit 0
  exit 1
}
