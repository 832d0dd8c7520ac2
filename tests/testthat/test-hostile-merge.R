# Merging miners that do not fit together: every miner is checked against
# every other one, not only against the first, and an empty miner takes what
# the others were fed.

merge_fixtures <- function() {
  t0 <- as.POSIXct("2026-01-05 09:00", tz = "UTC")
  plain <- function() stream_miner(minsup = 0.2, decay = 1)
  timed <- function() stream_miner(minsup = 0.2, half_life = 50)
  list(
    empty = plain(),
    empty_timed = timed(),
    empty_hourly = stream_miner(minsup = 0.2, half_life = "50 s"),
    chars = feed(plain(), list(c("a", "b"), c("b", "c"), "a")),
    chars2 = feed(plain(), list(c("c", "d"), "d")),
    ints = feed(plain(), list(1:2, 2:3, 1L)),
    ints_timed = feed(plain(), list(1:2, 2:3), time = c(1, 2)),
    numeric_times = feed(timed(), list(1:2, 2:3), time = c(10, 20)),
    posix_times = feed(timed(), list(1:2, 2:3), time = t0 + c(10, 20)),
    posix_times2 = feed(timed(), list(2:3, 3L), time = t0 + c(30, 40)))
}

test_that("miners that do not fit are refused whatever their order, and left as they were", {
  m <- merge_fixtures()
  cases <- list(
    list(c("empty", "chars", "ints"), "miner 2 was fed character items and miner 3 integer"),
    list(c("chars", "empty", "ints"), "miner 1 was fed character items and miner 3 integer"),
    list(c("empty_timed", "numeric_times", "posix_times"),
         "miner 2 was fed numeric times and miner 3 was fed POSIXct times"),
    list(c("empty_timed", "posix_times", "numeric_times"),
         "miner 2 was fed POSIXct times and miner 3 was fed numeric times"),
    list(c("empty_hourly", "numeric_times"),
         "miner 1 must be fed POSIXct times and miner 2 was fed numeric times"),
    list(c("empty", "ints", "ints_timed"), "decays per transaction and the other by time \\(miners 2 and 3\\)"),
    list(c("chars", "ints", "empty"), "miner 1 was fed character items and miner 2 integer"),
    list(c("empty", "ints", "ints"), "miner 3 is miner 2 again"),
    list(c("chars", "chars2", "chars"), "miner 3 is miner 1 again"),
    list(c("empty", "empty"), "miner 2 is miner 1 again"))
  for (case in cases) {
    miners <- m[case[[1L]]]
    before <- lapply(miners, function(x) list(frequent_itemsets(x), x$labels, x$tid, x$kind))
    expect_error(do.call(merge_miners, unname(miners)), case[[2L]],
                 info = paste(case[[1L]], collapse = ", "))
    after <- lapply(miners, function(x) list(frequent_itemsets(x), x$labels, x$tid, x$kind))
    expect_identical(after, before, info = paste(case[[1L]], collapse = ", "))
  }
})

test_that("an empty miner adapts to the miners it is merged with, in any position", {
  m <- merge_fixtures()
  shown <- function(x) {
    f <- frequent_itemsets(x)
    list(f$itemset, f$count, f$error, x$tid, x$kind, x$time_class, x$clock)
  }
  cases <- list(
    list(c("empty", "chars", "chars2"), c("chars", "chars2")),
    list(c("chars", "empty", "chars2"), c("chars", "chars2")),
    list(c("empty", "ints"), "ints"),
    list(c("empty_timed", "posix_times", "posix_times2"), c("posix_times", "posix_times2")),
    list(c("empty_hourly", "posix_times"), "posix_times"))
  for (case in cases) {
    merged <- do.call(merge_miners, unname(m[case[[1L]]]))
    want <- if (length(case[[2L]]) == 1L) m[[case[[2L]]]] else
      do.call(merge_miners, unname(m[case[[2L]]]))
    expect_identical(shown(merged), shown(want), info = paste(case[[1L]], collapse = ", "))
  }
  # What the empty miner took on holds for later feeds.
  merged <- merge_miners(m$empty_timed, m$posix_times)
  expect_error(feed(merged, list(1:2), time = 100), "fed POSIXct times")
  merged <- merge_miners(m$empty, m$chars)
  expect_error(feed(merged, list(1:2)), "character labels")
})

