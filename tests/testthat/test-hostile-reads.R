# Reads of a few rows after one very long transaction: every item ties with
# every other, and the rows handed over are the first by label.

test_that("five rows after one long transaction are the first five by label", {
  for (case in list(list(engine = "complete", n = 20000L), list(engine = "reference", n = 3000L))) {
    m <- stream_miner(minsup = 0.3, max_length = Inf, engine = case$engine)
    labels <- sprintf("item%05d", seq_len(case$n))
    feed(m, list(rev(labels)))
    top <- suppressWarnings(frequent_itemsets(m, max_rows = 5))
    expect_identical(unlist(top$items), labels[1:5], info = case$engine)
    expect_identical(top$support, rep(1, 5), info = case$engine)
    all <- suppressWarnings(frequent_itemsets(m))
    expect_identical(nrow(all), case$n, info = case$engine)
  }
})
