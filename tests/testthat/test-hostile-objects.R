# Huge vectors, very deep paths, trees restored from saved files and trees
# collected while others are in use, each group in a child R process.

test_that("ten-million-item vectors go through addSet, search, size and deleteSet", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    set.seed(3)
    huge <- sample.int(5L, 1e7, replace = TRUE)  # one path 1e7 deep, items repeating
    out <- list(size = tree$size(huge), size_double = tree$size(as.numeric(huge)))
    tree$addSet(huge)
    sorted <- sort(huge)
    out$found <- tree$search(rev(huge))
    out$found_prefix <- tree$search(sorted[seq_len(5e6)])
    out$found_longer <- tree$search(c(huge, 6L))
    out$frequent_none <- tree$getFrequentItemsets(1e9)
    out$kept_prefix <- tree$deleteSet(sorted[seq_len(5e6)])  # stops at a node with a child
    out$still_found <- tree$search(huge)
    sink(tempfile())  # deletion traces each of the 1e7 nodes it walks
    out$deleted <- tree$deleteSet(huge)
    sink()
    out$gone <- tree$search(sorted[1])
    tree$addSet(huge)
    rm(tree)
    gc()
    out
  })
  expect_identical(res$status, 0L)
  out <- res$value
  expect_identical(out$size, 10000000L)
  expect_identical(out$size_double, 10000000L)
  expect_true(out$found)
  expect_true(out$found_prefix)
  expect_false(out$found_longer)
  expect_identical(out$frequent_none, list(integer(), integer()))
  expect_false(out$kept_prefix)
  expect_true(out$still_found)
  expect_true(out$deleted)
  expect_false(out$gone)
})

test_that("a million-deep subtree is pruned, counted and reported without recursion", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    tree$updateParameters(0.5, 0.5, 0.4, 0.3)
    tree$addSet(1:1e6)
    tree$addSet(1:1e6)
    out <- list()
    # The stream reaches 1, 2, 3; at this total 2 and 3 fall below pruning
    # support, and 2 goes with the 999,998 nodes below it.
    out$returned <- tree$updateAllSets(1:3, 1L, 0.5, 0.4, 1e6)
    out$one <- tree$search(1L)
    out$three <- tree$search(1:3)  # 2 may come back from the insertion phase, 3 not below it
    out$deep <- tree$search(1:10)
    out$reported <- tree$getFrequentItemsets(1)
    tree$addSet(1:1e6)
    out$again <- tree$search(1:1e6)
    # Only the top of a deep frequent path is frequent at this total.
    out$top <- tree$getFrequentItemsets(3)
    out
  })
  expect_identical(res$status, 0L)
  out <- res$value
  expect_true(out$returned)
  expect_true(out$one)
  expect_false(out$three)
  expect_false(out$deep)
  n <- length(out$reported) - 2L
  expect_identical(out$reported[[1]], 1L)
  expect_true(all(lengths(out$reported[seq_len(n)]) <= 2L))
  expect_true(out$again)
  expect_identical(out$top[[1]], 1L)
  expect_lt(length(out$top), 10L)
})

test_that("every method of a tree restored from a saved file gives an R error", {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saved <- run_child(function(file) {
    tree <- new(vardeck::RTrie)
    tree$addSet(1:5)
    saveRDS(list(tree = tree, copies = list(tree, tree)), file)
    saveRDS(serialize(tree, NULL), paste0(file, ".raw"))
    TRUE
  }, list(file = file))
  expect_identical(saved$status, 0L)
  calls <- list(quote(t$addSet(1L)), quote(t$updateSet(1L, 1L)), quote(t$addAllSets(1L)),
                quote(t$updateAllSets(1L, 1L, 0.9, 0.1, 1)), quote(t$search(1L)),
                quote(t$deleteSet(1L)), quote(t$size(1L)), quote(t$printAll(-1L)),
                quote(t$getFrequentItemsets(1)), quote(t$updateParameters(0.9, 0.1, 0.1, 0.1)))
  res <- run_child(function(file, calls) {
    restored <- readRDS(file)
    unserialized <- unserialize(readRDS(paste0(file, ".raw")))
    objects <- list(restored$tree, restored$copies[[1]], unserialized)
    errors <- lapply(objects, function(t) {
      vapply(calls, function(call) {
        tryCatch({ eval(call); "no error" }, error = conditionMessage)
      }, "")
    })
    rm(restored, unserialized, objects)
    gc()
    fresh <- new(vardeck::RTrie)
    fresh$addSet(1:5)
    list(errors = errors, fresh = fresh$search(5:1))
  }, list(file = file, calls = calls))
  expect_identical(res$status, 0L)
  for (errors in res$value$errors) {
    expect_length(errors, length(calls))
    # The first call of a restored object can also meet the module's own
    # pointers, restored null as well.
    expect_match(errors, "external pointer is not valid|NULL value passed as symbol address",
                 all = TRUE)
  }
  expect_true(res$value$fresh)
})

test_that("trees collected in the middle of use leave the others whole", {
  res <- run_child(function() {
    trees <- lapply(1:2000, function(i) {
      t <- new(vardeck::RTrie)
      t$addSet(c(i, i + 1L))
      t
    })
    # A method taken out of a tree keeps that tree alive.
    kept <- trees[[7]]$search
    kept_stream <- trees[[7]]$updateAllSets
    drop <- seq(1L, 2000L, by = 2L)
    trees[drop] <- list(NULL)
    gc()
    alive <- which(!vapply(trees, is.null, NA))
    for (round in 1:3) {
      for (i in alive) trees[[i]]$updateAllSets(c(i, i + 1L, 5000L), round, 0.9, 0.1, round)
      throwaway <- lapply(1:200, function(k) {  # garbage made and collected meanwhile
        t <- new(vardeck::RTrie)
        t$addSet(1:50)
        t$getFrequentItemsets(1)
      })
      gc()
    }
    own <- vapply(alive, function(i) trees[[i]]$search(c(i, i + 1L)), NA)
    foreign <- vapply(alive, function(i) trees[[i]]$search(c(i + 1L, i + 2L)), NA)
    rm(trees)
    gc()
    gctorture(TRUE)  # a collection at every allocation, during calls on the kept tree
    torture <- list(kept(c(7L, 8L)), kept_stream(7:9, 9L, 0.9, 0.1, 2))
    t2 <- new(vardeck::RTrie)
    t2$addSet(3:1)
    torture <- c(torture, list(t2$getFrequentItemsets(1), t2$search(1:3)))
    gctorture(FALSE)
    list(own = own, foreign = foreign, kept = kept(c(8L, 7L)), torture = torture)
  })
  expect_identical(res$status, 0L)
  expect_true(all(res$value$own))
  expect_false(any(res$value$foreign))
  expect_true(res$value$kept)
  torture <- res$value$torture
  expect_true(torture[[1]])
  expect_true(torture[[2]])
  expect_identical(torture[[3]][1:3], list(1L, 1:2, 1:3))
  expect_true(torture[[4]])
})
