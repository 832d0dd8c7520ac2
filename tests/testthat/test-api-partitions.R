# Many partitions of one stream: the merge of many miners, its refusals of
# parts that overlap, and partitioned jobs.

# Five shops of one stream, each a miner of `engine`, decaying per
# transaction without decay or by time.
shop_miners <- function(engine, timed, n = 600) {
  set.seed(11)
  stream <- drifting_stream(n)
  times <- cumsum(sample(1:5, n, replace = TRUE))
  shop <- sample(1:5, n, replace = TRUE)
  miners <- lapply(1:5, function(k) {
    m <- if (timed) stream_miner(minsup = 0.05, half_life = 300, engine = engine)
         else stream_miner(minsup = 0.05, decay = 1, engine = engine)
    suppressWarnings(feed(m, stream[shop == k], time = if (timed) times[shop == k]))
  })
  list(miners = miners, stream = stream, times = if (timed) times, decay = miners[[1]]$params$decay)
}

# The true decayed count of each itemset reported lies in its bounds.
expect_within_bounds <- function(found, shops, info) {
  age <- if (!is.null(shops$times)) max(shops$times) - shops$times else rep(0, length(shops$stream))
  weight <- shops$decay^age
  want <- vapply(found$items, function(items) {
    sum(weight[vapply(shops$stream, function(t) all(items %in% t), NA)])
  }, 0)
  slack <- 1e-9 * sum(weight)
  expect_true(all(want <= found$count + slack & want >= found$count - found$error - slack), info = info)
}

test_that("a merge of many miners gives what merging them one after another gives", {
  for (engine in vardeck:::engines_with("merges")) for (timed in c(FALSE, TRUE)) {
    info <- paste(engine, if (timed) "by time" else "per transaction")
    shops <- shop_miners(engine, timed)
    fold <- Reduce(merge_miners, shops$miners)
    at_once <- merge_miners(shops$miners)
    a <- suppressWarnings(frequent_itemsets(at_once))
    b <- suppressWarnings(frequent_itemsets(fold))
    # Ties may list in another order when counts differ in their last bits.
    a <- a[order(a$itemset), ]
    b <- b[order(b$itemset), ]
    expect_identical(a$itemset, b$itemset, info = info)
    expect_identical(at_once$tid, fold$tid, info = info)
    expect_identical(at_once$labels, fold$labels, info = info)
    expect_equal(at_once$total, fold$total, tolerance = 1e-12, info = info)
    # Counts add in another order; the fold of the complete engine prunes
    # each pair it merges against its own total, so its bounds may differ a
    # little.
    expect_equal(a$count, b$count, tolerance = if (engine == "exact") 1e-12 else 1e-5, info = info)
    if (engine == "exact") expect_equal(a$error, b$error, tolerance = 1e-12, info = info)
    expect_within_bounds(a, shops, info)
  }
})

test_that("saved miners merge by path, read one at a time, as the miners themselves do", {
  for (engine in vardeck:::engines_with("merges")) for (timed in c(FALSE, TRUE)) {
    info <- paste(engine, if (timed) "by time" else "per transaction")
    shops <- shop_miners(engine, timed)
    folder <- tempfile()
    dir.create(folder)
    paths <- file.path(folder, sprintf("shop-%d.vardeck", 1:5))
    for (k in 1:5) save_miner(shops$miners[[k]], paths[k])
    in_memory <- merge_miners(shops$miners)
    b <- suppressWarnings(frequent_itemsets(in_memory))
    b <- b[order(b$itemset), ]
    # Saved miners are merged into the merge so far as they are read, their
    # recent transactions interleaved with all the others' at the end: an
    # exact miner holds the same transactions as the merge in memory; the
    # complete engine prunes each input's merge against the total so far.
    for (given in list(paths, list(shops$miners[[1]], as.list(paths[2:3]), paths[4:5]),
                       list(paths[1], shops$miners[[2]], shops$miners[[3]], paths[4], shops$miners[[5]]))) {
      merged <- merge_miners(given)
      a <- suppressWarnings(frequent_itemsets(merged))
      a <- a[order(a$itemset), ]
      expect_identical(a$itemset, b$itemset, info = info)
      expect_equal(a$count, b$count, tolerance = if (engine == "exact") 1e-12 else 1e-5, info = info)
      if (engine == "exact") expect_equal(a$error, b$error, tolerance = 1e-12, info = info)
      expect_within_bounds(a, shops, info)
      expect_identical(merged$tid, in_memory$tid, info = info)
      expect_equal(merged$total, in_memory$total, tolerance = 1e-12, info = info)
      expect_identical(vardeck:::engine_stats(merged)$retained, vardeck:::engine_stats(in_memory)$retained,
                       info = info)
    }
  }
  # A sliding window keeps what it held: the window of the merged stream
  # (items by name, each miner naming them in its own order).
  stream <- lapply(drifting_stream(300, seed = 3), function(t) paste0("item", t))
  parts <- lapply(list(1:100, 101:200, 201:300), function(i) {
    feed(stream_miner(minsup = 0.05, decay = 1, window = 120), stream[i])
  })
  paths <- vapply(parts, function(m) save_miner(m, tempfile(fileext = ".vardeck")), "")
  expect_identical(frequent_itemsets(merge_miners(paths)), frequent_itemsets(merge_miners(parts)))
  expect_identical(frequent_itemsets(merge_miners(paths)),
                   frequent_itemsets(feed(stream_miner(minsup = 0.05, decay = 1, window = 120), stream)))
})

