# Feeding: the bookkeeping, the forms transactions come in, and their parity
# with calling the tree by hand.

# The tree fed by hand, the way the module's caller must do it.
bare_frequent <- function(stream, decay, minsup) {
  tree <- new(RTrie)
  # It prints the parameters it takes on R's console.
  expect_output(tree$updateParameters(decay, minsup, 0.8 * minsup, 0.7 * minsup),
                sprintf("^minsup: %s\ninsSup: ", format(minsup)))
  total <- 0
  tid <- 0L
  for (t in stream) {
    if (!length(t)) next
    total <- decay * total + 1
    tid <- tid + 1L
    tree$updateAllSets(t, tid, decay, 0.8 * minsup, total)
  }
  found <- tree$getFrequentItemsets(total)
  n <- length(found) - 2L
  key <- vapply(found[seq_len(n)], function(s) paste0("{", paste(sort(s), collapse = ", "), "}"),
                "")
  list(total = total, tid = tid,
       sets = data.frame(itemset = key, count = found[[n + 1L]], error = found[[n + 2L]])[
         order(key), ])
}

as_sets <- function(found) {
  df <- as.data.frame(found)[c("itemset", "count", "error")]
  df <- df[order(df$itemset), ]
  rownames(df) <- NULL
  df
}

test_that("the reference engine gives what the tree gives when fed by hand", {
  stream <- drifting_stream(1500, seed = 7)
  bare <- bare_frequent(stream, 0.99, 0.05)
  m <- feed(stream_miner(minsup = 0.05, decay = 0.99, engine = "reference"), stream)
  v <- list(bare = bare, tid = m$tid, total = m$total, found = frequent_itemsets(m))
  expect_identical(v$tid, v$bare$tid)
  expect_equal(v$total, v$bare$total)
  rownames(v$bare$sets) <- NULL
  got <- as_sets(v$found)
  expect_identical(got$itemset, v$bare$sets$itemset)
  expect_identical(as.integer(ceiling(got$count)), v$bare$sets$count)
  expect_identical(as.integer(ceiling(got$error)), pmax(v$bare$sets$error, 0L))
  expect_gt(nrow(v$bare$sets), 10)
})

test_that("the decayed total and the counts follow the decay per transaction", {
  d <- 0.9
  m <- stream_miner(minsup = 0.01, decay = d)
  feed(m, rep(list(c(1L, 2L)), 10))
  feed(m, rep(list(3L), 5))
  expect_identical(m$tid, 15L)
  expect_equal(m$total, sum(d^(0:14)))
  found <- frequent_itemsets(m)
  count_of <- function(set) found$count[found$itemset == set]
  expect_equal(count_of("{1, 2}"), sum(d^(5:14)))
  expect_equal(count_of("{3}"), sum(d^(0:4)))
  expect_equal(found$support, found$count / m$total)
  expect_identical(found$error, rep(0, nrow(found)))
})

test_that("feeding in pieces equals feeding at once", {
  stream <- drifting_stream(2000, seed = 3)
  whole <- feed(stream_miner(minsup = 0.05, decay = 0.995), stream)
  pieces <- stream_miner(minsup = 0.05, decay = 0.995)
  for (part in split(stream, rep(1:4, c(1, 999, 500, 500)))) feed(pieces, part)
  expect_identical(pieces$tid, whole$tid)
  expect_equal(pieces$total, whole$total)
  expect_identical(frequent_itemsets(pieces), frequent_itemsets(whole))
})

