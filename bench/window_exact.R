# The exact engine's sliding window through R: retail.dat fed whole to an
# exact miner at decay 1 with `window = 10000` and without, the feed timed
# (median of 3),
# then frequent_itemsets() timed (median of 5) at two supports; the windowed
# answer is checked against apriori on the last 10,000 transactions.
#
#   R_LIBS=build/rlib Rscript bench/window_exact.R [--data=DIR]
#
# The table goes to standard output and to build/bench/window_exact.md.
suppressPackageStartupMessages({
  library(vardeck)
  library(arules)
})
args <- commandArgs(trailingOnly = TRUE)
hit <- grep("^--data=", args, value = TRUE)
data <- if (length(hit)) sub("^--data=", "", hit[[1L]]) else "../shared/data"
options(vardeck.progress = FALSE)

tx <- lapply(strsplit(readLines(file.path(data, "retail.dat")), " +"), function(x) as.integer(x[nzchar(x)]))
tx <- tx[lengths(tx) > 0]
n <- 10000
median_time <- function(f, times = 5) {
  stats::median(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 0))
}
# A first feed, untimed: R's own first-use costs stay out of the table.
invisible(feed(stream_miner(engine = "exact", decay = 1), tx))
rows <- list()
for (window in list(NULL, n)) {
  for (minsup in c(0.01, 0.002)) {
    make <- function() stream_miner(minsup = minsup, engine = "exact", decay = 1, window = window)
    feed_s <- median_time(function() feed(make(), tx), times = 3)
    m <- feed(make(), tx)
    read_s <- median_time(function() frequent_itemsets(m))
    fi <- frequent_itemsets(m)
    s <- vardeck:::engine_stats(m)
    ok <- NA
    if (!is.null(window)) {
      ap <- apriori(as(lapply(utils::tail(tx, n), as.character), "transactions"),
                    parameter = list(support = minsup, target = "frequent itemsets", maxlen = 100),
                    control = list(verbose = FALSE))
      ok <- length(ap) == nrow(fi) &&
        isTRUE(all.equal(sort(quality(ap)$support * n), sort(fi$count)))
    }
    rows[[length(rows) + 1L]] <- data.frame(
      window = if (is.null(window)) "none" else format(window), minsup = minsup,
      feed_s = feed_s, feed_us_per_tx = 1e6 * feed_s / length(tx), read_s = read_s,
      itemsets = nrow(fi), retained = s$retained, retained_MB = s$retained_bytes / 2^20,
      same_as_apriori = ok)
  }
}
out <- do.call(rbind, rows)
md <- c("| window | minsup | feed s | feed us/tx | read s | itemsets | retained | retained MB | = apriori on last 10,000 |",
        "|---|--:|--:|--:|--:|--:|--:|--:|---|",
        sprintf("| %s | %s | %.3f | %.2f | %.4f | %d | %d | %.2f | %s |", out$window, out$minsup, out$feed_s,
                out$feed_us_per_tx, out$read_s, out$itemsets, out$retained, out$retained_MB,
                ifelse(is.na(out$same_as_apriori), "", ifelse(out$same_as_apriori, "yes", "NO"))))
writeLines(md)
dir.create("build/bench", showWarnings = FALSE, recursive = TRUE)
writeLines(md, "build/bench/window_exact.md")
