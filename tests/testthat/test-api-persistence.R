# Miners that outlive the session: R's serialization, files of their own,
# copies, time-stamped streams and merging.

shop_stream <- function(n, seed) {
  set.seed(seed)
  labels <- c("bread", "milk", "eggs", "tea", "jam", "rice", "soap", "figs")
  lapply(seq_len(n), function(i) {
    common <- if (i < n / 2) labels[1:3] else labels[4:6]
    basket <- c(common[runif(3) < 0.6], labels[runif(8) < 0.1])
    if (length(basket)) basket else "soap"
  })
}

test_that("a miner goes on bit for bit after every way R serializes it", {
  stream <- shop_stream(1200, 1)
  first <- stream[1:600]
  rest <- stream[601:1200]
  file <- tempfile()
  on.exit(unlink(file))
  routes <- list(
    saveRDS = function(m) { saveRDS(m, file); readRDS(file) },
    save = function(m) { save(m, file = file); e <- new.env(); load(file, envir = e); e$m },
    serialize = function(m) unserialize(serialize(m, NULL)),
    save_miner = function(m) { save_miner(m, file); read_miner(file) },
    copy_miner = copy_miner,
    callr = function(m) callr::r(function(m) m, list(m), libpath = .libPaths()),
    future = function(m) {
      future::plan(future::multisession, workers = 2)
      on.exit(future::plan(future::sequential))
      future::value(future::future(m))
    }
  )
  if (.Platform$OS.type == "unix") {
    # Two jobs on two cores: each runs in a forked worker.  First, since
    # callr's child handling would reap forked workers before parallel does.
    routes <- c(list(parallel = function(m) parallel::mclapply(1:2, function(i) m, mc.cores = 2)[[1]]),
                routes)
  }
  originals <- lapply(c(complete = "complete", reference = "reference", exact = "exact"), function(engine) {
    feed(stream_miner(minsup = 0.1, half_life = 300, engine = engine), first)
  })
  for (route in names(routes)) {
    if (route %in% c("callr", "future") && !requireNamespace(route, quietly = TRUE)) next
    for (engine in names(originals)) {
      original <- originals[[engine]]
      info <- paste(engine, route)
      restored <- routes[[route]](original)
      expect_identical(restored$tid, original$tid, info = info)
      expect_identical(frequent_itemsets(restored), frequent_itemsets(original), info = info)
      twin <- copy_miner(original)
      feed(twin, rest)
      feed(restored, rest)
      expect_identical(frequent_itemsets(restored), frequent_itemsets(twin), info = info)
      expect_identical(restored$labels, twin$labels, info = info)
    }
  }
  # Copies and restores are miners of their own.
  for (original in originals) expect_identical(original$tid, sum(lengths(first) > 0))
})

test_that("saved miner files that are damaged, foreign or too new are refused", {
  m <- feed(stream_miner(minsup = 0.1), shop_stream(300, 2))
  good <- tempfile()
  bad <- tempfile()
  on.exit(unlink(c(good, bad)))
  save_miner(m, good)
  bytes <- readBin(good, "raw", file.size(good))
  future <- bytes
  future[9] <- as.raw(9)
  flipped <- bytes
  flipped[200] <- xor(flipped[200], as.raw(1))
  cases <- list(
    list(bytes = bytes[1:100], says = "cut short"),
    list(bytes = bytes[-length(bytes)], says = "cut short"),
    list(bytes = flipped, says = "checksum does not match"),
    list(bytes = future, says = "format version 9.*update vardeck"),
    list(bytes = charToRaw("1 2 3\n2 3\n"), says = "not a saved vardeck miner"),
    list(bytes = raw(), says = "not a saved vardeck miner")
  )
  for (case in cases) {
    writeBin(case$bytes, bad)
    expect_error(read_miner(bad), paste0("cannot read a miner from .*", case$says), info = case$says)
  }
  expect_error(read_miner(file.path(tempdir(), "no-such-miner")), "there is no file")
  expect_error(save_miner(m, file.path(tempdir(), "no-such-dir", "m.vardeck")), "could not write")
  expect_error(save_miner(m, c("a", "b")), "single string")
  # A miner written through serialization version 2 lost its tree, and says so.
  saveRDS(m, bad, version = 2)
  old <- readRDS(bad)
  expect_output(print(old), "version 2")
  expect_error(frequent_itemsets(old), "serialization version 2.*save_miner")
})

