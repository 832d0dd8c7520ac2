# Result tables through R: frequent_itemsets() against the engine call and
# the C++ harness's query at every answer size, what the usual operations on
# a 4.2-million-itemset result cost beside making all its strings, rules
# against itemsets, and the converters to arules.
#
#   R_LIBS=build/rlib Rscript bench/result_tables.R [--data=DIR] [--quick]
#
# The harness is build/bench/vardeck_exact_bench (`make bench-exact` builds
# it); without it that column is left out.  Times are medians of 3 runs
# (5 for answers under 100,000 itemsets).  Run it with another library in
# R_LIBS (an older build) for the figures before a change: what that build
# lacks is marked "-".  Tables go to standard output.
suppressPackageStartupMessages(library(vardeck))
options(vardeck.progress = FALSE, vardeck.warn_recall = FALSE, vardeck.warn_error = FALSE)

args <- commandArgs(trailingOnly = TRUE)
data <- sub("^--data=", "", c(grep("^--data=", args, value = TRUE), "../shared/data")[1L])
quick <- "--quick" %in% args
harness <- "build/bench/vardeck_exact_bench"
if (!dir.exists(data)) {
  message("skipping: the data folder ", data, " is absent")
  quit(status = 0)
}

read_ids <- function(file) {
  lines <- readLines(file.path(data, file))
  lapply(strsplit(lines, "[[:space:]]+"), function(x) as.integer(x[nzchar(x)]))
}
timed <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(times), function(i) {
    gc(FALSE)
    system.time(eval(expr, env))[["elapsed"]]
  }, 0))
}
harness_ms <- function(file, minsup, n) {
  if (!file.exists(harness)) return(NA_real_)
  line <- system2(harness, c(file.path(data, file), minsup, "--every", n, "--limit", n,
                             "--decay", 0.999, "--repeat", 5), stdout = TRUE, stderr = FALSE)
  as.numeric(sub(".* median_query_ms=([^ ]+).*", "\\1", line[length(line)]))
}
has <- function(name) exists(name, envir = asNamespace("vardeck"), inherits = FALSE)

settings <- data.frame(
  file = c("retail.dat", "T10I4D100K.dat", "mushroom.dat", "mushroom.dat", "chess.dat",
           "chess.dat", "chess.dat"),
  minsup = c(0.01, 0.01, 0.3, 0.15, 0.8, 0.8, 0.8),
  first = c(NA, NA, NA, NA, NA, 1000, 500), stringsAsFactors = FALSE)
if (quick) settings <- settings[1:4, ]
files <- list()
cat("## frequent_itemsets() against the engine call and the harness (exact engine, decay 0.999)\n\n")
cat("| file | minsup | transactions | itemsets | frequent_itemsets() ms | engine call ms |",
    "harness query ms | R / harness |\n|---|--:|--:|--:|--:|--:|--:|--:|\n")
kept <- list()
for (k in seq_len(nrow(settings))) {
  s <- settings[k, ]
  tx <- files[[s$file]]
  if (is.null(tx)) tx <- files[[s$file]] <- read_ids(s$file)
  n <- if (is.na(s$first)) length(tx) else s$first
  m <- feed(stream_miner(minsup = s$minsup, decay = 0.999, engine = "exact", max_itemsets = 1e7),
            tx[seq_len(n)])
  fi <- frequent_itemsets(m)
  times <- if (nrow(fi) < 1e5) 5L else 3L
  r_ms <- 1000 * timed(frequent_itemsets(m), times)
  e_ms <- 1000 * timed(vardeck:::eng_frequent(m$engine, s$minsup, FALSE, 0), times)
  h_ms <- harness_ms(s$file, s$minsup, n)
  cat(sprintf("| %s | %s | %d | %d | %.1f | %.1f | %.1f | %.2f |\n", s$file, s$minsup, n,
              nrow(fi), r_ms, e_ms, h_ms, r_ms / h_ms))
  if (!is.na(s$first) && s$first == 500) kept$big <- fi
  if (!is.na(s$first) && s$first == 1000) kept$mid <- m
  if (s$file == "mushroom.dat" && s$minsup == 0.3) kept$rules <- m
  rm(fi)
}

