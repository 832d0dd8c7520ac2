# Feeding through R against the C++ harness, one transaction per call, and
# the peak memory of feeding a long basket file by path, pipe and gzip.
#
#   Rscript bench/stream_feed.R [DATA_DIR] [TMP_DIR]
#
# Needs the package installed (make install) and, for the harness figures,
# build/bench/vardeck_exact_bench (make bench-exact builds it).  The long
# file is written to TMP_DIR (default: a temporary directory), never into the
# repository.  Prints markdown tables.
args <- commandArgs(TRUE)
data_dir <- if (length(args) >= 1L) args[1L] else "../shared/data"
tmp_dir <- if (length(args) >= 2L) args[2L] else tempfile("stream_feed")
dir.create(tmp_dir, showWarnings = FALSE, recursive = TRUE)
suppressMessages(library(vardeck))
harness <- "build/bench/vardeck_exact_bench"
files <- file.path(data_dir, c("retail.dat", "T10I4D100K.dat"))
files <- files[file.exists(files)]
make <- function(engine = "exact") stream_miner(minsup = 0.01, decay = 0.999, engine = engine)

median_time <- function(make_x, engine = "exact", runs = 5L) {
  median(replicate(runs, {
    m <- make(engine)
    x <- make_x()
    gc()
    suppressWarnings(system.time(feed(m, x))[["elapsed"]])
  }))
}

harness_seconds <- function(file) {
  if (!file.exists(harness)) return(NA_real_)
  runs <- replicate(5L, {
    out <- system2(harness, c(file, "0.01", "--every", "1000000000", "--decay", "0.999"),
                   stdout = TRUE, stderr = TRUE)
    as.numeric(sub(".*feed_seconds=([0-9.e+-]+).*", "\\1", grep("feed_seconds=", out, value = TRUE)))
  })
  median(runs)
}

cat("## Through R against the harness (exact engine, minsup 0.01, decay 0.999)\n\n")
cat("| file | harness s | list s (×) | path s (×) | pipe s (×) | open text connection s (×) | arules s (×) |\n")
cat("|---|--:|--:|--:|--:|--:|--:|\n")
for (f in files) {
  lst <- read_baskets(f)
  h <- harness_seconds(f)
  r <- c(list = median_time(function() lst), path = median_time(function() f),
         pipe = median_time(function() pipe(paste("cat", shQuote(f)))),
         text = median_time(function() file(f, "r")))
  r["arules"] <- if (requireNamespace("arules", quietly = TRUE)) {
    tr <- methods::as(lapply(lst, as.character), "transactions")
    median_time(function() tr)
  } else NA
  cell <- function(x) sprintf("%.3f (%.2f×)", x, x / h)
  cat(sprintf("| %s | %.3f | %s |\n", basename(f), h, paste(vapply(r, cell, ""), collapse = " | ")))
}

cat("\n## One transaction per call against one batch (first 20,000 transactions of retail.dat)\n\n")
cat("| engine | batch µs / transaction | one per call µs | ratio |\n|---|--:|--:|--:|\n")
if (length(files)) {
  lst <- utils::head(read_baskets(files[1L]), 20000L)
  for (engine in c("exact", "complete", "reference")) {
    batch <- median_time(function() lst, engine, 3L) / length(lst) * 1e6
    single <- median(replicate(3L, {
      m <- make(engine)
      gc()
      suppressWarnings(system.time(for (t in lst) feed(m, list(t)))[["elapsed"]])
    })) / length(lst) * 1e6
    cat(sprintf("| %s | %.2f | %.2f | %.1f× |\n", engine, batch, single, single / batch))
  }
}

cat("\n## Peak memory feeding 3 million transactions (retail.dat 34 times, exact engine)\n\n")
big <- file.path(tmp_dir, "big.dat")
if (length(files) && !file.exists(big)) {
  for (i in 1:34) file.append(big, files[1L])
}
if (file.exists(big) && !file.exists(paste0(big, ".gz"))) {
  system2("gzip", c("-k", "-1", shQuote(big)))
}
child <- function(source, engine) {
  code <- sprintf('
    suppressMessages(library(vardeck))
    status <- function(key) as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE))) * 1024
    m <- stream_miner(minsup = 0.01, decay = 0.999, engine = "%s")
    x <- %s
    invisible(gc()); before <- status("VmRSS")
    s <- system.time(suppressWarnings(feed(m, x)))[["elapsed"]]
    cat(m$tid + m$skipped, s, before, status("VmHWM"), vardeck:::engine_stats(m)$bytes, "\\n")',
    engine, source)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  as.numeric(strsplit(trimws(utils::tail(out, 1L)), " ")[[1L]])
}
if (file.exists(big)) {
  cat("| source | engine | transactions | seconds | RSS before MB | peak RSS MB | growth MB | engine MB | goal: growth ≤ engine + 64 MB |\n")
  cat("|---|---|--:|--:|--:|--:|--:|--:|---|\n")
  sources <- c(path = sprintf('"%s"', big), pipe = sprintf('pipe("cat %s")', big),
               gzip = sprintf('"%s.gz"', big))
  for (engine in c("exact", "complete")) for (s in names(sources)) {
    v <- child(sources[[s]], engine)
    growth <- (v[4] - v[3]) / 2^20
    cat(sprintf("| %s | %s | %s | %.1f | %.0f | %.0f | %.1f | %.1f | %s |\n", s, engine,
                format(v[1], big.mark = ","), v[2], v[3] / 2^20, v[4] / 2^20, growth, v[5] / 2^20,
                if (growth <= v[5] / 2^20 + 64) "met" else "missed"))
  }
}
