# Feeding from connections: pipes, sockets, compressed files, `n =` loops,
# bad lines in the middle of a stream, and the one feed path.

baskets <- c("1 2 3", "2 3", "", "1 3 4", "4 5", "1 2 3 5", "2 5", "3 4 5", "1 5", "2 3 4")

# The state a feed leaves: counters and every itemset with its count.
state_of <- function(m) {
  found <- frequent_itemsets(m)
  list(tid = m$tid, skipped = m$skipped, total = m$total, labels = m$labels,
       sets = as.data.frame(found)[c("itemset", "count", "error")])
}

exact_miner <- function() stream_miner(minsup = 0.05, decay = 0.9, engine = "exact")

test_that("paths, pipes, gzip and open connections feed what the list of baskets feeds", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  plain <- file.path(dir, "b.dat")
  writeLines(baskets, plain)
  gz <- file.path(dir, "b.dat.gz")
  con <- gzfile(gz, "w")
  writeLines(baskets, con)
  close(con)
  want <- state_of(feed(exact_miner(), read_baskets(plain)))
  sources <- list(
    path = function() plain, gz_path = function() gz,
    file = function() file(plain), gzfile = function() gzfile(gz),
    pipe = function() pipe(paste("cat", shQuote(plain))),
    gunzip = function() pipe(paste("gzip -dc", shQuote(gz))),
    text_open = function() file(plain, "r"), binary_open = function() file(plain, "rb"))
  for (name in names(sources)) {
    src <- sources[[name]]()
    m <- feed(exact_miner(), src)
    expect_identical(state_of(m), want, info = name)
    if (inherits(src, "connection")) {
      # An open connection stays open, one feed() opened itself is closed.
      expect_identical(tryCatch(isOpen(src), error = function(e) FALSE),
                       name %in% c("text_open", "binary_open"), info = name)
      if (name %in% c("text_open", "binary_open")) close(src)
    }
  }
})

test_that("n = loops that feed and read in turn end with the miner of one feed", {
  file <- tempfile()
  on.exit(unlink(file))
  stream <- drifting_stream(3000, seed = 3)
  writeLines(vapply(stream, paste, "", collapse = " "), file)
  want <- state_of(feed(exact_miner(), file))
  for (mode in c("r", "rb")) {
    con <- file(file, mode)
    m <- exact_miner()
    reads <- 0L
    repeat {
      seen <- m$tid + m$skipped
      feed(m, con, n = 250)
      if (m$tid + m$skipped == seen) break
      expect_lte(m$tid + m$skipped - seen, 250)
      reads <- reads + nrow(frequent_itemsets(m))
    }
    close(con)
    expect_identical(state_of(m), want, info = mode)
    expect_gt(reads, 0L)
  }
  # A text connection is left at the next line, for the caller's own reads.
  con <- file(file, "r")
  on.exit(close(con), add = TRUE)
  feed(exact_miner(), con, n = 7)
  expect_identical(readLines(con, n = 1L), paste(stream[[8]], collapse = " "))
})

test_that("a socket to another process is read as its baskets come, a line never split", {
  skip_if_not_installed("callr")
  port <- 20000L + sample.int(20000L, 1L)
  child <- callr::r_bg(function(port) {
    con <- NULL
    for (i in 1:200) {
      con <- tryCatch(socketConnection("127.0.0.1", port, blocking = TRUE, open = "wb"),
                      error = function(e) NULL, warning = function(w) NULL)
      if (!is.null(con)) break
      Sys.sleep(0.05)
    }
    # The third basket is cut in two writes, apart in time.
    writeBin(charToRaw("1 2 3\n2 3\n1 "), con)
    flush(con)
    Sys.sleep(0.4)
    writeBin(charToRaw("3 4\n4 5\n1 2 3 5\n"), con)
    flush(con)
    Sys.sleep(0.2)
    close(con)
    TRUE
  }, args = list(port = port))
  on.exit(child$kill())
  con <- socketConnection("127.0.0.1", port, server = TRUE, blocking = FALSE, open = "r",
                          timeout = 30)
  m <- exact_miner()
  feed(m, con, n = 2)
  expect_identical(m$tid, 2L)
  frequent_itemsets(m)
  feed(m, con)
  close(con)
  child$wait(5000)
  expect_identical(state_of(m), state_of(feed(exact_miner(), list(1:3, 2:3, c(1L, 3:4), 4:5,
                                                                   c(1:3, 5L)))))
})

