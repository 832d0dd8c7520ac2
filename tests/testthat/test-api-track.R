# Following the top itemsets along a stream.

test_that("track takes snapshots every k transactions and ends with the last one", {
  stream <- drifting_stream(1050, seed = 2)
  m <- stream_miner(minsup = 0.05, decay = 0.99)
  tr <- track(m, stream, every = 100, top = 3, min_size = 2)
  expect_s3_class(tr, "vardeck_track")
  expect_identical(names(tr), c("transactions", "itemset", "size", "support", "support_low",
                                "count"))
  expect_identical(sort(unique(tr$transactions)), c(seq(100L, 1000L, by = 100L), 1050L))
  expect_identical(m$tid, 1050L)
  # Every itemset is followed at every snapshot.
  expect_identical(as.vector(table(tr$itemset)), rep(11L, length(unique(tr$itemset))))
  # The last snapshot is what the miner reports now.
  now <- frequent_itemsets(m, min_size = 2)
  last <- tr[tr$transactions == 1050L, ]
  frequent <- !is.na(last$support)
  expect_identical(last$count[frequent], now$count[match(last$itemset[frequent], now$itemset)])
  expect_true(all(!last$itemset[!frequent] %in% now$itemset))
  expect_true(all(head(now$itemset, 3) %in% tr$itemset))
  expect_true(all(tr$size >= 2))
  expect_true(all(tr$support >= 0.05, na.rm = TRUE))
})

test_that("tracking feeds exactly as feeding does", {
  stream <- drifting_stream(900, seed = 4)
  a <- stream_miner(minsup = 0.05, decay = 0.99)
  track(a, stream, every = 7)
  b <- feed(stream_miner(minsup = 0.05, decay = 0.99), stream)
  expect_identical(frequent_itemsets(a), frequent_itemsets(b))
  expect_equal(a$total, b$total)
})

test_that("the drifting stream shows itemsets rising and fading", {
  m <- stream_miner(minsup = 0.1, decay = 0.99)
  tr <- track(m, drifting_stream(3000), every = 100, top = 3, min_size = 2)
  seen <- tapply(tr$transactions[!is.na(tr$support)], tr$itemset[!is.na(tr$support)], range)
  first <- vapply(seen, `[`, 0, 1)
  last <- vapply(seen, `[`, 0, 2)
  expect_true(any(last < 1500))   # an early itemset faded
  expect_true(any(first > 2000))  # a late one rose
})

test_that("tracks bind across feeds and plot", {
  m <- stream_miner(minsup = 0.1, decay = 0.99)
  stream <- drifting_stream(2000)
  tr <- rbind(track(m, stream[1:1000], every = 250, top = 2, min_size = 2),
              track(m, stream[1001:2000], every = 250, top = 2, min_size = 2))
  expect_s3_class(tr, "vardeck_track")
  expect_identical(sort(unique(tr$transactions)), seq(250L, 2000L, by = 250L))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_invisible(plot(tr))
  expect_invisible(plot(track(stream_miner(minsup = 0.9), list(1:2, 3:4), every = 1,
                              min_size = 2)))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})
