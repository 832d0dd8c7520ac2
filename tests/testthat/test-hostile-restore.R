# Miners that come back (copied, serialized, saved and read) go on exactly
# as the original, a read never sees part of a file a save is writing, and
# counts without decay are counts.

restored_three_ways <- function(m) {
  rds <- tempfile(fileext = ".rds")
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(c(rds, file)))
  saveRDS(m, rds)
  save_miner(m, file)
  list(copy = copy_miner(m), rds = readRDS(rds), file = read_miner(file))
}

test_that("a miner under a byte budget comes back dropping what the original drops", {
  s <- drifting_stream(4000, seed = 3)
  stats <- function(m) {
    vardeck:::eng_stats(m$engine)[c("retained", "retained_bytes", "dropped", "forced_drops")]
  }
  for (case in list(list(engine = "exact", decay = 1, max_bytes = 20000),
                    list(engine = "exact", decay = 0.999, max_bytes = 9000),
                    list(engine = "complete", decay = 0.99, max_bytes = 9000))) {
    m <- suppressWarnings(feed(do.call(stream_miner, c(list(minsup = 0.05), case)), s[1:2000]))
    expect_gt(stats(m)[["forced_drops"]], 0)
    back <- restored_three_ways(m)
    suppressWarnings({
      feed(m, s[2001:4000])
      for (b in back) feed(b, s[2001:4000])
    })
    for (way in names(back)) {
      label <- sprintf("%s engine, decay %s, %s", case$engine, case$decay, way)
      expect_identical(stats(back[[way]]), stats(m), label = label)
      # Reads warn that the budget's drops are most of the total: true, and not what is tested.
      expect_identical(suppressWarnings(frequent_itemsets(back[[way]])),
                       suppressWarnings(frequent_itemsets(m)), label = label)
    }
  }
})

test_that("read_miner() during save_miner() of the same path reads a whole miner", {
  skip_on_os("windows")
  m <- feed(stream_miner(minsup = 0.05), drifting_stream(3000, seed = 1))
  other <- feed(stream_miner(minsup = 0.05), drifting_stream(2000, seed = 2))
  file <- tempfile(fileext = ".vardeck")
  miners <- tempfile(fileext = ".rds")
  done <- tempfile()
  on.exit(unlink(c(file, miners, done)))
  save_miner(m, file)
  saveRDS(list(m, other), miners)
  # Another R process saves the two miners in turn to the same path.
  writer <- sprintf(paste0('m <- readRDS("%s"); for (k in 1:300) vardeck::save_miner(m[[k %%%% 2 + 1]], "%s"); ',
                           'writeLines("done", "%s")'), miners, file, done)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(writer)), wait = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  totals <- numeric()
  started <- Sys.time()
  while (!file.exists(done) && difftime(Sys.time(), started, units = "secs") < 120) {
    totals <- c(totals, read_miner(file)$total)
  }
  expect_true(file.exists(done))
  expect_gt(length(totals), 10)
  expect_true(all(totals %in% c(m$total, other$total)))
  expect_length(list.files(dirname(file), pattern = "^\\.vardeck-"), 0)
})

test_that("without decay the complete engine's counts are whole and rules on the cut are kept", {
  skip_if_not_installed("arules")
  data("Groceries", package = "arules", envir = environment())
  m <- feed(stream_miner(minsup = 0.005, decay = 1), as(Groceries, "list"))
  found <- frequent_itemsets(m)
  expect_identical(found$count, round(found$count))
  expect_true(all(found$error == 0))
  expect_identical(nrow(frequent_itemsets(m, guaranteed = TRUE)), nrow(found))
  expected <- arules::apriori(Groceries, parameter = list(supp = 0.005, conf = 0.5, target = "rules"),
                              control = list(verbose = FALSE))
  rules <- frequent_rules(m, min_confidence = 0.5)
  expect_identical(nrow(rules), length(expected))
  expect_true(any(rules$confidence == 0.5))
})

test_that("Ctrl-C in a long read of the exact engine is an interrupt, not an error", {
  skip_on_os("windows")
  res <- run_child(function() {
    # Every transaction holds the same 40 items: 2^40 itemsets to mine.
    m <- vardeck::feed(vardeck::stream_miner(minsup = 0.5, engine = "exact", max_itemsets = Inf),
                       rep(list(1:40), 50))
    system(sprintf("(sleep 0.3; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
    tryCatch({
      vardeck::frequent_itemsets(m)
      "ended"
    }, interrupt = function(e) class(e), error = function(e) c("error", conditionMessage(e)))
  })
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  # On a machine of little memory the read may reach its output limit first.
  if (identical(res$value[1], "error") && grepl("would hold more than", res$value[2])) {
    skip("the read reached its output limit before the signal")
  }
  expect_identical(res$value, c("vardeck_interrupt", "interrupt", "condition"))
})
