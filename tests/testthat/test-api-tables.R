# Itemsets and rules are data frames that keep their class and header through
# what R users do to a data frame; one table of operations runs on both.

# Labels that break naive text: a comma, braces, quotes, a rule arrow, blanks.
awkward_miner <- function() {
  labels <- c("salt, fine", "{x}", "say \"hi\"", "a => b", " pad", "milk", "back\\slash")
  baskets <- lapply(drifting_stream(400, n_items = 10, seed = 3),
                    function(t) labels[(t - 1) %% 7 + 1])
  feed(stream_miner(minsup = 0.05, decay = 0.999), baskets)
}

result_classes <- function(m) {
  list(itemsets = list(x = frequent_itemsets(m), key = "itemset", measure = "support_low",
                       class = "vardeck_itemsets",
                       header = paste0("^[0-9]+ frequent itemsets \\(minsup 0.05\\) ",
                                       "after 400 transactions")),
       rules = list(x = frequent_rules(m, min_confidence = 0.2), key = "rule",
                    measure = "confidence", class = "vardeck_rules",
                    header = "^[0-9]+ rules \\(confidence at least 0.2\\) after 400 transactions"))
}

test_that("itemsets and rules survive the data frame operations, and zero rows", {
  m <- awkward_miner()
  for (kind in result_classes(m)) {
    x <- kind$x
    key <- kind$key
    by <- kind$measure
    expect_gt(nrow(x), 5)
    cut <- stats::median(x[[by]])
    # operation, expected keys
    cases <- list(
      sort = list(sort(x, by = by), x[[key]][order(-x[[by]])]),
      sort_up = list(sort(x, by = by, decreasing = FALSE), x[[key]][order(x[[by]])]),
      rows_cols = list(x[1:3, c(key, by)], x[[key]][1:3]),
      rows = list(x[c(2, 4), ], x[[key]][c(2, 4)]),
      subset = list(subset(x, x[[by]] > cut), x[[key]][x[[by]] > cut]),
      head = list(utils::head(x, 2), x[[key]][1:2]),
      rbind = list(rbind(x[1:2, ], x[5, ]), x[[key]][c(1:2, 5)]),
      zero = list(x[0, ], character()),
      zero_subset = list(subset(x, x[[by]] > 2), character()),
      zero_rbind = list(rbind(x[0, ], x[3, ]), x[[key]][3]))
    for (name in names(cases)) {
      info <- paste(kind$class, name)
      got <- cases[[name]][[1]]
      want <- cases[[name]][[2]]
      expect_s3_class(got, kind$class)
      expect_identical(got[[key]], want, info = info)
      out <- capture.output(print(got, n = 2))
      expect_match(out[1], kind$header, info = info)
      expect_false(any(grepl("NULL", out)), info = info)
      if (length(want)) {
        expect_match(out[3], want[1], fixed = TRUE, info = info)
      } else {
        expect_length(out, 1)
      }
      s <- capture.output(print(summary(got)))
      expect_match(s[1], sprintf("^%d ", length(want)), info = info)
      expect_false(any(grepl("Length|Class|Mode|vardeck_items", s)), info = info)
    }
    # The list columns follow their rows.
    for (col in intersect(c("items", "lhs", "rhs"), names(x))) {
      expect_identical(unclass(rbind(x[1:2, ], x[5, ])[[col]]), unclass(x[[col]])[c(1:2, 5)])
      expect_identical(unclass(sort(x, by = by)[[col]]), unclass(x[[col]])[order(-x[[by]])])
    }
    plain <- as.data.frame(x)
    expect_identical(class(plain), "data.frame")
    expect_null(attr(plain, "transactions"))
    expect_identical(names(plain), names(x))
    # Written and read back, every item column gives the same items.
    file <- tempfile(fileext = ".csv")
    for (rows in list(seq_len(nrow(x)), integer())) {
      utils::write.csv(x[rows, ], file, row.names = FALSE)
      back <- utils::read.csv(file, colClasses = "character")
      expect_identical(nrow(back), length(rows))
      expect_identical(back[[key]], x[[key]][rows])
      for (col in intersect(c("items", "lhs", "rhs"), names(x))) {
        expect_identical(parse_itemsets(back[[col]]), lapply(unclass(x[[col]])[rows], as.character),
                         info = paste(kind$class, col))
      }
    }
    unlink(file)
    expect_error(sort(x, by = "items"), "`by` must name a column")
  }
})

