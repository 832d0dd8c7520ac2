# Saved miner files crafted by hand: bytes changed and the checksum made
# right again, as the format's comment at the top of src/engine_persist.cpp
# describes it (a CRC-32 of everything before its last four bytes).  No such
# file may take R down, and none may load into a state the engines do not
# expect.

# Little-endian numbers in a raw vector (`at` from 1).
get_le <- function(bytes, at, width) {
  sum(as.numeric(as.integer(bytes[at + seq_len(width) - 1L])) * 256^(seq_len(width) - 1L))
}
put_le <- function(bytes, at, value, width) {
  digits <- numeric(width)
  for (k in seq_len(width)) {
    digits[k] <- value %% 256
    value <- value %/% 256
  }
  bytes[at + seq_len(width) - 1L] <- as.raw(digits)
  bytes
}
get_f64 <- function(bytes, at) readBin(bytes[at + 0:7], "double", size = 8, endian = "little")
put_f64 <- function(bytes, at, value) {
  bytes[at + 0:7] <- writeBin(as.double(value), raw(), size = 8, endian = "little")
  bytes
}
put_i32 <- function(bytes, at, value) {
  bytes[at + 0:3] <- writeBin(as.integer(value), raw(), size = 4, endian = "little")
  bytes
}

# The CRC-32 (IEEE 802.3) of bytes: the one a gzip stream carries in its
# trailer, so base R computes it.
crc32_of <- function(bytes) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- gzfile(file, "wb")
  writeBin(bytes, con)
  close(con)
  z <- readBin(file, "raw", file.size(file))
  z[length(z) - 7:4]
}
reseal <- function(bytes) {
  n <- length(bytes)
  bytes[n - 3:0] <- crc32_of(bytes[seq_len(n - 4L)])
  bytes
}

# The host's part of a file: `u64 n`, then n bytes, just before the checksum.
host_region <- function(bytes) {
  size <- length(bytes)
  for (n in 0:(size - 36L)) {
    at <- size - 4L - n - 8L + 1L
    if (get_le(bytes, at, 8L) == n) return(list(length_at = at, from = at + 8L, to = size - 4L))
  }
  stop("no host region found")
}

saved_bytes <- function(miner) {
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file))
  save_miner(miner, file)
  readBin(file, "raw", file.size(file))
}

read_bytes <- function(bytes) {
  file <- tempfile(fileext = ".vardeck")
  on.exit(unlink(file))
  writeBin(bytes, file)
  read_miner(file)
}

basket_miner <- function(engine = "complete", n = 300, decay = 0.999) {
  set.seed(7)
  labels <- c("bread", "milk", "eggs", "tea", "caf\u00e9", "\u65e5\u672c")
  stream <- lapply(seq_len(n), function(i) sample(labels, sample(1:4, 1)))
  feed(stream_miner(minsup = 0.1, engine = engine, decay = decay), stream)
}

test_that("host data changed and resealed never takes R down", {
  bytes <- saved_bytes(basket_miner())
  region <- host_region(bytes)
  res <- run_child(function(bytes, region, read_bytes, reseal, crc32_of) {
    library(vardeck)
    set.seed(11)
    outcomes <- character()
    for (i in 1:400) {
      forged <- bytes
      k <- sample(region$from:region$to, sample(1:3, 1))
      forged[k] <- as.raw(sample(0:255, length(k), TRUE))
      forged <- reseal(forged)
      outcomes[i] <- tryCatch({
        m <- read_bytes(forged)
        frequent_itemsets(m)
        feed(m, list(c("bread", "milk")))
        "read"
      }, error = function(e) conditionMessage(e))
    }
    outcomes
  }, list(bytes = bytes, region = region, read_bytes = read_bytes, reseal = reseal,
          crc32_of = crc32_of))
  expect_identical(res$status, 0L)
  refused <- res$value[res$value != "read"]
  expect_gt(length(refused), 300)
  expect_true(all(grepl("^cannot read a miner from ", refused)), info = refused[1])
})

