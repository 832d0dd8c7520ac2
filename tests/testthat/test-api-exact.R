# The exact engine through the R API: what it finds, against arules' batch
# miners on the same transactions, and everything else a miner does.

exact_miner <- function(...) stream_miner(..., engine = "exact")

itemset_counts <- function(fi) stats::setNames(fi$count - fi$error, fi$itemset)

# arules' itemsets as "{a, b}" strings (items sorted as vardeck sorts them)
# with their counts.
arules_counts <- function(sets, weights) {
  lab <- arules::LIST(arules::items(sets), decode = TRUE)
  key <- vapply(lab, function(x) paste0("{", paste(sort(x), collapse = ", "), "}"), "")
  stats::setNames(arules::quality(sets)$support * weights, key)
}

test_that("one transaction makes its itemsets frequent in the exact engine", {
  m <- feed(exact_miner(minsup = 0.2, decay = 1), list(c("a", "b"), "a"))
  fi <- frequent_itemsets(m)
  expect_setequal(fi$itemset, c("{a}", "{b}", "{a, b}"))
  expect_equal(itemset_counts(fi)[c("{a}", "{b}", "{a, b}")], c("{a}" = 2, "{b}" = 1, "{a, b}" = 1))
  expect_equal(fi$error, c(0, 0, 0))
})

test_that("without decay the exact engine finds apriori's itemsets and counts", {
  skip_if_not_installed("arules")
  for (case in list(list(n = 600, minsup = 0.05, seed = 1), list(n = 1500, minsup = 0.02, seed = 2))) {
    tx <- lapply(drifting_stream(case$n, n_items = 30, seed = case$seed), as.character)
    m <- feed(exact_miner(minsup = case$minsup, decay = 1), tx)
    fi <- frequent_itemsets(m)
    ap <- arules::apriori(methods::as(tx, "transactions"),
                          parameter = list(support = case$minsup, target = "frequent itemsets",
                                           maxlen = 100),
                          control = list(verbose = FALSE))
    expected <- arules_counts(ap, length(tx))
    expect_gt(length(expected), 30)
    expect_true(any(lengths(fi$items) >= 3))
    expect_setequal(fi$itemset, names(expected))
    expect_equal(itemset_counts(fi)[names(expected)], expected, tolerance = 1e-9)
    expect_true(all(fi$error == 0))
  }
})

test_that("with decay the exact engine finds weighted eclat's itemsets on its retained transactions", {
  skip_if_not_installed("arules")
  decay <- 0.995
  tx <- lapply(drifting_stream(4000, n_items = 30, seed = 5), as.character)
  m <- feed(exact_miner(minsup = 0.04, decay = decay), tx)
  s <- summary(m)
  kept <- utils::tail(tx, s$retained)
  weights <- decay^rev(seq_along(kept) - 1)
  trans <- methods::as(kept, "transactions")
  arules::transactionInfo(trans) <- data.frame(weight = weights)
  fi <- frequent_itemsets(m)
  # The engine reports an itemset when its retained weight plus the dropped
  # weight reaches minsup of the total: weclat's cut is that, over the
  # retained weight.
  cut <- (0.04 * m$total - s$error) / sum(weights)
  we <- arules::weclat(trans, parameter = list(support = cut, maxlen = 100),
                       control = list(verbose = FALSE))
  expected <- arules_counts(we, sum(weights))
  expect_gt(length(expected), 30)
  expect_lt(s$retained, length(tx))
  near <- abs(expected / sum(weights) - cut) < 1e-9
  expect_setequal(setdiff(fi$itemset, names(expected)[near]), names(expected)[!near])
  expect_equal(itemset_counts(fi)[names(expected)[!near]], expected[!near], tolerance = 1e-9)
  expect_true(all(fi$error == s$error))
})

test_that("the exact engine feeds every input form and reads at a later time", {
  lists <- list(c("a", "b"), c("a", "c"), "a", c("b", "c"))
  long <- data.frame(transaction = rep(seq_along(lists), lengths(lists)), item = unlist(lists))
  expected <- frequent_itemsets(feed(exact_miner(minsup = 0.2, decay = 1), lists))
  got <- frequent_itemsets(feed(exact_miner(minsup = 0.2, decay = 1), long))
  expect_equal(got$itemset, expected$itemset)
  expect_equal(got$count, expected$count)
  timed <- feed(exact_miner(minsup = 0.2, half_life = 10), lists, time = c(0, 1, 5, 20))
  now <- frequent_itemsets(timed)
  later <- frequent_itemsets(timed, at = 30)
  expect_equal(later$count, now$count * 0.5, tolerance = 1e-12)
  expect_equal(later$support, now$support)
})

