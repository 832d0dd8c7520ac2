# The cost of the R API's calls that a stream makes often: feed() with one
# transaction, and frequent_rules() against frequent_itemsets() on the same
# miner.
#
#   Rscript bench/r_api_calls.R [FILE] [REPS]
#
# FILE defaults to ../shared/data/retail.dat, REPS (rounds, medians reported)
# to 5.  Goals: a single-transaction feed() under 10 us and
# within 5 times the batch's cost per transaction; frequent_rules()
# within 5 times frequent_itemsets().
#
# feed, for the exact and the complete engine: a miner (minsup 0.01, decay
# 0.999) is fed the first 10,000 transactions, then transactions
# 10,001..20,000 three ways on copies of it, in turn within each round: one
# feed() call per transaction; one feed() of all 10,000 (the batch); and the
# engine's own entry point called per transaction with the ids ready
# (vardeck:::eng_feed, no R-side checks), the floor that a single call
# cannot go under.  A fourth loop feeds a fresh miner list(c("a", "b", "c"))
# 10,000 times.  Where a single call's time goes: feed() against its native
# call alone and the native feed of ids ready; the same file as character
# labels; Rprof of the single calls.
#
# rules: frequent_itemsets() and frequent_rules() (min_confidence 0.5) on
# miners at minsup 0.01 after 20,000 and after all transactions, and on the
# embedded drifting stream at minsup 0.05, each timed over enough calls to
# take about 0.2 s.
library(vardeck)

args <- commandArgs(trailingOnly = TRUE)
file <- if (length(args) >= 1L) args[1] else "../shared/data/retail.dat"
reps <- if (length(args) >= 2L) as.integer(args[2]) else 5L
if (!file.exists(file)) {
  message("no data file at ", file, "; skipping the benchmark")
  quit(status = 0)
}
options(vardeck.progress = FALSE)
stream <- read_baskets(file)
warm <- stream[1:10000]
part <- stream[10001:20000]
n <- length(part)
eng_feed <- vardeck:::eng_feed

fresh <- function(engine) feed(stream_miner(minsup = 0.01, decay = 0.999, engine = engine), warm)
single <- function(engine) {
  m <- fresh(engine)
  system.time(for (tx in part) feed(m, list(tx)))[["elapsed"]]
}
batch <- function(engine) {
  m <- fresh(engine)
  system.time(feed(m, part))[["elapsed"]]
}
engine_only <- function(engine) {
  m <- fresh(engine)
  handle <- m$engine
  ids <- lapply(part, function(t) sort(unique(t)))
  offsets <- lapply(ids, function(t) c(0, length(t)))
  system.time(for (i in seq_len(n)) eng_feed(handle, ids[[i]], offsets[[i]], NULL))[["elapsed"]]
}
# The same three labels fed again and again to a fresh miner: what a call
# costs when the engine has almost nothing to do.
labels_loop <- function(engine) {
  m <- stream_miner(engine = engine)
  tx <- c("a", "b", "c")
  system.time(for (i in seq_len(n)) feed(m, list(tx)))[["elapsed"]]
}

cat(sprintf("\n%s, transactions 10,001..20,000 after the first 10,000; median of %d rounds\n",
            basename(file), reps))
cat("| engine | feed(), one transaction a call | feed() of all 10,000 | the engine's entry point, one a call | single / batch | feed(m, list(c(\"a\", \"b\", \"c\"))) | same itemsets |\n")
cat("|---|---:|---:|---:|---:|---:|---|\n")
for (engine in c("exact", "complete")) {
  rounds <- replicate(reps, c(single = single(engine), batch = batch(engine),
                              engine = engine_only(engine), labels = labels_loop(engine)))
  us <- apply(rounds, 1, stats::median) * 1e6 / n
  check <- fresh(engine)
  for (tx in part) feed(check, list(tx))
  same <- identical(frequent_itemsets(check), frequent_itemsets(feed(fresh(engine), part)))
  cat(sprintf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %s |\n", engine, us[["single"]],
              us[["batch"]], us[["engine"]], us[["single"]] / us[["batch"]], us[["labels"]], same))
}

