# Runs the testthat suite against the installed package and prints
# "R tests: N passed, N failed, N skipped" (counted per test_that block).
# VARDECK_TEST_FILTER, when set, picks the test files by a regular expression
# on their names without "test-" and ".R" (testthat's `filter`).
testthat::set_max_fails(Inf)
filter <- Sys.getenv("VARDECK_TEST_FILTER")
results <- testthat::test_dir("tests/testthat", filter = if (nzchar(filter)) filter,
                              package = "vardeck",
                              load_package = "installed", stop_on_failure = FALSE,
                              reporter = testthat::ProgressReporter$new(show_praise = FALSE))
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
skipped <- sum(df$skipped & !(df$failed > 0 | df$error))
passed <- nrow(df) - failed - skipped
cat(sprintf("R tests: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