test_that("every form of transactions gives the same itemsets", {
  stream <- drifting_stream(800, n_items = 30, seed = 11)
  names <- sprintf("item%02d", 1:30)
  file <- tempfile(fileext = ".dat")
  gz <- tempfile(fileext = ".dat.gz")
  on.exit(unlink(c(file, gz)))
  writeLines(vapply(stream, paste, "", collapse = " "), file)
  con <- gzfile(gz, "w")
  writeLines(vapply(stream, paste, "", collapse = "\t"), con)
  close(con)
  long <- data.frame(tx = rep(seq_along(stream) * 10, lengths(stream)),
                     what = unlist(stream))
  reference <- frequent_itemsets(feed(stream_miner(minsup = 0.05, decay = 0.99), stream))
  forms <- list(
    doubles = list(lapply(stream, as.numeric)),
    shuffled = list(lapply(stream, rev)),
    file = list(file),
    gzip = list(gz),
    long = list(long, transaction = "tx", item = "what"),
    long_by_number = list(long[c("what", "tx")], transaction = 2, item = 1)
  )
  for (name in names(forms)) {
    m <- stream_miner(minsup = 0.05, decay = 0.99)
    do.call(feed, c(list(m), forms[[name]]))
    expect_identical(as_sets(frequent_itemsets(m)), as_sets(reference), info = name)
    expect_identical(m$tid, length(stream), info = name)
  }
  # Labels get ids in the order in which they first appear; the tree sees
  # those ids, so the labelled stream mines like the stream renumbered so.
  labelled_stream <- lapply(stream, function(t) names[t])
  labelled <- feed(stream_miner(minsup = 0.05, decay = 0.99), labelled_stream)
  first_seen <- unique(unlist(labelled_stream))
  expect_identical(labelled$labels, first_seen)
  renumbered <- lapply(labelled_stream, match, first_seen)
  by_id <- frequent_itemsets(feed(stream_miner(minsup = 0.05, decay = 0.99), renumbered))
  found <- frequent_itemsets(labelled)
  relabelled <- vapply(by_id$items, function(s) paste0("{", paste(sort(first_seen[s]),
                                                                    collapse = ", "), "}"), "")
  expect_setequal(found$itemset, relabelled)
  expect_identical(found$count, by_id$count[match(found$itemset, relabelled)])
  expect_identical(found$items[[1]], sort(first_seen[by_id$items[[match(found$itemset[1],
                                                                         relabelled)]]]))
  factors <- feed(stream_miner(minsup = 0.05, decay = 0.99),
                  lapply(stream, function(t) factor(names[t])))
  expect_identical(frequent_itemsets(factors), found)
})

test_that("labels keep their ids across feeds and come back as given", {
  m <- stream_miner(minsup = 0.1, decay = 1)
  feed(m, list(c("z", "a"), "m"))
  feed(m, list(c("a", "q"), c("z", "a")))
  expect_identical(m$labels, c("z", "a", "m", "q"))
  found <- frequent_itemsets(m)
  expect_identical(found$items[found$itemset == "{a, z}"][[1]], c("a", "z"))
  expect_equal(found$count[found$itemset == "{a}"], 3)
  expect_equal(m$total, 4)
})

test_that("items repeated in a transaction count once unless asked otherwise", {
  repeated <- list(c(1L, 2L), c(1L, 1L, 2L), c(2L, 1L, 1L))
  once <- frequent_itemsets(feed(stream_miner(minsup = 0.1, decay = 1), repeated))
  plain <- frequent_itemsets(feed(stream_miner(minsup = 0.1, decay = 1),
                                  lapply(repeated, unique)))
  expect_identical(once, plain)
  expect_true(all(once$support <= 1))
  # The complete engine mines sets whatever it is given; the reference
  # engine's tree counts repeats when asked to keep them.
  kept <- frequent_itemsets(feed(stream_miner(minsup = 0.1, decay = 1), repeated,
                                 dedup = FALSE))
  expect_identical(kept, once)
  reference <- function() stream_miner(minsup = 0.1, decay = 0.999, engine = "reference")
  once <- frequent_itemsets(feed(reference(), repeated))
  kept <- frequent_itemsets(feed(reference(), repeated, dedup = FALSE))
  expect_gt(kept$count[kept$itemset == "{1}"], once$count[once$itemset == "{1}"])
  expect_true(any(vapply(kept$items, anyDuplicated, 0L) > 0))
})

test_that("transactions without items are skipped and counted apart", {
  m <- stream_miner(minsup = 0.1, decay = 0.5)
  feed(m, list(1:2, integer(), NULL, logical(), 2L))
  expect_identical(m$tid, 2L)
  expect_identical(m$skipped, 3)
  expect_equal(m$total, 1.5)
  file <- tempfile()
  on.exit(unlink(file))
  writeLines(c("1 2", "", "   ", "2"), file)
  f <- feed(stream_miner(minsup = 0.1, decay = 0.5), file)
  expect_identical(frequent_itemsets(f), frequent_itemsets(m))
  expect_identical(f$skipped, 2)
})

