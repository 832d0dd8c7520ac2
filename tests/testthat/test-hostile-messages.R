# Errors that name the real cause, and paths and labels taken as they are
# meant: saving where it cannot be done, through symbolic links, miners that
# are no miners, half-lives out of range, labels in Latin-1.

test_that("a save that cannot be done says why, not that the disk may be full", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  m <- feed(stream_miner(minsup = 0.2), list(1:3, 2:3))
  dir.create(file.path(dir, "folder"))
  cases <- list(
    list(file.path(dir, "missing", "m.vardeck"), "there is no folder .*missing"),
    list(file.path(dir, "missing", "deeper", "m.vardeck"), "there is no folder .*deeper"),
    list(file.path(dir, "folder"), "is a folder; give the path of a file"),
    list(dir, "is a folder"))
  for (case in cases) {
    msg <- tryCatch({ save_miner(m, case[[1L]]); "saved" }, error = conditionMessage)
    expect_match(msg, case[[2L]], info = case[[1L]])
    expect_no_match(msg, "disk full", info = case[[1L]])
  }
  expect_identical(sort(list.files(dir, recursive = TRUE, include.dirs = TRUE)), "folder")
})

test_that("saving through a symbolic link writes where it points and keeps the link", {
  skip_on_os("windows")
  dir <- tempfile()
  dir.create(dir)
  dir.create(file.path(dir, "store"))
  on.exit(unlink(dir, recursive = TRUE))
  old <- feed(stream_miner(minsup = 0.2), list(1:2))
  m <- feed(stream_miner(minsup = 0.2), list(1:3, 2:3, 3:4))
  path <- function(...) file.path(dir, ...)
  # A link to a file, a link to a link, a relative link into another folder,
  # and a link whose target does not exist yet.
  file.symlink(path("store", "real.vardeck"), path("abs.vardeck"))
  file.symlink("abs.vardeck", path("chain.vardeck"))
  file.symlink(file.path("store", "rel.vardeck"), path("rel.vardeck"))
  file.symlink(file.path("store", "new.vardeck"), path("dangling.vardeck"))
  cases <- list(list("abs.vardeck", path("store", "real.vardeck")),
                list("chain.vardeck", path("store", "real.vardeck")),
                list("rel.vardeck", path("store", "rel.vardeck")),
                list("dangling.vardeck", path("store", "new.vardeck")))
  for (case in cases) {
    link <- path(case[[1L]])
    save_miner(old, case[[2L]])
    before <- Sys.readlink(link)
    save_miner(m, link)
    expect_identical(Sys.readlink(link), before, info = case[[1L]])  # still the same link
    expect_identical(frequent_itemsets(read_miner(case[[2L]])), frequent_itemsets(m),
                     info = case[[1L]])
  }
  # Nothing is left beside the targets: each was written whole, then renamed.
  expect_setequal(list.files(path("store"), all.files = TRUE, no.. = TRUE),
                  c("real.vardeck", "rel.vardeck", "new.vardeck"))
})

test_that("an object that is no miner, or a miner that outlived its library, is called so", {
  fakes <- list(structure(list(), class = "vardeck_miner"),
                structure(new.env(), class = "vardeck_miner"),
                structure(list(engine = raw(0), params = list(engine = "complete")),
                          class = "vardeck_miner"),
                local({
                  e <- new.env()
                  e$engine <- "not a handle"
                  structure(e, class = "vardeck_miner")
                }))
  for (fake in fakes) {
    msg <- tryCatch({ frequent_itemsets(fake); "read" }, error = conditionMessage)
    expect_match(msg, "has the class of a stream miner but is not one")
    expect_no_match(msg, "version 2")
  }
  res <- run_child(function() {
    library(vardeck)
    m <- feed(stream_miner(minsup = 0.2), list(1:3, 2:3))
    path <- system.file(package = "vardeck")
    unloadNamespace("vardeck")
    library.dynam.unload("vardeck", path)
    library(vardeck)
    c(lapply(list(quote(frequent_itemsets(m)), quote(feed(m, list(1:2))),
                  quote(save_miner(m, tempfile()))), function(call) {
        tryCatch({ eval(call); "done" }, error = conditionMessage)
      }),
      printed = gsub("\\s+", " ", paste(utils::capture.output(print(m)), collapse = " ")))
  })
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  for (msg in res$value) {
    expect_match(msg, "made before vardeck's library was unloaded")
    expect_no_match(msg, "version 2")
  }
})

test_that("a half-life given as a duration must be one that decays", {
  cases <- list(
    list("1e400 s", "too long: counts would not decay"),
    list("1e300 days", "too long"),
    list("1e17 s", "too long"),
    list(as.difftime(Inf, units = "secs"), "too long"),
    list("0 s", "must be a positive duration"),
    list("0.0 hours", "must be a positive duration"),
    list("1e-400 s", "must be a positive duration"),
    list(as.difftime(0, units = "mins"), "must be a positive duration"),
    list(as.difftime(-5, units = "secs"), "must be a positive duration"),
    list("1e-320 s", "too short"))
  for (case in cases) {
    msg <- tryCatch({ stream_miner(half_life = case[[1L]]); "made" }, error = conditionMessage)
    expect_match(msg, case[[2L]], info = format(case[[1L]]))
    expect_no_match(msg, "transactions", info = format(case[[1L]]))
  }
  expect_lt(stream_miner(half_life = "1e15 s")$params$decay, 1)
})

test_that("labels in Latin-1 give itemsets in valid UTF-8", {
  cafe <- iconv("caf\u00e9", "UTF-8", "latin1")
  expect_identical(Encoding(cafe), "latin1")
  m <- feed(stream_miner(minsup = 0.2), list(c(cafe, "b"), c(cafe, "b"), "b"))
  found <- frequent_itemsets(m)
  expect_true(all(validUTF8(found$itemset)))
  expect_setequal(found$itemset, c("{b}", "{caf\u00e9}", "{b, caf\u00e9}"))
  rules <- frequent_rules(m, min_confidence = 0.1)
  expect_true(all(validUTF8(unlist(lapply(rules, function(x) if (is.character(x)) x))),
                  na.rm = TRUE))
})