test_that("a merge of parts that share transactions is refused, naming them", {
  skip_if_not_installed("callr")
  stream <- drifting_stream(400)
  fed <- function(part) feed(stream_miner(minsup = 0.1, decay = 1), part)
  a <- fed(stream[1:200])
  b <- fed(stream[201:400])
  rds <- tempfile(fileext = ".rds")
  saveRDS(a, rds)
  saved <- tempfile(fileext = ".vardeck")
  save_miner(a, saved)
  ab <- merge_miners(a, b)
  from_worker <- callr::r(function(m) m, list(a), libpath = .libPaths())
  copies <- "miners? (1|2|3) and miners? (2|3).*hold the same part of the stream.*copy of the other or was merged from it"
  cases <- list(
    list("a copy", list(a, copy_miner(a)), copies),
    list("an R serialization", list(a, readRDS(rds)), copies),
    list("a saved file", list(b, a, saved), paste0("miner 3 \\(", saved, "\\)")),
    list("a worker's copy", list(a, from_worker), copies),
    list("the same input fed twice", list(a, fed(stream[1:200])),
         "miner 1 and miner 2 were fed the same transactions \\(fingerprint [0-9a-f]{16}\\)"),
    list("a merged miner and one of its parts", list(ab, b), copies),
    list("a part fed twice inside two merges", list(ab, merge_miners(fed(stream[201:400]), fed(stream[1:5]))),
         "were fed the same transactions"),
    list("a merged miner, saved and read back, and a part", list(b, read_miner(save_miner(ab, tempfile()))),
         copies))
  for (case in cases) {
    before <- lapply(case[[2L]], function(m) if (is.character(m)) m else list(m$tid, frequent_itemsets(m)))
    expect_error(merge_miners(case[[2L]]), case[[3L]], info = case[[1L]])
    after <- lapply(case[[2L]], function(m) if (is.character(m)) m else list(m$tid, frequent_itemsets(m)))
    expect_identical(after, before, info = case[[1L]])
  }
  # Miners fed different transactions, or fed nothing, merge; a merged miner
  # fed more goes on as a miner of its own.
  expect_identical(merge_miners(a, b, stream_miner(minsup = 0.1, decay = 1),
                                stream_miner(minsup = 0.1, decay = 1))$tid, 400L)
  feed(ab, stream[1:10])
  expect_identical(merge_miners(ab, fed(stream[11:20]))$tid, 420L)
})

test_that("miners saved before miners had identities load without one and merge as before", {
  fixtures <- test_path("fixtures", c("miner-format-1.rds", "miner-format-2-fed-more.rds",
                                      "miner-format-2.vardeck"))
  for (f in fixtures) {
    m <- if (endsWith(f, ".rds")) readRDS(f) else read_miner(f)
    expect_true(is.null(m$identity) || is.na(m$identity), info = f)
    # No identity and no fingerprint to refuse a copy by: whatever the merge
    # says, it is what it said before miners had them.
    said <- tryCatch(merge_miners(m, copy_miner(m))$tid, error = conditionMessage)
    expect_false(grepl("same part of the stream|same transactions", said), info = f)
  }
})

test_that("a miner's size is that of its saved file", {
  m <- feed(stream_miner(minsup = 0.1), drifting_stream(300))
  file <- tempfile()
  save_miner(m, file)
  expect_identical(miner_size(m), as.numeric(file.size(file)))
  expect_output(print(m), sprintf("size as saved: %s", vardeck:::format_bytes(file.size(file))),
                fixed = TRUE)
})

# Three shops' basket files and a folder, for partitioned jobs.
shop_files <- function() {
  dir <- tempfile("shops")
  dir.create(dir)
  baskets <- drifting_stream(600)
  paths <- file.path(dir, sprintf("shop-%d.dat", 1:3))
  for (k in 1:3) {
    writeLines(vapply(baskets[seq(k, 600, by = 3)], paste, "", collapse = " "), paths[k])
  }
  list(paths = paths, folder = file.path(dir, "miners"), baskets = baskets)
}