if (!is.null(kept$big)) {
  fi <- kept$big
  cat(sprintf("\n## Operations on the %d-itemset result (chess.dat at 0.8 after 500)\n\n",
              nrow(fi)))
  all_ms <- 1000 * timed(nchar(fi$itemset, "bytes"), 1L)
  ops <- list(
    print = quote(utils::capture.output(print(fi))),
    `head()` = quote(utils::head(fi)),
    `sort(by = "support")` = quote(sort(fi, by = "support")),
    `sort(by = "count", decreasing = FALSE)` = quote(sort(fi, by = "count", decreasing = FALSE)),
    `subset(has_items(items, 58L))` = quote(subset(fi, has_items(items, 58L))))
  cat("| operation | ms | share of making every string |\n|---|--:|--:|\n")
  cat(sprintf("| making every string of `itemset` (nchar()) | %.0f | 100 %% |\n", all_ms))
  for (op in names(ops)) {
    ms <- 1000 * timed(eval(ops[[op]]), 3L)
    cat(sprintf("| %s | %.1f | %.1f %% |\n", op, ms, 100 * ms / all_ms))
  }
  kept$big <- NULL
  rm(fi)
}

if (!is.null(kept$rules)) {
  m <- kept$rules
  r_ms <- 1000 * timed(r <- frequent_rules(m), 3L)
  f_ms <- 1000 * timed(frequent_itemsets(m), 3L)
  cat(sprintf(paste0("\n## Rules (mushroom.dat at 0.3, decay 0.999)\n\n",
                     "frequent_rules(): %d rules in %.0f ms; frequent_itemsets() of the same miner ",
                     "%.1f ms; ratio %.1f\n"), nrow(r), r_ms, f_ms, r_ms / f_ms))
}

if (!is.null(kept$mid) && requireNamespace("arules", quietly = TRUE)) {
  fi <- frequent_itemsets(kept$mid)
  a_ms <- 1000 * timed(sets <- as_arules_itemsets(fi), 3L)
  cat(sprintf("\n## as_arules_itemsets() (chess.dat at 0.8 after 1,000)\n\n%d itemsets: %.0f ms\n",
              length(sets), a_ms))
}

# A stream with a read every K transactions, through R, against arules'
# weighted eclat on the same windows (the retained transactions with their
# weights, built beforehand; the cut the engine applies to them).
if (requireNamespace("arules", quietly = TRUE) && !quick) {
  cat("\n## A read every K transactions, through R, against weclat on the same windows\n\n")
  cat("| file | minsup | every | reads | feed and reads s | weclat s | weclat / vardeck |\n")
  cat("|---|--:|--:|--:|--:|--:|--:|\n")
  for (s in list(list("chess.dat", 0.8, 500L), list("mushroom.dat", 0.3, 1000L))) {
    tx <- files[[s[[1]]]]
    if (is.null(tx)) tx <- read_ids(s[[1]])
    ends <- unique(c(seq.int(s[[3]], length(tx), by = s[[3]]), length(tx)))
    m <- stream_miner(minsup = s[[2]], decay = 0.999, engine = "exact", max_itemsets = 1e7)
    windows <- list()
    from <- 1L
    ours <- 0
    for (end in ends) {
      ours <- ours + system.time({
        feed(m, tx[from:end])
        frequent_itemsets(m)
      })[["elapsed"]]
      from <- end + 1L
      st <- summary(m)
      kept <- utils::tail(tx[seq_len(end)], st$retained)
      w <- 0.999^rev(seq_along(kept) - 1)
      trans <- methods::as(lapply(kept, as.character), "transactions")
      arules::transactionInfo(trans) <- data.frame(weight = w)
      windows[[length(windows) + 1L]] <- list(trans = trans,
                                               cut = (s[[2]] * m$total - st$error) / sum(w))
    }
    theirs <- sum(vapply(windows, function(wd) system.time(arules::weclat(
      wd$trans, parameter = list(support = wd$cut, maxlen = 1000),
      control = list(verbose = FALSE)))[["elapsed"]], 0))
    cat(sprintf("| %s | %s | %d | %d | %.2f | %.2f | %.2f |\n", s[[1]], s[[2]], s[[3]],
                length(ends), ours, theirs, theirs / ours))
  }
}
