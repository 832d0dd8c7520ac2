# The complete engine says when a stream is dense for it (every frequent
# itemset of a transaction counted in it), naming the engine that suits such
# data, and stays quiet on sparse baskets.

dense_warnings <- function(m, x) {
  said <- character()
  withCallingHandlers(feed(m, x), warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  grep("is dense", said, value = TRUE)
}

test_that("survey data is found dense, once, with the exact engine named", {
  skip_if_not_installed("arules")
  data("Adult", package = "arules", envir = environment())
  m <- stream_miner(minsup = 0.1, decay = 1, engine = "complete")
  said <- dense_warnings(m, Adult[1:8000])
  expect_length(said, 1)
  expect_match(said, "engine = \"exact\"", fixed = TRUE)
  expect_length(dense_warnings(m, Adult[8001:12000]), 0)
})

test_that("sparse baskets at a low support are not found dense", {
  set.seed(3)
  baskets <- lapply(seq_len(4000), function(i) sample.int(2000, sample(1:12, 1)))
  expect_length(dense_warnings(stream_miner(minsup = 0.001, decay = 1, engine = "complete"), baskets), 0)
})
