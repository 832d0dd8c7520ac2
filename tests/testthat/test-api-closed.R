# Closed, maximal and top itemsets, and reads below minsup: the exact engine
# against a brute force over every itemset of small streams, the tree
# engines against the same judgement made on what they report.

# A stream where items 1-3 travel together most of the time, so that
# closures are not trivial.
closed_stream <- function(n, seed) {
  set.seed(seed)
  lapply(seq_len(n), function(i) {
    block <- runif(1) < 0.6
    t <- which(runif(7) < c(if (block) c(0.95, 0.95, 0.9) else c(0.2, 0.2, 0.2), 0.3, 0.35, 0.4, 0.5))
    if (length(t)) t else 7L
  })
}

# Of named supports (names "{1, 2}"), those reaching `least`, the closed or
# maximal ones among them (equal supports within rounding), of min_size to
# max_size items, and with `top` the top heaviest with their ties.
judged <- function(support, least, target, min_size = 1, max_size = Inf, top = NULL) {
  support <- support[support >= least - 1e-12]
  sets <- lapply(strsplit(gsub("[{}]", "", names(support)), ", "), as.integer)
  keep <- vapply(seq_along(sets), function(i) {
    if (target == "frequent") return(TRUE)
    sup <- vapply(sets, function(y) length(y) > length(sets[[i]]) && all(sets[[i]] %in% y), NA)
    if (target == "maximal") !any(sup) else !any(sup & abs(support - support[[i]]) < 1e-9)
  }, NA)
  size <- lengths(sets)
  out <- support[keep & size >= min_size & size <= max_size]
  if (!is.null(top) && length(out) > top) out <- out[out >= sort(out, decreasing = TRUE)[[top]] - 1e-12]
  out[order(names(out))]
}

as_named <- function(fi) {
  out <- stats::setNames(fi$support, fi$itemset)
  out[order(names(out))]
}

test_that("the exact engine mines every target at any support as the brute force finds them", {
  stream <- closed_stream(150, 1)
  cases <- list(
    list(target = "closed", min_support = 0.05), list(target = "maximal", min_support = 0.05),
    list(target = "closed", min_support = 0.1, max_size = 2), list(target = "maximal", min_support = 0.1, max_size = 3),
    list(target = "closed", min_support = 0.02, min_size = 2, top = 4),
    list(target = "maximal", min_support = 0.02, top = 3),
    list(target = "frequent", top = 6, min_size = 2), list(target = "frequent", min_support = 0.01),
    list(target = "closed", top = 1))
  for (decay in c(1, 0.98)) {
    m <- feed(stream_miner(minsup = 0.3, decay = decay, engine = "exact"), stream)
    brute <- brute_supports(stream, decay)$support
    for (case in cases) {
      where <- paste(names(case), unlist(case), collapse = ", ")
      fi <- do.call(frequent_itemsets, c(list(m), case))
      want <- judged(brute, if (is.null(case$min_support)) 0 else case$min_support, case$target,
                     if (is.null(case$min_size)) 1 else case$min_size,
                     if (is.null(case$max_size)) Inf else case$max_size, case$top)
      expect_identical(names(as_named(fi)), names(want), info = paste(where, "decay", decay))
      expect_equal(unname(as_named(fi)), unname(want), tolerance = 1e-9, info = where)
    }
  }
})

test_that("at, guaranteed and max_rows work with closed and maximal reads", {
  stream <- closed_stream(200, 2)
  times <- cumsum(rep(1, length(stream)))
  m <- feed(stream_miner(minsup = 0.2, half_life = 20, engine = "exact"), stream, time = times)
  now <- frequent_itemsets(m, target = "closed", min_support = 0.05)
  later <- frequent_itemsets(m, target = "closed", min_support = 0.05, at = max(times) + 50)
  expect_identical(later$itemset, now$itemset)
  expect_equal(later$support, now$support)
  expect_lt(attr(later, "total"), attr(now, "total"))
  # Transactions dropped by a high tolerance give every count an error.
  m2 <- feed(stream_miner(minsup = 0.2, decay = 0.9, tolerance = 0.01, engine = "exact"), stream)
  all <- frequent_itemsets(m2, target = "maximal", min_support = 0.1)
  sure <- frequent_itemsets(m2, target = "maximal", min_support = 0.1, guaranteed = TRUE)
  expect_gt(all$error[[1]], 0)
  expect_true(all(sure$support_low >= 0.1))
  expect_true(nrow(sure) < nrow(all))
  expect_identical(frequent_itemsets(m, target = "closed", min_support = 0.05, max_rows = 3)$itemset,
                   head(now$itemset, 3))
})

