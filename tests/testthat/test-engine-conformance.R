# What every engine owes the R API, run over every engine the build knows
# (eng_names()), so that a new engine passes or fails here without a line of
# this file naming it: each test asks the engine's type for its parameters
# and capabilities (engine_info()) and checks what follows from them.

engines <- vardeck:::eng_names()
info_of <- function(engine) vardeck:::engine_info(engine)

# The engine's saved bytes alone, without the miner's R side.
engine_bytes <- function(m) {
  vardeck:::eng_save(m$engine, character(), numeric(), character(), logical())
}

conformance_stream <- function(n = 400, seed = 3) {
  set.seed(seed)
  lapply(seq_len(n), function(i) {
    common <- if (i <= n / 2) 1:4 else 3:6
    sort(c(common[runif(4) < 0.6], which(runif(10) < 0.1) + 6L))
  })
}

# Every reported interval holds the true support, and (where the engine's
# error is a bound) every itemset whose true support reaches minsup is
# reported, unless its size is past what the engine promises.
expect_honest_against <- function(m, truth, info) {
  found <- frequent_itemsets(m)
  p <- m$params
  expect_equal(m$total, truth$total, tolerance = 1e-9, info = info)
  s <- truth$support[found$itemset]
  s[is.na(s)] <- 0
  expect_true(all(s <= found$support + 1e-9), info = info)
  expect_true(all(s >= found$support_low - 1e-9), info = info)
  frequent <- names(truth$support)[truth$support >= p$minsup]
  size <- lengths(strsplit(frequent, ", ", fixed = TRUE))
  longest <- info_of(p$engine)$longest_itemset
  if (longest > 0) {
    frequent <- frequent[size <= longest]
    size <- size[size <= longest]
  }
  if (info_of(p$engine)$enters_late) {
    frequent <- frequent[(p$minsup - p$ins_sup) * truth$total >= size - 1]
  }
  expect_true(all(frequent %in% found$itemset), info = info)
}

test_that("every engine's parameters are its schema's: defaults, checks, refusals", {
  for (engine in engines) {
    schema <- info_of(engine)$params
    m <- stream_miner(engine = engine)
    # The miner holds exactly the parameters its engine takes.
    expect_setequal(setdiff(names(m$params), c("engine", "time_unit")), schema$name)
    plain <- schema[!is.na(schema$default) & is.na(schema$scale_of), ]
    expect_equal(unlist(m$params[plain$name]), setNames(plain$default, plain$name), info = engine)
    # One taken by another engine is refused, naming the engines that take it.
    for (other in setdiff(engines, engine)) {
      for (name in setdiff(info_of(other)$params$name, schema$name)) {
        expect_error(do.call(stream_miner, setNames(list(engine, 0.5), c("engine", name))),
                     sprintf("`%s` applies to engine = .*\"%s\"", name, other), info = engine)
      }
    }
    # A value out of its kind's range is refused, naming it.
    for (i in seq_len(nrow(schema))) {
      bad <- switch(schema$kind[i], support = 1.5, fraction = 1, limit = schema$least[i] - 1,
                    window = 0)
      expect_error(do.call(stream_miner, setNames(list(engine, bad), c("engine", schema$name[i]))),
                   sprintf("`%s`", schema$name[i]), info = paste(engine, schema$name[i]))
    }
    # The counters are the engine's: read, never set.
    feed(m, list(1:2, 2:3))
    expect_error(m$tid <- 5L, "cannot be set")
    expect_error(m$total <- 0, "cannot be set")
    expect_identical(m$tid, 2L)
    expect_identical(m$tid, as.integer(vardeck:::eng_stats(m$engine)[["transactions"]]))
  }
})

test_that("a miner prints its parameters so that they read back", {
  # Read back to within the rounding of a computed default, and never as a
  # value that the engine refuses.
  for (engine in engines) {
    schema <- info_of(engine)$params
    for (minsup in c(1 / 3, 0.1)) {
      m <- stream_miner(engine = engine, minsup = minsup)
      out <- capture.output(print(m))[2]
      for (name in schema$name[schema$printed]) {
        shown <- regmatches(out, regexpr(sprintf("%s [^,]+", name), out))
        back <- as.numeric(sub("^\\S+ ", "", shown))
        expect_lte(abs(back - m$params[[name]]), 4 * .Machine$double.eps * m$params[[name]])
        args <- m$params[intersect(schema$name[schema$printed], names(m$params))]
        args[[name]] <- back
        expect_no_error(do.call(stream_miner, c(args, engine = engine)))
      }
    }
  }
  expect_match(capture.output(print(stream_miner(minsup = 0.1, engine = "complete")))[2], "pruning_sup 0.04375,",
               fixed = TRUE)
  m <- stream_miner(minsup = 0.3, tolerance = 1 - 1e-16)
  expect_match(capture.output(print(m))[2], "tolerance 0.9999999999999999", fixed = TRUE)
  expect_error(stream_miner(engine = "exact", max_bytes = 2^70),
               "`max_bytes` (1.180592e+21) is past the largest limit", fixed = TRUE)
})