# Where a single feed() goes, beside Rprof (which sees one R function, feed,
# around one native call): the native call of feed()'s path for a short list
# alone, and the native feed of ids ready (no labels, no miner checks).
cat("\n| engine | feed(m, list(tx)) | its native call alone | the native feed of ids ready |\n")
cat("|---|---:|---:|---:|\n")
for (engine in c("exact", "complete")) {
  lists <- lapply(part, list)
  ids <- lapply(part, function(t) sort(unique(t)))
  offsets <- lapply(ids, function(t) c(0, length(t)))
  times <- replicate(reps, c(
    feed = { m <- fresh(engine); system.time(for (x in lists) feed(m, x))[["elapsed"]] },
    call = { m <- fresh(engine)
             system.time(for (x in lists) .Call(vardeck:::vardeck_feed_list, m, x, NULL, Inf, TRUE,
                                                 NULL))[["elapsed"]] },
    ids = { m <- fresh(engine)
            h <- m$engine
            system.time(for (i in seq_len(n)) .Call(vardeck:::vardeck_feed, h, ids[[i]], offsets[[i]],
                                                     NULL, m))[["elapsed"]] }))
  us <- apply(times, 1, stats::median) * 1e6 / n
  cat(sprintf("| %s | %.2f | %.2f | %.2f |\n", engine, us[["feed"]], us[["call"]], us[["ids"]]))
}

# Labels instead of ids: the file read as character labels, transactions
# 1..20,000 fed one a call to a fresh exact miner (its dictionary growing,
# which is copied whenever a transaction brings a new label), then the same
# again (every label known).
labelled <- read_baskets(file, type = "character")[1:20000]
label_rounds <- replicate(reps, {
  m <- stream_miner(minsup = 0.01, decay = 0.999)
  c(growing = system.time(for (tx in labelled) feed(m, list(tx)))[["elapsed"]],
    known = system.time(for (tx in labelled) feed(m, list(tx)))[["elapsed"]],
    labels = length(m$labels))
})
us <- apply(label_rounds, 1, stats::median) * 1e6 / length(labelled)
cat(sprintf(paste0("\nlabels, exact engine, one feed() a transaction: %.1f us while the dictionary ",
                   "grows to %d labels, %.1f us once every label is known\n"),
            us[["growing"]], as.integer(stats::median(label_rounds["labels", ])), us[["known"]]))

for (engine in c("exact", "complete")) {
  m <- fresh(engine)
  prof <- tempfile()
  Rprof(prof, interval = 0.002)
  for (round in 1:3) for (tx in part) feed(m, list(tx))
  Rprof(NULL)
  by_self <- summaryRprof(prof)$by.self
  cat(sprintf("\nRprof of the single calls (%s engine, 30,000 calls), by self time:\n", engine))
  print(utils::head(by_self[, c("self.pct", "total.pct")], 8))
  unlink(prof)
}

per_call <- function(f) {
  k <- 1L
  repeat {
    t <- system.time(for (i in seq_len(k)) f())[["elapsed"]]
    if (t >= 0.2 || k >= 1e5) return(t / k)
    k <- k * 4L
  }
}
miners <- list(
  list(name = sprintf("%s, 20,000 transactions, minsup 0.01", basename(file)),
       miner = feed(stream_miner(minsup = 0.01, decay = 0.999, engine = "complete"), stream[1:20000])),
  list(name = sprintf("%s, all %s transactions, minsup 0.01", basename(file),
                      format(length(stream), big.mark = ",")),
       miner = feed(stream_miner(minsup = 0.01, decay = 0.999, engine = "complete"), stream)),
  list(name = "drifting_stream(3000), minsup 0.05",
       miner = feed(stream_miner(minsup = 0.05, decay = 0.995, engine = "complete"),
                    drifting_stream(3000))))
cat("\n| miner | itemsets | rules | frequent_itemsets() ms | frequent_rules() ms | ratio |\n")
cat("|---|---:|---:|---:|---:|---:|\n")
for (x in miners) {
  times <- replicate(reps, c(sets = per_call(function() frequent_itemsets(x$miner)),
                             rules = per_call(function() frequent_rules(x$miner, 0.5))))
  ms <- apply(times, 1, stats::median) * 1e3
  cat(sprintf("| %s | %d | %d | %.3f | %.3f | %.1f |\n", x$name,
              nrow(frequent_itemsets(x$miner)), nrow(frequent_rules(x$miner, 0.5)),
              ms[["sets"]], ms[["rules"]], ms[["rules"]] / ms[["sets"]]))
}
