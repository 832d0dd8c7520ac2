# The exact engine's sliding window through the R API: the last n
# transactions against apriori on them, a window of a duration against brute
# force on a bursty time-stamped stream, its edges, and what a miner does
# with one (print, save, copy, merge, track, `at`).

window_counts <- function(fi) stats::setNames(fi$count, fi$itemset)

# Every itemset of the transactions `tx` with their weights, by brute force.
brute_counts <- function(tx, weights = rep(1, length(tx))) {
  counts <- list()
  for (i in seq_along(tx)) {
    t <- sort(unique(tx[[i]]))
    for (k in seq_along(t)) {
      for (s in utils::combn(seq_along(t), k, simplify = FALSE)) {
        key <- paste0("{", paste(t[s], collapse = ", "), "}")
        counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + weights[i]
      }
    }
  }
  unlist(counts)
}

# What a miner of minsup `minsup` should report over those transactions.
expected_frequent <- function(tx, weights, minsup) {
  counts <- brute_counts(tx, weights)
  counts[counts / sum(weights) >= minsup * (1 - 1e-12)]
}

# An Epub-like stream: irregular times over a few days, with bursts of
# several transactions in one second.
bursty_stream <- function(n, seed) {
  set.seed(seed)
  tx <- lapply(seq_len(n), function(i) sample(letters[1:8], sample(1:4, 1)))
  gaps <- ifelse(stats::runif(n) < 0.4, 0, stats::rexp(n, 1 / 3000))
  list(tx = tx, time = as.POSIXct("2026-03-01", tz = "UTC") + floor(cumsum(gaps)))
}

test_that("window = n at decay 1 gives apriori's answer on the last n transactions at every checkpoint", {
  skip_if_not_installed("arules")
  tx <- lapply(drifting_stream(1200, n_items = 25, seed = 9), as.character)
  n <- 300
  m <- stream_miner(minsup = 0.05, engine = "exact", window = n)
  expect_identical(m$params$decay, 1)
  fed <- 0
  for (end in c(100, 300, 301, 650, 1200)) {
    feed(m, tx[(fed + 1):end])
    fed <- end
    last <- utils::tail(tx[seq_len(end)], n)
    ap <- arules::apriori(methods::as(last, "transactions"),
                          parameter = list(support = 0.05, target = "frequent itemsets", maxlen = 100),
                          control = list(verbose = FALSE))
    lab <- arules::LIST(arules::items(ap), decode = TRUE)
    expected <- stats::setNames(arules::quality(ap)$support * length(last),
                                vapply(lab, function(x) paste0("{", paste(sort(x), collapse = ", "), "}"), ""))
    fi <- frequent_itemsets(m)
    expect_identical(m$total, as.numeric(length(last)), info = end)
    expect_setequal(fi$itemset, names(expected))
    expect_equal(window_counts(fi)[names(expected)], expected, tolerance = 1e-9, info = end)
    expect_true(all(fi$error == 0))
  }
  s <- vardeck:::engine_stats(m)
  expect_identical(c(s$in_window, s$expired_transactions, s$expired, s$dropped), c(300, 900, 900, 0))
})

test_that("window = \"24 hours\" gives the brute-force answer on a bursty time-stamped stream, decayed or not", {
  st <- bursty_stream(500, seed = 3)
  day <- 86400
  for (half_life in list(NULL, "6 hours")) {
    m <- stream_miner(minsup = 0.1, engine = "exact", window = "24 hours", half_life = half_life)
    decay <- m$params$decay
    fed <- 0
    for (end in c(40, 41, 200, 333, 500)) {
      feed(m, st$tx[(fed + 1):end], time = st$time[(fed + 1):end])
      fed <- end
      now <- as.numeric(st$time[end])
      age <- now - as.numeric(st$time[seq_len(end)])
      inside <- age < day
      weights <- decay^age[inside]
      expected <- expected_frequent(st$tx[seq_len(end)][inside], weights, 0.1)
      fi <- frequent_itemsets(m)
      info <- paste(end, if (is.null(half_life)) "no decay" else half_life)
      expect_equal(m$total, sum(weights), tolerance = 1e-12, info = info)
      expect_setequal(fi$itemset, names(expected))
      expect_equal(window_counts(fi)[names(expected)], expected, tolerance = 1e-9, info = info)
      # As of a later time, what has left the window by then is not counted.
      at <- st$time[end] + 20 * 3600
      later <- now + 20 * 3600 - as.numeric(st$time[seq_len(end)])
      still <- later < day
      if (any(still)) {
        w <- decay^later[still]
        expected <- expected_frequent(st$tx[seq_len(end)][still], w, 0.1)
        fi <- frequent_itemsets(m, at = at)
        expect_setequal(fi$itemset, names(expected))
        expect_equal(window_counts(fi)[names(expected)], expected, tolerance = 1e-9, info = info)
      }
    }
    # The reads as of later times left the miner as it was.
    expect_equal(m$total, sum(decay^(as.numeric(st$time[500]) - as.numeric(st$time))[
      as.numeric(st$time[500]) - as.numeric(st$time) < day]), tolerance = 1e-12)
  }
})