# In a child: engines to call the merge's internals on (two complete ones
# fed a little, an exact one, and one of another minsup), in an environment
# that sees the package's internals.
merge_handles <- function() {
  ns <- asNamespace("vardeck")
  env <- new.env(parent = ns)
  params <- c(minsup = 0.1, ins_sup = 0.05, pruning_sup = 0.04, decay = 1, max_length = 10)
  env$h <- ns$eng_new("complete", params)
  env$h2 <- ns$eng_new("complete", params)
  env$exact <- ns$eng_new("exact", c(minsup = 0.1, decay = 1))
  env$other_minsup <- ns$eng_new("complete", replace(params, "minsup", 0.2))
  ns$eng_feed(env$h, c(1L, 2L, 1L, 3L), c(0, 2, 4), NULL)
  ns$eng_feed(env$h2, c(1L, 2L, 3L), c(0, 3), NULL)
  env
}
environment(merge_handles) <- globalenv()

test_that("the merge of many at once, called through :::, refuses what it cannot take and changes nothing", {
  calls <- alist(
    eng_merge_all(h, list(h2), list(c(0L, NA))),
    eng_merge_all(h, list(h2), list(c(0L, -7L))),
    eng_merge_all(h, list(h2), list(0L)),                 # items of h2 without a new id
    eng_merge_all(h, list(h2, h), list(integer(), integer())),
    eng_merge_all(h, list(h2, exact), list(integer(), integer())),
    eng_merge_all(h, list(h2, other_minsup), list(integer(), integer())),
    eng_merge_all(h, list(h2), list()),
    eng_merge_all(h, list(h2), list(1.5)),
    eng_merge_all(h, list(h2, "h"), list(integer(), integer())),
    eng_merge_all(h, h2, integer()),
    eng_merge_all("h", list(h2), list(integer()))
  )
  res <- run_child(function(calls, call_outcomes, merge_handles) {
    ns <- asNamespace("vardeck")
    env <- merge_handles()
    state <- function() list(ns$eng_frequent(env$h, 0.1, FALSE), ns$eng_stats(env$h))
    before <- state()
    outcomes <- call_outcomes(calls, env)
    list(outcomes = outcomes, same = identical(state(), before))
  }, list(calls = calls, call_outcomes = call_outcomes, merge_handles = merge_handles))
  expect_identical(res$status, 0L)
  for (i in seq_along(calls)) expect_match(res$value$outcomes[i], "^error: ", info = deparse(calls[[i]]))
  expect_true(res$value$same)
})

test_that("a merge of inputs one at a time, called through :::, refuses what it cannot take", {
  calls <- alist(
    eng_merge_add("job", list(h2), list(integer())),
    eng_merge_add(h, list(h2), list(integer())),          # an engine is not a merge under way
    eng_merge_add(revived, list(h2), list(integer())),    # nor a job serialized and read back
    eng_merge_finish(h),
    eng_merge_add(job, list(h2), list(0L)),               # items of h2 without a new id
    eng_merge_add(job, list(h2, exact), list(integer(), integer())),
    eng_merge_add(job, list(job), list(integer())),
    eng_merge_add(job, list(h2), list()),
    eng_merge_begin("h"),
    eng_merge_begin(job),
    eng_merge_add(done, list(h2), list(integer())),       # a finished merge takes no more
    eng_merge_finish(done)
  )
  res <- run_child(function(calls, call_outcomes, merge_handles) {
    ns <- asNamespace("vardeck")
    env <- merge_handles()
    env$job <- ns$eng_merge_begin(env$h)
    env$revived <- unserialize(serialize(env$job, NULL))
    env$done <- ns$eng_merge_begin(env$h)
    ns$eng_merge_add(env$done, list(env$h2), list(integer()))
    merged <- ns$eng_merge_finish(env$done)
    state <- function() list(ns$eng_frequent(env$h, 0.1, FALSE), ns$eng_stats(env$h))
    before <- state()
    outcomes <- call_outcomes(calls, env)
    # The job refused the bad inputs whole and still merges.
    ns$eng_merge_add(env$job, list(env$h2), list(integer()))
    again <- ns$eng_merge_finish(env$job)
    at_once <- ns$eng_copy(env$h)
    ns$eng_merge_all(at_once, list(env$h2), list(integer()))
    list(outcomes = outcomes, same = identical(state(), before),
         merged = identical(ns$eng_frequent(merged, 0.1, FALSE), ns$eng_frequent(at_once, 0.1, FALSE)),
         again = identical(ns$eng_frequent(again, 0.1, FALSE), ns$eng_frequent(at_once, 0.1, FALSE)))
  }, list(calls = calls, call_outcomes = call_outcomes, merge_handles = merge_handles))
  expect_identical(res$status, 0L)
  for (i in seq_along(calls)) expect_match(res$value$outcomes[i], "^error: ", info = deparse(calls[[i]]))
  expect_true(res$value$same)
  expect_true(res$value$merged)
  expect_true(res$value$again)
})