test_that("a partitioned job saves each partition, and run again mines only those missing", {
  shops <- shop_files()
  run <- function() {
    mine_partitions(shops$paths, minsup = 0.1, decay = 1, folder = shops$folder)
  }
  expect_message(whole <- run(), "partition 3 of 3 done")
  saved <- list.files(shops$folder, full.names = TRUE)
  expect_length(saved, 3L)
  alone <- merge_miners(lapply(shops$paths, function(p) feed(stream_miner(minsup = 0.1, decay = 1), p)))
  expect_identical(frequent_itemsets(whole), frequent_itemsets(alone))
  # A partition lost: only it is mined again, the others are read as saved.
  stamps <- file.mtime(saved)
  unlink(saved[2])
  Sys.sleep(1.1)
  expect_message(again <- run(), "2 of 3 partitions already saved")
  expect_identical(file.mtime(saved[-2]), stamps[-2])
  expect_true(file.exists(saved[2]))
  expect_identical(frequent_itemsets(again), frequent_itemsets(whole))
  # A partition that fails leaves the others saved, and says so.
  unlink(saved[3])
  broken <- c(shops$paths[1:2], file.path(dirname(shops$paths[1]), "none.dat"))
  expect_error(mine_partitions(broken, minsup = 0.1, decay = 1, folder = shops$folder),
               "1 of 3 partitions failed \\(none-.*run the job again")
  expect_error(mine_partitions(shops$paths[c(1, 1)], minsup = 0.1, decay = 1),
               "two partitions have the key")
  expect_error(mine_partitions(list(a = shops$paths[1], b = shops$paths[1]), minsup = 0.1, decay = 1),
               "partition 1 \\(a\\) and partition 2 \\(b\\) were fed the same transactions")
})

test_that("a partitioned job gives the same miner on every plan, from paths or transactions with times", {
  skip_if_not_installed("future")
  shops <- shop_files()
  times <- seq_along(shops$baskets) * 10
  timed <- lapply(1:3, function(k) {
    i <- seq(k, 600, by = 3)
    list(transactions = shops$baskets[i], time = times[i])
  })
  want <- suppressWarnings(frequent_itemsets(merge_miners(lapply(timed, function(p) {
    feed(stream_miner(minsup = 0.1, half_life = 500), p$transactions, time = p$time)
  }))))
  zipped <- vapply(1:3, function(k) {
    file <- tempfile(fileext = ".dat.gz")
    con <- gzfile(file, "w")
    writeLines(readLines(shops$paths[k]), con)
    close(con)
    file
  }, "")
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (plan in list(future::sequential, future::tweak(future::multisession, workers = 2))) {
    future::plan(plan)
    by_path <- mine_partitions(shops$paths, minsup = 0.1, decay = 1, progress = FALSE)
    expect_identical(by_path$tid, 600L)
    # Connections not yet open: each worker opens its own.
    got <- mine_partitions(lapply(zipped, gzfile), minsup = 0.1, decay = 1, progress = FALSE)
    expect_identical(frequent_itemsets(got), frequent_itemsets(by_path))
    got <- mine_partitions(timed, minsup = 0.1, half_life = 500, progress = FALSE)
    expect_identical(suppressWarnings(frequent_itemsets(got)), want)
    # A path and a file of times, read by the worker.
    stamped <- lapply(1:3, function(k) {
      file <- tempfile()
      writeLines(format(timed[[k]]$time), file)
      list(path = shops$paths[k], time = file)
    })
    got <- mine_partitions(stamped, minsup = 0.1, half_life = 500, progress = FALSE)
    expect_identical(suppressWarnings(frequent_itemsets(got)), want)
    # Consecutive parts of a stream without times merge in their order,
    # whichever is mined first (the largest goes first): the window of the
    # whole stream.
    parts <- list(shops$baskets[1:400], shops$baskets[401:500], shops$baskets[501:600])
    got <- mine_partitions(parts, minsup = 0.1, decay = 1, window = 150, progress = FALSE)
    whole <- feed(stream_miner(minsup = 0.1, decay = 1, window = 150), shops$baskets)
    expect_identical(frequent_itemsets(got), frequent_itemsets(whole))
  }
  # A connection cannot travel open, nor one a worker cannot open anew.
  open_con <- file(shops$paths[1], "r")
  on.exit(close(open_con), add = TRUE)
  expect_error(mine_partitions(list(open_con, shops$paths[2]), minsup = 0.1, decay = 1),
               "partition 1 is an open connection")
  expect_error(mine_partitions(list(shops$paths[1], textConnection("1 2")), minsup = 0.1, decay = 1),
               "partition 2 is a textConnection connection, which a worker cannot open anew")
})
