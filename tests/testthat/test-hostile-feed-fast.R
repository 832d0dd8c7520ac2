# A small plain list is fed in one native call (the fast path), anything
# else the general way: both must leave a miner in the same state, and
# whatever the fast path does not take must reach the general path untouched.

fast_feed <- function(m, x, dedup = TRUE) {
  .Call(vardeck:::vardeck_feed_list, m, x, NULL, Inf, dedup, FALSE)
}
# A finite `n` is something the fast path leaves to the general one.
general_feed <- function(m, x, dedup = TRUE) feed(m, x, n = .Machine$integer.max, dedup = dedup)

miner_state <- function(m) {
  found <- as.data.frame(suppressWarnings(frequent_itemsets(m)))
  list(tid = m$tid, total = m$total, skipped = m$skipped, kind = m$kind, labels = m$labels,
       clock = m$clock, last_time = m$last_time, stats = vardeck:::engine_stats(m),
       found = found[order(found$itemset), c("itemset", "count", "error")])
}

latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
feeds_table <- list(
  integer = list(list(c(3L, 1L, 2L)), list(c(1L, 2L)), list(2L, 3L)),
  whole_doubles = list(list(c(1, 5, 2)), list(c(5, 1))),
  repeats = list(list(c(2L, 2L, 1L, 2L)), list(c(1L, 1L))),
  empty_transactions = list(list(integer(), c(1L, 2L), NULL), list(NULL), list(), list(logical(0), 4L)),
  new_labels = list(list(c("b", "a")), list(c("c", "a", "a")), list(c("d", "b"), character(0))),
  factors = list(list(factor(c("x", "y"))), list(c("y", "z")), list(factor("z", levels = c("q", "z")))),
  latin1_labels = list(list(c(latin1, "tea")), list("caf\u00e9"))
)

test_that("the fast path and the general path leave the same miner, for every engine", {
  for (engine in c("exact", "complete", "reference")) {
    for (case in names(feeds_table)) {
      for (dedup in c(TRUE, FALSE)) {
        if (!dedup && case == "repeats" && engine != "reference") next
        fast <- stream_miner(minsup = 0.1, decay = 0.9, engine = engine)
        slow <- stream_miner(minsup = 0.1, decay = 0.9, engine = engine)
        for (x in feeds_table[[case]]) {
          expect_true(is.environment(fast_feed(fast, x, dedup)), info = paste(engine, case))
          general_feed(slow, x, dedup)
        }
        expect_identical(miner_state(fast), miner_state(slow), info = paste(engine, case, dedup))
      }
    }
  }
  # Latin-1 and UTF-8 spellings of a label are one item.
  m <- feed(stream_miner(minsup = 0.1), list(latin1, "caf\u00e9"))
  expect_identical(m$labels, "caf\u00e9")
})

test_that("what the fast path does not take reaches the general path with the miner untouched", {
  labelled <- function() feed(stream_miner(minsup = 0.1), list(c("a", "b")))
  cases <- list(
    list(x = list(c("a", "\xff")), error = "not valid UTF-8"),
    list(x = list(c("a", NA)), error = "missing item"),
    list(x = list(c("a", "")), error = "empty string"),
    list(x = list(1L), error = "fed character labels"),
    list(x = list(list("a")), error = NULL),
    list(x = list(as.Date("2026-01-01")), error = NULL),
    list(x = structure(list("a"), class = "basket"), error = "cannot feed")
  )
  for (case in cases) {
    m <- labelled()
    before <- miner_state(m)
    expect_null(fast_feed(m, case$x))
    expect_identical(miner_state(m), before)
    if (!is.null(case$error)) {
      expect_error(feed(m, case$x), case$error)
      expect_identical(miner_state(m)[c("tid", "total", "found")], before[c("tid", "total", "found")])
    }
  }
  # Too long before its repeats go: the general path dedups, then judges.
  m <- stream_miner(minsup = 0.1, max_length = 3)
  expect_null(fast_feed(m, list(c(1, 1, 1, 2, 2))))
  expect_identical(m$tid, 0L)
  feed(m, list(c(1, 1, 1, 2, 2)))
  expect_identical(m$tid, 1L)
  expect_error(feed(m, list(1:4)), "max_length = 3")
  expect_identical(m$tid, 1L)
  # A miner that decays by time wants times.
  timed <- stream_miner(half_life = "1 hour")
  expect_null(fast_feed(timed, list("a")))
  expect_error(feed(timed, list("a")), "decays by time")
  # Arguments the general path checks.
  m <- stream_miner()
  expect_error(feed(m, list(1L), dedup = NA), "`dedup` must be TRUE or FALSE")
  expect_error(feed(m, list(1L), progress = "yes"), "`progress` must be TRUE or FALSE")
  old <- options(vardeck.progress = "yes")
  on.exit(options(old), add = TRUE)
  expect_error(feed(m, list(1L)), "`progress` must be TRUE or FALSE")
  options(old)
  for (n in list(0, -1, 1.5, "2", NA)) {
    expect_error(feed(m, list(1L, 2L), n = n), "`n` must be a whole number of transactions")
  }
  expect_identical(m$tid, 0L)
})

