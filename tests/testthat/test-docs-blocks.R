# Every R code block of the README and of the vignettes runs, on the shared
# benchmark data, and prints what the README shows under it ("#>" lines).
# The sources are those of the repository the tests run from (tests/testthat
# two levels below it); an installed or checked package has no README, and
# the test skips then.

docs_root <- function() {
  root <- normalizePath(file.path("..", ".."), mustWork = FALSE)
  if (file.exists(file.path(root, "README.md")) && file.exists(file.path(root, "DESCRIPTION"))) {
    root
  }
}

# The shared data: next to the repository, else where this machine keeps it.
docs_data <- function(root) {
  for (dir in c(file.path(root, "..", "shared", "data"), "/work/shared/data")) {
    if (file.exists(file.path(dir, "retail.dat"))) return(normalizePath(dir))
  }
  NULL
}

# The R blocks of a markdown file: ```r ... ``` in the README, ```{r ...}
# ... ``` in a vignette (with its `eval =` option, NULL when absent).
code_blocks <- function(lines, rmd) {
  opening <- if (rmd) "^```\\{r(.*)\\}\\s*$" else "^```r\\s*$"
  starts <- grep(opening, lines)
  ends <- grep("^```\\s*$", lines)
  lapply(starts, function(s) {
    e <- ends[ends > s][1L]
    options <- if (rmd) sub(opening, "\\1", lines[s]) else ""
    # The chunk's options read as the arguments of a call, unevaluated.
    options <- as.list(parse(text = sprintf("list(%s)", sub("^[ ,]*", "", options)))[[1L]])
    list(line = s, code = lines[seq.int(s + 1L, length.out = e - s - 1L)],
         eval = options$eval)
  })
}

# Splits a README block into runs of code, each with the "#>" lines after it.
code_runs <- function(code) {
  shown <- startsWith(code, "#>")
  run <- cumsum(c(TRUE, !shown[-1L] & shown[-length(shown)]))
  lapply(split(seq_along(code), run), function(i) {
    list(code = code[i][!shown[i]], shown = sub("^#> ?", "", code[i][shown[i]]))
  })
}

# Evaluates code as the console would, printing visible values; returns what
# it printed.
run_code <- function(code, env) {
  exprs <- parse(text = code, keep.source = FALSE)
  utils::capture.output({
    for (e in exprs) {
      value <- withVisible(eval(e, env))
      if (value$visible) print(value$value)
    }
  })
}

# What the README shows under a run of code, line for line, blanks at the
# end aside; "..." in a shown line stands for any text (a figure that depends
# on the machine, such as a memory budget).
expect_shown <- function(printed, shown, where) {
  printed <- trimws(printed, "right")
  shown <- trimws(shown, "right")
  pattern <- vapply(strsplit(shown, "...", fixed = TRUE), function(parts) {
    paste0("^", paste(gsub("([][{}()+*^$|\\\\.?])", "\\\\\\1", parts), collapse = ".*"), "$")
  }, "")
  pattern[endsWith(shown, "...")] <- sub("\\$$", ".*$", pattern[endsWith(shown, "...")])
  same <- length(printed) == length(shown) &&
    all(mapply(grepl, pattern, printed, MoreArgs = list(perl = TRUE)))
  if (!same) {
    testthat::expect_identical(printed, shown, info = where)
  } else {
    testthat::succeed()
  }
}

test_that("the R blocks of the README run and print what it shows", {
  root <- docs_root()
  skip_if(is.null(root), "no README here (tests run from an installed package)")
  data <- docs_data(root)
  skip_if(is.null(data), "the shared data (../shared/data) is absent")
  lines <- readLines(file.path(root, "README.md"), encoding = "UTF-8")
  blocks <- code_blocks(lines, rmd = FALSE)
  expect_gt(length(blocks), 3)
  dir <- tempfile("readme")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  on.exit(setwd(old), add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  env <- new.env(parent = globalenv())
  for (b in blocks) {
    for (r in code_runs(b$code)) {
      code <- gsub("../shared/data/", paste0(data, "/"), r$code, fixed = TRUE)
      printed <- tryCatch(run_code(code, env), error = function(e) {
        paste("error:", conditionMessage(e))
      })
      where <- sprintf("README.md block at line %d: %s", b$line, r$code[1L])
      expect_false(any(startsWith(printed, "error:")), info = paste(where, printed[1L]))
      if (length(r$shown)) expect_shown(printed, r$shown, where)
    }
  }
})

test_that("the R chunks of the vignettes run", {
  root <- docs_root()
  skip_if(is.null(root), "no vignette sources here (tests run from an installed package)")
  data <- docs_data(root)
  skip_if(is.null(data), "the shared data (../shared/data) is absent")
  old_env <- Sys.getenv("VARDECK_DATA", NA)
  Sys.setenv(VARDECK_DATA = data)
  on.exit(if (is.na(old_env)) Sys.unsetenv("VARDECK_DATA") else Sys.setenv(VARDECK_DATA = old_env),
          add = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (file in list.files(file.path(root, "vignettes"), "\\.Rmd$", full.names = TRUE)) {
    env <- new.env(parent = globalenv())
    ran <- 0L
    for (b in code_blocks(readLines(file, encoding = "UTF-8"), rmd = TRUE)) {
      if (!is.null(b$eval) && !isTRUE(eval(b$eval, env))) next
      printed <- tryCatch(run_code(b$code, env), error = function(e) {
        paste("error:", conditionMessage(e))
      })
      expect_false(any(startsWith(printed, "error:")),
                   info = sprintf("%s chunk at line %d: %s", basename(file), b$line, printed[1L]))
      ran <- ran + 1L
    }
    expect_gt(ran, 5)
    expect_true(isTRUE(env$have_retail), info = "the vignette finds the shared data")
  }
})
