# The tree writes its listings to the process's standard output, which R's
# console capture does not see; such code runs in a child R process whose
# output goes to a file.  A crash there shows as a failed status instead of
# taking the test runner down.  (Plain Rscript rather than callr: callr pipes
# the output through the parent, which takes minutes for a million lines.)
run_child <- function(fun, args = list(), kib = NULL) {
  if (!is.null(kib)) skip_if_sanitized()
  job <- tempfile(fileext = ".rds")
  result <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".txt")
  on.exit(unlink(c(job, result, log)))
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, args = args), job)
  script <- sprintf(
    'job <- readRDS("%s"); saveRDS(do.call(job$fun, job$args), "%s")', job, result)
  rscript <- file.path(R.home("bin"), "Rscript")
  # With `kib`, the child's address space is capped by `ulimit -v kib`.
  command <- sprintf("%sexec %s --vanilla -e %s",
                     if (is.null(kib)) "" else sprintf("ulimit -v %d && ", as.integer(kib)),
                     shQuote(rscript), shQuote(script))
  status <- system2("bash", c("-c", shQuote(command)), stdout = log, stderr = log,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  list(status = status,
       value = if (file.exists(result)) readRDS(result),
       lines = readLines(log, warn = FALSE))
}

# What each of `calls` gives when evaluated in `env`: "value", or "error: "
# and its message.  For a child: hand it to run_child() as an argument (it
# needs nothing of the tests, so it travels without their frame).
call_outcomes <- function(calls, env) {
  vapply(calls, function(call) {
    tryCatch({
      eval(call, env)
      "value"
    }, error = function(e) paste("error:", conditionMessage(e)))
  }, "")
}
environment(call_outcomes) <- globalenv()

# Lines the tree printed, without whatever else the child wrote.
tree_lines <- function(lines) {
  grep("^(-?[0-9]+ : count :|r[12]$|(minsup|insSup|pruningSup|decayRate): )", lines,
       value = TRUE)
}

# The address space (KiB) of a child R process with the package loaded: the
# base that an address-space cap for run_child(kib = ) is added to.
child_address_space_kib <- function() {
  skip_if_sanitized()
  res <- run_child(function() {
    loadNamespace("vardeck")
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmSize:", status, value = TRUE)))
  })
  testthat::expect_identical(res$status, 0L)
  res$value
}

# Under AddressSanitizer (make sanitize-r sets VARDECK_SANITIZED) a process
# reserves terabytes of address space for its shadow memory, which no
# address-space cap leaves room for, and freed memory waits in a quarantine
# instead of going back to the system.
sanitized <- function() nzchar(Sys.getenv("VARDECK_SANITIZED"))

skip_if_sanitized <- function() {
  if (sanitized()) skip("address-space caps and memory given back do not apply under ASan")
}