test_that("crafted and dead miners are refused through the fast path as before", {
  shaped <- "has the class of a stream miner but is not one"
  crafted <- list(
    list(m = structure(list(), class = "vardeck_miner"), error = shaped),
    list(m = structure(new.env(), class = "vardeck_miner"), error = shaped),
    list(m = local({
      m <- stream_miner()
      m$engine <- raw(0)  # what serialization version 2 restores
      m
    }), error = "serialization version 2"),
    list(m = local({
      m <- stream_miner()
      m$labels <- 1:3
      m
    }), error = shaped),
    list(m = local({
      m <- stream_miner()
      m$params <- "exact"
      m
    }), error = shaped),
    list(m = local({
      m <- stream_miner()
      rm("kind", envir = m)
      m
    }), error = shaped),
    list(m = 42, error = "must be a stream miner")
  )
  for (case in crafted) {
    expect_null(fast_feed(case$m, list(1L)))
    expect_error(feed(case$m, list(1L)), case$error)
  }
  # A locked field or miner is left to the general path, which says so.
  m <- stream_miner()
  lockBinding("skipped", m)
  expect_null(fast_feed(m, list(NULL)))
  expect_error(feed(m, list(NULL)))
  m <- stream_miner()
  lockEnvironment(m)
  expect_null(fast_feed(m, list(1L)))
  # Anything at all through `:::` gives NULL or an R error, never a crash.
  m <- stream_miner()
  garbage <- list(NULL, 1:3, "x", list(list()), new.env(), NA, raw(2), -Inf, c(TRUE, FALSE))
  for (a in garbage) {
    expect_null(.Call(vardeck:::vardeck_feed_list, a, list(1L), NULL, Inf, TRUE, FALSE))
    expect_null(.Call(vardeck:::vardeck_feed_list, m, a, NULL, Inf, TRUE, FALSE))
    expect_null(.Call(vardeck:::vardeck_feed_list, m, list(1L), if (!is.null(a)) a, a, a, a))
  }
  expect_identical(m$tid, 0L)
})

test_that("refusals, warnings and interrupts of single feeds are those of the general path", {
  # The engine refuses a transaction: its position in the list is named and
  # the miner holds those before it, as the general path says it.
  small <- function() stream_miner(minsup = 0.1, decay = 0.9, engine = "complete", max_nodes = 3)
  refusal <- function(feeder) {
    m <- small()
    feeder(m, list(1L))
    message <- tryCatch(feeder(m, list(NULL, 1L, 1:12)), error = conditionMessage)
    list(message = message, tid = m$tid, skipped = m$skipped)
  }
  fast <- refusal(feed)
  expect_match(fast$message, "feeding stopped at transaction 3 of 2: .*budget of 3 itemsets.*The 1 before it were fed")
  expect_identical(fast, refusal(general_feed))
  expect_identical(fast$tid, 2L)
  # The memory warning comes once per miner, fed a transaction at a time.
  warned <- 0L
  m <- small()
  withCallingHandlers(for (i in 1:20) feed(m, list(1L, 2L)),
                      warning = function(w) {
                        warned <<- warned + 1L
                        invokeRestart("muffleWarning")
                      })
  expect_identical(warned, 1L)
  expect_true(m$warned_memory)
  # Ctrl-C inside a list short enough for the fast path.
  res <- run_child(function() {
    set.seed(1)
    stream <- replicate(2000, sort(sample(40, 30)), simplify = FALSE)
    m <- vardeck::stream_miner(minsup = 0.3, decay = 0.999, engine = "complete")
    system(sprintf("sleep 2 && kill -INT %d", Sys.getpid()), wait = FALSE)
    caught <- tryCatch(vardeck::feed(m, stream), interrupt = function(cond) "interrupted")
    held <- m$tid
    vardeck::feed(m, list(1:3))
    list(caught = caught, held = held, after = m$tid)
  })
  v <- res$value
  expect_identical(v$caught, "interrupted")
  expect_gt(v$held, 0L)
  expect_lt(v$held, 2000L)
  expect_identical(v$after, v$held + 1L)
  expect_true(any(grepl(sprintf("interrupted after %d of 2000 transactions", v$held), res$lines)))
})
