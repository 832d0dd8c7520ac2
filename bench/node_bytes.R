# The memory a node of each engine's tree really costs, against what the
# miner says it costs.
#
#   Rscript bench/node_bytes.R [DATA_DIR]     (run from the repository root,
#                                              with the package installed)
#
# Each case runs in a fresh R process: the stream is built first, then the
# process's resident set (VmRSS) is read, the stream is fed in chunks of 200
# transactions, the garbage is collected and the resident set read again.
# Its growth divided by the nodes held is the real cost of a node: the node
# itself in the tree's block pool, its slot in its parent's child array, the
# child index of wide nodes, and whatever malloc keeps around them.  Memory
# freed by pruning stays with the process for the nodes to come, so the
# growth is also divided by the most nodes the tree held after any chunk
# (`peak_nodes`): that is the figure a node budget must use.  The miner's
# figure is the `bytes` that print() shows ("about ... MB"), divided by the
# nodes held.  The files of DATA_DIR (default ../shared/data) are read where
# they are; cases whose file is missing are skipped.
args <- commandArgs(trailingOnly = TRUE)
data_dir <- if (length(args)) args[[1L]] else file.path("..", "shared", "data")

measure <- function(engine, stream, minsup, n, data_dir) {
  suppressPackageStartupMessages(library(vardeck))
  rss <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmRSS:", status, value = TRUE))) * 1024
  }
  tx <- if (stream == "synthetic") {
    # Ten items a basket out of 2,000, a fifth of them drawn from 40 common
    # items: at a low support most subsets of a basket enter the tree.
    set.seed(1)
    lapply(seq_len(n), function(i) {
      unique(c(sample.int(40L, 2L), sample.int(2000L, 8L)))
    })
  } else {
    utils::head(read_baskets(file.path(data_dir, stream)), n)
  }
  m <- stream_miner(minsup = minsup, engine = engine, max_nodes = 2e8)
  invisible(gc())
  before <- rss()
  start <- proc.time()[["elapsed"]]
  peak <- 0
  for (k in seq(1L, length(tx), by = 200L)) {
    suppressWarnings(feed(m, tx[k:min(length(tx), k + 199L)]))
    peak <- max(peak, vardeck:::eng_stats(m$engine)[["nodes"]])
  }
  seconds <- proc.time()[["elapsed"]] - start
  invisible(gc())
  after <- rss()
  s <- as.list(vardeck:::eng_stats(m$engine))
  data.frame(engine = engine, stream = stream, minsup = minsup, transactions = length(tx),
             nodes = s$nodes, peak_nodes = peak, rss_mb = (after - before) / 2^20,
             rss_per_node = (after - before) / s$nodes,
             rss_per_peak_node = (after - before) / peak, printed_per_node = s$bytes / s$nodes,
             budget = s$node_budget, seconds = seconds)
}

cases <- list(
  list("complete", "synthetic", 0.0002, 20000),
  list("complete", "synthetic", 0.0001, 40000),
  list("reference", "synthetic", 0.0002, 20000),
  list("reference", "synthetic", 0.0001, 40000),
  list("complete", "T10I4D100K.dat", 0.0002, 30000),
  list("complete", "retail.dat", 0.0002, 30000),
  list("complete", "mushroom.dat", 0.3, 400),
  list("reference", "T10I4D100K.dat", 0.01, 100000),
  list("reference", "retail.dat", 0.01, 88162),
  list("reference", "mushroom.dat", 0.3, 8124))

run_case <- function(case) {
  if (case[[2L]] != "synthetic" && !file.exists(file.path(data_dir, case[[2L]]))) return(NULL)
  job <- tempfile(fileext = ".rds")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(job, out)))
  saveRDS(list(fun = measure, args = c(case, list(data_dir = data_dir))), job)
  script <- sprintf('job <- readRDS("%s"); saveRDS(do.call(job$fun, job$args), "%s")', job, out)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(script)))
  if (file.exists(out)) readRDS(out)
}

results <- do.call(rbind, lapply(cases, run_case))
results$rss_mb <- round(results$rss_mb, 1)
results$rss_per_node <- round(results$rss_per_node, 1)
results$rss_per_peak_node <- round(results$rss_per_peak_node, 1)
results$printed_per_node <- round(results$printed_per_node, 1)
# What the miner says against what the nodes cost at the tree's largest.
results$printed_vs_peak <- round(results$printed_per_node / results$rss_per_peak_node, 3)
results$seconds <- round(results$seconds, 1)
print(results, row.names = FALSE)