test_that("the window's edges: one transaction, longer than the stream, and a time exactly its span old", {
  tx <- lapply(drifting_stream(200, n_items = 20, seed = 4), as.character)
  one <- feed(stream_miner(minsup = 0.5, engine = "exact", window = 1), tx)
  last <- sort(unique(tx[[200]]))
  fi <- frequent_itemsets(one)
  expect_identical(one$total, 1)
  expect_length(fi$itemset, 2^length(last) - 1)
  expect_true(all(fi$support == 1))
  # A window longer than the stream counts all of it, as no window does.
  long <- feed(stream_miner(minsup = 0.05, engine = "exact", window = 1e6), tx)
  none <- feed(stream_miner(minsup = 0.05, engine = "exact", decay = 1), tx)
  expect_identical(frequent_itemsets(long)[, c("itemset", "count", "error")],
                   frequent_itemsets(none)[, c("itemset", "count", "error")])
  # A transaction exactly the span older than the newest has left; one a
  # second younger is in.
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  m <- stream_miner(minsup = 0.01, engine = "exact", window = "1 hour")
  feed(m, list("old", "edge", "new"), time = t0 + c(0, 1, 3600))
  fi <- frequent_itemsets(m)
  expect_setequal(fi$itemset, c("{edge}", "{new}"))
  expect_setequal(frequent_itemsets(m, at = t0 + 3601)$itemset, "{new}")
  expect_identical(nrow(frequent_itemsets(m, at = t0 + 7200)), 0L)
  expect_output(print(m), "window: the last 1 hour of the feed's times \\(2 in it\\); 1 has left it")
  expect_output(print(summary(m)), "window: the last 1 hour of the feed's times; transactions that have left it: 1")
})

test_that("a windowed miner saves, reads, copies and merges as the window of the whole stream", {
  # The reads warn of the error that the large tolerance adds: not what this tests.
  old <- options(vardeck.warn_error = FALSE)
  on.exit(options(old), add = TRUE)
  st <- bursty_stream(400, seed = 7)
  make <- function() stream_miner(minsup = 0.05, engine = "exact", window = "12 hours",
                                  half_life = "3 hours", tolerance = 0.2)
  whole <- feed(make(), st$tx, time = st$time)
  expect_gt(vardeck:::engine_stats(whole)$dropped, 0)
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file), add = TRUE)
  save_miner(whole, file)
  back <- read_miner(file)
  copy <- copy_miner(whole)
  more <- bursty_stream(60, seed = 8)
  more$time <- max(st$time) + 1 + as.numeric(more$time - min(more$time))
  for (m in list(whole, back, copy)) feed(m, more$tx, time = more$time)
  expect_identical(frequent_itemsets(back), frequent_itemsets(whole))
  expect_identical(frequent_itemsets(copy), frequent_itemsets(whole))
  # The same counters (memory as allocated aside).
  counters <- function(m) unlist(vardeck:::engine_stats(m))[c("total", "retained", "dropped", "forced",
                                                              "expired", "expired_transactions",
                                                              "in_window")]
  expect_identical(counters(back), counters(whole))
  # Parts of one stream (here every third transaction apart) merge into the
  # window of the whole stream as of the later of their last times.
  part <- seq_along(st$tx) %% 3 == 0
  a <- feed(make(), st$tx[part], time = st$time[part])
  b <- feed(make(), st$tx[!part], time = st$time[!part])
  merged <- merge_miners(a, b)
  single <- feed(make(), st$tx, time = st$time)
  expect_equal(merged$total, single$total, tolerance = 1e-12)
  fm <- frequent_itemsets(merged)
  fs <- frequent_itemsets(single)
  expect_identical(fm$itemset, fs$itemset)
  expect_equal(fm$count, fs$count, tolerance = 1e-12)
  # Count windows of consecutive parts: the last n of the parts in order.
  tx <- lapply(drifting_stream(300, n_items = 20, seed = 2), as.character)
  first <- feed(stream_miner(minsup = 0.05, engine = "exact", window = 120), tx[1:200])
  second <- feed(stream_miner(minsup = 0.05, engine = "exact", window = 120), tx[201:300])
  both <- feed(stream_miner(minsup = 0.05, engine = "exact", window = 120), tx)
  expect_identical(frequent_itemsets(merge_miners(first, second))[, c("itemset", "count")],
                   frequent_itemsets(both)[, c("itemset", "count")])
  expect_error(merge_miners(first, feed(stream_miner(minsup = 0.05, engine = "exact", window = 121),
                                        tx[201:300])),
               "differs from miner 1 in `window`")
})

test_that("track() follows a windowed miner's itemsets over the window", {
  tx <- lapply(drifting_stream(600, n_items = 20, seed = 6), as.character)
  m <- stream_miner(minsup = 0.05, engine = "exact", window = 100)
  tr <- track(m, tx, every = 200, top = 3)
  # The last snapshot's supports are those of the last 100 transactions.
  final <- tr[tr$transactions == 600, ]
  counts <- brute_counts(utils::tail(tx, 100))
  expect_equal(final$support, unname(counts[final$itemset]) / 100, tolerance = 1e-12)
})

test_that("a window is refused where it cannot be counted, naming what to use", {
  expect_error(stream_miner(engine = "complete", window = 100), "`window` applies to engine = \"exact\" only")
  expect_error(stream_miner(engine = "reference", window = "1 day"), "engine = \"exact\"")
  for (bad in list(0, 2.5, -3, NA, "soon", c(1, 2))) {
    expect_error(stream_miner(engine = "exact", window = bad), "`window`", info = format(bad))
  }
  m <- stream_miner(engine = "exact", window = "1 day")
  expect_error(feed(m, list(c("a", "b"))), "time")
  expect_error(feed(m, list("a"), time = 5), "POSIXct")
})