test_that("labels and settings are saved in the checked format, and read back", {
  m <- basket_miner()
  bytes <- saved_bytes(m)
  region <- host_region(bytes)
  host <- bytes[region$from:region$to]
  # Every label is there as its length (u32, little-endian) and its UTF-8 bytes.
  for (label in m$labels) {
    utf8 <- charToRaw(enc2utf8(label))
    pattern <- c(put_le(raw(4), 1L, length(utf8), 4L), utf8)
    found <- any(vapply(seq_len(length(host) - length(pattern) + 1L),
                        function(i) identical(host[i - 1L + seq_along(pattern)], pattern), NA))
    expect_true(found, info = label)
  }
  back <- read_bytes(bytes)
  expect_identical(back$labels, enc2utf8(m$labels))
  expect_identical(frequent_itemsets(back), frequent_itemsets(m))
  # A label read from a Latin-1 file is saved as the same text in UTF-8.
  latin <- iconv(c("caf\u00e9", "th\u00e9"), "UTF-8", "latin1")
  m2 <- feed(stream_miner(minsup = 0.1), list(latin, latin[1]))
  back2 <- read_bytes(saved_bytes(m2))
  expect_identical(enc2utf8(back2$labels), enc2utf8(m2$labels))
  expect_identical(Encoding(back2$labels), rep("UTF-8", 2))
  expect_identical(enc2utf8(unlist(frequent_itemsets(back2)$items)),
                   enc2utf8(unlist(frequent_itemsets(m2)$items)))
})

# Positions (from 1) of the fields at the start of a complete engine's body.
complete_fields <- list(clock = 97L, tid = 98L, total = 102L, times = 122L)
complete_root <- function(bytes) 130L + 8L * get_le(bytes, complete_fields$times, 8L)

test_that("crafted engines in states the engines do not expect are refused", {
  m <- basket_miner("complete")
  ref <- basket_miner("reference")
  good <- saved_bytes(m)
  good_ref <- saved_bytes(ref)
  first_child <- function(bytes) complete_root(bytes) + 8L + 36L  # after the node count and the root
  cases <- list(
    list(what = "a clock of 0 after 300 transactions", bytes = good,
         edit = function(b) { b[complete_fields$clock] <- as.raw(0); b }, says = "clock"),
    list(what = "a count above the total", bytes = good,
         edit = function(b) put_f64(b, first_child(b) + 8L, 10 * get_f64(b, complete_fields$total)),
         says = "above the total"),
    list(what = "a total above the number of transactions", bytes = good,
         edit = function(b) put_f64(b, complete_fields$total, 301), says = "total"),
    list(what = "no total after 300 transactions", bytes = good,
         edit = function(b) put_f64(b, complete_fields$total, 0), says = "total"),
    list(what = "an engine max_length of 0", bytes = good,
         edit = function(b) put_le(b, 25L + 48L, 0, 8L), says = "a limit of 0"),
    list(what = "an engine minsup above 1", bytes = good,
         edit = function(b) put_f64(b, 25L, 2), says = "minsup"),
    list(what = "an engine minsup below its ins_sup", bytes = good,
         edit = function(b) put_f64(b, 25L, 1e-4), says = "ins_sup.*above.*minsup"),
    list(what = "a reference tree whose decay differs from its engine's", bytes = good_ref,
         edit = function(b) put_f64(b, 25L + 56L + 24L, 0.5), says = "parameters differ"),
    list(what = "a reference tree behind its engine's clock", bytes = good_ref,
         edit = function(b) put_i32(b, 25L + 56L + 32L, 5), says = "transaction id")
  )
  for (case in cases) {
    forged <- reseal(case$edit(case$bytes))
    expect_false(identical(forged, case$bytes), info = case$what)
    expect_error(read_bytes(forged), paste0("cannot read a miner from .*", case$says),
                 info = case$what)
  }
})