test_that("a bad line stops the feed there: the lines before stay fed, and reading goes on", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  good <- c("1 2", "2 3", "1 3")
  cases <- list(
    list(line = charToRaw("1 x 3"), args = list(), error = "holds the item \"x\""),
    list(line = as.raw(c(0x31, 0x20, 0x00, 0x32)), args = list(), error = "nul byte"),
    list(line = charToRaw(paste(1:12, collapse = " ")), args = list(),
         error = "holds 12 items, more than the longest this miner accepts \\(max_length = 10\\)"),
    list(line = as.raw(c(0x61, 0x20, 0xff, 0xfe)), args = list(type = "character"),
         error = "is not valid UTF-8"))
  for (case in cases) {
    type <- if (is.null(case$args$type)) "integer" else case$args$type
    lines <- if (type == "character") c("a b", "b c", "a c") else good
    path <- file.path(dir, "bad.dat")
    writeBin(c(charToRaw(paste0(paste(lines, collapse = "\n"), "\n")), case$line,
               charToRaw(paste0("\n", paste(lines, collapse = "\n"), "\n"))), path)
    for (mode in c("r", "rb")) {
      make <- function() stream_miner(minsup = 0.05, decay = 0.9, engine = "exact", max_length = 10)
      m <- make()
      con <- file(path, mode)
      expect_error(do.call(feed, c(list(m, con), case$args)),
                   paste0("line 4 of .*", case$error, ".*The 3 transactions before it were fed"),
                   info = paste(case$error, mode))
      expect_identical(m$tid, 3L, info = case$error)
      do.call(feed, c(list(m, con), case$args))
      close(con)
      want <- feed(make(), c(strsplit(lines, " "), strsplit(lines, " ")))
      if (type == "integer") want <- feed(make(), lapply(strsplit(c(lines, lines), " "), as.integer))
      expect_identical(state_of(m), state_of(want), info = paste(case$error, mode))
    }
  }
  # Long rows with times: a time that goes back stops at its transaction.
  csv <- file.path(dir, "rows.csv")
  writeLines(c("transaction,item,at", "1,a,10", "1,b,10", "2,a,11", "3,b,9", "4,a,12"), csv)
  m <- stream_miner(minsup = 0.1, half_life = 5, engine = "exact")
  con <- file(csv, "r")
  expect_error(feed(m, con, time = "at"),
               "line 5 of .*its time \\(9\\) is before the time before it \\(11\\).*2 transactions before it were fed")
  expect_identical(m$tid, 2L)
  feed(m, con, time = "at")
  close(con)
  expect_identical(m$tid, 3L)
  expect_identical(m$last_time, 12)
})

test_that("long rows stream a transaction whole, also when its rows are cut between pieces", {
  rows <- c("basket,product,day", "7,milk,1", "7,bread,1", "8,milk,2", "9,tea,3", "9,milk,3",
            "9,bread,3")
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  writeLines(rows, file)
  want <- state_of(feed(exact_miner(), list(c("milk", "bread"), "milk", c("tea", "milk", "bread"))))
  expect_identical(state_of(feed(exact_miner(), file)), want)
  con <- file(file, "r")
  m <- exact_miner()
  repeat {
    seen <- m$tid
    feed(m, con, n = 1)
    if (m$tid == seen) break
  }
  close(con)
  expect_identical(state_of(m), want)
  # Pieces of a few bytes cut every row somewhere.
  ns <- asNamespace("vardeck")
  con <- file(file, "rb")
  m <- exact_miner()
  ns$feed_stream(m, con, bytes = 5L)
  close(con)
  expect_identical(state_of(m), want)
})