test_that("the tree engines judge closed and maximal itemsets among those they report", {
  stream <- closed_stream(400, 3)
  for (engine in c("complete", "reference")) {
    m <- feed(stream_miner(minsup = 0.05, decay = 0.999, engine = engine), stream)
    reported <- as_named(frequent_itemsets(m))
    for (case in list(list(target = "closed"), list(target = "maximal"),
                      list(target = "closed", max_size = 2, min_support = 0.1),
                      list(target = "maximal", top = 3), list(target = "frequent", top = 5, min_size = 2))) {
      fi <- do.call(frequent_itemsets, c(list(m), case))
      want <- judged(reported, if (is.null(case$min_support)) 0.05 else case$min_support, case$target,
                     if (is.null(case$min_size)) 1 else case$min_size,
                     if (is.null(case$max_size)) Inf else case$max_size, case$top)
      expect_identical(names(as_named(fi)), names(want), info = paste(engine, unlist(case)))
    }
  }
})

test_that("reads below minsup and short top answers name the engine that mines them", {
  stream <- closed_stream(100, 4)
  for (engine in c("complete", "reference")) {
    m <- feed(stream_miner(minsup = 0.3, engine = engine), stream)
    expect_error(frequent_itemsets(m, min_support = 0.1, target = "closed"),
                 "below the miner's minsup.*engine = \"exact\"")
    expect_warning(fi <- frequent_itemsets(m, top = 1000),
                   "fewer than top = 1000.*engine = \"exact\" mines any support")
    expect_identical(nrow(fi), nrow(frequent_itemsets(m)))
  }
  m <- feed(stream_miner(minsup = 0.3, engine = "exact"), stream)
  expect_error(frequent_itemsets(m, target = "open"), "should be one of")
  expect_error(frequent_itemsets(m, top = 0), "`top` must be a whole number")
  expect_error(frequent_itemsets(m, top = 2.5), "`top` must be a whole number")
  expect_gt(nrow(frequent_itemsets(m, min_support = 0.01)), nrow(frequent_itemsets(m)))
})

test_that("track() follows the closed or maximal itemsets of each snapshot", {
  stream <- closed_stream(300, 5)
  for (target in c("closed", "maximal")) {
    m <- stream_miner(minsup = 0.1, decay = 0.99, engine = "exact")
    tr <- track(m, stream, every = 100, top = 3, target = target)
    last <- tr[tr$transactions == max(tr$transactions) & !is.na(tr$support), ]
    read <- frequent_itemsets(m, target = target)
    expect_true(all(last$itemset %in% as.character(read$itemset)), info = target)
    expect_equal(sort(last$support, decreasing = TRUE), head(read$support, nrow(last)), info = target)
  }
})

test_that("a sliding window's closed and maximal itemsets are those of its last transactions", {
  stream <- closed_stream(240, 6)
  m <- feed(stream_miner(minsup = 0.3, window = 60, engine = "exact"), stream)
  brute <- brute_supports(tail(stream, 60), 1)$support
  for (target in c("closed", "maximal")) {
    fi <- frequent_itemsets(m, target = target, min_support = 0.1)
    want <- judged(brute, 0.1, target)
    expect_identical(names(as_named(fi)), names(want), info = target)
    expect_equal(unname(as_named(fi)), unname(want), tolerance = 1e-9, info = target)
  }
})
