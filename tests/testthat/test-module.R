test_that("the module gives independent trees with the ten methods", {
  tree <- new(RTrie)
  other <- new(RTrie)
  expect_null(tree$addSet(c(3L, 1L, 2L)))
  expect_true(tree$search(c(2, 3, 1)))
  expect_false(other$search(1L))
  methods <- c("addSet", "updateSet", "addAllSets", "updateAllSets", "search",
               "deleteSet", "size", "printAll", "getFrequentItemsets",
               "updateParameters")
  expect_true(all(methods %in% names(RTrie@methods)))
  expect_length(RTrie@methods, 10)
})

test_that("results reach R with the documented types", {
  tree <- new(RTrie)
  expect_identical(tree$updateAllSets(c(1L, 2L), 1L, 0.999, 0.0008, 1), TRUE)
  expect_identical(tree$search(integer()), TRUE)
  expect_identical(tree$search(5L), FALSE)
  expect_identical(tree$deleteSet(integer()), FALSE)
  expect_identical(tree$addAllSets(c(1L, 2L, 3L)), FALSE)
  expect_identical(tree$updateSet(c(1L, 2L, 3L), 5), FALSE)
  expect_identical(tree$size(integer()), 0L)
  expect_identical(tree$size(c(5L, 5L, 7L)), 3L)
  expect_identical(tree$size(c(1.9, 2.1)), 2L)
  expect_null(tree$addSet(integer()))
})

test_that("arguments are converted or refused as Rcpp does", {
  tree <- new(RTrie)
  tree$addSet(c(1, 2, TRUE))  # whole numbers convert: 1, 2, 1
  expect_true(tree$search(c(1L, 1L, 2L)))
  # Numbers that are no item ids are refused rather than truncated or made
  # the smallest int, and the tree stays as it was.
  held <- tree$getFrequentItemsets(0)
  expect_error(tree$addSet(c(1.9, 2.1)), "item 1 is 1.9")
  expect_error(tree$addSet(NA_integer_), "item 1 is NA")
  expect_error(tree$search(c(1, NA)), "item 2 is NA")
  expect_identical(tree$getFrequentItemsets(0), held)
  refused <- list(
    list(quote(tree$size("a")), "not compatible with requested type"),
    list(quote(tree$search(list(1))), "not compatible with requested type"),
    list(quote(tree$addSet(NULL)), "not compatible with requested type"),
    list(quote(tree$printAll(1:2)), "expecting a single value"),
    list(quote(tree$printAll(NULL)), "expecting a single value"),
    list(quote(tree$getFrequentItemsets("a")), "not compatible with requested type"),
    list(quote(tree$updateAllSets(1L, "a", 1, 1, 1)), "not compatible with requested type"),
    list(quote(tree$size()), "could not find valid method"),
    list(quote(tree$size(1L, 2L)), "could not find valid method"),
    list(quote(tree$updateSet(1L)), "could not find valid method"),
    list(quote(new(RTrie, 1)), "no valid constructor available for the argument list")
  )
  for (case in refused) {
    expect_error(eval(case[[1]]), case[[2]], ignore.case = TRUE, info = deparse(case[[1]]))
  }
  expect_true(tree$search(c(1L, 1L, 2L)))
})

test_that("the stream example reports decayed counts", {
  tree <- new(RTrie)
  tree$updateAllSets(1L, 1L, 0.5, 0.1, 1)
  tree$updateAllSets(2L, 3L, 0.5, 0.1, 1.5)
  expect_identical(tree$getFrequentItemsets(2), list(1L, 2L, c(1L, 1L), c(0L, 0L)))
  expect_identical(new(RTrie)$getFrequentItemsets(1), list(integer(), integer()))
})

test_that("frequent itemsets come as N itemsets, N counts and N errors", {
  tree <- new(RTrie)
  for (i in 1:3) tree$addSet(c(4L, 2L))
  tree$addSet(9L)
  found <- tree$getFrequentItemsets(10)
  expect_type(found, "list")
  expect_null(names(found))
  expect_identical(found, list(2L, c(2L, 4L), 9L, c(3L, 3L, 1L), c(0L, 0L, 0L)))
})

test_that("a decay that is not a number is refused and changes nothing", {
  tree <- new(RTrie)
  expect_error(tree$updateAllSets(1L, 1L, NaN, 0.1, 1), "decay is NaN")
  expect_error(tree$updateAllSets(1L, 2L, NA_real_, 0.1, 1), "decay is NA")
  expect_identical(tree$getFrequentItemsets(0), list(integer(), integer()))
  tree$addSet(7L)
  expect_identical(tree$getFrequentItemsets(1), list(7L, 1L, 0L))
})

test_that("a tree restored from a saved workspace refuses to work", {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(new(RTrie), file)
  restored <- readRDS(file)
  expect_error(restored$search(1L), "external pointer is not valid")
})
