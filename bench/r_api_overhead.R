# What the R layer adds to the itemset tree per transaction.
#
#   Rscript bench/r_api_overhead.R [FILE] [MINSUP] [REPS]
#
# Feeds FILE (default ../shared/data/retail.dat) whole at MINSUP (default 0.01)
# three ways, each on a fresh miner, REPS times (default 3), and reports the
# median times:
#   bare    the module called directly in a loop, with the bound method looked
#           up once, over transactions already read into integer vectors and
#           with the ids and decayed totals computed beforehand;
#   feed    feed(miner, list) on the same list (the reference engine, whose
#           tree is the bare one): validation, deduplication,
#           bookkeeping, interrupt guards;
#   file    feed(miner, path): the same plus reading and parsing the file.
# The R layer's overhead is (feed - bare) per transaction.
library(vardeck)

args <- commandArgs(trailingOnly = TRUE)
file <- if (length(args) >= 1L) args[1] else "../shared/data/retail.dat"
minsup <- if (length(args) >= 2L) as.numeric(args[2]) else 0.01
reps <- if (length(args) >= 3L) as.integer(args[3]) else 3L
if (!file.exists(file)) {
  message("no data file at ", file, "; skipping the benchmark")
  quit(status = 0)
}
decay <- 0.999
options(vardeck.progress = FALSE)

stream <- read_baskets(file)
n <- length(stream)
tids <- seq_len(n)
totals <- (1 - decay^tids) / (1 - decay)

bare <- function() {
  tree <- new(RTrie)
  tree$updateParameters(decay, minsup, 0.8 * minsup, 0.7 * minsup)
  update <- tree$updateAllSets
  upper <- 0.8 * minsup
  t <- system.time(for (i in tids) update(stream[[i]], i, decay, upper, totals[[i]]))
  c(t[["elapsed"]], length(tree$getFrequentItemsets(totals[[n]])) - 2L)
}
api <- function(x) {
  m <- stream_miner(minsup = minsup, decay = decay, engine = "reference")
  t <- system.time(feed(m, x))
  c(t[["elapsed"]], nrow(frequent_itemsets(m)))
}

runs <- list(bare = replicate(reps, bare()), feed = replicate(reps, api(stream)),
             file = replicate(reps, api(file)))
secs <- vapply(runs, function(r) stats::median(r[1, ]), 0)
found <- vapply(runs, function(r) r[2, 1], 0)
if (length(unique(found)) != 1L) stop("the three ways found different numbers of itemsets")

cat(sprintf("\n%s: %d transactions, %d items, minsup %g, decay %g; %d frequent itemsets\n",
            basename(file), n, sum(lengths(stream)), minsup, decay, found[[1]]))
cat(sprintf("median of %d runs:\n", reps))
for (way in names(secs)) {
  cat(sprintf("  %-5s %7.3f s  %6.2f us/transaction  %.3fx bare\n", way, secs[[way]],
              1e6 * secs[[way]] / n, secs[[way]] / secs[["bare"]]))
}
cat(sprintf("R layer overhead: %.2f us/transaction (list), %.2f us/transaction (file)\n",
            1e6 * (secs[["feed"]] - secs[["bare"]]) / n,
            1e6 * (secs[["file"]] - secs[["bare"]]) / n))

# The same with the tree replaced by a function that does nothing, so that the
# engine's own time (and its run-to-run noise) drops out of the difference.
noop <- function(set, tid, decay, upper, total) TRUE
bare_noop <- function() {
  system.time(for (i in tids) noop(stream[[i]], i, decay, 0.008, totals[[i]]))[["elapsed"]]
}
api_noop <- function(x) {
  m <- stream_miner(minsup = minsup, decay = decay, engine = "complete")
  m$update <- noop
  system.time(feed(m, x))[["elapsed"]]
}
alone <- apply(replicate(max(reps, 5L), c(bare = bare_noop(), feed = api_noop(stream),
                                          file = api_noop(file))), 1, stats::median)
cat(sprintf(paste0("R layer alone (tree replaced by a no-op): loop %.2f us, feed(list) %.2f us ",
                   "(+%.2f), feed(file) %.2f us (+%.2f) per transaction\n"),
            1e6 * alone[["bare"]] / n, 1e6 * alone[["feed"]] / n,
            1e6 * (alone[["feed"]] - alone[["bare"]]) / n, 1e6 * alone[["file"]] / n,
            1e6 * (alone[["file"]] - alone[["bare"]]) / n))
