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
  words <- write("words.dat", c("1 2", "3 4", "5 x7 6"))
  decimal <- write("decimal.dat", c("1 2.5"))
  huge <- write("huge.dat", c("1", "99999999999"))
  cases <- list(
    list(list(empty), "file '.*empty.dat' is empty: it holds no transactions"),
    list(list(blank), "holds no items, only empty lines"),
    list(list(file.path(dir, "missing.dat")), "file '.*missing.dat' does not exist"),
    list(list(dir), "is a directory, not a file"),
    list(list(words), "line 3 of '.*words.dat' holds the item \"x7\", which is not an integer id"),
    list(list(decimal), "line 1 .* holds the item \"2.5\""),
    list(list(huge), "line 2 .* holds the item \"99999999999\""),
    list(list(words, sep = ";;"), "`sep` must be NULL \\(blanks\\) or a single character"),
    list(list(c(words, decimal)), "must be a single string"),
    list(list(list(c("a", NA), "b")), "transaction 1 holds a missing item \\(NA\\)"),
    list(list(list(1:2, 3L, c(4L, NA))), "transaction 3 holds a missing item"),
    list(list(list(1:2, data.frame(a = 1))), "transaction 2 of the list is a data.frame: each element"),
    list(list(list(1:2, list(3L))), "transaction 2 of the list is a list"),
    list(list(list(TRUE)), "transaction 1 of the list is logical of length 1: each element"),
    list(list(list(1:2, c("a", "b"))), "mixes numeric transactions \\(e.g. 1\\) and character"),
    list(list(list(c(1, 2.5))), "transaction 1 holds the item 2.5, which is not a whole number"),
    list(list(list(3e9)), "holds the item 3e\\+09, which is not a whole number"),
    list(list(data.frame(id = 1, item = 2)), "no transaction column transaction \\(its columns: id, item\\)"),
    list(list(data.frame(id = 1, item = 2), transaction = "id", item = "thing"),
         "no item column thing"),
    list(list(data.frame(id = 1, item = 2), transaction = 5), "no transaction column 5"),
    list(list(data.frame(id = c(1, NA), item = 2:3), transaction = "id"),
         "row 2 of the data frame has a missing transaction id"),
    list(list(list(1:2), sep = ","), "apply to files and data frames only"),
    list(list(matrix(1:4, 2)), "cannot feed matrix of length 4"),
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
    list(list(min_support = 0.05), "`min_support` \\(0.05\\) is below the miner's minsup \\(0.1\\)"),
    list(list(min_support = NA_real_), "`min_support` must be a single number, not NA")
  )
  for (case in cases) {
    expect_error(do.call(frequent_itemsets, c(list(m), case[[1]])), case[[2]], info = case[[2]])
  }
  track_cases <- list(list(list(every = 0), "`every` must be at least 1"),
                      list(list(top = 0), "`top` must be at least 1"),
                      list(list(every = NA_real_), "`every` must be a single number"))
  for (case in track_cases) {
    expect_error(do.call(track, c(list(m, list(1:2)), case[[1]])), case[[2]], info = case[[2]])
  }
  expect_identical(m$tid, 1L)
})

test_that("transaction ids stop at the largest int instead of wrapping", {
  m <- stream_miner(minsup = 0.1, decay = 0.9)
  m$tid <- .Machine$integer.max - 3L  # as if that many transactions had been fed
  expect_error(feed(m, list(1L, 2L, 3L, 4L)),
               "transaction ids end at 2147483647: .* can take 3 more, not 4; nothing was fed")
  expect_identical(m$tid, .Machine$integer.max - 3L)
  expect_equal(m$total, 0)
  feed(m, list(1L, 1L, 1:2))
  expect_identical(m$tid, .Machine$integer.max)
  expect_identical(frequent_itemsets(m)$itemset[1], "{1}")
  expect_error(feed(m, list(5L)), "can take 0 more, not 1")
  expect_error(track(m, list(5L), every = 1), "can take 0 more, not 1")
  expect_silent(feed(m, list(integer())))
  expect_identical(m$tid, .Machine$integer.max)
})

test_that("an error inside the tree leaves the miner holding what was processed", {
  m <- stream_miner(minsup = 0.1, decay = 0.9)
  real <- m$update
  calls <- 0L
  m$update <- function(...) {
    calls <<- calls + 1L
    if (calls == 2500L) stop("out of memory")
    real(...)
  }
  expect_error(feed(m, drifting_stream(4000)),
               "stopped at transaction 2500 of 4000: out of memory. The 2499 before it were fed")
  expect_identical(m$tid, 2499L)
  expect_equal(m$total, sum(0.9^(0:2498)))
  m$update <- real
  feed(m, list(1:2))
  expect_identical(m$tid, 2500L)
})

test_that("an interrupt leaves the miner holding what was processed", {
  res <- run_child(function() {
    m <- vardeck::stream_miner(minsup = 0.1, decay = 0.99)
    real <- m$update
    calls <- 0L
    m$update <- function(...) {
      calls <<- calls + 1L
      real(...)
      if (calls == 1500L) tools::pskill(Sys.getpid(), tools::SIGINT)
    }
    caught <- tryCatch(vardeck::feed(m, vardeck::drifting_stream(6000)),
                       interrupt = function(cond) "interrupted")
    held <- m$tid
    total <- m$total
    m$update <- real
    vardeck::feed(m, list(1:3))
    list(caught = caught, calls = calls, held = held, total = total, after = m$tid)
  })
  v <- res$value
  expect_identical(v$caught, "interrupted")
  expect_gte(v$calls, 1500L)
  expect_lt(v$calls, 6000L)
  expect_identical(v$held, v$calls)
  expect_equal(v$total, sum(0.99^(0:(v$calls - 1L))))
  expect_identical(v$after, v$calls + 1L)
  expect_true(any(grepl(sprintf("interrupted after %d of 6000 transactions", v$calls),
                        res$lines)))
})
