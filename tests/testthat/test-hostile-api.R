# Hostile input to the exported R functions, in child R processes: clearly
# invalid calls must end in an R error; doubtful ones may error or return, but
# the process must live.

test_that("the exported functions refuse invalid input with an R error and survive doubtful input", {
  refused <- list(
    quote(stream_miner(minsup = "a")), quote(stream_miner(minsup = NA)),
    quote(stream_miner(minsup = NaN)), quote(stream_miner(minsup = Inf)),
    quote(stream_miner(minsup = -1)), quote(stream_miner(minsup = c(0.1, 0.2))),
    quote(stream_miner(decay = NA)), quote(stream_miner(decay = Inf)),
    quote(stream_miner(half_life = -1)), quote(stream_miner(half_life = NA)),
    quote(stream_miner(minsup = 0.1, ins_sup = 0.5)),
    quote(feed(1, list(1:3))), quote(feed(m, mean)), quote(feed(m, new.env())),
    quote(frequent_itemsets(1)), quote(frequent_itemsets(m, min_size = "a")),
    quote(read_baskets(NA)), quote(read_baskets(1)), quote(read_baskets(c("a", "b"))),
    quote(read_baskets(tempfile())), quote(read_baskets(file, type = "neither")),
    quote(track(1, list(1:3))), quote(feed(restored, list(1:3))),
    quote(frequent_itemsets(restored)), quote(read_miner(garbage)), quote(read_miner(file)),
    quote(merge_miners(m, 1)), quote(feed(m, list(1), time = "soon")))
  doubtful <- list(
    quote(feed(m, list(c(1, NA), c(Inf, 2), NaN))), quote(feed(m, list(integer(), 1e10))),
    quote(frequent_itemsets(m, min_size = NA)),
    quote(frequent_itemsets(m, min_size = -1)), quote(frequent_itemsets(m, max_rows = NA)),
    quote(frequent_itemsets(m, min_support = Inf)), quote(frequent_itemsets(m, min_support = NaN)),
    quote(track(m, list(1:3, 2:4), every = 0)), quote(track(m, list(1:3), every = NA)),
    quote(track(m, list(1:3), every = Inf)), quote(read_baskets(garbage)))
  res <- run_child(function(refused, doubtful) {
    library(vardeck)
    m <- stream_miner(minsup = 0.2)
    feed(m, list(1:3, 2:3, 3:5))
    file <- tempfile()
    writeLines(c("1 2 3", "2 3"), file)
    garbage <- tempfile()
    writeBin(as.raw(c(0:255, 10, 255:0)), garbage)
    saved <- tempfile(fileext = ".rds")
    saveRDS(m, saved, version = 2)  # a version that cannot hold the tree
    restored <- readRDS(saved)
    env <- environment()
    run <- function(calls) lapply(calls, function(call) {
      tryCatch({ suppressWarnings(eval(call, env)); "no error" },
               error = function(e) paste("error:", conditionMessage(e)))
    })
    out <- list(refused = run(refused), doubtful = run(doubtful))
    gc()
    out$after <- class(frequent_itemsets(m))
    out
  }, list(refused = refused, doubtful = doubtful))
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  for (i in seq_along(refused)) {
    expect_match(res$value$refused[[i]], "^error: ", info = deparse(refused[[i]]))
  }
  expect_length(res$value$doubtful, length(doubtful))
  expect_true("vardeck_itemsets" %in% res$value$after)
})
