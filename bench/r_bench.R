# The same feeds as the C++ harness (core/bench), timed from R with the bench
# package: through the bare module (RTrie$updateAllSets in a loop, ids and
# decayed totals computed beforehand) and, where the package has it, through
# the R API (stream_miner() + feed()).  Each is set beside the C++ harness on
# the same transactions, run in the same session; medians of three runs each.
#
#   Rscript bench/r_bench.R [DATA_DIR] [LIMIT] [HARNESS]
#
# DATA_DIR defaults to ../shared/data, LIMIT (transactions per file) to 10000,
# HARNESS to build/bench/vardeck_bench (made by `make bench`).
suppressPackageStartupMessages(library(vardeck))
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1L) args[1] else "../shared/data"
limit <- if (length(args) >= 2L) as.integer(args[2]) else 10000L
harness <- if (length(args) >= 3L) args[3] else "build/bench/vardeck_bench"
if (!dir.exists(data)) {
  message("skipping the R benchmark: ", data, " is absent")
  quit(status = 0)
}
if (!requireNamespace("bench", quietly = TRUE)) stop("needs the bench package (r-cran-bench)")
options(vardeck.progress = FALSE)
decay <- 0.999
has_api <- exists("stream_miner", asNamespace("vardeck")) && exists("feed", asNamespace("vardeck"))

read_fimi <- function(path, n) {
  lines <- readLines(path, n = n)
  lapply(strsplit(trimws(lines), " ", fixed = TRUE), as.integer)
}

cases <- list(list(file = "retail.dat", minsup = 0.01), list(file = "T10I4D100K.dat", minsup = 0.01))
rows <- list()
for (case in cases) {
  path <- file.path(data, case$file)
  if (!file.exists(path)) {
    message("skipping ", case$file, ": not in ", data)
    next
  }
  stream <- read_fimi(path, limit)
  n <- length(stream)
  ins <- 0.8 * case$minsup
  prune <- 0.7 * case$minsup
  totals <- (1 - decay^seq_len(n)) / (1 - decay)
  bare <- function() {
    tree <- new(RTrie)
    invisible(capture.output(tree$updateParameters(decay, case$minsup, ins, prune)))
    update <- tree$updateAllSets
    for (i in seq_len(n)) update(stream[[i]], i, decay, ins, totals[[i]])
    length(tree$getFrequentItemsets(totals[[n]])) - 2L
  }
  api <- function() {
    m <- stream_miner(minsup = case$minsup, decay = decay, ins_sup = ins, pruning_sup = prune,
                      upper_sup = ins, engine = "reference")
    feed(m, stream, dedup = FALSE)
    nrow(frequent_itemsets(m))
  }
  exprs <- list(bare = quote(bare()))
  if (has_api) exprs$api <- quote(api())
  marks <- bench::mark(exprs = exprs, iterations = 3, check = FALSE, memory = FALSE,
                       filter_gc = FALSE)
  cpp <- replicate(3, system2(harness, c(path, case$minsup, ins, prune, "--limit", n),
                               stdout = TRUE))
  cpp_s <- stats::median(as.numeric(sub(".* seconds=([0-9.]+) .*", "\\1", cpp)))
  cpp_found <- as.integer(sub(".* frequent=([0-9]+) .*", "\\1", cpp[[1]]))
  found <- c(bare = bare(), if (has_api) c(api = api()))
  for (way in names(exprs)) {
    s <- as.numeric(marks$median[names(exprs) == way])
    rows[[length(rows) + 1L]] <- data.frame(
      file = case$file, transactions = n, minsup = case$minsup, way = way,
      median_s = round(s, 3), cpp_s = round(cpp_s, 3), ratio_to_cpp = round(s / cpp_s, 2),
      frequent = found[[way]], cpp_frequent = cpp_found)
  }
}
print(do.call(rbind, rows), row.names = FALSE)
