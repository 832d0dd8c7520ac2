# The two engines as R sees them: what the complete engine finds where the
# reference tree misses, its bounds against a brute-force counter, and the
# reference engine's agreement with RTrie fed by hand.

# Exact decayed supports of every itemset of the stream, by brute force
# (helper-counts.R).
exact_supports <- function(stream, decay) brute_supports(stream, decay)$support

test_that("the complete engine finds the itemsets the reference tree misses", {
  planted <- function(n, seed) {
    set.seed(seed)
    c(lapply(seq_len(n), function(i) c(sample(1:2, 1), sample(10:40, 1))),
      lapply(seq_len(n), function(i) c(if (i %% 5 == 0) 1:2, sample(10:40, 1))))
  }
  cases <- list(
    list(what = "a pair after its first item alone",
         stream = c(rep(list(1L), 50), rep(list(1:2), 212)), itemset = "{1, 2}"),
    list(what = "a pair with a new item between its items every time",
         stream = lapply(1:300, function(i) c(100L, 100L + i, 1000000L)),
         itemset = "{100, 1000000}"),
    list(what = "a pair planted after its items were seen alone",
         stream = planted(2000, 4), itemset = "{1, 2}"))
  for (case in cases) {
    found <- function(engine) {
      m <- feed(stream_miner(minsup = 0.1, engine = engine), case$stream)
      case$itemset %in% frequent_itemsets(m)$itemset
    }
    expect_true(found("complete"), info = case$what)
    expect_false(found("reference"), info = case$what)
  }
})

test_that("every frequent itemset is reported, inside honest bounds", {
  for (decay in c(1, 0.98)) {
    for (seed in 1:3) {
      set.seed(seed)
      # Drifting: the common items change halfway.
      stream <- lapply(1:300, function(i) {
        common <- if (i <= 150) 1:4 else 3:6
        sort(c(common[runif(4) < 0.6], which(runif(10) < 0.1) + 6L))
      })
      m <- feed(stream_miner(minsup = 0.2, decay = decay), stream)
      exact <- exact_supports(stream, decay)
      found <- frequent_itemsets(m)
      info <- sprintf("decay %s, seed %d", decay, seed)
      expect_true(all(names(exact)[exact >= 0.2] %in% found$itemset), info = info)
      truth <- exact[found$itemset]
      truth[is.na(truth)] <- 0
      expect_true(all(truth <= found$support + 1e-9), info = info)
      expect_true(all(truth >= found$support_low - 1e-9), info = info)
      sure <- frequent_itemsets(m, guaranteed = TRUE)
      expect_true(all(sure$itemset %in% found$itemset), info = info)
      expect_true(all(exact[sure$itemset] >= 0.2 - 1e-9), info = info)
    }
  }
})

test_that("the reference engine gives what RTrie gives, transaction by transaction", {
  stream <- drifting_stream(400, seed = 11)
  res <- run_child(function(stream) {
    library(vardeck)
    decay <- 0.99
    m <- stream_miner(minsup = 0.05, decay = decay, engine = "reference")
    tree <- new(RTrie)
    tree$updateParameters(decay, 0.05, 0.04, 0.035)
    total <- 0
    mismatches <- 0L
    for (tid in seq_along(stream)) {
      feed(m, stream[tid])
      total <- decay * total + 1
      tree$updateAllSets(stream[[tid]], tid, decay, 0.04, total)
      raw <- tree$getFrequentItemsets(total)
      n <- length(raw) - 2L
      want <- data.frame(itemset = vapply(raw[seq_len(n)], function(s)
        paste0("{", paste(s, collapse = ", "), "}"), ""), count = raw[[n + 1L]])
      got <- frequent_itemsets(m)
      want <- want[order(want$itemset), ]
      got <- got[order(got$itemset), ]
      same <- identical(got$itemset, want$itemset) &&
        identical(as.integer(ceiling(got$count)), want$count) && m$total == total
      if (!same) mismatches <- mismatches + 1L
    }
    list(mismatches = mismatches, last = nrow(got))
  }, list(stream = stream))
  expect_identical(res$value$mismatches, 0L)
  expect_gt(res$value$last, 5L)
})

test_that("the reference engine without decay warns that its counts are no bounds", {
  expect_warning(m <- stream_miner(minsup = 0.05, decay = 1, engine = "reference"),
                 "reference tree engine reports itemsets far from frequent.*engine = \"complete\"")
  expect_s3_class(m, "vardeck_miner")
  expect_silent(stream_miner(minsup = 0.05, decay = 1))
  expect_silent(stream_miner(minsup = 0.05, decay = 0.99, engine = "reference"))
})