test_that("a miner at the last transaction id loads, refuses more and answers the rest", {
  at <- function(engine, tid) {
    # Without decay, so that the complete engine's tree, brought to the new
    # clock, still agrees with its recent transactions (which the reader
    # checks); the reference engine keeps no such window.
    bytes <- saved_bytes(basket_miner(engine, decay = if (engine == "complete") 1 else 0.999))
    # tid is an i32 in the complete engine's body, an i64 in the reference one's
    # (whose tree keeps its own i32 clock, which must agree).
    forged <- if (engine == "complete") {
      put_i32(bytes, complete_fields$tid, tid)
    } else {
      b <- put_i32(bytes, 25L + 56L + 32L, tid)
      put_le(b, 25L + 56L + 36L, tid, 8L)
    }
    read_bytes(reseal(forged))
  }
  for (engine in c("complete", "reference")) {
    m <- at(engine, .Machine$integer.max)
    expect_identical(m$tid, .Machine$integer.max, info = engine)
    expect_error(feed(m, list("tea")), "transaction ids end at 2147483647", info = engine)
    expect_s3_class(frequent_itemsets(m), "vardeck_itemsets")
    expect_output(print(m), "2147483647")
    expect_identical(read_bytes(saved_bytes(m))$tid, .Machine$integer.max, info = engine)
  }
  # Three short of it: a feed of four is refused whole, not wrapped.
  m <- at("complete", .Machine$integer.max - 3L)
  held <- frequent_itemsets(m)
  four <- as.list(m$labels[1:4])
  expect_error(feed(m, four),
               "transaction ids end at 2147483647: .* can take 3 more, not 4; nothing was fed")
  expect_error(track(m, four, every = 1), "can take 3 more, not 4")
  expect_identical(m$tid, .Machine$integer.max - 3L)
  expect_identical(frequent_itemsets(m), held)
})

test_that("whatever an engine reaches from R saves and reads back, repeats and all", {
  set.seed(5)
  for (trial in 1:12) {
    engine <- if (trial %% 2) "complete" else "reference"
    dedup <- trial %% 3 != 0
    stream <- lapply(seq_len(150), function(i) sample(1:6, sample(0:5, 1), replace = TRUE))
    m <- stream_miner(minsup = 0.1, decay = 0.99, engine = engine)
    feed(m, stream, dedup = dedup)
    info <- sprintf("trial %d: %s, dedup %s", trial, engine, dedup)
    routes <- list(file = function(x) read_bytes(saved_bytes(x)), copy = copy_miner,
                   serialize = function(x) unserialize(serialize(x, NULL)))
    for (route in names(routes)) {
      back <- routes[[route]](m)
      expect_identical(frequent_itemsets(back), frequent_itemsets(m), info = paste(info, route))
      expect_identical(back$tid, m$tid)
      expect_identical(back$skipped, m$skipped)
    }
  }
})

test_that("files of format version 1: miner files are refused with how to convert them, R's own files read", {
  # Written by vardeck before labels and settings were kept as checked fields.
  old_file <- test_path("fixtures", "miner-format-1.vardeck")
  expect_error(read_miner(old_file), "format version 1.*saveRDS\\(\\).*save_miner\\(\\)")
  m <- readRDS(test_path("fixtures", "miner-format-1.rds"))
  found <- frequent_itemsets(m)
  attr(found, "labels") <- NULL  # results carry the dictionary since the fixture was written
  expect_identical(found, readRDS(test_path("fixtures", "miner-format-1-itemsets.rds")))
  # The way over: saved again, it reads back as the same miner.
  again <- read_bytes(saved_bytes(m))
  expect_identical(frequent_itemsets(again), frequent_itemsets(m))
  feed(m, list(c("tea", "jam")))
  feed(again, list(c("tea", "jam")))
  expect_identical(frequent_itemsets(again), frequent_itemsets(m))
})

test_that("crafted files of states no engine reaches are refused with what is wrong", {
  # Written by core/fuzz/make_corpus_load.R, which keeps each in the
  # loader fuzzer's inputs too.
  says <- c("exact-counts-above-total" = "retained and dropped weights of 3.9404 against a total of 1",
            "exact-forced-drops-above-fed" = "more transactions dropped by the byte budget",
            "exact-item-without-label" = "items that have no label",
            "exact-times-unlike-weights" = "weight \\(0.353553\\) unlike its age",
            "complete-item-renamed" = "count of item 77 is unlike its weight",
            "complete-item-int-min" = "an item of -2147483648, which R cannot hold",
            "reference-count-huge" = "a count of 9.70299e\\+299 against a total of 3.9404",
            "reference-count-negative" = "a count of -0.970299",
            "reference-error-above-count" = "an error larger than its count")
  files <- list.files(test_path("fixtures", "crafted"), pattern = "\\.vardeck$")
  expect_setequal(sub("\\.vardeck$", "", files), names(says))
  for (name in names(says)) {
    file <- test_path("fixtures", "crafted", paste0(name, ".vardeck"))
    expect_error(read_miner(file), paste0("cannot read a miner from .*", says[[name]]), info = name)
  }
})
