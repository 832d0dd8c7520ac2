# The rows of frequent_itemsets() are selected and ordered in C++; the same
# table must come out as the R definition of that order gives it.

test_that("the table is in support, size, C-locale text order, items sorted as text", {
  # Labels whose C-locale order is neither their order of first sight nor a
  # locale's ("B" < "_" < "a" < "b" in bytes), quoted ones, and equal supports
  # that the size and the text must break; "a" is the beginning of "a-",
  # which sorts after it before ", " and before it before "}".
  tx <- list(c("b", "a"), c("_", "B"), c("b", "B"), c("a", "_"), c("x, y", "b"),
             c("B", "a"), c("b", "_"), c("x, y", "B"), c("a", "b", "B"), c("a-", "b"),
             c("B", "a-"), c("a-", "b"), c("B", "a-"))
  # Ties are sorted by the places of the labels' texts when they hold more
  # items than there are labels, by writing the texts otherwise: a basket of
  # 200 rare labels, the oldest, makes the second case.
  rare <- list(sprintf("z%03d", 1:200))
  for (case in list(list(1, NULL), list(0.9, NULL), list(1, rare), list(0.9, rare))) {
    m <- feed(stream_miner(minsup = 0.1, decay = case[[1L]], engine = "exact"), c(case[[2L]], tx))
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

test_that("the table's routine refuses arguments that do not fit together", {
  rows <- function(items, offsets, count = rep(1, length(offsets) - 1), error = count * 0,
                   labels = NULL, text = labels, rank = seq_along(labels),
                   how = c(1, 1, 0, 1, 0, -1)) {
    .Call(vardeck:::vardeck_result_rows, items, offsets, count, error, labels, text, rank, how)
  }
  cases <- list(
    list(quote(rows(1:2, c(0, 2))), NA),
    list(quote(rows(1:2, c(0, 1))), "do not match"),
    list(quote(rows(1:2, c(0, 3))), "not a whole number"),
    list(quote(rows(1:2, c(0, 1.5, 2))), "not a whole number"),
    list(quote(rows(1:2, c(0, NaN, 2))), "not a whole number"),
    list(quote(rows(1:2, c(1, 2))), "do not match"),
    list(quote(rows(1:2, c(0L, 2L))), "double vector"),
    list(quote(rows(c(1, 2), c(0, 2))), "integer vector"),
    list(quote(rows(1:2, c(0, 2), count = c(1, 1))), "one count"),
    list(quote(rows(c(1L, NA), c(0, 2))), "out of range"),
    list(quote(rows(3L, c(0, 1), labels = c("a", "b"))), "out of range"),
    list(quote(rows(0L, c(0, 1), labels = c("a", "b"))), "out of range"),
    list(quote(rows(1L, c(0, 1), labels = c("a", "b"), rank = 1L)), "one text and one rank"),
    list(quote(rows(1L, c(0, 1), labels = c("a", "b"), rank = c(1L, 1L))), "each once"),
    list(quote(rows(1L, c(0, 1), labels = c("a", "b"), rank = c(1L, 3L))), "each once"),
    list(quote(rows(1L, c(0, 1), labels = 1:2)), "must be strings"),
    list(quote(rows(1L, c(0, 1), how = c(1, 1, NA, 1, 0, -1))), "NA"),
    list(quote(rows(1L, c(0, 1), how = 1)), "6 numbers"),
    list(quote(.Call(vardeck:::vardeck_result_rules, letters, 0.5, NULL, c(0.5, NaN, -1))),
         "itemset column"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], info = deparse(case[[1L]]))
  # Rules from supports that are not numbers are left out, whatever the order.
  ids <- rows(c(1L, 2L, 1L, 2L, 3L), c(0, 1, 2, 4, 5), how = c(1, 1, 0, 1, 0, -1))
  rules <- function(support, labels = NULL) {
    .Call(vardeck:::vardeck_result_rules, ids$itemset, support, labels, c(0, NaN, -1))
  }
  expect_length(rules(c(NaN, 0.5, 0.5, 0.5))$lift, 0L)
  expect_length(rules(c(0.5, 0.5, 0.4, 0.5))$lift, 2L)
  expect_error(rules(0.5), "one support per itemset")
  # A long itemset's labels come sorted as a short one's do.
  long <- sprintf("L%02d", 40:1)
  expect_identical(rows(1:40, c(0, 40), labels = long, rank = 40:1)$items, list(sort(long)))
  out <- rows(c(1L, 2L, 2L), c(0, 2, 3), count = c(0.5, 0.6), labels = c("b", "a"),
              rank = c(2L, 1L), how = c(1, 1, 0, 1, 0, 1))
  expect_identical(out$items, list("a"))
  expect_identical(out$itemset, "{a}")
  expect_identical(out$support, 0.6)
})