test_that("a saved miner comes back whole and goes on bit for bit, by every route", {
  stream <- conformance_stream()
  for (engine in engines) {
    m <- feed(stream_miner(minsup = 0.2, decay = 0.99, engine = engine), stream[1:300])
    file <- tempfile(fileext = ".vardeck")
    on.exit(unlink(file), add = TRUE)
    save_miner(m, file)
    routes <- list(file = read_miner(file), rds = unserialize(serialize(m, NULL)), copy = copy_miner(m))
    for (route in names(routes)) {
      back <- routes[[route]]
      info <- paste(engine, route)
      expect_identical(engine_bytes(back), engine_bytes(m), info = info)
      expect_identical(back$params, m$params, info = info)
      feed(back, stream[301:400])
    }
    feed(m, stream[301:400])
    # Bytes before reads: reading brings some engines' counts forward in place.
    for (route in names(routes)) {
      expect_identical(engine_bytes(routes[[route]]), engine_bytes(m), info = paste(engine, route))
    }
    for (route in names(routes)) {
      expect_identical(frequent_itemsets(routes[[route]]), frequent_itemsets(m), info = paste(engine, route))
    }
  }
})

test_that("one call or one transaction per call give one state, repeats and empties too", {
  stream <- conformance_stream(200)
  stream[[5]] <- c(3L, 3L, 1L, 3L)
  stream[[6]] <- integer()
  stream[[7]] <- c(2L, 1L, 2L, 1L)
  for (engine in engines) {
    for (dedup in c(TRUE, FALSE)) {
      whole <- feed(stream_miner(minsup = 0.2, engine = engine), stream, dedup = dedup)
      single <- stream_miner(minsup = 0.2, engine = engine)
      for (t in stream) feed(single, list(t), dedup = dedup)
      info <- paste(engine, dedup)
      expect_identical(engine_bytes(single), engine_bytes(whole), info = info)
      expect_identical(single$skipped, whole$skipped, info = info)
    }
  }
})

test_that("a refused call changes nothing", {
  stream <- conformance_stream(200)
  for (engine in engines) {
    m <- feed(stream_miner(minsup = 0.2, engine = engine, max_length = 8), stream)
    # Read first: reading brings some engines' counts forward in place.
    held <- frequent_itemsets(m)
    before <- engine_bytes(m)
    expect_error(feed(m, list(1:2, 1:9)), "max_length")
    expect_error(feed(m, list(1:9)), "max_length")
    expect_error(feed(m, list(1:2), time = 5))
    expect_error(feed(m, list(NA_integer_)))
    expect_error(frequent_itemsets(m, max_size = 0))
    expect_identical(engine_bytes(m), before, info = engine)
    expect_identical(frequent_itemsets(m), held, info = engine)
    expect_identical(m$tid, 200L - sum(lengths(stream) == 0L), info = engine)
  }
})

test_that("max_size and max_rows choose rows of the whole table", {
  stream <- conformance_stream()
  for (engine in engines) {
    m <- feed(stream_miner(minsup = 0.1, engine = engine), stream)
    all <- frequent_itemsets(copy_miner(m))
    expect_gt(nrow(all), 5L)
    small <- frequent_itemsets(copy_miner(m), max_size = 1)
    expect_identical(small$itemset, all$itemset[all$size <= 1], info = engine)
    expect_identical(small$count, all$count[all$size <= 1], info = engine)
    top <- frequent_itemsets(copy_miner(m), max_rows = 3)
    expect_identical(top$itemset, head(all$itemset, 3), info = engine)
  }
})

test_that("every engine whose error is a bound reports honest counts, before and after merges", {
  stream <- conformance_stream(300)
  for (engine in engines[vapply(engines, function(e) info_of(e)$error_is_bound, NA)]) {
    m <- feed(stream_miner(minsup = 0.2, decay = 0.98, engine = engine), stream)
    expect_honest_against(m, brute_supports(stream, 0.98), engine)
  }
  # Merged either way round (the second the older part, then the newer),
  # a merge answers for the whole stream.
  times <- as.numeric(seq_along(stream)) / 2
  truth <- brute_supports(stream, 0.98, times)
  for (engine in vardeck:::engines_with("merges")) {
    make <- function(part) {
      feed(stream_miner(minsup = 0.2, decay = 0.98, engine = engine), stream[part], time = times[part])
    }
    old <- make(1:150)
    new <- make(151:300)
    for (pair in list(list(old, new), list(new, old))) {
      merged <- merge_miners(pair[[1]], pair[[2]])
      expect_identical(merged$tid, 300L - sum(lengths(stream) == 0L))
      if (info_of(engine)$error_is_bound) expect_honest_against(merged, truth, engine)
    }
  }
})

test_that("miners merge only when every parameter that must agree does", {
  stream <- conformance_stream(100)
  for (engine in vardeck:::engines_with("merges")) {
    schema <- info_of(engine)$params
    base <- stream_miner(minsup = 0.2, decay = 1, engine = engine)$params
    base <- base[schema$name]
    for (name in schema$name[schema$must_agree]) {
      changed <- base
      x <- changed[[name]]
      changed[[name]] <- switch(schema$kind[schema$name == name],
                                support = x * 0.99, fraction = if (x > 0) x * 2 else 1e-3,
                                window = if (is.infinite(x)) 1e6 else x + 1,
                                limit = if (is.infinite(x)) 1e6 else if (x - 1 >= schema$least[schema$name == name]) x - 1 else x + 1)
      a <- feed(do.call(stream_miner, c(list(engine = engine), base)), stream)
      b <- feed(do.call(stream_miner, c(list(engine = engine), changed)), stream)
      before <- engine_bytes(a)
      expect_error(merge_miners(a, b), sprintf("miner 2 differs from miner 1 in `%s`", name),
                   info = paste(engine, name))
      expect_error(vardeck:::eng_merge(a$engine, b$engine, integer()), sprintf("`%s`", name),
                   info = paste(engine, name))
      expect_identical(engine_bytes(a), before)
    }
  }
})