test_that("one transaction per call and one batch give the same state and the same warnings", {
  stream <- drifting_stream(1500, seed = 5)
  dense <- rep(list(1:16), 12)
  setups <- list(
    complete_budget = list(make = function() stream_miner(minsup = 0.02, half_life = 2000,
                                                          max_bytes = 2e4, engine = "complete"),
                           data = stream),
    dense = list(make = function() stream_miner(minsup = 0.3, engine = "complete"), data = dense),
    exact = list(make = function() exact_miner(), data = stream),
    reference = list(make = function() stream_miner(minsup = 0.05, engine = "reference"),
                     data = stream))
  for (name in names(setups)) {
    s <- setups[[name]]
    warned <- function(expr) {
      w <- character()
      withCallingHandlers(expr, warning = function(cond) {
        w <<- c(w, conditionMessage(cond))
        invokeRestart("muffleWarning")
      })
      # The kind of each warning: its figures depend on when it came.
      unique(sub(":.*", "", w))
    }
    batch <- s$make()
    w_batch <- warned(feed(batch, s$data))
    single <- s$make()
    w_single <- warned(for (t in s$data) feed(single, list(t)))
    expect_identical(state_of(single), state_of(batch), info = name)
    expect_identical(w_single, w_batch, info = name)
    if (name %in% c("complete_budget", "dense")) expect_length(w_batch, 1L)
  }
})

test_that("data frames of factor and logical columns feed as arules reads them", {
  df <- data.frame(colour = factor(c("red", "blue", NA, "red")),
                   size = factor(c("S", "L", "L", "S")),
                   sale = c(TRUE, FALSE, TRUE, NA))
  m <- feed(stream_miner(minsup = 0.1, decay = 1), df)
  expect_identical(sort(m$labels), sort(c("colour=blue", "colour=red", "size=L", "size=S", "sale")))
  found <- frequent_itemsets(m)
  expect_equal(found$count[found$itemset == "{colour=red, size=S}"], 2)
  expect_equal(found$count[found$itemset == "{sale, size=L}"], 1)
  skip_if_not_installed("arules")
  tr <- methods::as(df, "transactions")
  expect_identical(state_of(feed(stream_miner(minsup = 0.1, decay = 1), tr))$sets,
                   state_of(m)$sets)
  expect_error(feed(stream_miner(), data.frame(a = factor("x"), age = 31)),
               "\"age\" \\(numeric\\); cut numeric columns into levels first.*cut\\(x\\$age")
  expect_error(feed(stream_miner(), data.frame(transaction = factor(1:2), item = factor(c("a", "b")))),
               "reads two ways: as long data.*transaction = \"transaction\", item = \"item\".*column=level")
  # The long format is read as before.
  long <- data.frame(transaction = c(1, 1, 2), item = c("a", "b", "a"))
  expect_identical(state_of(feed(stream_miner(minsup = 0.1, decay = 1), long))$sets,
                   state_of(feed(stream_miner(minsup = 0.1, decay = 1), list(c("a", "b"), "a")))$sets)
})

test_that("labels that are not valid UTF-8 are refused; Latin-1 and UTF-8 ones are kept", {
  bad <- "\xff\xfe"
  m <- stream_miner(minsup = 0.1, decay = 1)
  expect_error(feed(m, list("ok", c("x", bad))),
               "transaction 2 holds a label that is not valid UTF-8 \\(its bytes: ff fe\\)")
  expect_identical(m$tid, 0L)
  latin <- iconv("caf\u00e9", "UTF-8", "latin1")
  feed(m, list(c(latin, "th\u00e9"), "caf\u00e9"))
  expect_identical(m$labels, c("caf\u00e9", "th\u00e9"))
  expect_equal(frequent_itemsets(m)$count[frequent_itemsets(m)$itemset == "{caf\u00e9}"], 2)
})

test_that("track() reads a connection as it feeds, with a snapshot every `every` transactions", {
  file <- tempfile()
  on.exit(unlink(file))
  stream <- drifting_stream(1200, seed = 8)
  writeLines(vapply(stream, paste, "", collapse = " "), file)
  from_list <- track(exact_miner(), stream, every = 250, top = 3, min_size = 2)
  from_pipe <- track(exact_miner(), pipe(paste("cat", shQuote(file))), every = 250, top = 3,
                     min_size = 2)
  expect_identical(from_pipe, from_list)
  expect_identical(unique(from_pipe$transactions), c(250L, 500L, 750L, 1000L, 1200L))
})

