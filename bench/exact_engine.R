# The exact engine through R, set beside its C++ harness and arules.
#
# query:  each file fed whole at decay 0.999 to an exact miner;
#         frequent_itemsets() timed (median of 5) against the harness's own
#         query at the same transaction (build/bench/vardeck_exact_bench,
#         made by `make bench-exact`; the ratio is left out without it).
# weclat: arules' weighted eclat on the same retained transactions (a
#         transactions object built beforehand, weights decay^age), at the cut
#         that the engine applies to them; both answers are compared.
# decay1: at decay = 1 on the dense files, frequent_itemsets() against
#         apriori and eclat on a prebuilt transactions object at the same
#         support, and the answers compared.
#
#   R_LIBS=build/rlib Rscript bench/exact_engine.R [--data=DIR] [--only=query|weclat|decay1]
#
# Tables go to standard output and to build/bench/exact_engine.md.
suppressPackageStartupMessages({
  library(vardeck)
  library(arules)
})

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
data <- flag("data", "../shared/data")
only <- match.arg(flag("only", "all"), c("all", "query", "weclat", "decay1"))
harness <- "build/bench/vardeck_exact_bench"
options(vardeck.progress = FALSE)
settings <- data.frame(file = c("mushroom.dat", "chess.dat", "retail.dat", "T10I4D100K.dat"),
                       minsup = c(0.3, 0.8, 0.01, 0.01), stringsAsFactors = FALSE)
decay <- 0.999
# Seconds per evaluation: the median of `times` rounds, each as many
# evaluations as fill 0.1 s (the clock ticks in milliseconds).
timed <- function(expr, times = 5L) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- system.time(eval(expr, env))[["elapsed"]]
  reps <- max(1L, ceiling(0.1 / max(once, 1e-4)))
  secs <- vapply(seq_len(times), function(i) {
    system.time(for (k in seq_len(reps)) eval(expr, env))[["elapsed"]] / reps
  }, 0)
  stats::median(secs)
}
key_of <- function(sets) {
  lab <- LIST(items(sets), decode = TRUE)
  vapply(lab, function(x) paste0("{", paste(sort(x), collapse = ", "), "}"), "")
}
read_file <- function(file) read_data_file(data, file)
if (!dir.exists(data)) {
  message("skipping: the data folder ", data, " is absent")
  quit(status = 0)
}
say("# The exact engine through R (", format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), " UTC)")
say("")

if (only %in% c("all", "query", "weclat")) {
  if (only != "weclat") {
    say("## frequent_itemsets() against the harness's query, decay 0.999, whole files")
    say("")
    say("| file | minsup | itemsets | R frequent_itemsets() ms | its engine call ms | harness query ms | ratio R / harness |")
    say("|---|--:|--:|--:|--:|--:|--:|")
  }
  weclat_rows <- character()
  for (k in seq_len(nrow(settings))) {
    s <- settings[k, ]
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = s$minsup, decay = decay, engine = "exact"), tx)
    if (only != "weclat") {
      r_ms <- 1000 * timed(fi <- frequent_itemsets(m))
      h_ms <- NA
      if (file.exists(harness)) {
        line <- system2(harness, c(file.path(data, s$file), s$minsup, "--every", length(tx),
                                   "--repeat", 5), stdout = TRUE, stderr = FALSE)
        h_ms <- as.numeric(sub(".* median_query_ms=([^ ]+).*", "\\1", line))
      }
      e_ms <- 1000 * timed(eng_only <- vardeck:::eng_frequent(m$engine, s$minsup, FALSE, 0))
      say(sprintf("| %s | %s | %d | %.2f | %.2f | %.2f | %.2f |", s$file, s$minsup, nrow(fi), r_ms,
                  e_ms, h_ms, r_ms / h_ms))
    }
    if (only %in% c("all", "weclat")) {
      st <- summary(m)
      kept <- utils::tail(tx, st$retained)
      w <- decay^rev(seq_along(kept) - 1)
      trans <- as(kept, "transactions")
      transactionInfo(trans) <- data.frame(weight = w)
      cut <- (s$minsup * m$total - st$error) / sum(w)
      we_s <- timed(we <- weclat(trans, parameter = list(support = cut, maxlen = 1000),
                                 control = list(verbose = FALSE)))
      ex_s <- timed(fi <- frequent_itemsets(m))
      near <- abs(quality(we)$support - cut) < 1e-9
      same <- setequal(setdiff(fi$itemset, key_of(we)[near]), key_of(we)[!near])
      weclat_rows <- c(weclat_rows, sprintf("| %s | %s | %d | %d | %.1f | %.1f | %.1f | %s |", s$file,
                                            s$minsup, st$retained, nrow(fi), 1000 * ex_s,
                                            1000 * we_s, we_s / ex_s, if (same) "yes" else "NO"))
    }
  }
  say("")
  if (length(weclat_rows)) {
    say_table("## Against arules' weighted eclat on the retained transactions (prebuilt), decay 0.999",
              "| file | minsup | retained | itemsets | exact engine ms | weclat ms | speed-up | same answer |",
              "|---|--:|--:|--:|--:|--:|--:|--:|", weclat_rows)
  }
}

if (only %in% c("all", "decay1")) {
  say("## decay = 1 on the dense files: against apriori and eclat on a prebuilt transactions object")
  say("")
  say("| file | minsup | itemsets | feed s | frequent_itemsets() ms | apriori ms | eclat ms | speed-up over apriori | over eclat | same answer |")
  say("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
  dense <- data.frame(file = c("mushroom.dat", "mushroom.dat", "chess.dat", "chess.dat"),
                      minsup = c(0.3, 0.15, 0.8, 0.7), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(dense))) {
    s <- dense[k, ]
    tx <- read_file(s$file)
    if (is.null(tx)) next
    feed_s <- system.time(m <- feed(stream_miner(minsup = s$minsup, decay = 1, engine = "exact"), tx))[["elapsed"]]
    trans <- as(tx, "transactions")
    batch <- list(support = s$minsup, target = "frequent itemsets", maxlen = 1000)
    ex_s <- timed(fi <- frequent_itemsets(m))
    ap_s <- timed(ap <- apriori(trans, parameter = batch, control = list(verbose = FALSE)))
    ec_s <- timed(ec <- eclat(trans, parameter = batch, control = list(verbose = FALSE)))
    agrees <- function(found) setequal(fi$itemset, key_of(found)) &&
      isTRUE(all.equal(unname(fi$count[match(key_of(found), fi$itemset)]), quality(found)$count))
    same <- agrees(ap) && agrees(ec)
    say(sprintf("| %s | %s | %d | %.3f | %.1f | %.1f | %.1f | %.2f | %.2f | %s |", s$file, s$minsup, nrow(fi),
                feed_s, 1000 * ex_s, 1000 * ap_s, 1000 * ec_s, ap_s / ex_s, ec_s / ex_s,
                if (same) "yes" else "NO"))
  }
  say("")
}
write_report("exact_engine.md")
