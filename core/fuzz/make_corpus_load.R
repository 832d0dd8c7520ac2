# Writes the kept inputs of the loader fuzzer (core/fuzz/corpus_load) from
# miners saved by the installed package:
#   Rscript core/fuzz/make_corpus_load.R
# Each input is a byte telling the fuzzer how to read the rest (even: as it
# is; odd: sealed, its body length and checksum made right by the fuzzer)
# and a saved file, whole or without its checksum.  Beside valid files of
# every kind, the shapes that once loaded into states the engines do not
# expect, sealed, so that mutations start from them.  The inputs named v1-*
# and v2-* (files of format versions 1 and 2, kept from before) are left as
# they are.
suppressMessages(library(vardeck))
out <- "core/fuzz/corpus_load"
dir.create(out, showWarnings = FALSE)

saved <- function(miner) {
  file <- tempfile()
  on.exit(unlink(file))
  save_miner(miner, file)
  readBin(file, "raw", file.size(file))
}
put <- function(bytes, at, value) {
  bytes[at + seq_along(value) - 1L] <- value
  bytes
}
le <- function(value, width) {
  digits <- numeric(width)
  for (k in seq_len(width)) {
    digits[k] <- value %% 256
    value <- value %/% 256
  }
  as.raw(digits)
}
f64 <- function(value) writeBin(as.double(value), raw(), size = 8, endian = "little")
keep <- function(name, bytes, sealed) {
  body <- if (sealed) bytes[seq_len(length(bytes) - 4L)] else bytes
  writeBin(c(as.raw(if (sealed) 1L else 0L), body), file.path(out, name))
}

set.seed(1)
labels <- c("bread", "milk", "tea", "caf\u00e9", "\u65e5\u672c")
baskets <- lapply(1:60, function(i) sample(labels, sample(1:3, 1)))
miners <- list(
  complete = feed(stream_miner(minsup = 0.2, engine = "complete"), baskets),
  reference = feed(stream_miner(minsup = 0.2, engine = "reference"), baskets),
  repeats = feed(stream_miner(minsup = 0.2, engine = "reference"),
                 lapply(1:40, function(i) sample(1:4, 4, replace = TRUE)), dedup = FALSE),
  timed = feed(stream_miner(minsup = 0.2, half_life = "1 hour", engine = "complete"), baskets,
               time = as.POSIXct("2026-01-01", tz = "UTC") + 60 * seq_along(baskets)),
  empty = stream_miner(minsup = 0.2, engine = "complete"),
  unlimited = feed(stream_miner(minsup = 0.3, max_length = Inf, max_nodes = Inf, engine = "complete"),
                   list(1:3, 2:4))
)
for (name in names(miners)) {
  bytes <- saved(miners[[name]])
  keep(paste0(name, "-as-is"), bytes, FALSE)
  keep(paste0(name, "-sealed"), bytes, TRUE)
}

# Shapes the reader refuses, at the positions the format's comment gives.
good <- saved(miners$complete)
ref <- saved(miners$reference)
# The complete engine's body: the parameters (56 bytes), its window's
# tolerance and byte budget (16), then its clock.
clock_at <- 25L + 56L + 16L
first_child <- clock_at + 33L + 8L + 36L
shapes <- list(
  "clock-unset-after-transactions" = put(good, clock_at, as.raw(0)),
  "count-above-total" = put(good, first_child + 8L, f64(1e6)),
  "total-above-transactions" = put(good, clock_at + 5L, f64(1e4)),
  "max-length-of-one" = put(good, 73L, le(1, 8L)),
  "tid-at-int-max" = put(good, clock_at + 1L, le(2147483647, 4L)),
  "tolerance-of-one" = put(good, 25L + 56L, f64(1)),
  "reference-tree-decay" = put(ref, 25L + 56L + 24L, f64(0.5)),
  "reference-tree-behind" = put(ref, 25L + 56L + 32L, le(5, 4L))
)
# The host section of a file: its u64 length, then the section, before the
# checksum.
host_of <- function(bytes) {
  size <- length(bytes)
  for (n in 0:(size - 36L)) {
    at <- size - 4L - n - 8L
    if (sum(as.numeric(bytes[at + 1:8]) * 256^(0:7)) == n) return(bytes[at + 8L + seq_len(n)])
  }
  stop("no host section")
}
at_of <- function(bytes, pattern) {
  for (i in seq_len(length(bytes) - length(pattern) + 1L)) {
    if (identical(bytes[i - 1L + seq_along(pattern)], pattern)) return(i)
  }
  stop("pattern not found")
}
e_acute <- at_of(good, charToRaw("caf\u00e9")) + 3L
shapes[["label-latin1"]] <- put(good, e_acute, as.raw(c(0xe9, 0x20)))
shapes[["label-nul"]] <- put(good, at_of(good, charToRaw("milk")) + 2L, as.raw(0))

