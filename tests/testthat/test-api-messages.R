# What users trip on: edge cases that must give an answer or a clear message,
# and output that must reach R's console.

test_that("the tree's listings go through R's console, in order with R's output", {
  tree <- new(RTrie)
  out <- capture.output({
    cat("start\n")
    tree$updateParameters(0.99, 0.1, 0.08, 0.07)
    tree$addSet(c(2L, 1L))
    tree$printAll(-1L)
    cat("middle\n")
    deleted <- tree$deleteSet(c(1L, 2L))
    cat("end\n")
  })
  expect_identical(out, c("start", "minsup: 0.1", "insSup: 0.08", "pruningSup: 0.07",
                          "decayRate: 0.99", "1 : count :1, err: 0", "2 : count :1, err: 0",
                          "middle", "r1", "r1", "r2", "end"))
  file <- tempfile()
  on.exit(unlink(file))
  sink(file)
  tree$addSet(3L)
  tree$printAll(1L)
  sink()
  expect_identical(readLines(file), "3 : count :1, err: 0")
})

test_that("reading a time-decayed miner far ahead gives nothing frequent, with the total", {
  t0 <- as.POSIXct("2026-01-05 09:00", tz = "UTC")
  m <- stream_miner(minsup = 0.1, half_life = "7 days")
  feed(m, drifting_stream(200), time = t0 + 60 * seq_len(200))
  last <- t0 + 60 * 200
  cases <- list(
    list(last + 5 * 365 * 86400, FALSE),
    list(last + 100 * 365 * 86400, TRUE),
    list(as.POSIXct(Inf, origin = "1970-01-01", tz = "UTC"), TRUE))
  for (case in cases) {
    found <- frequent_itemsets(m, at = case[[1]])
    expect_identical(nrow(found) == 0L, case[[2]], info = format(case[[1]]))
    if (case[[2]]) {
      expect_identical(attr(found, "total"), 0)
      expect_output(print(found),
                    "^0 frequent itemsets .* decayed total 0 \\(every count has decayed")
    } else {
      expect_equal(found$support, frequent_itemsets(m)$support)
    }
  }
  expect_error(frequent_itemsets(m, at = as.POSIXct(-Inf, origin = "1970-01-01")),
               "`at` must be a time at or after the last time")
})

test_that("a miner says how it decays, before and after it is fed", {
  cases <- list(
    list(stream_miner(half_life = "2 weeks"), NULL,
         "decay 0.999999 per second of the feed's times \\(half-life 2 weeks\\)"),
    list(stream_miner(half_life = "30 mins"), as.POSIXct("2026-01-01", tz = "UTC"),
         "per second of the feed's times \\(half-life 30 mins\\)"),
    list(stream_miner(half_life = 50), 10, "per unit of time \\(half-life 50 time units\\)"),
    list(stream_miner(half_life = 50), NULL, "per transaction \\(half-life 50 transactions\\)"))
  for (case in cases) {
    m <- case[[1]]
    if (!is.null(case[[2]])) feed(m, list(1:2), time = case[[2]])
    expect_output(print(m), case[[3]])
  }
})

test_that("a long-format file fed by its path is read as long data, or refused with the fix", {
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  want <- frequent_itemsets(feed(stream_miner(minsup = 0.3, decay = 1),
                                 list(c("bread", "milk"), "tea", c("bread", "tea"))))$itemset
  long <- c("1,bread", "1,milk", "2,tea", "3,bread", "3,tea")
  cases <- list(
    list(c("transaction,item", long), list()),
    list(c("TID;Item", gsub(",", ";", long)), list()),
    list(c("Member_number,Date,itemDescription", sub(",", ",2026-01-01,", long)), list()),
    list(c("basket,thing", long), list(transaction = "basket", item = "thing")))
  for (case in cases) {
    writeLines(case[[1]], file)
    m <- do.call(feed, c(list(stream_miner(minsup = 0.3, decay = 1), file), case[[2]]))
    expect_identical(frequent_itemsets(m)$itemset, want, info = case[[1]][1])
  }
  writeLines(c("basket,thing", long), file)
  expect_error(feed(stream_miner(), file, type = "character"),
               "looks like long data.*feed it with transaction = \"basket\", item = \"thing\"")
  # A basket file of two labels a line is still a basket file.
  writeLines(c("bread,milk", "tea,jam", "bread,tea"), file)
  m <- feed(stream_miner(minsup = 0.3, decay = 1), file, sep = ",", type = "character")
  expect_identical(m$tid, 3L)
  expect_identical(m$labels, c("bread", "milk", "tea", "jam"))
  expect_error(feed(stream_miner(), file, transaction = "basket", item = "thing"),
               "no header of such columns")
})

test_that("track plots take the user's graphical arguments and show lone snapshots", {
  m <- stream_miner(minsup = 0.1, decay = 0.99)
  tr <- track(m, drifting_stream(600), every = 100, top = 3, min_size = 2)
  # An itemset frequent at one snapshot only, between two where it was not.
  lone <- tr[tr$itemset == tr$itemset[1], ]
  lone$support <- c(NA, NA, 0.3, NA, NA, NA)[seq_len(nrow(lone))]
  lone <- rbind(tr[tr$itemset != tr$itemset[1], ], lone)
  class(lone) <- class(tr)
  attr(lone, "minsup") <- attr(tr, "minsup")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  for (args in list(list(lwd = 1), list(col = "red", lty = 2), list(ylim = c(0, 1), type = "b"))) {
    expect_invisible(do.call(plot, c(list(tr), args)))
  }
  # The points drawn, from the plot.xy calls (xy, then type) of the display list.
  points_drawn <- function(x) {
    plot(x)
    sum(vapply(grDevices::recordPlot()[[1]], function(e) {
      a <- e[[2]]
      if (length(a) >= 3L && is.list(a[[2]]) && identical(a[[3]], "p")) sum(!is.na(a[[2]]$y))
      else 0L
    }, 0L))
  }
  expect_identical(points_drawn(lone), points_drawn(tr) + 1L)
})
