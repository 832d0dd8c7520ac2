# max_size: the largest itemsets reported (arules' maxlen), for both engines.

test_that("max_size keeps exactly the itemsets of at most that many items", {
  stream <- drifting_stream(1500, seed = 5)
  for (engine in c("complete", "reference")) {
    # Reading changes the reference engine's counts: each read from a fresh miner.
    fresh <- function() feed(stream_miner(minsup = 0.05, decay = 0.995, engine = engine), stream)
    all <- as.data.frame(frequent_itemsets(fresh()))
    expect_gt(max(all$size), 1L)
    cases <- list(
      list(list(max_size = 1), all$size <= 1),
      list(list(max_size = 2), all$size <= 2),
      list(list(max_size = 2.7), all$size <= 2),
      list(list(max_size = max(all$size)), rep(TRUE, nrow(all))),
      list(list(max_size = Inf), rep(TRUE, nrow(all))),
      list(list(min_size = 2, max_size = 2), all$size == 2),
      list(list(max_size = 2, guaranteed = TRUE), all$size <= 2 & all$support_low >= 0.05)
    )
    for (case in cases) {
      if (isTRUE(case[[1]]$guaranteed) && engine == "reference") next
      got <- as.data.frame(do.call(frequent_itemsets, c(list(fresh()), case[[1]])))
      want <- all[case[[2]], ]
      rownames(want) <- NULL
      expect_identical(got, want, info = paste(engine, deparse(case[[1]])))
    }
  }
})

test_that("max_size is checked", {
  m <- feed(stream_miner(minsup = 0.1), list(c("a", "b"), "a"))
  cases <- list(
    list(list(max_size = 0), "`max_size` must be at least 1"),
    list(list(max_size = NA), "`max_size` must be a single number"),
    list(list(max_size = "2"), "`max_size` must be a single number"),
    list(list(max_size = c(1, 2)), "`max_size` must be a single number"),
    list(list(min_size = 3, max_size = 2), "`max_size` \\(2\\) is below `min_size` \\(3\\)")
  )
  for (case in cases) {
    expect_error(do.call(frequent_itemsets, c(list(m), case[[1]])), case[[2]],
                 info = deparse(case[[1]]))
  }
})
