# One miner per partition on parallel workers, with the future framework.
#
# Speed: 8 shops, each with a stream of its own (T10I4D100K.dat from its own
# starting point, wrapping round), are mined on workers with
# future.apply::future_lapply, with one worker and with 8, and the miners
# come back to the main session.
# Merging: T10I4D100K.dat is dealt to 8 shops (transaction i to shop i mod
# 8), each transaction stamped one second after the one before; the 8 shops'
# miners are merged and held against a single miner fed the whole stream,
# and both against exact decayed supports of every itemset either reports
# (recall is therefore against what the two miners report together).
# Run: Rscript bench/partitions.R [data dir] [workers] [minsup]
suppressPackageStartupMessages({
  library(vardeck)
  library(future)
  library(future.apply)
})
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1) args[1] else file.path("..", "shared", "data")
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L
minsup <- if (length(args) >= 3) as.numeric(args[3]) else 0.002
half_life <- "1 hour"
file <- file.path(data, "T10I4D100K.dat")
if (!file.exists(file)) stop("no ", file)

tx <- read_baskets(file)
times <- as.POSIXct("2026-01-01", tz = "UTC") + seq_along(tx)
shop <- (seq_along(tx) - 1L) %% 8L + 1L
parts <- lapply(1:8, function(s) list(tx = tx[shop == s], time = times[shop == s]))
streams <- lapply(1:8, function(s) {
  start <- (s - 1L) * length(tx) %/% 8L
  order <- c(seq.int(start + 1L, length(tx)), seq_len(start))
  list(tx = tx[order], time = times)
})
mine <- function(part) {
  m <- vardeck::stream_miner(minsup = minsup, half_life = half_life)
  vardeck::feed(m, part$tx, time = part$time, progress = FALSE)
}

cat(sprintf("%s; %d cores; future %s; minsup %s, half-life %s; %d transactions\n",
            R.version.string, parallel::detectCores(), packageVersion("future"), minsup,
            half_life, length(tx)))
runs <- list()
for (plan_name in c("sequential", "multicore", "multisession")) {
  if (plan_name == "multicore" && !supportsMulticore()) next
  n <- if (plan_name == "sequential") 1L else workers
  if (plan_name == "sequential") plan(sequential) else plan(plan_name, workers = n)
  # A warm-up call starts the workers, so that the time is the mining's.
  invisible(future_lapply(seq_len(n), function(i) i))
  t <- system.time(miners <- future_lapply(streams, mine, future.seed = NULL))[["elapsed"]]
  runs[[plan_name]] <- list(seconds = t, workers = n)
  cat(sprintf("%-12s %d worker(s): %6.2f s\n", plan_name, n, t))
}
plan(sequential)
base <- runs$sequential$seconds
for (name in setdiff(names(runs), "sequential")) {
  cat(sprintf("speed-up of %s over one worker: %.2f x\n", name, base / runs[[name]]$seconds))
}

miners <- lapply(parts, mine)
t_merge <- system.time(merged <- do.call(merge_miners, miners))[["elapsed"]]
t_single <- system.time(single <- mine(list(tx = tx, time = times)))[["elapsed"]]
cat(sprintf("merge of the 8 miners: %.2f s; one miner on the whole stream: %.2f s\n",
            t_merge, t_single))

# Exact decayed supports of the itemsets either miner reports.
fm <- frequent_itemsets(merged)
fs <- frequent_itemsets(single)
candidates <- unique(c(fm$items, fs$items))
index <- split(rep(seq_along(tx), lengths(tx)), unlist(tx))
now <- as.numeric(max(times))
weights <- single$params$decay^(now - as.numeric(times))
total <- sum(weights)
exact <- vapply(candidates, function(items) {
  rows <- Reduce(intersect, index[as.character(items)])
  sum(weights[rows])
}, numeric(1)) / total
keys <- vapply(candidates, function(s) paste(sort(s), collapse = " "), "")
truth <- keys[exact >= minsup]
report <- function(found, name) {
  k <- vapply(found$items, function(s) paste(sort(s), collapse = " "), "")
  true_support <- exact[match(k, keys)]
  inside <- true_support >= found$support_low - 1e-9 & true_support <= found$support + 1e-9
  cat(sprintf(paste0("%-18s reports %5d itemsets: recall %.4f, precision %.4f, bounds hold for ",
                     "%.2f%%, false positives' true support >= %.2f x minsup\n"),
              name, nrow(found), mean(truth %in% k), mean(k %in% truth), 100 * mean(inside),
              if (any(!(k %in% truth))) min(true_support[!(k %in% truth)]) / minsup else 1))
}
report(fm, "merged")
report(frequent_itemsets(merged, guaranteed = TRUE), "merged, guaranteed")
report(fs, "single")
cat(sprintf("merged total %.3f, single %.3f, exact %.3f\n", merged$total, single$total, total))
