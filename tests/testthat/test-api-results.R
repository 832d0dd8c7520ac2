# Frequent itemsets as a data frame, their printing and plotting, and reading
# basket files.

test_that("frequent itemsets come as a sorted data frame of the documented columns", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1500, seed = 5))
  found <- frequent_itemsets(m)
  expect_s3_class(found, "vardeck_itemsets")
  expect_identical(names(found), c("items", "itemset", "size", "count", "error", "support",
                                   "support_low"))
  expect_type(found$items, "list")
  expect_identical(found$size, lengths(found$items))
  expect_identical(found$itemset, vapply(found$items, function(s)
    paste0("{", paste(s, collapse = ", "), "}"), ""))
  expect_false(is.unsorted(-found$support))
  expect_true(all(!vapply(found$items, is.unsorted, NA)))
  expect_equal(found$support, found$count / m$total)
  expect_equal(found$support_low, (found$count - found$error) / m$total)
  expect_true(all(found$support >= 0.05 & found$support <= 1))
  expect_true(all(found$error >= 0 & found$support_low <= found$support))
  # The rows are the engine's own report, relabelled and sorted.
  raw <- vardeck:::eng_frequent(m$engine, 0.05, FALSE)
  expect_identical(nrow(found), length(raw$count))
  expect_identical(sort(found$count), sort(raw$count))
})

test_that("size, row and support cuts select from the full result", {
  for (engine in c("exact", "complete")) {
    m <- feed(stream_miner(minsup = 0.05, decay = 0.995, engine = engine),
              drifting_stream(1500, seed = 5))
    all <- as.data.frame(frequent_itemsets(m))
    cases <- list(
      list(list(min_size = 2), all$size >= 2),
      list(list(min_size = 3), all$size >= 3),
      list(list(min_support = 0.2), all$support >= 0.2),
      list(list(min_size = 2, min_support = 0.1), all$size >= 2 & all$support >= 0.1),
      list(list(min_size = 99), rep(FALSE, nrow(all)))
    )
    for (case in cases) {
      info <- paste(engine, deparse(case[[1]]))
      got <- as.data.frame(do.call(frequent_itemsets, c(list(m), case[[1]])))
      want <- all[case[[2]], ]
      rownames(want) <- NULL
      if (engine == "exact" && !is.null(case[[1]]$min_support)) {
        # The exact engine mines at the cut itself, over the transactions
        # reduced to the items frequent at it: the same itemsets, their
        # counts summed in another order (equal to rounding, and itemsets
        # of equal counts may swap).
        expect_setequal(got$itemset, want$itemset)
        at <- match(want$itemset, got$itemset)
        expect_equal(got$count[at], want$count, tolerance = 1e-13, info = info)
        expect_equal(got$error[at], want$error, tolerance = 1e-13, info = info)
      } else {
        expect_identical(got, want, info = info)
      }
    }
    expect_identical(as.data.frame(frequent_itemsets(m, max_rows = 4)), all[1:4, ], info = engine)
    expect_identical(nrow(frequent_itemsets(m, max_rows = 0)), 0L)
  }
})

test_that("a miner that has seen nothing has no frequent itemsets", {
  found <- frequent_itemsets(stream_miner())
  expect_identical(nrow(found), 0L)
  expect_identical(names(found), c("items", "itemset", "size", "count", "error", "support",
                                   "support_low"))
  expect_output(print(found), "^0 frequent itemsets")
})

test_that("reading the itemsets twice gives the same result", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.99), drifting_stream(700))
  expect_identical(frequent_itemsets(m), frequent_itemsets(m))
  first <- frequent_itemsets(feed(m, drifting_stream(300, seed = 9)))
  other <- feed(stream_miner(minsup = 0.05, decay = 0.99), drifting_stream(700))
  feed(other, drifting_stream(300, seed = 9))
  expect_identical(frequent_itemsets(other), first)
})

test_that("itemsets print, plot and convert to a plain data frame", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1000))
  found <- frequent_itemsets(m, min_size = 2)
  out <- capture.output(print(found, n = 3))
  expect_match(out[1], sprintf("^%d frequent itemsets \\(minsup 0.05\\) after 1000 transactions",
                               nrow(found)))
  expect_match(out[3], found$itemset[1], fixed = TRUE)
  expect_match(out[length(out)], sprintf("and %d more", nrow(found) - 3))
  plain <- as.data.frame(found)
  expect_identical(class(plain), "data.frame")
  expect_null(attr(plain, "minsup"))
  expect_identical(plain$itemset, found$itemset)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_invisible(plot(found, n = 5))
  expect_invisible(plot(frequent_itemsets(stream_miner())))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("basket files are split on blanks or on a separator", {
  file <- tempfile()
  on.exit(unlink(file))
  cases <- list(
    list(c("1 2 3", "4\t5  ", " 6", "", "-7 +8"), list(),
         list(1:3, 4:5, 6L, integer(), c(-7L, 8L))),
    list(c("a b", "c"), list(type = "character"), list(c("a", "b"), "c")),
    list(c("bread, milk", "tea ,,  jam", "x"), list(sep = ",", type = "character"),
         list(c("bread", "milk"), c("tea", "jam"), "x")),
    list(c("1;2", "3"), list(sep = ";"), list(1:2, 3L))
  )
  for (case in cases) {
    writeLines(case[[1]], file)
    expect_identical(do.call(read_baskets, c(list(file), case[[2]])), case[[3]],
                     info = paste(case[[1]], collapse = "|"))
  }
  writeLines(c("a b", "b"), file)
  m <- feed(stream_miner(minsup = 0.1, decay = 1), file, type = "character")
  same <- feed(stream_miner(minsup = 0.1, decay = 1), list(c("a", "b"), "b"))
  expect_identical(frequent_itemsets(m), frequent_itemsets(same))
  expect_identical(m$labels, c("a", "b"))
})