test_that("guaranteed and max_size narrow the exact engine's answer", {
  tx <- drifting_stream(2000, seed = 4)
  m <- feed(exact_miner(minsup = 0.05, decay = 0.99), tx)
  all <- frequent_itemsets(m)
  sure <- frequent_itemsets(m, guaranteed = TRUE)
  expect_true(all(sure$support_low >= 0.05))
  expect_true(all(sure$itemset %in% all$itemset))
  small <- frequent_itemsets(m, max_size = 2)
  expect_setequal(small$itemset, all$itemset[all$size <= 2])
})

test_that("the exact engine refuses a query beyond max_itemsets and says what to change", {
  dense <- rep(list(as.character(1:22)), 30)
  m <- feed(exact_miner(minsup = 0.5, decay = 1, max_itemsets = 1000), dense)
  expect_error(frequent_itemsets(m), "max_itemsets.*minsup.*max_size")
  expect_equal(nrow(frequent_itemsets(m, max_size = 1)), 22)
})

test_that("rules, tracks and arules conversions work with the exact engine", {
  tx <- drifting_stream(1500, seed = 6)
  m <- feed(exact_miner(minsup = 0.05, decay = 0.995), tx)
  r <- frequent_rules(m, min_confidence = 0.3)
  expect_s3_class(r, "data.frame")
  if (nrow(r)) expect_true(all(r$confidence >= 0.3))
  tr <- track(exact_miner(minsup = 0.05, decay = 0.995), tx, every = 500)
  expect_true(nrow(tr) > 0)
  skip_if_not_installed("arules")
  expect_s4_class(as_arules_itemsets(frequent_itemsets(m)), "itemsets")
})

test_that("an exact miner survives saving, copying and serialization", {
  tx <- drifting_stream(1200, seed = 7)
  m <- feed(exact_miner(minsup = 0.05, half_life = 200), tx, time = seq_along(tx) * 0.5)
  expected <- frequent_itemsets(m)
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file))
  save_miner(m, file)
  for (back in list(read_miner(file), copy_miner(m), unserialize(serialize(m, NULL)))) {
    expect_equal(frequent_itemsets(back), expected)
    expect_equal(summary(back)$retained, summary(m)$retained)
  }
  # Both go on alike.
  more <- drifting_stream(300, seed = 8)
  a <- feed(copy_miner(m), more, time = 600 + seq_along(more))
  b <- feed(read_miner(file), more, time = 600 + seq_along(more))
  expect_equal(frequent_itemsets(a), frequent_itemsets(b))
})

test_that("merged exact miners answer as one miner fed the whole stream", {
  tx <- drifting_stream(1500, seed = 9)
  times <- cumsum(rep(c(0.5, 1, 0), length.out = length(tx)))
  shop <- rep(c(1, 1, 2), length.out = length(tx))
  make <- function() exact_miner(minsup = 0.05, half_life = 300)
  whole <- feed(make(), tx, time = times)
  a <- feed(make(), tx[shop == 1], time = times[shop == 1])
  b <- feed(make(), tx[shop == 2], time = times[shop == 2])
  merged <- merge_miners(a, b)
  expected <- frequent_itemsets(whole)
  expect_gt(nrow(expected), 10)
  got <- frequent_itemsets(merged)
  expect_equal(got$itemset, expected$itemset)
  expect_equal(got$count, expected$count, tolerance = 1e-9)
  expect_equal(got$error, expected$error, tolerance = 1e-9)
})

test_that("print and summary of an exact miner show its window", {
  m <- feed(exact_miner(minsup = 0.1, decay = 0.99), drifting_stream(2000, seed = 10))
  s <- summary(m)
  expect_true(s$retained > 0 && s$retained < 2000)
  expect_true(s$bytes > 0)
  expect_equal(s$tolerance, 1e-6)
  expect_true(s$error > 0 && s$error < 1e-6 * m$total * 2)
  out <- capture.output(print(m))
  expect_true(any(grepl("retained", out)))
  expect_true(any(grepl("tolerance", out)))
})