# Exact decayed counts of every itemset of one or two items at time `now`.
exact_counts <- function(stream, times, decay, now) {
  counts <- list()
  for (i in seq_along(stream)) {
    items <- sort(unique(stream[[i]]))
    sets <- c(as.list(items), if (length(items) > 1) utils::combn(items, 2, simplify = FALSE))
    w <- decay^(now - times[i])
    for (s in sets) {
      key <- paste0("{", paste(s, collapse = ", "), "}")
      counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + w
    }
  }
  total <- sum(decay^(now - times[lengths(stream) > 0]))
  list(count = unlist(counts), total = total)
}

expect_honest <- function(found, exact, minsup, info) {
  pairs <- found[found$size <= 2, ]
  truth <- exact$count[pairs$itemset]
  truth[is.na(truth)] <- 0
  tol <- 1e-9 * exact$total
  expect_true(all(truth <= pairs$count + tol), info = info)
  expect_true(all(truth >= pairs$count - pairs$error - tol), info = info)
  frequent <- names(exact$count)[exact$count / exact$total >= minsup]
  expect_true(all(frequent %in% found$itemset), info = info)
}

test_that("a miner fed times decays by the time elapsed", {
  x <- list("a", c("a", "b"), "b")
  numeric_times <- feed(stream_miner(minsup = 0.1, half_life = 10), x, time = c(0, 10, 10))
  t0 <- as.POSIXct("2026-03-01 12:00:00", tz = "UTC")
  long <- data.frame(basket = c(1, 2, 2, 3), item = c("a", "a", "b", "b"),
                     at = t0 + c(0, 10, 10, 10))
  posix <- feed(stream_miner(minsup = 0.1, half_life = "10 secs"), long,
                transaction = "basket", time = "at")
  as_difftime <- feed(stream_miner(minsup = 0.1, half_life = as.difftime(10, units = "secs")),
                      x, time = t0 + c(0, 10, 10))
  for (m in list(numeric_times, posix, as_difftime)) {
    found <- frequent_itemsets(m)
    expect_equal(found$count[match(c("{a}", "{b}"), found$itemset)], c(1.5, 2))
    expect_equal(m$total, 2.5)
  }
  expect_output(print(posix), "per second of the feed's times \\(half-life 10 secs\\)")
  expect_output(print(posix), "the last at 2026-03-01 12:00:10 UTC", fixed = TRUE)
  # Read as of 20 seconds later: counts and total fall to a quarter, supports stay.
  later <- frequent_itemsets(posix, at = t0 + 30)
  expect_equal(later$count, frequent_itemsets(posix)$count / 4)
  expect_equal(later$support, frequent_itemsets(posix)$support)
  # The stream of a drifting shop against exact decayed counts.
  stream <- shop_stream(500, 3)
  set.seed(4)
  times <- cumsum(sample(c(0, 0, 1, 5), 500, replace = TRUE))
  m <- feed(stream_miner(minsup = 0.15, half_life = 40), stream, time = times)
  expect_honest(frequent_itemsets(m), exact_counts(stream, times, m$params$decay, max(times)),
                0.15, "one miner")
})

test_that("a miner fed times is tracked over its times", {
  t0 <- as.POSIXct("2026-03-01 12:00:00", tz = "UTC")
  x <- drifting_stream(600)
  m <- stream_miner(minsup = 0.1, half_life = "10 mins")
  tr <- track(m, x, every = 200, top = 2, time = t0 + 5 * seq_along(x))
  expect_identical(names(tr)[1:2], c("transactions", "time"))
  expect_identical(sort(unique(tr$time)), t0 + 5 * c(200, 400, 600))
  expect_identical(m$tid, 600L)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_invisible(plot(tr))
  grDevices::dev.off()
  expect_error(track(m, x[1:3]), "decays by time")
})

