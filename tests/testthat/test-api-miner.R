# Miner creation, its parameters and how it shows itself.

test_that("parameters are derived, validated and handed to the tree", {
  m <- stream_miner(minsup = 0.05, half_life = 100, engine = "complete")
  expect_equal(m$params$decay, 0.5^(1 / 100))
  expect_equal(m$params$ins_sup, 0.5 * 0.05)
  expect_equal(m$params$pruning_sup, 0.875 * 0.5 * 0.05)
  ref <- stream_miner(minsup = 0.05, engine = "reference")
  expect_equal(c(ref$params$ins_sup, ref$params$pruning_sup), c(0.8, 0.7) * 0.05)
  expect_equal(ref$params$upper_sup, ref$params$ins_sup)
  expect_equal(stream_miner()$params$decay, 0.999)
  # The pruning support follows a given insertion support.
  expect_equal(stream_miner(minsup = 0.1, ins_sup = 0.05, engine = "complete")$params$pruning_sup,
               0.875 * 0.05)
  expect_error(stream_miner(engine = "fast"), "should be one of")
  # Neither engine writes to the process's standard output.
  res <- run_child(function() {
    for (engine in c("complete", "reference")) {
      m <- vardeck::stream_miner(minsup = 0.2, decay = 0.9, ins_sup = 0.15, pruning_sup = 0.1,
                                 engine = engine)
      vardeck::feed(m, list(1:3, 2:4))
      vardeck::frequent_itemsets(m)
    }
    NULL
  })
  expect_identical(tree_lines(res$lines), character())
})

test_that("the exact engine is the default, and miners saved by earlier versions keep theirs", {
  m <- stream_miner()
  expect_identical(m$params$engine, "exact")
  expect_match(capture.output(print(m))[1], "exact engine", fixed = TRUE)
  expect_identical(stream_miner(engine = "complete")$params$engine, "complete")
  # Every saved miner names its engine (the kind byte of a miner file, the
  # parameters and engine of an rds): these were made with the complete
  # engine when it was the default, and load, go on and save again as it.
  old <- list(rds = readRDS(test_path("fixtures", "miner-format-1.rds")),
              file = read_miner(test_path("fixtures", "miner-format-2.vardeck")))
  for (name in names(old)) {
    o <- old[[name]]
    expect_identical(o$params$engine, "complete", info = name)
    expect_match(capture.output(print(o))[1], "complete counting engine", fixed = TRUE)
    feed(o, list(c("tea", "jam")))
    file <- tempfile(fileext = ".vardeck")
    save_miner(o, file)
    again <- read_miner(file)
    unlink(file)
    for (x in list(o, again, copy_miner(o), unserialize(serialize(o, NULL)))) {
      expect_identical(x$params$engine, "complete", info = name)
      expect_true("ins_sup" %in% names(x$params), info = name)
    }
    expect_identical(frequent_itemsets(again), frequent_itemsets(o), info = name)
  }
  # Without decay, an endless stream passes any byte budget of the default
  # engine: its warning names what counts exactly instead.
  set.seed(2)
  baskets <- lapply(1:3000, function(i) sample(20, 4))
  endless <- stream_miner(minsup = 0.3, decay = 1, max_bytes = 4000)
  expect_warning(feed(endless, baskets), "`window` of the last transactions, or use engine = \"complete\"")
  windowed <- stream_miner(minsup = 0.3, max_bytes = 4000, window = 2000)
  expect_warning(feed(windowed, baskets), "larger `max_bytes`, or a shorter `window`$")
})