test_that("itemsets survive what R users do to a data frame, and still print", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1500, seed = 5))
  fi <- frequent_itemsets(m)
  header <- "frequent itemsets \\(minsup 0.05\\) after 1500 transactions"
  cases <- list(
    subset = list(subset(fi, size >= 2), fi$itemset[fi$size >= 2]),
    columns = list(fi[, c("itemset", "support")], fi$itemset),
    rows = list(fi[1:5, ], fi$itemset[1:5]),
    head = list(head(fi, 3), fi$itemset[1:3]),
    sort = list(sort(fi, by = "support_low"), fi$itemset[order(-fi$support_low)]),
    rbind = list(rbind(fi[1:2, ], fi[7:8, ]), fi$itemset[c(1:2, 7:8)]))
  for (name in names(cases)) {
    got <- cases[[name]][[1]]
    expect_s3_class(got, "vardeck_itemsets")
    expect_identical(got$itemset, cases[[name]][[2]], info = name)
    out <- capture.output(print(got, n = 3))
    expect_match(out[1], header, info = name)
    expect_match(out[3], cases[[name]][[2]][1], fixed = TRUE, info = name)
  }
  expect_identical(rbind(fi[1:2, ], fi[7:8, ])$items, fi$items[c(1:2, 7:8)])
  # Written as text, both item columns read back into the same item ids.
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  utils::write.csv(fi, file, row.names = FALSE)
  back <- utils::read.csv(file, colClasses = c(items = "character"))
  expect_identical(parse_itemsets(back$items, type = "integer"), unclass(fi$items))
  expect_identical(parse_itemsets(back$itemset, type = "integer"), unclass(fi$items))
  expect_identical(back$itemset, fi$itemset)
  expect_equal(back$support, fi$support)
  s <- summary(fi)
  expect_identical(as.vector(s$by_size), as.vector(table(fi$size)))
  expect_output(print(s), "229 frequent itemsets at minsup 0.05")
  expect_error(print(fi, n = NA), "`n` must be a single number of rows, 0 or more, not NA")
  expect_error(sort(fi, by = "nope"), "`by` must name a column")
  if (requireNamespace("tibble", quietly = TRUE)) {
    expect_identical(nrow(tibble::as_tibble(fi)), nrow(fi))
  }
})

test_that("plots take the user's graphics arguments, and rules plot too", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1000))
  fi <- frequent_itemsets(m)
  rules <- frequent_rules(m, 0.2)
  tr <- track(stream_miner(minsup = 0.05, decay = 0.99), drifting_stream(1200), every = 200,
              top = 12)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  calls <- alist(plot(fi, n = 5, col = "red"), plot(fi, xlim = c(0, 0.1)),
                 plot(fi, las = 2, border = "black", main = "mine"),
                 plot(rules), plot(rules, pch = 1, col = "black", xlim = c(0, 1)),
                 plot(rules[0, ]), plot(tr, log = "y"), plot(tr, legend = "bottomleft"),
                 plot(tr, legend = FALSE, col = "black"))
  for (call in calls) expect_invisible(eval(call), label = deparse(call))
  expect_error(plot(tr, legend = NA), "`legend` must be TRUE, FALSE or a position")
  plot(tr, log = "y")
  expect_gt(10^graphics::par("usr")[3], min(tr$support, na.rm = TRUE) / 2)
  grDevices::dev.off()
})

test_that("written itemsets and rules read as they print and parse back", {
  labels <- c("salt, fine", "{x}", "say \"hi\"", "a => b", " pad", "milk")
  m <- feed(stream_miner(minsup = 0.05, decay = 1),
            lapply(drifting_stream(400, n_items = 10, seed = 3), function(t) labels[(t - 1) %% 6 + 1]))
  fi <- frequent_itemsets(m)
  rules <- frequent_rules(m, 0.3)
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  for (x in list(fi, rules)) {
    utils::write.csv(x, file, row.names = FALSE)
    expect_false(any(grepl("%2", readLines(file), fixed = TRUE)))
    back <- utils::read.csv(file)
    sides <- intersect(c("items", "lhs", "rhs"), names(x))
    for (col in sides) {
      expect_identical(back[[col]], format(x[[col]]))
      expect_identical(parse_itemsets(back[[col]]), unclass(x[[col]]))
    }
  }
  expect_identical(parse_itemsets(back$rhs), unclass(rules$rhs))
  # An earlier version's encoded form still reads.
  expect_identical(parse_itemsets("salt%2C%20fine|milk"), list(c("salt, fine", "milk")))
})

test_that("counts far ahead print with digits that tell them from 0", {
  m <- feed(stream_miner(minsup = 0.05, decay = 0.99), drifting_stream(500),
            time = as.POSIXct("2024-01-01", tz = "UTC") + seq_len(500) * 60)
  fi <- frequent_itemsets(m, at = as.POSIXct("2024-01-01", tz = "UTC") + 800 * 60)
  expect_true(all(fi$count < 1 & fi$count > 0))
  out <- capture.output(print(fi, n = 3))
  counts <- as.numeric(sub("^\\s*\\{[^}]*\\}\\s+[0-9]+\\s+([0-9.e-]+).*", "\\1", out[3:5]))
  expect_true(all(counts > 0))
})