test_that("long feeds show a progress bar only when asked", {
  stream <- rep(list(1:3), 3000)
  expect_output(feed(stream_miner(), stream, progress = TRUE), "=+.*100%")
  expect_silent(feed(stream_miner(), stream, progress = FALSE))
  withr_opt <- options(vardeck.progress = TRUE)
  on.exit(options(withr_opt))
  expect_output(feed(stream_miner(), stream), "100%")
})

test_that("files that are not what they seem are refused with a message that names the fix", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- function(name) file.path(dir, name)
  writeBin(as.raw(c(0x33, 0x00, 0x34, 0x0a, 0x31, 0x20, 0x32, 0x0a)), path("nul.dat"))
  con <- gzfile(path("whole.gz"), "w")
  writeLines(rep("1 2 3", 20000), con)
  close(con)
  gz <- readBin(path("whole.gz"), "raw", file.size(path("whole.gz")))
  writeBin(gz[seq_len(length(gz) %/% 2)], path("cut.gz"))
  writeBin(c(charToRaw("caf"), as.raw(0xe9), charToRaw(" lait"), as.raw(0x0a)), path("latin.dat"))
  writeLines(c("1,2,3", "2,3"), path("comma.csv"))
  writeLines(c("first second", "1 2", "2 3"), path("header.dat"))
  cases <- list(
    list("nul.dat", list(), "holds nul bytes"),
    list("cut.gz", list(), "is cut short or damaged"),
    list("latin.dat", list(type = "character"), "not valid UTF-8 \\(it reads as Latin-1\\).*encoding = \"latin1\""),
    list("comma.csv", list(), "give sep = \",\""),
    list("header.dat", list(), "looks like a header line: skip it with header = TRUE"))
  for (case in cases) {
    m <- stream_miner(minsup = 0.1)
    expect_error(do.call(feed, c(list(m, path(case[[1]])), case[[2]])), case[[3]], info = case[[1]])
    expect_identical(m$tid, 0L, info = case[[1]])
  }
  expect_length(read_baskets(path("whole.gz")), 20000L)
  expect_identical(read_baskets(path("latin.dat"), type = "character", encoding = "latin1"),
                   list(c("caf\u00e9", "lait")))
  expect_identical(read_baskets(path("header.dat"), header = TRUE), list(1:2, 2:3))
  expect_identical(read_baskets(path("comma.csv"), sep = ","), list(1:3, 2:3))
})

test_that("items that are not what they seem are refused, nothing fed", {
  cases <- list(
    list(list(c("a", ""), "b"), "transaction 1 holds an empty string as an item"),
    list(list("a", Sys.Date() + 0:1), "transaction 2 of the list is Date"),
    list(list(1:2, as.POSIXct("2020-01-01", tz = "UTC")), "transaction 2 of the list is POSIXct"))
  for (case in cases) {
    m <- stream_miner(minsup = 0.1)
    expect_error(feed(m, case[[1]]), case[[2]], info = case[[2]])
    expect_identical(m$tid, 0L)
  }
})

test_that("incidence matrices, dense, sparse or as a data frame of logicals, feed like lists", {
  x <- matrix(c(TRUE, TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE), 4,
              byrow = TRUE, dimnames = list(NULL, c("a", "b", "c")))
  as_list <- list(c("a", "b"), c("a", "c"), c("b", "c"), c("a", "b", "c"))
  mine <- function(input) frequent_itemsets(feed(stream_miner(minsup = 0.2, decay = 1), input))
  want <- mine(as_list)
  inputs <- list(logical = x, binary = x * 1, frame = as.data.frame(x))
  if (requireNamespace("Matrix", quietly = TRUE)) {
    inputs$ngC <- Matrix::Matrix(x, sparse = TRUE)
    inputs$dgC <- Matrix::Matrix(x * 1, sparse = TRUE)
  }
  for (name in names(inputs)) expect_identical(mine(inputs[[name]]), want, info = name)
  expect_identical(mine(unname(x))$itemset, gsub("a", "1", gsub("b", "2", gsub("c", "3", want$itemset))))
  expect_error(feed(stream_miner(), x * 2), "must hold only 0 and 1")
})
