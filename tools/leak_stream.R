# A stream over the first transactions of retail.dat, fed to many trees that
# are created and collected along the way.  Run under valgrind by
# tools/check_leaks.sh, and on its own it prints the resident memory before,
# at the peak and after rm() + gc():
#   Rscript tools/leak_stream.R [transactions] [trees]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 3000L
trees <- if (length(args) >= 2) as.integer(args[2]) else 40L
file <- Sys.getenv("VARDECK_RETAIL", file.path("..", "shared", "data", "retail.dat"))
if (!file.exists(file)) {
  cat("SKIP: no", file, "(the shared benchmark data sits beside the repository)\n")
  quit(status = 0)
}
rss_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
lines <- readLines(file, n = n)
stream <- lapply(strsplit(trimws(lines), " ", fixed = TRUE), as.integer)
invisible(gc())
before <- rss_mb()

feed <- function(tree, stream, decay = 0.999) {
  total <- 0
  for (tid in seq_along(stream)) {
    total <- decay * total + 1
    tree$updateAllSets(stream[[tid]], tid, decay, 0.004, total)
  }
  tree$getFrequentItemsets(total)
}
kept <- list()
for (k in seq_len(trees)) {
  tree <- new(vardeck::RTrie)
  tree$updateParameters(0.999, 0.005, 0.004, 0.003)
  part <- stream[seq_len(max(1L, n * k %/% trees))]
  found <- feed(tree, part)
  if (k %% 4L == 0L) kept[[length(kept) + 1L]] <- tree  # some live on a while
  if (k %% 10L == 0L) {
    kept <- kept[-1]
    invisible(gc())
  }
}
peak <- rss_mb()
rm(tree, kept, found)
invisible(gc())
after <- rss_mb()
# The allocator keeps freed nodes for reuse rather than handing them back, so
# a second round of the same trees must fit in what the first one left.
for (k in seq_len(trees)) {
  tree <- new(vardeck::RTrie)
  tree$updateParameters(0.999, 0.005, 0.004, 0.003)
  found <- feed(tree, stream[seq_len(max(1L, n * k %/% trees))])
}
rm(tree, found)
invisible(gc())
again <- rss_mb()
message(sprintf(paste("trees: %d over up to %d transactions; RSS MB before %.1f, peak %.1f,",
                      "after rm+gc %.1f, after a second round and rm+gc %.1f"),
                trees, n, before, peak, after, again))
