# itemset_columns() makes the items, the strings and the order of the table of
# frequent_itemsets() in C++; the same table must come out as the R
# definition of that order gives it.

test_that("the table is in support, size, C-locale text order, items sorted as text", {
  # Labels whose C-locale order is neither their order of first sight nor a
  # locale's ("B" < "_" < "a" < "b" in bytes), quoted ones, and equal supports
  # that the size and the text must break.
  tx <- list(c("b", "a"), c("_", "B"), c("b", "B"), c("a", "_"), c("x, y", "b"),
             c("B", "a"), c("b", "_"), c("x, y", "B"), c("a", "b", "B"))
  for (decay in c(1, 0.9)) {
    m <- feed(stream_miner(minsup = 0.1, decay = decay, engine = "exact"), tx)
    fi <- frequent_itemsets(m)
    items <- unclass(fi$items)
    expect_gt(nrow(fi), 8L)
    expect_identical(order(-fi$support, fi$size, fi$itemset, method = "radix"), seq_len(nrow(fi)))
    expect_identical(items, lapply(items, sort, method = "radix"))
    expect_identical(fi$itemset, format(fi$items))
    expect_identical(fi$size, lengths(items))
    capped <- frequent_itemsets(m, max_rows = 3)
    expect_identical(as.data.frame(capped), as.data.frame(fi[1:3, ]))
  }
  ids <- feed(stream_miner(minsup = 0.2, decay = 1, engine = "exact"), list(c(10L, 2L), c(2L, 10L, 9L), c(9L, 10L)))
  fi <- frequent_itemsets(ids)
  expect_identical(fi$itemset[fi$size == 2L], c("{2, 10}", "{9, 10}", "{2, 9}"))
  expect_type(unclass(fi$items)[[1L]], "integer")
})

test_that("itemset_columns() refuses arguments that do not fit together", {
  columns <- vardeck:::itemset_columns
  cases <- list(
    list(quote(columns(1:2, 2L, 0.5, NULL, integer(), character(), -1)), NA),
    list(quote(columns(1:2, 1L, 0.5, NULL, integer(), character(), -1)), "do not match"),
    list(quote(columns(1:2, c(1L, 1L), 0.5, NULL, integer(), character(), -1)), "one support"),
    list(quote(columns(1L, 1L, NaN, NULL, integer(), character(), -1)), "must be numbers"),
    list(quote(columns(1L, NA_integer_, 0.5, NULL, integer(), character(), -1)), "must be numbers"),
    list(quote(columns(c(1L, 1L), c(-1L, 3L), c(0.5, 0.5), NULL, integer(), character(), -1)),
         "must be numbers"),
    list(quote(columns(3L, 1L, 0.5, c("a", "b"), 1:2, c("a", "b"), -1)), "out of range"),
    list(quote(columns(0L, 1L, 0.5, c("a", "b"), 1:2, c("a", "b"), -1)), "out of range"),
    list(quote(columns(NA_integer_, 1L, 0.5, NULL, integer(), character(), -1)), "out of range"),
    list(quote(columns(1L, 1L, 0.5, c("a", "b"), 1L, c("a", "b"), -1)), "one text and one rank"),
    list(quote(columns(1L, 1L, 0.5, 1:2, 1:2, c("a", "b"), -1)), "must be strings"),
    list(quote(columns(1:2, 2L, 0.5, c("a", "b"), c(NA, NA), c("a", "b"), -1)), NA))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], info = deparse(case[[1L]]))
  out <- columns(c(1L, 2L, 2L), c(2L, 1L), c(0.5, 0.5), c("b", "a"), c(2L, 1L), c("b", "a"), 1)
  expect_identical(out, list(items = list("a"), itemset = "{a}", order = 2L))
})