test_that("bad parameters are refused with a message naming them", {
  cases <- list(
    list(list(minsup = -0.1), "`minsup` must lie in \\(0, 1\\]"),
    list(list(minsup = 0), "`minsup` must lie in"),
    list(list(minsup = 1.5), "`minsup` must lie in"),
    list(list(minsup = NA_real_), "`minsup` must be a single number, not NA"),
    list(list(minsup = "0.1"), "`minsup` must be a single number, not character"),
    list(list(minsup = c(0.1, 0.2)), "`minsup` must be a single number, not numeric of length 2"),
    list(list(decay = 0), "`decay` must lie in"),
    list(list(decay = 1.01), "`decay` must lie in"),
    list(list(decay = NaN), "`decay` must be a single number"),
    list(list(half_life = -5), "`half_life` must be a positive number"),
    list(list(half_life = 0), "`half_life` must be a positive number"),
    list(list(decay = 0.9, half_life = 10), "either `decay` or `half_life`"),
    list(list(minsup = 0.1, ins_sup = 0.2, engine = "complete"),
         "`ins_sup` \\(0.2\\) is above `minsup` \\(0.1\\)"),
    list(list(minsup = 0.1, ins_sup = 0.05, pruning_sup = 0.06, engine = "complete"),
         "`pruning_sup` \\(0.06\\) is above `ins_sup` \\(0.05\\)"),
    list(list(upper_sup = -1, engine = "reference"), "`upper_sup` must lie in"),
    list(list(upper_sup = 0.5), "`upper_sup` applies to engine = \"reference\" only"),
    list(list(minsup = 5), "supports are fractions of the transactions \\(did you mean 0.05\\?\\)"),
    list(list(minsup = 1500), "fractions of the transactions, not counts"),
    list(list(decay = 5000), "give `half_life = 5000`"),
    list(list(half_life = 1e-300), "`half_life` \\(1e-300 transactions\\) is too short"),
    list(list(engine = "fast"), "should be one of"),
    list(list(engine = c("complete", "exact")), "should be one of"),
    list(list(max_length = 0), "`max_length` must be at least 1"),
    list(list(max_nodes = NA, engine = "complete"), "`max_nodes` must be a single number"),
    list(list(pruning_sup = list(0.1), engine = "complete"),
         "`pruning_sup` must be a single number, not a list"),
    # The tree's supports, given without an engine, name the engines that take them.
    list(list(minsup = 0.1, ins_sup = 0.05),
         "`ins_sup` applies to engine = \"complete\" or \"reference\" only, not to the exact engine \\(the default\\)")
  )
  for (case in cases) {
    expect_error(do.call(stream_miner, case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("a miner prints its parameters, counters and the itemsets it holds", {
  m <- stream_miner(minsup = 0.25, decay = 0.9, engine = "complete")
  expect_output(print(m), "transactions: 0 \\(decayed total 0\\)")
  feed(m, list(c("a", "b"), c("a", "c"), character(), c("a", "b")))
  total <- 1 + 0.9 + 0.81
  out <- capture.output(print(m))
  expect_match(out[1], "complete counting engine", fixed = TRUE)
  expect_match(out, "minsup 0.25, ins_sup 0.125, pruning_sup 0.109375", fixed = TRUE,
               all = FALSE)
  expect_match(out, sprintf("half-life %s", format(log(0.5) / log(0.9), digits = 4)),
               fixed = TRUE, all = FALSE)
  expect_match(out, sprintf("transactions: 3 (decayed total %s), 1 empty ones skipped",
                            format(total, digits = 6)), fixed = TRUE, all = FALSE)
  # The itemsets held are at least the frequent ones, as the engine counts them.
  held <- vardeck:::eng_stats(m$engine)[["nodes"]]
  expect_match(out, sprintf("itemsets held: %d (about", held), fixed = TRUE, all = FALSE)
  expect_match(out, "; item labels: 3", fixed = TRUE, all = FALSE)
  expect_gte(held, nrow(suppressWarnings(frequent_itemsets(m))))
  # Large counts print in full, never as 1e+05.
  big <- feed(stream_miner(minsup = 0.5, decay = 1), rep(list(1:2), 100000))
  expect_match(capture.output(print(big)), "retained transactions: 100,000 (200,000 item occurrences",
               fixed = TRUE, all = FALSE)
  expect_match(capture.output(print(summary(big))), "100,000 retained", fixed = TRUE, all = FALSE)
  ref <- feed(stream_miner(minsup = 0.25, engine = "reference"), list(1:2))
  out <- capture.output(print(ref), print(summary(ref)))
  expect_match(out[1], "reference tree engine", fixed = TRUE)
  expect_match(out, "upper_sup 0.2", fixed = TRUE, all = FALSE)
  expect_match(out, "(reference tree engine)", fixed = TRUE, all = FALSE)
})

test_that("summary, as.data.frame and plot of a miner agree with frequent_itemsets", {
  m <- feed(stream_miner(minsup = 0.1, decay = 0.99), drifting_stream(600))
  found <- frequent_itemsets(m)
  s <- summary(m, top = 3)
  expect_s3_class(s, "summary.vardeck_miner")
  expect_identical(as.vector(s$by_size), as.vector(table(found$size)))
  expect_identical(s$top$itemset, head(found$itemset, 3))
  expect_output(print(s), "600 transactions")
  df <- as.data.frame(m, min_size = 2)
  expect_identical(class(df), "data.frame")
  expect_identical(df$itemset, found$itemset[found$size >= 2])
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_invisible(plot(m, min_size = 2))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("only stream miners are taken as miners", {
  expect_error(feed(list(1:3), list(1:2)), "must be a stream miner made by stream_miner()")
})
