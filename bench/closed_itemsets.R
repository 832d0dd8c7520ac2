# Closed and maximal itemsets, and the top k, from the exact engine through
# R, against arules' eclat in the same run.
#
# closed: each file fed whole to an exact miner at decay 1; then
#         frequent_itemsets(target = "closed" / "maximal") at each support,
#         timed (median of 3), against eclat(target = "closed frequent
#         itemsets" / "maximally frequent itemsets", no length limit) on a
#         transactions object built beforehand.  Both answers are compared
#         itemset by itemset, with their supports.
# top:    frequent_itemsets(top = k) against a read at the k-th support
#         (what it costs to know that support beforehand).
# decayed: the same files fed at decay 0.9999; closed and maximal against
#         arules' weclat on the transactions weighted as the miner weighs
#         them, judged by is.closed() / is.maximal() (the time of both).
#         is.closed() compares supports as counts (support x transactions,
#         rounded): with weights that calls itemsets with a superset one
#         light transaction lighter unclosed, so it is given counts of
#         support x 1e9 (distinct weighted supports differ by more here).
#
#   R_LIBS=build/rlib Rscript bench/closed_itemsets.R [--data=DIR] [--only=closed|top|decayed]
#
# Tables go to standard output and to build/bench/closed_itemsets.md.
suppressPackageStartupMessages({
  library(vardeck)
  library(arules)
})

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
data <- flag("data", "../shared/data")
only <- match.arg(flag("only", "all"), c("all", "closed", "top", "decayed"))
options(vardeck.progress = FALSE)
settings <- list(
  list(file = "mushroom.dat", supports = c(0.3, 0.1, 0.05)),
  list(file = "chess.dat", supports = c(0.8, 0.7, 0.6)),
  list(file = "retail.dat", supports = 0.002),
  list(file = "T10I4D100K.dat", supports = 0.002)
)
# Seconds: the median of `times` evaluations.
timed <- function(expr, times = 3L) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(times), function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}
read_file <- function(file) read_data_file(data, file)
# Itemsets as sorted labels joined, named by ... their supports.
arules_supports <- function(sets) {
  lab <- LIST(items(sets), decode = TRUE)
  stats::setNames(quality(sets)$support, vapply(lab, function(x) paste(sort(x), collapse = " "), ""))
}
vardeck_supports <- function(fi) {
  stats::setNames(fi$support, vapply(fi$items, function(x) paste(sort(x), collapse = " "), ""))
}
same_answer <- function(a, b) {
  length(a) == length(b) && setequal(names(a), names(b)) &&
    isTRUE(all(abs(a[names(b)] - b) < 1e-9))
}
if (!dir.exists(data)) {
  message("skipping: the data folder ", data, " is absent")
  quit(status = 0)
}
say("# Closed, maximal and top itemsets through R (", format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), " UTC)")
say("")
targets <- c(closed = "closed frequent itemsets", maximal = "maximally frequent itemsets")

if (only %in% c("all", "closed")) {
  say("## frequent_itemsets(target = ) against eclat, decay 1, whole files")
  say("")
  say("| file | support | target | itemsets | same as eclat | vardeck s | eclat s | speed-up |")
  say("|---|--:|---|--:|---|--:|--:|--:|")
  for (s in settings) {
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = max(s$supports), decay = 1, engine = "exact"), tx)
    trans <- as(tx, "transactions")
    longest <- max(lengths(tx))
    for (support in s$supports) {
      for (target in names(targets)) {
        ours <- timed(fi <- frequent_itemsets(m, min_support = support, target = target))
        theirs <- timed(ec <- eclat(trans, parameter = list(support = support, maxlen = longest,
                                                             target = targets[[target]]),
                                    control = list(verbose = FALSE)))
        same <- same_answer(vardeck_supports(fi), arules_supports(ec))
        say(sprintf("| %s | %s | %s | %d | %s | %.3f | %.3f | %.1fx |", s$file, format(support), target,
                    nrow(fi), if (same) "yes" else "NO", ours, theirs, theirs / max(ours, 1e-3)))
      }
    }
  }
  say("")
}

if (only %in% c("all", "top")) {
  say("## frequent_itemsets(top = k) against a read at the k-th support, decay 1")
  say("")
  say("| file | k | min_size | k-th support | rows | top s | at the k-th support s | ratio |")
  say("|---|--:|--:|--:|--:|--:|--:|--:|")
  for (s in settings) {
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = max(s$supports), decay = 1, engine = "exact"), tx)
    for (k in c(100, 10000)) {
      for (min_size in c(1, 2)) {
        t_top <- timed(fi <- frequent_itemsets(m, top = k, min_size = min_size))
        kth <- min(fi$support)
        t_cut <- timed(frequent_itemsets(m, min_support = kth, min_size = min_size))
        say(sprintf("| %s | %d | %d | %.5f | %d | %.3f | %.3f | %.2f |", s$file, k, min_size, kth, nrow(fi),
                    t_top, t_cut, t_top / max(t_cut, 1e-3)))
      }
    }
  }
  say("")
}

if (only %in% c("all", "decayed")) {
  decay <- 0.9999
  say("## frequent_itemsets(target = ) at decay ", decay, " against weclat + is.closed() / is.maximal()")
  say("")
  say("| file | support | target | itemsets | same as weclat | vardeck s | weclat s | speed-up |")
  say("|---|--:|---|--:|---|--:|--:|--:|")
  decayed <- list(
    list(file = "mushroom.dat", supports = 0.3),
    list(file = "chess.dat", supports = c(0.8, 0.7)),
    list(file = "retail.dat", supports = 0.002),
    list(file = "T10I4D100K.dat", supports = 0.002)
  )
  for (s in decayed) {
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = max(s$supports), decay = decay, engine = "exact"), tx)
    trans <- as(tx, "transactions")
    transactionInfo(trans) <- data.frame(weight = decay^((length(tx) - 1):0))
    longest <- max(lengths(tx))
    for (support in s$supports) {
      for (target in names(targets)) {
        judge <- if (target == "closed") is.closed else is.maximal
        ours <- timed(fi <- frequent_itemsets(m, min_support = support, target = target))
        theirs <- timed({
          we <- weclat(trans, parameter = list(support = support, maxlen = longest),
                       control = list(verbose = FALSE))
          if (target == "closed") quality(we)$count <- as.integer(round(quality(we)$support * 1e9))
          we <- we[judge(we)]
        })
        same <- same_answer(vardeck_supports(fi), arules_supports(we))
        say(sprintf("| %s | %s | %s | %d | %s | %.3f | %.3f | %.1fx |", s$file, format(support), target,
                    nrow(fi), if (same) "yes" else "NO", ours, theirs, theirs / max(ours, 1e-3)))
      }
    }
  }
  say("")
}

write_report("closed_itemsets.md")
