# Exhausted memory reaches R as an R error: a child R process whose address
# space is capped (ulimit -v) inserts until an allocation fails, and must then
# still be alive with a usable tree.

# run_child() under `ulimit -v kib`.
run_child_capped <- function(fun, kib, args = list()) {
  job <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".txt")
  on.exit(unlink(c(job, result, log)))
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, args = args), job)
  script <- sprintf(
    'job <- readRDS("%s"); saveRDS(do.call(job$fun, job$args), "%s")', job, result)
  command <- sprintf("ulimit -v %d && exec %s --vanilla -e %s", as.integer(kib),
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  status <- system2("bash", c("-c", shQuote(command)), stdout = log, stderr = log,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  list(status = status, value = if (file.exists(result)) readRDS(result),
       lines = readLines(log, warn = FALSE))
}

test_that("insertion until memory runs out ends in an R error and leaves the tree usable", {
  skip_on_os(c("windows", "mac"))
  # The address space a child needs with the package loaded, plus room for
  # about 300 MB of tree.
  base <- run_child(function() {
    loadNamespace("vardeck")
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmSize:", status, value = TRUE)))
  })
  expect_identical(base$status, 0L)
  res <- run_child_capped(function() {
    tree <- new(vardeck::RTrie)
    first <- seq_len(1e5L)
    reserve <- numeric(4e6)  # 32 MB given back once memory has run out
    failure <- NULL
    paths <- 0L
    while (is.null(failure) && paths < 100000L) {
      failure <- tryCatch({
        tree$addSet(paths * 1e5L + seq_len(1e5L))  # 100,000 new nodes a call
        paths <- paths + 1L
        NULL
      }, error = conditionMessage)
    }
    rm(reserve)
    gc()
    # Still alive: the tree answers, and what was linked before stays.
    after <- list(first = tree$search(first),
                  last_whole = paths == 0L || tree$search((paths - 1L) * 1e5L + seq_len(1e5L)),
                  none_frequent = tree$getFrequentItemsets(1e12))
    rm(tree)
    gc()
    again <- new(vardeck::RTrie)
    again$addSet(1:1e5)
    list(failure = failure, paths = paths, after = after, again = again$search(1:1e5))
  }, kib = base$value + 300 * 1024)
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  out <- res$value
  expect_type(out$failure, "character")  # it did run out, and said so
  expect_match(out$failure, "bad_alloc|cannot allocate")
  expect_gt(out$paths, 0L)
  expect_true(out$after$first)
  expect_true(out$after$last_whole)
  expect_identical(out$after$none_frequent, list(integer(), integer()))
  expect_true(out$again)
})
