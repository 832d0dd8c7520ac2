# Conversions to and from the arules package, which is only suggested.

test_that("arules transactions feed like the lists they hold", {
  skip_if_not_installed("arules")
  baskets <- lapply(drifting_stream(600, n_items = 20), function(t) sprintf("i%02d", t))
  trans <- methods::as(baskets, "transactions")
  from_arules <- feed(stream_miner(minsup = 0.05, decay = 0.99), trans)
  # arules keeps its own item order, so compare with the lists in that order.
  ordered <- methods::as(trans, "list")
  from_list <- feed(stream_miner(minsup = 0.05, decay = 0.99), unname(ordered))
  expect_setequal(frequent_itemsets(from_arules)$itemset, frequent_itemsets(from_list)$itemset)
  expect_identical(from_arules$tid, 600L)
})

test_that("frequent itemsets convert to arules itemsets", {
  skip_if_not_installed("arules")
  m <- feed(stream_miner(minsup = 0.1, decay = 0.99),
            lapply(drifting_stream(600, n_items = 20), function(t) sprintf("i%02d", t)))
  found <- frequent_itemsets(m, min_size = 2)
  sets <- as_arules_itemsets(m, min_size = 2)
  expect_s4_class(sets, "itemsets")
  expect_identical(length(sets), nrow(found))
  expect_equal(arules::quality(sets)$support, found$support)
  expect_identical(lapply(methods::as(arules::items(sets), "list"), sort), found$items)
  expect_identical(length(as_arules_itemsets(found)), nrow(found))
})

test_that("without arules the converters say what they need", {
  skip_if(requireNamespace("arules", quietly = TRUE), "arules is installed")
  m <- feed(stream_miner(minsup = 0.1), list(1:2))
  expect_error(as_arules_itemsets(m), "needs the arules package")
  expect_error(as_arules_itemsets(list()), "needs the arules package")
})