test_that("the native entries of feeding refuse what they are not made for", {
  ns <- asNamespace("vardeck")
  m <- exact_miner()
  feed(m, list(1:2))
  parser <- .Call(ns$vardeck_parser_new, list(long = FALSE, sep = NULL, labels = FALSE,
                                              latin1 = FALSE, header = FALSE, dedup = TRUE,
                                              max_length = 10, transaction = NULL, item = NULL,
                                              time = NULL))
  index <- .Call(ns$vardeck_label_index, NULL, character())
  calls <- list(
    quote(.Call(ns$vardeck_parser_new, list(1, 2))),
    quote(.Call(ns$vardeck_parser_new, "x")),
    quote(.Call(ns$vardeck_parse, index, raw(), TRUE, 1, NULL, character())),
    quote(.Call(ns$vardeck_parse, parser, 1:3, TRUE, 1, NULL, character())),
    quote(.Call(ns$vardeck_parse, parser, raw(), NA, 1, NULL, character())),
    quote(.Call(ns$vardeck_parse, parser, raw(), TRUE, 0, NULL, character())),
    quote(.Call(ns$vardeck_parse, parser, raw(), TRUE, 1, index, "stale")),
    quote(.Call(ns$vardeck_label_ids, index, "other", "a")),
    quote(.Call(ns$vardeck_label_index, NULL, c("a", NA))),
    quote(.Call(ns$vardeck_pack_list, list(1L), TRUE, character(), NULL, character())),
    quote(.Call(ns$vardeck_pack, 1:3, c(1, 1), TRUE)),
    quote(.Call(ns$vardeck_pack, c(1L, NA), 2, TRUE)),
    quote(.Call(ns$vardeck_feed, m$engine, 1:3, c(0, 2), NULL, m)),
    quote(.Call(ns$vardeck_feed, m$engine, 1:3, c(0, 3, 2), NULL, m)),
    quote(.Call(ns$vardeck_feed, m$engine, c(1L, NA), c(0, 2), NULL, m)),
    quote(.Call(ns$vardeck_feed, m$engine, 1:2, numeric(), NULL, m)),
    quote(.Call(ns$vardeck_feed, m$engine, 1:2, c(0, 2), c(1, 2), m)),
    quote(.Call(ns$vardeck_feed, raw(3), 1:2, c(0, 2), NULL, m)),
    quote(.Call(ns$vardeck_feed, m$engine, 1:2, c(0, 2), NULL, list())),
    quote(.Call(ns$vardeck_sync, m$engine, emptyenv())))
  for (call in calls) expect_error(eval(call), info = deparse(call))
  expect_identical(m$tid, 1L)
})

test_that("streams take date-times, Latin-1 and headers; n = takes the head of a list", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  csv <- file.path(dir, "timed.csv")
  writeLines(c("order,item,at", "1,tea,2026-12-31 10:00:00", "1,milk,2026-12-31 10:00:00",
               "2,tea,2026-12-31 11:00:00"), csv)
  # Good times feed without a word (no warning of R's own either).
  expect_silent(m <- feed(stream_miner(minsup = 0.1, half_life = "1 hour", engine = "exact"), csv,
                          time = "at"))
  want <- feed(stream_miner(minsup = 0.1, half_life = "1 hour", engine = "exact"),
               list(c("tea", "milk"), "tea"),
               time = as.POSIXct(c("2026-12-31 10:00:00", "2026-12-31 11:00:00"), tz = "UTC"))
  expect_identical(state_of(m), state_of(want))
  expect_identical(m$time_class, "POSIXct")
  latin <- file.path(dir, "latin.dat")
  writeBin(c(charToRaw("caf"), as.raw(0xe9), charToRaw(" lait\nlait\n")), latin)
  m <- feed(stream_miner(minsup = 0.1, decay = 1), latin, type = "character", encoding = "latin1")
  expect_identical(m$labels, c("caf\u00e9", "lait"))
  headed <- file.path(dir, "headed.dat")
  writeLines(c("first second", "1 2", "2 3"), headed)
  expect_identical(feed(exact_miner(), headed, header = TRUE)$tid, 2L)
  expect_identical(state_of(feed(exact_miner(), list(1:2, 2:3, 3:4), n = 2)),
                   state_of(feed(exact_miner(), list(1:2, 2:3))))
})

test_that("text without line feeds cannot fill memory: past 64 MB its line is refused and skipped", {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  writeBin(charToRaw("1 2\n"), con)
  for (i in 1:66) writeBin(as.raw(rep(0x31, 2^20)), con)
  writeBin(charToRaw("\n3 4\n"), con)
  close(con)
  m <- exact_miner()
  con <- file(file, "rb")
  expect_error(feed(m, con), "line 2 of .* is longer than 64 MB without a line feed.*1 transactions before")
  feed(m, con)
  close(con)
  expect_identical(state_of(m), state_of(feed(exact_miner(), list(1:2, 3:4))))
})
