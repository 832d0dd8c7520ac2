# The warnings of a read: true each time they matter, in the miner's units,
# and once per read (or per track).

test_that("a miner fed times gets its recall advice as a duration", {
  start <- as.POSIXct("2024-01-01", tz = "UTC")
  m <- feed(stream_miner(minsup = 0.05, half_life = "7 days", engine = "complete"),
            drifting_stream(30, seed = 1),
            time = start + seq_len(30) * 3600)
  w <- tryCatch(frequent_itemsets(m), warning = identity)
  expect_s3_class(w, "vardeck_recall_warning")
  days <- as.numeric(sub(".*a half-life of at least ([0-9.]+) days.*", "\\1", conditionMessage(w)))
  # That half-life lets the decayed total reach 1 / (minsup - ins_sup).
  p <- m$params
  expect_gt(days, 7)
  expect_gte(m$total * days / 7, 1 / (p$minsup - p$ins_sup) * (1 - 1e-9))
  expect_no_match <- function(x, pattern) expect_false(grepl(pattern, x))
  expect_no_match(conditionMessage(w), "seconds|e\\+")
})

test_that("a byte budget that dropped most of the stream says so on reads that suffer from it", {
  x <- suppressWarnings(feed(stream_miner(minsup = 0.15, decay = 0.999, engine = "exact",
                                          max_bytes = 2000), drifting_stream(3000, seed = 1)))
  w <- tryCatch(frequent_itemsets(x), warning = identity)
  expect_s3_class(w, "vardeck_error_warning")
  expect_match(conditionMessage(w), "of minsup \\(0.15\\).*raise max_bytes \\(now 2,000\\)")
  local({
    old <- options(vardeck.warn_error = FALSE)
    on.exit(options(old))
    expect_silent(frequent_itemsets(x))
  })
  capped <- suppressWarnings(feed(stream_miner(minsup = 0.15, decay = 0.999, engine = "exact",
                                               max_bytes = 500, max_itemsets = 100),
                                  drifting_stream(3000, seed = 1)))
  expect_error(frequent_itemsets(capped),
               "max_itemsets.*byte budget \\(max_bytes = 500\\) has dropped .*raise max_bytes")
  # Weight let go by a large tolerance is blamed on the tolerance, not the budget.
  loose <- feed(stream_miner(minsup = 0.15, decay = 0.9, engine = "exact", tolerance = 0.2),
                drifting_stream(3000, seed = 1))
  w <- tryCatch(frequent_itemsets(loose), warning = identity)
  expect_s3_class(w, "vardeck_error_warning")
  expect_match(conditionMessage(w), "below its tolerance \\(0.2\\).*smaller `tolerance`")
  expect_false(grepl("max_bytes", conditionMessage(w)))
  # Without drops, neither.
  fine <- feed(stream_miner(minsup = 0.15, decay = 0.999, engine = "exact"),
               drifting_stream(3000, seed = 1))
  expect_silent(frequent_itemsets(fine))
})

test_that("a track gives a read's warning once, and carries each snapshot's lower bound", {
  x <- stream_miner(minsup = 0.15, decay = 0.999, engine = "exact", max_bytes = 2000)
  warnings <- character()
  tr <- withCallingHandlers(track(x, drifting_stream(3000, seed = 1), every = 500, top = 3),
                            warning = function(w) {
                              warnings <<- c(warnings, conditionMessage(w))
                              invokeRestart("muffleWarning")
                            })
  read <- grep("counts read carry an error", warnings, value = TRUE)
  expect_length(read, 1L)
  expect_match(read, "^at [0-9] of the 6 snapshots")
  expect_true(all(tr$support_low <= tr$support, na.rm = TRUE))
  expect_true(any(tr$support - tr$support_low > 0.5, na.rm = TRUE))
  # Ranked by the lower bound, the followed itemsets are those surely frequent first.
  m <- feed(stream_miner(minsup = 0.05, decay = 0.99), drifting_stream(400, seed = 3))
  low <- suppressWarnings(track(m, drifting_stream(600, seed = 4), every = 600, top = 2,
                                min_size = 2, by = "support_low"))
  now <- frequent_itemsets(m, min_size = 2)
  expect_setequal(low$itemset, now$itemset[order(-now$support_low, method = "radix")][1:2])
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_invisible(plot(tr, bounds = TRUE))
  expect_invisible(plot(tr, bounds = TRUE, log = "y"))
  grDevices::dev.off()
})
