# The complete engine when the decayed total is small, and on dense streams:
# one warning each, naming what would meet the engine's condition.

# The number a warning names after `what`.
named_number <- function(message, what) {
  as.numeric(gsub(",", "", regmatches(message, regexec(paste0(what, "([0-9.e+,-]+)"), message))[[1]][2]))
}

test_that("a read below the recall condition warns once, with remedies that meet it", {
  # {a, b} has support 0.5 but cannot enter before its next occurrence.
  m <- feed(stream_miner(minsup = 0.2, decay = 1, engine = "complete"), list(c("a", "b"), "a"))
  expect_warning(found <- frequent_itemsets(m), "may miss frequent itemsets.*engine = \"exact\"")
  expect_false("{a, b}" %in% found$itemset)
  # Every read that may miss one says so, unless muffled.
  expect_warning(frequent_itemsets(m), "may miss frequent itemsets")
  local({
    old <- options(vardeck.warn_recall = FALSE)
    on.exit(options(old))
    expect_silent(frequent_itemsets(m))
  })
  # Without decay the remedy is more transactions: 1 / (0.2 - 0.1) = 10 in all.
  m <- feed(stream_miner(minsup = 0.2, decay = 1, engine = "complete"), list(c("a", "b"), "a"))
  w <- tryCatch(frequent_itemsets(m), warning = conditionMessage)
  expect_match(w, "8 more transactions")

  cases <- list(
    list(minsup = 0.05, half_life = 5),
    list(minsup = 0.1, half_life = 3, ins_sup = 0.08),
    list(minsup = 0.02, decay = 0.99)
  )
  for (case in cases) {
    m <- feed(do.call(stream_miner, c(case, engine = "complete")), drifting_stream(400, seed = 2))
    w <- tryCatch(frequent_itemsets(m), warning = conditionMessage)
    expect_type(w, "character")
    p <- m$params
    # The minsup named meets the condition now, keeping ins_sup's ratio
    # (none is named when even minsup = 1 would not).
    least <- named_number(w, "minsup = ")
    ratio <- p$ins_sup / p$minsup
    if (is.na(least)) {
      expect_gt(1 / ((1 - ratio) * m$total), 1)
    } else {
      expect_gte(least * (1 - ratio) * m$total, 1 - 1e-9)
      expect_gt(least, p$minsup)
    }
    # The half-life named lets the total reach 1 / (minsup - ins_sup).
    h <- named_number(w, "a half-life of at least ")
    expect_gte(1 / (1 - 0.5^(1 / h)), 1 / (p$minsup - p$ins_sup) * (1 - 1e-9))
    expect_gt(h, log(0.5) / log(p$decay))
  }
})

test_that("reads that meet the condition do not warn, nor other engines", {
  m <- feed(stream_miner(minsup = 0.1, decay = 0.995, engine = "complete"),
            drifting_stream(2000, seed = 3))
  expect_gte((m$params$minsup - m$params$ins_sup) * m$total, 1)
  expect_silent(frequent_itemsets(m))
  m <- feed(stream_miner(minsup = 0.2, decay = 0.99, engine = "reference"), list(c("a", "b"), "a"))
  expect_silent(frequent_itemsets(m))
  # The exact engine, the default, has no such condition: it finds {a, b}.
  m <- feed(stream_miner(minsup = 0.2, decay = 1), list(c("a", "b"), "a"))
  expect_silent(found <- frequent_itemsets(m))
  expect_true("{a, b}" %in% found$itemset)
})

test_that("a dense stream warns once from feed(), a sparse one not", {
  dense <- rep(list(1:16), 12)
  m <- stream_miner(minsup = 0.3, engine = "complete")
  expect_warning(feed(m, dense), "dense for the complete engine.*engine = \"exact\"")
  expect_silent(feed(m, dense[1:2]))
  expect_silent(feed(stream_miner(minsup = 0.05, engine = "complete"), drifting_stream(3000, seed = 4)))
})
