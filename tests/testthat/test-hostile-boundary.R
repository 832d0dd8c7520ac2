# The C++ boundary checks everything it is given, whoever calls it: the
# module's functions reached with `:::`, limits given as any number, and the
# engine's query, which returns only the rows asked for.

test_that("the module's functions called with bad arguments give R errors, never a crash", {
  calls <- alist(
    format_itemsets(c("a", "b"), c(0, 5)),
    format_itemsets(c("a", "b"), c(0, NaN)),
    format_itemsets(c("a", "b"), c(0, -1)),
    format_itemsets(c("a", "b"), c(1, 2)),
    format_itemsets(c("a", "b"), c(0, 2, 1)),
    format_itemsets(c("a", "b"), c(0, 1.5)),
    format_itemsets(c("a", "b"), c(0, 1e300)),
    format_itemsets(1:2, c(0, 2)),
    eng_feed(h, 1:3, c(0, NaN), NULL),
    eng_feed(h, 1:3, c(NaN, 3), NULL),
    eng_feed(h, 1:3, c(0, 1e300), NULL),
    eng_feed(h, 1:3, c(0, -3), NULL),
    eng_feed(h, 1:3, c(0, 2), NULL),
    eng_feed(h, 1:3, c(0, 1.5, 3), NULL),
    eng_feed(h, c(1L, NA, 3L), c(0, 3), NULL),
    eng_feed(h, 1:3, numeric(), NULL),
    eng_feed(h, 1:3, c(0, 3), c(1, 2)),
    eng_feed(h, 1:3, c(0, 3), NaN),
    eng_feed(h, 1:3, c(0, 3), "a"),
    eng_feed(h, "a", c(0, 1), NULL),
    eng_feed(1:3, 1:3, c(0, 3), NULL),
    eng_feed(NULL, 1:3, c(0, 3), NULL),
    eng_new("complete", c(minsup = 0.1, max_nodes = NaN)),
    eng_new("complete", c(minsup = 0.1, max_length = NaN)),
    eng_new("complete", c(minsup = 0.1, max_nodes = 1e30)),
    eng_new("complete", c(minsup = 0.1, max_nodes = 2^64)),
    eng_new("complete", c(minsup = 0.1, max_length = -Inf)),
    eng_new("complete", c(minsup = 0.1, max_nodes = -5)),
    eng_new("complete", c(minsup = NaN)),
    eng_new("complete", c(minsup = 0.1, minsup = 0.2)),
    eng_new("complete", c(minsup = 0.1, upper_sup = 0.05)),
    eng_new("complete", c(0.1, 0.05)),
    eng_new("complete", list(minsup = 0.1)),
    eng_new("nothing", c(minsup = 0.1)),
    eng_new(NA_character_, c(minsup = 0.1)),
    eng_frequent(h, NaN, FALSE),
    eng_frequent(h, -1, FALSE),
    eng_frequent(h, 0.1, NA),
    eng_frequent(raw(0), 0.1, FALSE),
    eng_stats(list()),
    eng_save(h, as.raw(1:3)),
    eng_save(h, NULL),
    eng_load(as.raw(c(0x56, 0x41, 0x52))),
    eng_load(1:10),
    eng_copy("h"),
    eng_merge(h, h2, c(0L, NA)),
    eng_merge(h, h2, c(0L, -7L)),
    eng_merge(h, h, integer()),
    first_classed(1:3),
    format_itemsets("a"),
    eng_feed(h),
    eng_stats(),
    eng_stats(h, 1),
    eng_frequent(h)
  )
  res <- run_child(function(calls, call_outcomes) {
    ns <- asNamespace("vardeck")
    env <- new.env(parent = ns)
    env$h <- ns$eng_new("complete", c(minsup = 0.1, ins_sup = 0.05, pruning_sup = 0.04, decay = 0.99, max_length = 10))
    env$h2 <- ns$eng_new("complete", c(minsup = 0.1, ins_sup = 0.05, pruning_sup = 0.04, decay = 0.99, max_length = 10))
    ns$eng_feed(env$h, c(1L, 2L, 1L, 3L), c(0, 2, 4), NULL)
    ns$eng_feed(env$h2, c(1L, 2L, 3L), c(0, 3), NULL)
    before <- ns$eng_stats(env$h)
    outcomes <- call_outcomes(calls, env)
    list(outcomes = outcomes, before = before, after = ns$eng_stats(env$h))
  }, list(calls = calls, call_outcomes = call_outcomes))
  expect_identical(res$status, 0L)
  outcomes <- res$value$outcomes
  for (i in seq_along(calls)) {
    expect_match(outcomes[i], "^error: ", info = deparse(calls[[i]]))
  }
  expect_identical(res$value$after, res$value$before)
})