test_that("a miner with no rules gives a zero-row rules table of every column", {
  m <- feed(stream_miner(minsup = 0.4, decay = 1), list(1:2, 3:4, 5:6))
  none <- list(frequent_rules(stream_miner()), frequent_rules(m, min_confidence = 1),
               frequent_rules(m, max_rows = 0))
  some <- frequent_rules(feed(stream_miner(minsup = 0.2, decay = 1), list(1:2, 1:2)))
  for (r in none) {
    expect_s3_class(r, "vardeck_rules")
    expect_identical(nrow(r), 0L)
    expect_identical(names(r), names(some))
    expect_identical(vapply(r, typeof, ""), vapply(some, typeof, ""))
    expect_length(capture.output(print(r)), 1)
  }
})

test_that("the readable itemset text quotes awkward labels and reads back", {
  m <- awkward_miner()
  fi <- frequent_itemsets(m)
  expect_identical(parse_itemsets(fi$itemset), lapply(unclass(fi$items), as.character))
  single <- fi$itemset[fi$size == 1]
  expect_setequal(single, c('{"salt, fine"}', '{"{x}"}', '{"say \\"hi\\""}', '{"a => b"}',
                            '{" pad"}', "{milk}", '{"back\\\\slash"}'))
  expect_identical(parse_itemsets(c("{1, 22}", "{}", "3|4"), type = "integer"),
                   list(c(1L, 22L), integer(), 3:4))
  expect_error(parse_itemsets("{a, 2}", type = "integer"), "`a` is not an integer item id")
  expect_error(parse_itemsets(1:3), "must be written itemsets")
})

test_that("has_items() finds itemsets and rules by their items", {
  m <- feed(stream_miner(minsup = 0.2, decay = 1),
            list(c("whole milk", "bread"), c("whole milk", "tea"), c("whole milk", "bread", "tea")))
  fi <- frequent_itemsets(m)
  cases <- list(
    list("whole milk", TRUE, function(s) "whole milk" %in% s),
    list(c("bread", "tea"), TRUE, function(s) all(c("bread", "tea") %in% s)),
    list(c("bread", "tea"), FALSE, function(s) any(c("bread", "tea") %in% s)),
    list("nothing", FALSE, function(s) FALSE))
  for (case in cases) {
    want <- vapply(unclass(fi$items), case[[3]], NA)
    expect_identical(has_items(fi$items, case[[1]], all = case[[2]]), want)
    expect_identical(subset(fi, has_items(items, case[[1]], all = case[[2]]))$itemset,
                     fi$itemset[want])
  }
  r <- frequent_rules(m, min_confidence = 0.1)
  expect_identical(has_items(r$rhs, "tea"), vapply(unclass(r$rhs), identical, NA, "tea"))
  ids <- frequent_itemsets(feed(stream_miner(minsup = 0.3, decay = 1), list(1:3, 2:3)))
  expect_identical(has_items(ids$items, 2:3), vapply(unclass(ids$items), function(s)
    all(2:3 %in% s), NA))
  expect_error(has_items(fi$itemset, "tea"), "must be a list of itemsets")
  expect_error(has_items(fi$items, NA), "without NA")
})

test_that("converted rules and itemsets know every label of the miner and keep the bounds", {
  skip_if_not_installed("arules")
  baskets <- lapply(drifting_stream(800, n_items = 20, seed = 6), function(t) sprintf("i%02d", t))
  trans <- methods::as(baskets, "transactions")
  m <- feed(stream_miner(minsup = 0.1, decay = 1), baskets)
  fr <- frequent_rules(m, min_confidence = 0.6)
  r <- as_arules_rules(fr)
  expect_identical(arules::itemLabels(r), arules::itemLabels(trans))
  expect_identical(names(arules::quality(r)),
                   c("support", "confidence", "coverage", "lift", "count", "confidence_low",
                     "confidence_high"))
  measured <- arules::interestMeasure(r, "support", transactions = trans)
  expect_true(all(measured <= fr$support + 1e-9))
  sets <- as_arules_itemsets(frequent_itemsets(m, min_size = 2))
  expect_identical(arules::itemLabels(sets), arules::itemLabels(trans))
  expect_identical(names(arules::quality(sets)), c("support", "support_low", "count", "error"))
})
