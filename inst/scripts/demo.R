# The main job: mine a stream through the vardeck API (the default engine),
# print the top itemsets at three points of the stream and draw how their
# support moved.
#
#   Rscript demo.R [DATA] [PNG]
#
# Without DATA it mines the embedded drifting stream; with DATA it mines that
# basket (FIMI) file. The PNG of the support trajectories goes to PNG
# (vardeck-demo.png by default).
library(vardeck)

args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1L && nzchar(args[1])) args[1] else NULL
png_file <- if (length(args) >= 2L) args[2] else "vardeck-demo.png"

if (is.null(data)) {
  cat("Mining the embedded drifting stream (3000 transactions)\n")
  stream <- drifting_stream(3000)
  miner <- stream_miner(minsup = 0.1, decay = 0.995)
  min_size <- 2L
} else {
  cat(sprintf("Mining %s\n", data))
  stream <- read_baskets(data)
  miner <- stream_miner(minsup = 0.01, half_life = 5000)
  min_size <- 2L
}

thirds <- split(stream, cut(seq_along(stream), 3, labels = FALSE))
every <- max(1L, length(stream) %/% 60L)
tracks <- list()
for (part in thirds) {
  tracks[[length(tracks) + 1L]] <- track(miner, part, every = every, top = 4,
                                         min_size = min_size, progress = FALSE)
  cat("\n")
  print(frequent_itemsets(miner, min_size = min_size), n = 8)
}
cat("\n")
print(miner)
# The default engine keeps the recent transactions and mines them when read;
# the complete engine's tree pays in every transaction and reads cheaply.
cat(paste(strwrap(paste(
  "The miner above has the exact engine, the default: exact counts, feeding for almost",
  "nothing, a mining of the retained transactions at each read. Choose",
  "stream_miner(engine = \"complete\") instead for reads every few transactions, for",
  "windows of millions of transactions read often (decay 0.99999), or for a stream",
  "without decay (decay = 1) that never ends, where the exact engine's byte budget",
  "drops transactions and its counts become bounds."), width = 78), collapse = "\n"), "\n", sep = "")

trajectories <- do.call(rbind, tracks)
grDevices::png(png_file, width = 900, height = 600)
plot(trajectories)
invisible(grDevices::dev.off())
cat(sprintf("\nSupport trajectories written to %s\n", png_file))
