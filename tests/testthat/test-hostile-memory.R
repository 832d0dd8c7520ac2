# Exhausted memory reaches R as an R error: a child R process whose address
# space is capped (ulimit -v) inserts until an allocation fails, and must then
# still be alive with a usable tree.

test_that("insertion until memory runs out ends in an R error and leaves the tree usable", {
  skip_on_os(c("windows", "mac"))
  # The address space a child needs with the package loaded, plus room for
  # about 300 MB of tree.
  base_kib <- child_address_space_kib()
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    # The tree's node limit is set from the room left when its first node is
    # made; R memory taken after that leaves too little for it, so that it is
    # a real allocation failure that stops the insertion here.
    hog <- numeric(25e6)
    first <- seq_len(1e5L)
    reserve <- numeric(4e6)  # 32 MB given back once memory has run out
    failure <- NULL
    paths <- 0L
    while (is.null(failure) && paths < 100000L) {
      failure <- tryCatch({
        tree$addSet(paths * 1e5L + seq_len(1e5L))  # 100,000 new nodes a call
        paths <- paths + 1L
        NULL
      }, error = conditionMessage)
    }
    rm(reserve, hog)
    gc()
    # Still alive: the tree answers, and what was linked before stays.
    after <- list(first = tree$search(first),
                  last_whole = paths == 0L || tree$search((paths - 1L) * 1e5L + seq_len(1e5L)),
                  none_frequent = tree$getFrequentItemsets(1e12))
    rm(tree)
    gc()
    again <- new(vardeck::RTrie)
    again$addSet(1:1e5)
    list(failure = failure, paths = paths, after = after, again = again$search(1:1e5))
  }, kib = base_kib + 300 * 1024)
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  out <- res$value
  expect_type(out$failure, "character")  # it did run out, and said so
  expect_match(out$failure, "bad_alloc|cannot allocate")
  expect_gt(out$paths, 0L)
  expect_true(out$after$first)
  expect_true(out$after$last_whole)
  expect_identical(out$after$none_frequent, list(integer(), integer()))
  expect_true(out$again)
})

test_that("the memory of a collected tree goes back to the system", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_sanitized()
  res <- run_child(function() {
    rss <- function() {
      line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) / 1024
    }
    tree <- new(vardeck::RTrie)
    invisible(gc())
    before <- rss()
    for (i in 0:19) tree$addSet(i * 1e5L + seq_len(1e5L))  # two million nodes
    grown <- rss()
    rm(tree)
    invisible(gc())
    c(before = before, grown = grown, after = rss())
  })
  expect_identical(res$status, 0L)
  mb <- res$value
  expect_gt(mb[["grown"]] - mb[["before"]], 60)  # the tree did take room
  expect_lt(mb[["after"]] - mb[["before"]], (mb[["grown"]] - mb[["before"]]) / 4)
})

test_that("a merge that runs out of memory says so, and what to lower", {
  skip_on_os(c("windows", "mac"))
  base_kib <- child_address_space_kib()
  res <- run_child(function() {
    x <- lapply(seq_len(300000), function(i) (i * c(3L, 7L, 11L, 13L, 17L, 19L, 23L, 29L)) %% 20011L)
    # Two shops: the second is fed the baskets in the other order (the same
    # transactions twice would be refused before any memory is taken).
    miners <- lapply(1:2, function(k) vardeck::feed(vardeck::stream_miner(minsup = 0.01, engine = "exact", decay = 1),
                                                    if (k == 1) x else rev(x)))
    # What is left of the address space, but a little, is taken.
    hog <- list()
    repeat {
      piece <- tryCatch(raw(8e6), error = function(e) NULL)
      if (is.null(piece)) break
      hog[[length(hog) + 1L]] <- piece
    }
    hog[[1L]] <- NULL
    failure <- tryCatch({
      vardeck::merge_miners(miners[[1]], miners[[2]])
      NULL
    }, error = conditionMessage)
    rm(hog)
    gc()
    # Still alive, and the miners still answer.
    list(failure = failure, tid = miners[[1]]$tid,
         read = is.data.frame(vardeck::frequent_itemsets(miners[[1]], min_support = 0.01)))
  }, kib = base_kib + 400 * 1024)
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  out <- res$value
  expect_type(out$failure, "character")
  expect_match(out$failure, "memory ran out while (merging|copying).*lower `max_bytes`")
  expect_identical(out$tid, 300000L)
  expect_true(out$read)
})
