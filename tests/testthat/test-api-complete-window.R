# The complete engine's window of recent transactions: what it reports is
# counted over them, its settings, its budget, and files written before it
# kept one.

window_stats <- function(m) vardeck:::engine_stats(m)

test_that("the complete engine reports what it counted over its recent transactions", {
  stream <- drifting_stream(3000, seed = 5)
  for (decay in c(0.99, 1)) {
    m <- feed(stream_miner(minsup = 0.05, decay = decay, engine = "complete"), stream)
    exact <- feed(stream_miner(minsup = 0.05, decay = decay, engine = "exact"), stream)
    fi <- frequent_itemsets(m)
    ex <- frequent_itemsets(exact)
    s <- window_stats(m)
    expect_true(s$retained > 0, info = decay)
    # Every reported error is within the window's dropped weight (none
    # without decay, but rounding), and what is reported is what the exact
    # engine finds, with its counts to within what each engine dropped.
    expect_true(all(fi$error <= s$dropped + 1e-9 * m$total), info = decay)
    expect_setequal(fi$itemset, ex$itemset)
    at <- match(ex$itemset, fi$itemset)
    near <- s$dropped + window_stats(exact)$dropped + 1e-9 * m$total
    expect_true(all(abs(fi$count[at] - ex$count) <= near), info = decay)
    if (decay == 1) expect_identical(s$dropped, 0)
  }
  out <- capture.output(print(m))
  expect_true(any(grepl("itemsets held", out)))
  expect_true(any(grepl("retained transactions: 3,000", out)))
  expect_true(any(grepl("error of a count reported, at most: 0", out)))
})

test_that("the complete engine takes tolerance and max_bytes, and a small budget warns once", {
  stream <- drifting_stream(3000, seed = 6)
  m <- stream_miner(minsup = 0.05, decay = 0.999, max_bytes = 20000, tolerance = 1e-4,
                    engine = "complete")
  expect_warning(feed(m, stream), "byte budget.*error")
  expect_silent(feed(m, stream[1:100]))
  s <- window_stats(m)
  expect_equal(s$tolerance, 1e-4)
  expect_equal(s$byte_budget, 20000)
  expect_true(s$forced_drops > 0 && s$dropped >= s$forced)
  fi <- frequent_itemsets(m)
  expect_true(all(fi$error <= s$dropped + 1e-9 * m$total))
  # Still true bounds: the exact engine without a budget lies inside them.
  exact <- feed(stream_miner(minsup = 0.05, decay = 0.999, engine = "exact"), c(stream, stream[1:100]))
  ex <- frequent_itemsets(exact)
  at <- match(ex$itemset, fi$itemset)
  expect_false(anyNA(at))
  expect_true(all(ex$count - ex$error <= fi$count[at] + 1e-9))
  expect_true(all(ex$count >= fi$count[at] - fi$error[at] - 1e-9))
  expect_error(stream_miner(tolerance = 1), "tolerance")
  expect_error(stream_miner(max_bytes = 0), "max_bytes")
})

test_that("a complete miner's window survives saving, copying and merging", {
  stream <- drifting_stream(2000, seed = 7)
  m <- feed(stream_miner(minsup = 0.05, decay = 0.995, tolerance = 1e-5, engine = "complete"),
            stream[1:1500])
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file))
  save_miner(m, file)
  copies <- list(read = read_miner(file), copy = copy_miner(m),
                 rds = unserialize(serialize(m, NULL)))
  feed(m, stream[1501:2000])
  for (name in names(copies)) {
    back <- copies[[name]]
    expect_identical(back$params$tolerance, 1e-5, info = name)
    feed(back, stream[1501:2000])
    expect_identical(frequent_itemsets(back), frequent_itemsets(m), info = name)
    expect_identical(window_stats(back)$retained, window_stats(m)$retained, info = name)
  }
  # Two shops without decay: the union counts over both shops' baskets.
  a <- feed(stream_miner(minsup = 0.05, decay = 1, engine = "complete"), stream[seq(1, 2000, 2)])
  b <- feed(stream_miner(minsup = 0.05, decay = 1, engine = "complete"), stream[seq(2, 2000, 2)])
  merged <- merge_miners(a, b)
  whole <- feed(stream_miner(minsup = 0.05, decay = 1, engine = "exact"), stream)
  fm <- frequent_itemsets(merged)
  fw <- frequent_itemsets(whole)
  expect_true(all(fm$error <= 1e-9 * merged$total))
  expect_setequal(fm$itemset, fw$itemset)
  expect_equal(fm$count[match(fw$itemset, fm$itemset)], fw$count, tolerance = 1e-12)
})

test_that("a complete miner saved before it kept recent transactions reads and goes on", {
  # Written by vardeck in format version 2, whose complete engine kept no
  # window (fixtures/make-miner-format-2.R made it and the stream).
  m <- read_miner(test_path("fixtures", "miner-format-2.vardeck"))
  found <- frequent_itemsets(m)
  attr(found, "labels") <- NULL
  expect_identical(found, readRDS(test_path("fixtures", "miner-format-2-itemsets.rds")))
  s <- window_stats(m)
  expect_identical(s$retained, 0)
  expect_equal(s$dropped, m$total)
  expect_identical(m$params$tolerance, 1e-6)
  # Fed more, it gives what the older version gave, or narrower intervals.
  set.seed(3)
  labels <- c("tea", "jam", "bread", "milk", "caf\u00e9")
  baskets <- lapply(1:400, function(i) sample(labels, sample(1:4, 1)))
  more <- frequent_itemsets(feed(m, baskets[1:50]))
  old <- readRDS(test_path("fixtures", "miner-format-2-fed-more.rds"))
  at <- match(more$itemset, old$itemset)
  expect_false(anyNA(at))
  expect_true(all(more$count <= old$count[at] + 1e-9))
  expect_true(all(more$count - more$error >= old$count[at] - old$error[at] - 1e-9))
  expect_true(all(old$support[-at] < 0.1 + 1e-9 | old$support_low[-at] < 0.1))
})