test_that("a small byte budget drops early and warns once with the error it adds", {
  tx <- drifting_stream(3000, seed = 11)
  m <- exact_miner(minsup = 0.1, decay = 0.999, max_bytes = 20000)
  expect_warning(m <- feed(m, tx), "budget.*error")
  expect_silent(m <- feed(m, tx[1:100]))
  s <- suppressWarnings(summary(m))
  expect_true(s$forced > 0 && s$error >= s$forced)
})

test_that("the exact engine's arguments are checked", {
  expect_error(exact_miner(tolerance = 1), "tolerance")
  expect_error(exact_miner(tolerance = -1), "tolerance")
  expect_error(exact_miner(max_itemsets = 0), "max_itemsets")
  expect_error(stream_miner(engine = "reference", tolerance = 1e-3), "tolerance")
  expect_error(stream_miner(engine = "complete", max_itemsets = 10), "max_itemsets.*exact")
})

test_that("the exact engine's internals called with hostile arguments give R errors", {
  ns <- asNamespace("vardeck")
  good <- c(minsup = 0.1, decay = 0.99, tolerance = 1e-6)
  bad <- list(c(minsup = NaN, decay = NaN, tolerance = NaN), replace(good, 3, -1), replace(good, 3, 1),
              replace(good, 2, 2), c(good, ins_sup = 0.08), good[c(1, 2, 3, 1)], unname(good))
  for (p in bad) expect_error(ns$eng_new("exact", p))
  e <- ns$eng_new("exact", good)
  ns$eng_feed(e, c(1L, 2L, 3L), c(0, 2, 3), NULL)
  expect_error(ns$eng_feed(e, c(1L, 2L), c(0, 3), NULL), "offset")
  expect_equal(ns$eng_feed(e, 1L, c(0, 1), 5)$stop, "refused")
  complete <- ns$eng_new("complete", good[1:2])
  expect_error(ns$eng_merge(e, complete, integer()), "exact engine merges only with another")
  expect_error(ns$eng_merge(complete, e, integer()), "exact engine")
  expect_error(ns$eng_merge(e, e, integer()), "itself")
  decayed <- ns$eng_new("exact", good)
  ns$eng_feed(decayed, 1L, c(0, 1), NULL)
  expect_error(ns$eng_merge(e, decayed, integer()), "merge only without decay")
  flat <- replace(good, 2, 1)
  a <- ns$eng_new("exact", flat)
  other <- ns$eng_new("exact", flat)
  ns$eng_feed(a, 1L, c(0, 1), NULL)
  ns$eng_feed(other, c(5L, 7L), c(0, 2), NULL)
  expect_error(ns$eng_merge(a, other, c(NA_integer_, -3L)), "no new id|NA or negative")
  expect_equal(ns$eng_stats(e)[["retained"]], 2)
  # A damaged or cut file is refused by read_miner (crafted files with a
  # right checksum are refused in the C++ tests, test_exact_persist.cpp).
  m <- feed(exact_miner(minsup = 0.2, decay = 0.9), list(1:3, 2:4))
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file))
  save_miner(m, file)
  bytes <- readBin(file, "raw", file.size(file))
  for (change in list(function(b) { b[200] <- xor(b[200], as.raw(4)); b }, function(b) b[-length(b)])) {
    writeBin(change(bytes), file)
    expect_error(read_miner(file), "cannot read a miner")
  }
})

test_that("without decay the exact engine's rules are apriori's, confidence and lift", {
  skip_if_not_installed("arules")
  baskets <- lapply(drifting_stream(1500, n_items = 15, seed = 4), function(t) sprintf("i%02d", t))
  trans <- methods::as(baskets, "transactions")
  m <- feed(exact_miner(minsup = 0.05, decay = 1), baskets)
  rules <- frequent_rules(m, min_confidence = 0.6)
  batch <- suppressWarnings(arules::apriori(trans, parameter = list(support = 0.05,
    confidence = 0.6, minlen = 2, maxlen = 100, target = "rules"), control = list(verbose = FALSE)))
  label <- function(r) paste(arules::labels(arules::lhs(r)), "=>", arules::labels(arules::rhs(r)))
  ours <- gsub(", ", ",", rules$rule)
  want <- label(batch)
  expect_gt(length(want), 10)
  expect_setequal(ours, want)
  at <- match(want, ours)
  expect_equal(rules$confidence[at], arules::quality(batch)$confidence, tolerance = 1e-12)
  expect_equal(rules$lift[at], arules::quality(batch)$lift, tolerance = 1e-12)
  expect_equal(rules$confidence_low, rules$confidence_high)
})
