test_that("parameters are printed on every update", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    a <- tree$updateParameters(0, 0, 0, 0)
    b <- tree$updateParameters(0.99, 0.01, 0.008, 0.007)
    c <- tryCatch(tree$updateParameters(c(1, 2), 0.5, 0, 0), error = conditionMessage)
    d <- tree$updateParameters(0, 0, 0, 0)
    list(a, b, c, d)
  })
  expect_identical(res$value[c(1, 2, 4)], list(TRUE, TRUE, TRUE))
  expect_match(res$value[[3]], "expecting a single value", ignore.case = TRUE)
  expect_identical(tree_lines(res$lines), c(
    "minsup: 0.001", "insSup: 0.0008", "pruningSup: 0.0007", "decayRate: 0.999",
    "minsup: 0.01", "insSup: 0.008", "pruningSup: 0.007", "decayRate: 0.99",
    "minsup: 0.01", "insSup: 0.008", "pruningSup: 0.007", "decayRate: 0.99"))
})

test_that("the tree is listed in pre-order down to a depth", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    tree$addSet(c(1L, 2L))
    tree$addSet(c(1L, 3L))
    tree$addSet(-4L)
    cat("--\n"); flush(stdout())
    tree$printAll(0L)
    cat("--\n"); flush(stdout())
    tree$printAll(1)
    cat("--\n"); flush(stdout())
    tree$printAll(-1L)
    NULL
  })
  blocks <- split(res$lines, cumsum(res$lines == "--"))
  expect_length(blocks, 3)
  expect_identical(tree_lines(blocks[[1]]), character())
  expect_identical(tree_lines(blocks[[2]]),
                   c("1 : count :2, err: 0", "-4 : count :1, err: 0"))
  expect_identical(tree_lines(blocks[[3]]),
                   c("1 : count :2, err: 0", "2 : count :1, err: 0",
                     "3 : count :1, err: 0", "-4 : count :1, err: 0"))
})

test_that("deletion traces its walk and removes childless chains", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    tree$addSet(c(1L, 2L, 3L))
    tree$addSet(c(1L, 5L))
    first <- tree$deleteSet(c(3L, 2L, 1L))
    cat("--\n"); flush(stdout())
    second <- tree$deleteSet(c(1L, 5L, 9L))
    cat("--\n"); flush(stdout())
    third <- tree$deleteSet(7L)
    list(first, second, third, tree$search(1L), tree$search(c(1L, 2L)))
  })
  expect_identical(res$value, list(FALSE, TRUE, FALSE, FALSE, FALSE))
  blocks <- split(res$lines, cumsum(res$lines == "--"))
  expect_identical(tree_lines(blocks[[1]]), c("r1", "r1", "r1", "r2"))
  expect_identical(tree_lines(blocks[[2]]), c("r1", "r1", "r2"))
  expect_identical(tree_lines(blocks[[3]]), character())
})

test_that("a million-item path can be added, searched, printed, deleted and collected", {
  res <- run_child(function() {
    tree <- new(vardeck::RTrie)
    tree$addSet(1:1e6)
    found <- tree$search(1:1e6)
    tree$printAll(-1L)
    big <- tryCatch(tree$getFrequentItemsets(1), error = conditionMessage)
    none <- tree$getFrequentItemsets(1e4)
    deleted <- tree$deleteSet(1:1e6)
    tree$addSet(1:1e6)
    rm(tree)
    gc()
    list(found, big, none, deleted)
  })
  expect_identical(res$status, 0L)
  expect_true(res$value[[1]])
  expect_length(grep(" : count :1, err: 0", res$lines, fixed = TRUE), 1e6)
  expect_match(res$value[[2]], "raise minsup")
  expect_identical(res$value[[3]], list(integer(), integer()))
  expect_true(res$value[[4]])
})
