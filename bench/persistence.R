# Save and load of a large tree: the reference engine on retail.dat at
# minsup 0.01 holds some 3.7 million itemsets.  Times save_miner() /
# read_miner(), saveRDS() / readRDS() (uncompressed, and R's default gzip)
# and serialize() / unserialize(), and checks that the restored miner reports
# what the original does.  Run: Rscript bench/persistence.R [data dir]
library(vardeck)
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args)) args[1] else file.path("..", "shared", "data")
file <- file.path(data, "retail.dat")
if (!file.exists(file)) stop("no ", file)

timed <- function(expr) {
  gc()
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(value = value, seconds = t)
}
rss_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

cat(sprintf("%s, %d cores\n", R.version.string, parallel::detectCores()))
for (engine in c("reference", "complete")) {
  rss0 <- rss_mb()
  m <- stream_miner(minsup = 0.01, engine = engine)
  fed <- timed(feed(m, file, progress = FALSE))
  s <- vardeck:::engine_stats(m)
  tree_mb <- rss_mb() - rss0
  cat(sprintf("\n%s engine: %s itemsets held, fed in %.2f s, tree about %.0f MB of RSS\n",
              engine, format(s$nodes, big.mark = ","), fed$seconds, tree_mb))
  path <- tempfile(fileext = ".vardeck")
  rds <- tempfile(fileext = ".rds")
  rows <- list()
  add <- function(what, seconds, bytes) {
    rows[[length(rows) + 1L]] <<- data.frame(operation = what, seconds = round(seconds, 3),
                                            MB = if (is.na(bytes)) NA else round(bytes / 2^20, 1))
  }
  t <- timed(save_miner(m, path)); add("save_miner", t$seconds, file.size(path))
  t <- timed(read_miner(path)); add("read_miner", t$seconds, NA)
  restored <- t$value
  stopifnot(identical(frequent_itemsets(restored), frequent_itemsets(m)))
  rm(restored)
  t <- timed(saveRDS(m, rds, compress = FALSE)); add("saveRDS(compress = FALSE)", t$seconds, file.size(rds))
  t <- timed(readRDS(rds)); add("readRDS (uncompressed)", t$seconds, NA)
  t <- timed(saveRDS(m, rds)); add("saveRDS (gzip)", t$seconds, file.size(rds))
  t <- timed(readRDS(rds)); add("readRDS (gzip)", t$seconds, NA)
  t <- timed(serialize(m, NULL)); add("serialize", t$seconds, length(t$value))
  bytes <- t$value
  t <- timed(unserialize(bytes)); add("unserialize", t$seconds, NA)
  rm(bytes)
  print(do.call(rbind, rows), row.names = FALSE)
  cat(sprintf("file / tree RSS: %.2f; file per itemset: %.1f bytes\n",
              file.size(path) / 2^20 / tree_mb, file.size(path) / s$nodes))
  unlink(c(path, rds))
  rm(m)
}
