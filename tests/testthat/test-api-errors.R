# Malformed input, interruptions and the end of the transaction ids: every
# one is a clear R error, and the miner holds exactly what was processed.

test_that("malformed input is refused by name and nothing is fed", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  write <- function(name, lines) {
    path <- file.path(dir, name)
    writeLines(lines, path)
    path
  }
  empty <- file.path(dir, "empty.dat")
  file.create(empty)
  blank <- write("blank.dat", c("", "  "))
  words <- write("words.dat", c("5 x7 6", "1 2", "3 4"))
  decimal <- write("decimal.dat", c("1 2.5"))
  huge <- write("huge.dat", c("99999999999", "1"))
  cases <- list(
    list(list(empty), "file '.*empty.dat' is empty: it holds no transactions"),
    list(list(blank), "holds no items, only empty lines"),
    list(list(file.path(dir, "missing.dat")), "file '.*missing.dat' does not exist"),
    list(list(dir), "is a directory, not a file"),
    list(list(words), "line 1 of '.*words.dat' holds the item \"x7\", which is not an integer id"),
    list(list(decimal), "line 1 .* holds the item \"2.5\""),
    list(list(huge), "line 1 .* holds the item \"99999999999\""),
    list(list(words, sep = ";;"), "`sep` must be NULL \\(blanks\\) or a single character"),
    list(list(c(words, decimal)), "must be a single string"),
    list(list(list(c("a", NA), "b")), "transaction 1 holds a missing item \\(NA\\)"),
    list(list(list(1:2, 3L, c(4L, NA))), "transaction 3 holds a missing item"),
    list(list(list(1:2, data.frame(a = 1))), "transaction 2 of the list is a data.frame: each element"),
    list(list(list(1:2, list(3L))), "transaction 2 of the list is a list"),
    list(list(list(TRUE)), "transaction 1 of the list is logical of length 1: each element"),
    list(list(list(1:2, c("a", "b"))),
         "mixes transactions of numeric items \\(e.g. transaction 1\\) and of character labels"),
    list(list(list(c(1, 2.5))), "transaction 1 holds the item 2.5, which is not a whole number"),
    list(list(list(3e9)), "holds the item 3e\\+09, which is not a whole number"),
    list(list(data.frame(id = 1, item = 2)), "no transaction column transaction \\(its columns: id, item\\)"),
    list(list(data.frame(id = 1, item = 2), transaction = "id", item = "thing"),
         "no item column thing"),
    list(list(data.frame(id = 1, item = 2), transaction = 5), "no transaction column 5"),
    list(list(data.frame(id = c(1, NA), item = 2:3), transaction = "id"),
         "row 2 of the data frame has a missing transaction id"),
    list(list(list(1:2), sep = ","), "apply to files and data frames only"),
    list(list(matrix(1:4, 2)), "an incidence matrix must hold only 0 and 1"),
    list(list(42L), "cannot feed integer of length 1"),
    list(list(list(1:2), dedup = NA), "`dedup` must be TRUE or FALSE"),
    list(list(list(1:2), progress = "yes"), "`progress` must be TRUE or FALSE")
  )
  m <- stream_miner(minsup = 0.1)
  feed(m, list(1:3))
  before <- frequent_itemsets(m)
  for (case in cases) {
    expect_error(do.call(feed, c(list(m), case[[1]])), case[[2]], info = case[[2]])
  }
  expect_identical(m$tid, 1L)
  expect_identical(frequent_itemsets(m), before)
  for (case in cases[1:8]) {
    expect_error(do.call(read_baskets, case[[1]]), case[[2]], info = case[[2]])
  }
})

test_that("a miner keeps to one kind of item", {
  numbers <- feed(stream_miner(), list(1:2))
  expect_error(feed(numbers, list("a")), "was fed integer item ids; it cannot take character")
  labels <- feed(stream_miner(), list("a"))
  expect_error(feed(labels, list(1:2)), "was fed character labels; it cannot take numeric")
  expect_identical(c(numbers$tid, labels$tid), c(1L, 1L))
})

