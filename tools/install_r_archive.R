# Installs the R packages that the tests, the benchmarks and the vignette use
# and that Debian does not give us in a version this R can build: `generics`,
# `knitr` and `markdown` from CRAN, and arules pinned to 1.7-7, the last
# release that builds on R 4.2, from CRAN's archive.  Nothing is done for a
# package that already loads at a good enough version, so a second run costs
# one R start.
#
#   Rscript tools/install_r_archive.R            install what is missing
#   Rscript tools/install_r_archive.R --missing  only list what is missing
#
# Packages go to the site library (the first of .Library.site, else R's own
# library), where every R session of the machine, CI's included, finds them;
# VARDECK_R_LIB names another one.  The repository is the "CRAN" entry of
# getOption("repos"); when that is unset ("@CRAN@", as under --vanilla), the
# one that the site profile sets, then the first mirror of R's own mirror list.
# VARDECK_CRAN_REPO overrides all of these.

# name, lowest version accepted, and the source tarball to install when the
# current CRAN release will not do ("" for the current release).
wanted <- list(
  list(name = "generics", min = "0.1.0", archive = ""),
  list(name = "knitr", min = "1.30", archive = ""),
  list(name = "markdown", min = "1.1", archive = ""),
  list(name = "future", min = "1.20.0", archive = ""),
  list(name = "future.apply", min = "1.8.0", archive = ""),
  list(name = "progressr", min = "0.10.0", archive = ""),
  list(name = "arules", min = "1.7-7", archive = "arules/arules_1.7-7.tar.gz",
       md5 = "047c716f398ca60fdf0f71a9e547b046")
)

is_installed <- function(pkg) {
  ok <- suppressWarnings(suppressMessages(
    tryCatch(requireNamespace(pkg$name, quietly = TRUE), error = function(e) FALSE)))
  ok && utils::packageVersion(pkg$name) >= package_version(pkg$min)
}

usable_repo <- function(r) {
  length(r) == 1L && !is.na(r) && nzchar(r) && r != "@CRAN@"
}

# The CRAN address set by the site profile, read without running the rest of
# the session's start-up again: the profile is evaluated in a scratch session
# state and only the option it leaves is kept.
site_profile_repo <- function() {
  profiles <- c(Sys.getenv("R_PROFILE"), file.path(R.home("etc"), "Rprofile.site"))
  profiles <- profiles[nzchar(profiles) & file.exists(profiles)]
  old <- options(repos = c(CRAN = "@CRAN@"))
  on.exit(options(old))
  for (p in profiles) {
    try(sys.source(p, envir = new.env(parent = globalenv())), silent = TRUE)
    r <- getOption("repos")[["CRAN"]]
    if (usable_repo(r)) return(r)
  }
  NA_character_
}

cran_repo <- function() {
  r <- Sys.getenv("VARDECK_CRAN_REPO")
  if (usable_repo(r)) return(r)
  repos <- getOption("repos")
  r <- if ("CRAN" %in% names(repos)) repos[["CRAN"]] else NA_character_
  if (usable_repo(r)) return(r)
  r <- site_profile_repo()
  if (usable_repo(r)) return(r)
  mirrors <- tryCatch(utils::getCRANmirrors(local.only = TRUE), error = function(e) NULL)
  if (!is.null(mirrors) && nrow(mirrors) > 0L) return(mirrors$URL[[1]])
  stop("no CRAN repository is configured: set options(repos = c(CRAN = ...)) in ",
       "an R profile or the VARDECK_CRAN_REPO environment variable", call. = FALSE)
}

target_lib <- function() {
  lib <- Sys.getenv("VARDECK_R_LIB")
  if (!nzchar(lib)) lib <- c(.Library.site, .Library)[[1]]
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  if (file.access(lib, 2L) != 0L) {
    stop("cannot write to the R library ", lib, ": run as root (or with sudo), or set ",
         "VARDECK_R_LIB to a library on the library path", call. = FALSE)
  }
  lib
}

install_one <- function(pkg, repo, lib) {
  if (!nzchar(pkg$archive)) {
    message("installing ", pkg$name, " from CRAN")
    utils::install.packages(pkg$name, lib = lib, repos = repo, quiet = TRUE)
    return(invisible())
  }
  tarball <- file.path(tempdir(), basename(pkg$archive))
  # The archive holds every release but the current one; should the pinned
  # release be current on this repository, it is in src/contrib itself.
  urls <- paste0(sub("/+$", "", repo), "/src/contrib/",
                 c(file.path("Archive", pkg$archive), basename(pkg$archive)))
  got <- FALSE
  for (u in urls) {
    got <- identical(suppressWarnings(tryCatch(
      utils::download.file(u, tarball, quiet = TRUE, mode = "wb"),
      error = function(e) 1L)), 0L)
    if (got) break
  }
  if (!got) stop("cannot download ", basename(pkg$archive), " from ", repo, call. = FALSE)
  if (!is.null(pkg$md5) && unname(tools::md5sum(tarball)) != pkg$md5) {
    stop(basename(pkg$archive), " from ", repo, " is not the expected file (md5 ",
         unname(tools::md5sum(tarball)), ")", call. = FALSE)
  }
  message("installing ", pkg$name, " from ", basename(pkg$archive))
  utils::install.packages(tarball, lib = lib, repos = NULL, type = "source", quiet = TRUE)
}

main <- function(args) {
  missing <- Filter(Negate(is_installed), wanted)
  if ("--missing" %in% args) {
    for (pkg in missing) cat(pkg$name, "\n", sep = "")
    return(invisible())
  }
  if (!length(missing)) return(invisible())
  repo <- cran_repo()
  lib <- target_lib()
  # Put the target first, so that packages installed a moment ago (generics
  # before arules) are found when the next one is built and loaded.
  .libPaths(c(lib, .libPaths()))
  for (pkg in missing) {
    install_one(pkg, repo, lib)
    if (!is_installed(pkg)) {
      stop(pkg$name, " did not install: it does not load at version ", pkg$min,
           " or later", call. = FALSE)
    }
  }
  message("installed into ", lib, ": ", paste(vapply(missing, `[[`, "", "name"),
                                              collapse = ", "))
}

main(commandArgs(trailingOnly = TRUE))
