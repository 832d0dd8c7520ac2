# The exact and the complete engine side by side through R, on the workloads
# that decide which to choose (the figures of the README's "Which engine").
#
# reads:  retail.dat and T10I4D100K.dat at minsup 0.01, decay 0.999: the
#         first 20,000 transactions fed untimed, then 20,001..40,000 fed in
#         chunks of K with a frequent_itemsets() after each, timed whole, for
#         K = 10, 100, 1,000; and the whole file fed by path, and a read after it.
# long:   a window of millions: retail.dat fed 16 times over (1.41 million
#         baskets) at decay 0.99999 (half-life 69,314), minsup 0.01: the feed,
#         and a read after it (median of 3).
# budget: decay = 1 over a stream longer than the byte budget: retail.dat
#         whole with max_bytes = 2 MB (the whole file takes about 8 MB):
#         the reported itemsets and their largest error against the exact
#         answer (an exact miner without a budget).
#
#   R_LIBS=build/rlib Rscript bench/default_engine.R [--data=DIR] [--only=reads|long|budget]
#
# Tables go to standard output and to build/bench/default_engine.md.
suppressPackageStartupMessages(library(vardeck))

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
data <- flag("data", "../shared/data")
only <- match.arg(flag("only", "all"), c("all", "reads", "long", "budget"))
options(vardeck.progress = FALSE, vardeck.warn_recall = FALSE)
engines <- c("complete", "exact")
elapsed <- function(expr) system.time(expr)[["elapsed"]]
quiet <- function(expr) suppressWarnings(expr)

if (only %in% c("all", "reads")) {
  say("## Feeding with a read every K transactions (decay 0.999, minsup 0.01)", "")
  say("| file | K | reads | complete s | exact s | exact / complete |")
  say("|---|--:|--:|--:|--:|--:|")
  whole <- list()
  for (file in c("retail.dat", "T10I4D100K.dat")) {
    path <- file.path(data, file)
    baskets <- read_baskets(path)
    for (k in c(10L, 100L, 1000L)) {
      secs <- vapply(engines, function(engine) {
        m <- stream_miner(minsup = 0.01, decay = 0.999, engine = engine)
        quiet(feed(m, baskets[1:20000]))
        chunks <- split(20001:40000, ceiling(seq_len(20000) / k))
        elapsed(quiet(for (rows in chunks) {
          feed(m, baskets[rows])
          frequent_itemsets(m)
        }))
      }, 0)
      say(sprintf("| %s | %s | %s | %.2f | %.2f | %.2f |", file, format(k, big.mark = ","),
                  format(20000 / k, big.mark = ","), secs[["complete"]], secs[["exact"]],
                  secs[["exact"]] / secs[["complete"]]))
    }
    whole[[file]] <- lapply(engines, function(engine) {
      m <- stream_miner(minsup = 0.01, decay = 0.999, engine = engine)
      fed <- elapsed(quiet(feed(m, path)))
      read <- stats::median(vapply(1:5, function(i) elapsed(frequent_itemsets(m)), 0))
      c(fed = fed, read = read, itemsets = nrow(frequent_itemsets(m)))
    })
  }
  say("", "## The whole file by path, then a read (median of 5; decay 0.999, minsup 0.01)", "")
  say("| file | engine | feed s | read ms | itemsets |")
  say("|---|---|--:|--:|--:|")
  for (file in names(whole)) for (i in seq_along(engines)) {
    w <- whole[[file]][[i]]
    say(sprintf("| %s | %s | %.3f | %.1f | %d |", file, engines[i], w[["fed"]], 1000 * w[["read"]],
                as.integer(w[["itemsets"]])))
  }
  say("")
}

if (only %in% c("all", "long")) {
  baskets <- read_baskets(file.path(data, "retail.dat"))
  stream <- rep(baskets, 16L)
  say(sprintf("## A window of millions: retail.dat 16 times over (%s baskets), decay 0.99999, minsup 0.01",
              format(length(stream), big.mark = ",")), "")
  say("| engine | feed s | read ms (median of 3) | retained transactions | itemsets |")
  say("|---|--:|--:|--:|--:|")
  for (engine in engines) {
    m <- stream_miner(minsup = 0.01, decay = 0.99999, engine = engine)
    fed <- elapsed(quiet(feed(m, stream)))
    read <- stats::median(vapply(1:3, function(i) elapsed(quiet(frequent_itemsets(m))), 0))
    s <- vardeck:::engine_stats(m)
    say(sprintf("| %s | %.2f | %.1f | %s | %d |", engine, fed, 1000 * read,
                format(s$retained, big.mark = ","), nrow(quiet(frequent_itemsets(m)))))
    rm(m)
    invisible(gc())
  }
  say("")
}

if (only %in% c("all", "budget")) {
  path <- file.path(data, "retail.dat")
  truth <- frequent_itemsets(feed(stream_miner(minsup = 0.01, decay = 1, engine = "exact"), path))
  key <- function(x) vapply(x$items, paste, "", collapse = " ")
  exact_count <- stats::setNames(truth$count, key(truth))
  say("## decay = 1, retail.dat whole (88,162 baskets) under max_bytes = 2 MB, minsup 0.01", "")
  say(sprintf("The exact answer: %d itemsets.", nrow(truth)), "")
  say("| engine | itemsets | of the exact ones | counts equal to the exact ones | largest error | largest error / total | transactions dropped |")
  say("|---|--:|--:|--:|--:|--:|--:|")
  for (engine in engines) {
    m <- stream_miner(minsup = 0.01, decay = 1, engine = engine, max_bytes = 2e6)
    quiet(feed(m, path))
    s <- vardeck:::engine_stats(m)
    found <- tryCatch(quiet(frequent_itemsets(m)), error = function(e) conditionMessage(e))
    if (is.character(found)) {
      say(sprintf("| %s | refused: %s | | | %s | %s | %s |", engine,
                  sub(" itemsets \\(max_itemsets\\).*", " itemsets", sub(".*this query ", "", found)),
                  format(s$dropped, digits = 6), format(s$dropped / m$total, digits = 3),
                  format(s$forced_drops, big.mark = ",")))
      next
    }
    k <- key(found)
    held <- k %in% names(exact_count)
    same <- sum(abs(found$count[held] - exact_count[k[held]]) <= 1e-9 * m$total)
    say(sprintf("| %s | %d | %d | %d | %s | %s | %s |", engine, nrow(found), sum(held), same,
                format(max(found$error), digits = 6), format(max(found$error) / m$total, digits = 3),
                format(s$forced_drops, big.mark = ",")))
  }
  say("")
}

write_report("default_engine.md")