# States no engine reaches, each with a right checksum: the reader refuses
# them.  They go to the tests' fixtures too (whole, resealed), which
# tests/testthat/test-hostile-saved-files.R reads with the reason expected.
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
i32 <- function(value) writeBin(as.integer(value), raw(), size = 4, endian = "little")
small <- list(c(1L, 2L), c(2L, 3L, 4L), c(3L, 5L), 3L)
exact <- saved(feed(stream_miner(minsup = 0.2, engine = "exact", decay = 0.99), small))
exact_labels <- saved(feed(stream_miner(minsup = 0.2, engine = "exact", decay = 0.99),
                           list(c("a", "b"), c("b", "c"), "c")))
exact_timed <- saved(feed(stream_miner(minsup = 0.2, engine = "exact", half_life = 2), small,
                          time = c(1, 2, 3, 4)))
complete_small <- saved(feed(stream_miner(minsup = 0.2, decay = 0.99, engine = "complete"), small))
reference_small <- saved(feed(stream_miner(minsup = 0.2, engine = "reference", decay = 0.99), small))
# The exact engine's body (from byte 25): the parameters (56 bytes), then
# tolerance, byte budget, max_itemsets, clock (1), tid, total, last time,
# dropped, forced, forced drops, n, m, then the transactions.
exact_at <- list(total = 114L, forced_drops = 146L, first = 170L)
# The reference engine's: the parameters, the tree's (32), its clock (4),
# tid, total, the node count, the root (28 bytes) and its first child.
reference_child <- 169L
# The complete engine's root, after its times (none here) and node count.
complete_child <- 130L + 8L + 36L
crafted <- list(
  "exact-counts-above-total" = put(exact, exact_at$total, f64(1)),
  "exact-forced-drops-above-fed" = put(exact, exact_at$forced_drops, le(1e19, 8L)),
  "exact-item-without-label" = put(exact_labels, exact_at$first + 12L, i32(99)),
  "exact-times-unlike-weights" = put(exact_timed, exact_at$first + 8L, f64(1.5)),
  "complete-item-renamed" = put(complete_small, complete_child, i32(77)),
  "complete-item-int-min" = put(complete_small, complete_child, i32(NA)),
  "reference-count-huge" = put(reference_small, reference_child + 8L, f64(1e300)),
  "reference-count-negative" = put(reference_small, reference_child + 8L, f64(-1)),
  "reference-error-above-count" = put(reference_small, reference_child + 16L, f64(7))
)
fixtures <- "tests/testthat/fixtures/crafted"
dir.create(fixtures, showWarnings = FALSE)
for (name in names(crafted)) {
  shapes[[name]] <- crafted[[name]]
  writeBin(reseal(crafted[[name]]), file.path(fixtures, paste0(name, ".vardeck")))
}
for (name in names(shapes)) keep(name, shapes[[name]], TRUE)
# Host sections alone (the fuzzer's third way of reading).
for (name in c("complete", "timed", "empty")) {
  writeBin(c(as.raw(2L), host_of(saved(miners[[name]]))), file.path(out, paste0("host-", name)))
}
cat(sprintf("%d inputs in %s\n", length(list.files(out)), out))