test_that("times that cannot be right are refused and nothing is fed", {
  m <- feed(stream_miner(minsup = 0.1, half_life = 10), list(1:2, 2:3), time = c(5, 6))
  before <- frequent_itemsets(m)
  cases <- list(
    list(call = quote(feed(m, list(1, 2), time = c(8, 7))), says = "transaction 2 \\(7\\) is before the time before it \\(8\\)"),
    list(call = quote(feed(m, list(1), time = 4)), says = "before the last time this miner was fed \\(6\\)"),
    list(call = quote(feed(m, list(1, 2), time = 7)), says = "one time per transaction: 1 times for 2"),
    list(call = quote(feed(m, list(1), time = NA_real_)), says = "missing or not finite"),
    list(call = quote(feed(m, list(1))), says = "decays by time: give the times"),
    list(call = quote(feed(m, list(1), time = Sys.time())), says = "fed numeric times"),
    list(call = quote(feed(m, list(1), time = "x")), says = "must be numbers, POSIXct or Date"),
    list(call = quote(frequent_itemsets(m, at = 5)), says = "cannot be read as of the past"),
    list(call = quote(feed(feed(stream_miner(0.1), list(1)), list(1), time = 1)), says = "fed without times"),
    list(call = quote(feed(stream_miner(0.1, engine = "reference"), list(1), time = 1)), says = "reference engine decays per transaction"),
    list(call = quote(feed(stream_miner(0.1, half_life = "1 hour"), list(1), time = 1)), says = "POSIXct or Date"),
    list(call = quote(stream_miner(0.1, half_life = "1 fortnight")), says = "a duration such as"),
    list(call = quote(frequent_itemsets(feed(stream_miner(0.1), list(1)), at = 3)), says = "needs a miner fed with times")
  )
  for (case in cases) expect_error(eval(case$call), case$says, info = case$says)
  expect_identical(frequent_itemsets(m), before)
  expect_identical(m$tid, 2L)
})

test_that("merged miners hold honest bounds for the whole stream", {
  stream <- shop_stream(900, 5)
  set.seed(6)
  times <- cumsum(sample(0:3, 900, replace = TRUE))
  shop <- sample(c("north", "south", "east"), 900, replace = TRUE)
  # Each shop meets the labels in its own order, so the merge must rename.
  shops <- lapply(c("north", "south", "east"), function(s) {
    feed(stream_miner(minsup = 0.15, half_life = 60), stream[shop == s], time = times[shop == s])
  })
  expect_false(identical(shops[[1]]$labels, shops[[2]]$labels))
  before <- lapply(shops, frequent_itemsets)
  merged <- merge_miners(shops[[1]], shops[[2]], shops[[3]])
  expect_identical(merged$tid, 900L)
  expect_identical(lapply(shops, frequent_itemsets), before)  # the inputs are left as they were
  exact <- exact_counts(stream, times, merged$params$decay, max(times))
  expect_equal(merged$total, exact$total)
  expect_honest(frequent_itemsets(merged), exact, 0.15, "merged")
  # Without decay, miners of integer items add their counts exactly.
  a <- feed(stream_miner(minsup = 0.1, decay = 1), rep(list(1:2), 30))
  b <- feed(stream_miner(minsup = 0.1, decay = 1), rep(list(1:2), 10))
  both <- frequent_itemsets(merge_miners(a, b))
  expect_identical(both$count[both$itemset == "{1, 2}"], 40)
  expect_identical(both$error[both$itemset == "{1, 2}"], 0)
})

test_that("miners that cannot merge are refused and left as they were", {
  timed <- function(...) feed(stream_miner(...), list(1:2, 2:3), time = c(1, 2))
  a <- timed(minsup = 0.1, half_life = 10)
  before <- frequent_itemsets(a)
  cases <- list(
    list(b = timed(minsup = 0.2, half_life = 10), says = "differs from miner 1 in `minsup`"),
    list(b = feed(stream_miner(0.1, half_life = 10), list(1)), says = "decays by time and the other per transaction"),
    list(b = feed(stream_miner(0.1, half_life = 10), list("x"), time = 3), says = "integer items .* character items"),
    list(b = a, says = "cannot be merged with itself"),
    list(b = list(1), says = "must be a stream miner")
  )
  for (case in cases) expect_error(merge_miners(a, case$b), case$says, info = case$says)
  expect_error(merge_miners(a), "at least two miners")
  ref <- feed(stream_miner(0.1, engine = "reference"), list(1:2))
  expect_error(merge_miners(ref, copy_miner(ref)), "only miners of the complete or exact engine merge")
  counted <- feed(stream_miner(0.1), list(1:2))
  expect_error(merge_miners(counted, feed(stream_miner(0.1), list(2:3))), "merge only without decay")
  expect_identical(frequent_itemsets(a), before)
  expect_identical(a$tid, 2L)
})