test_that("limits of Inf mean no limit, and numbers past any limit are refused", {
  unlimited <- stream_miner(minsup = 0.5, max_length = Inf, max_nodes = Inf, engine = "complete")
  s <- vardeck:::engine_stats(unlimited)
  expect_gt(s$max_length, 2^60)
  expect_gt(s$node_budget, 2^60)
  # A transaction longer than the default max_length of 5,000 is taken.
  feed(unlimited, list(1:6000, 1:3))
  expect_identical(unlimited$tid, 2L)
  expect_output(print(unlimited), "no limit")
  for (value in list(1e30, 2^64, 2^53 + 2, -Inf, NaN)) {
    for (arg in c("max_length", "max_nodes")) {
      args <- list(minsup = 0.5, engine = "complete")
      args[[arg]] <- value
      expect_error(do.call(stream_miner, args), sprintf("`%s`", arg),
                   info = paste(arg, format(value)))
    }
  }
  # The largest accepted values stay what they are.
  big <- stream_miner(minsup = 0.5, max_length = 2^53, max_nodes = 2^53, engine = "complete")
  expect_identical(vardeck:::engine_stats(big)$max_length, 2^53)
  expect_identical(vardeck:::engine_stats(big)$node_budget, 2^53)
})

test_that("the engine returns only the rows asked for, the same rows the whole table gives", {
  set.seed(3)
  stream <- lapply(1:400, function(i) sample(letters[1:9], sample(1:6, 1)))
  for (engine in c("complete", "reference")) {
    m <- feed(stream_miner(minsup = 0.05, engine = engine), stream)
    whole <- frequent_itemsets(m)
    cases <- list(list(max_rows = 5), list(max_rows = 1), list(max_rows = 0),
                  list(max_rows = 7, min_size = 2), list(max_rows = 3, min_size = 3),
                  list(max_rows = 4, min_support = 0.2), list(max_rows = 1e6))
    if (engine == "complete") cases <- c(cases, list(list(max_rows = 6, guaranteed = TRUE)))
    for (case in cases) {
      info <- paste(engine, paste(names(case), unlist(case), collapse = ", "))
      got <- do.call(frequent_itemsets, c(list(m), case))
      full <- do.call(frequent_itemsets, c(list(m), modifyList(case, list(max_rows = Inf))))
      k <- seq_len(min(nrow(full), case$max_rows))
      expect_identical(names(got), names(full))
      for (col in names(full)) expect_identical(got[[col]], full[[col]][k], info = paste(info, col))
      expect_identical(attributes(got)[c("minsup", "total", "class")],
                       attributes(full)[c("minsup", "total", "class")])
    }
    # The engine itself hands over the rows asked for (and those tied with
    # the last of them), not the whole table.
    query <- vardeck:::eng_frequent(m$engine, 0.05, FALSE, 0, 2, 3, 0.05, 1)
    top <- sort(whole$count[whole$size >= 2], decreasing = TRUE)
    expect_true(all(diff(query$offsets) >= 2), info = engine)
    expect_gte(length(query$count), 3)
    expect_true(all(query$count >= top[3]), info = engine)
    expect_lt(length(query$count), length(top))
  }
})
