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
  expect_identical(lapply(methods::as(arules::items(sets), "list"), sort), unclass(found$items))
  expect_identical(length(as_arules_itemsets(found)), nrow(found))
})

test_that("without arules the converters say what they need", {
  skip_if(requireNamespace("arules", quietly = TRUE), "arules is installed")
  m <- feed(stream_miner(minsup = 0.1), list(1:2))
  expect_error(as_arules_itemsets(m), "needs the arules package")
  expect_error(as_arules_itemsets(list()), "needs the arules package")
})

test_that("converted itemsets carry the labels of arules transactions made from the same data", {
  skip_if_not_installed("arules")
  for (labelled in c(TRUE, FALSE)) {
    baskets <- drifting_stream(800, n_items = 30, seed = 2)
    if (labelled) baskets <- lapply(baskets, function(t) c("milk", "Bread", "tea")[t %% 3 + 1])
    baskets <- lapply(baskets, unique)
    if (!labelled) baskets <- lapply(baskets, as.integer)
    trans <- methods::as(if (labelled) baskets else lapply(baskets, as.character), "transactions")
    m <- feed(stream_miner(minsup = 0.1, decay = 1), baskets)
    sets <- as_arules_itemsets(m, transactions = trans)
    expect_identical(arules::itemLabels(sets), arules::itemLabels(trans))
    # With decay 1 the batch supports of the same data lie inside the bounds.
    found <- frequent_itemsets(m)
    batch <- arules::support(sets, trans)
    expect_true(all(batch <= found$support + 1e-9 & batch >= found$support_low - 1e-9))
    if (labelled) expect_identical(arules::itemLabels(as_arules_itemsets(m)), arules::itemLabels(trans))
  }
  expect_error(as_arules_itemsets(m, transactions = list()), "must be an arules transactions")
})

test_that("rules from the stream agree with apriori's on a batch with no decay", {
  skip_if_not_installed("arules")
  baskets <- lapply(drifting_stream(1500, n_items = 15, seed = 4), function(t) sprintf("i%02d", t))
  trans <- methods::as(baskets, "transactions")
  m <- feed(stream_miner(minsup = 0.05, decay = 1), baskets)
  rules <- frequent_rules(m, min_confidence = 0.6)
  expect_s3_class(rules, "vardeck_rules")
  expect_false(is.unsorted(-rules$lift))
  batch <- suppressWarnings(arules::apriori(trans, parameter = list(support = 0.05,
    confidence = 0.6, minlen = 2, target = "rules"), control = list(verbose = FALSE)))
  # arules writes "{a,b}", vardeck "{a, b}".
  label <- function(r) paste(arules::labels(arules::lhs(r)), "=>", arules::labels(arules::rhs(r)))
  ours <- gsub(", ", ",", rules$rule)
  want <- label(batch)
  # Every rule apriori finds is found, with its confidence inside the bounds.
  expect_true(all(want %in% ours))
  at <- match(want, ours)
  truth <- arules::quality(batch)$confidence
  expect_true(all(truth >= rules$confidence_low[at] - 1e-9 & truth <= rules$confidence_high[at] + 1e-9))
  converted <- as_arules_rules(rules, transactions = trans)
  expect_s4_class(converted, "rules")
  expect_identical(label(converted), ours)
  expect_equal(arules::quality(converted)$lift, rules$lift)
  expect_output(print(rules, n = 2), "rules \\(confidence at least 0.6\\)")
})

test_that("converted results carry what interestMeasure() needs, and arules' verbs work on them", {
  skip_if_not_installed("arules")
  baskets <- lapply(drifting_stream(1500, n_items = 15, seed = 4), function(t) sprintf("i%02d", t))
  trans <- methods::as(baskets, "transactions")
  m <- feed(stream_miner(minsup = 0.05, decay = 1, engine = "exact"), baskets)
  rules <- frequent_rules(m, min_confidence = 0.6)
  r <- as_arules_rules(rules)
  expect_identical(names(arules::quality(r))[1:5], c("support", "confidence", "coverage", "lift",
                                                     "count"))
  expect_identical(arules::info(r)[c("support", "confidence")], list(support = 0.05, confidence = 0.6))
  expect_identical(arules::info(r)$data, quote(rules))
  # At decay 1 the exact engine's measures are the batch's.
  without <- arules::interestMeasure(r, c("leverage", "conviction", "oddsRatio"))
  with <- arules::interestMeasure(r, c("leverage", "conviction", "oddsRatio"), transactions = trans)
  expect_equal(without, with)
  expect_equal(arules::quality(r)$coverage,
               arules::interestMeasure(r, "coverage", transactions = trans))
  fi <- frequent_itemsets(m, min_size = 2)
  expect_identical(arules::info(as_arules_itemsets(fi))$ntransactions, m$total)
  expect_identical(arules::size(fi), fi$size)
  expect_identical(arules::size(rules), rules$size)
  expect_output(arules::inspect(utils::head(fi, 2)), "i0", fixed = TRUE)
  expect_output(arules::inspect(utils::head(rules, 2)), "=>", fixed = TRUE)
})