test_that("result arguments are checked", {
  m <- feed(stream_miner(minsup = 0.1), list(1:2))
  cases <- list(
    list(list(min_size = 0), "`min_size` must be at least 1"),
    list(list(min_size = "a"), "`min_size` must be a single number"),
    list(list(max_rows = -1), "`max_rows` must not be negative"),
    list(list(min_support = NA_real_), "`min_support` must be a single number, not NA"),
    list(list(min_support = 50), "`min_support` \\(50\\) is above 1: .*did you mean 0.5"),
    list(list(guaranteed = NA), "`guaranteed` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(do.call(frequent_itemsets, c(list(m), case[[1]])), case[[2]], info = case[[2]])
  }
  # A tree reports only what reaches its minsup.
  tree <- feed(stream_miner(minsup = 0.1, engine = "complete"), list(1:2))
  expect_error(frequent_itemsets(tree, min_support = 0.05),
               "`min_support` \\(0.05\\) is below the miner's minsup \\(0.1\\)")
  track_cases <- list(list(list(every = 0), "`every` must be at least 1"),
                      list(list(top = 0), "`top` must be at least 1"),
                      list(list(every = NA_real_), "`every` must be a single number"))
  for (case in track_cases) {
    expect_error(do.call(track, c(list(m, list(1:2)), case[[1]])), case[[2]], info = case[[2]])
  }
  expect_error(track(m, list()), "holds no transactions with items: there is nothing to track")
  expect_error(summary(m, top = NA), "`top` must be a single number of rows, 0 or more, not NA")
  expect_identical(m$tid, 1L)
})

test_that("a refused transaction leaves the miner exactly as it was", {
  # The reads' recall advice (a tiny total) is not what this tests.
  old <- options(vardeck.warn_recall = FALSE)
  on.exit(options(old), add = TRUE)
  for (engine in c("complete", "reference")) {
    # Three times {1, 2} make 3 itemsets; {1, 2, 3} would pass the budget.
    small <- function() stream_miner(minsup = 0.1, decay = 0.9, engine = engine, max_nodes = 3)
    m <- small()
    expect_warning(feed(m, rep(list(1:2), 3)), "holds 3 itemsets .* half of its budget of 3")
    expect_error(feed(m, list(1:2, 1:3, 1:2)),
                 "stopped at transaction 2 of 3: .*budget of 3 itemsets.*max_nodes.*The 1 before it were fed",
                 info = engine)
    expect_identical(m$tid, 4L, info = engine)
    # Resuming gives what a miner that never saw the refused one gives.
    feed(m, list(1:2))
    fresh <- suppressWarnings(feed(small(), rep(list(1:2), 5)))
    expect_identical(frequent_itemsets(m), frequent_itemsets(fresh), info = engine)
    expect_true(all(frequent_itemsets(m)$support <= 1), info = engine)
  }
})

test_that("a transaction longer than max_length is refused before anything is fed", {
  for (engine in c("complete", "reference", "exact")) {
    m <- stream_miner(minsup = 0.1, engine = engine, max_length = 5)
    expect_error(feed(m, list(1:3, 1:6)),
                 "transaction 2 holds 6 items, more than .* \\(max_length = 5\\); nothing was fed")
    expect_identical(m$tid, 0L)
  }
  # The default lets real baskets through and stops a runaway one at once.
  m <- stream_miner(minsup = 0.1)
  expect_error(feed(m, list(seq_len(100000))), "max_length = 5000")
  expect_identical(m$tid, 0L)
})

test_that("an interrupt stops a feed, inside a transaction too, and the miner goes on", {
  res <- run_child(function() {
    # Dense baskets at a low support: each transaction costs more than the
    # last, and the feed would take hours.
    set.seed(1)
    stream <- replicate(3000, sort(sample(40, 30)), simplify = FALSE)
    m <- vardeck::stream_miner(minsup = 0.3, decay = 0.999, engine = "complete")
    system(sprintf("sleep 2 && kill -INT %d", Sys.getpid()), wait = FALSE)
    started <- Sys.time()
    caught <- tryCatch(vardeck::feed(m, stream), interrupt = function(cond) "interrupted")
    stopped_after <- as.numeric(Sys.time() - started, units = "secs")
    held <- m$tid
    fresh <- vardeck::feed(vardeck::stream_miner(minsup = 0.3, decay = 0.999, engine = "complete"),
                           stream[seq_len(held)])
    same <- identical(vardeck::frequent_itemsets(m), vardeck::frequent_itemsets(fresh))
    vardeck::feed(m, list(1:3))
    list(caught = caught, held = held, seconds = stopped_after, same = same, after = m$tid)
  })
  v <- res$value
  expect_identical(v$caught, "interrupted")
  expect_gt(v$held, 0L)
  expect_lt(v$held, 3000L)
  expect_true(v$same)
  expect_identical(v$after, v$held + 1L)
  expect_true(any(grepl(sprintf("interrupted after %d of 3000 transactions", v$held),
                        res$lines)))
})
