# Decayed reads of the exact engine against arules' weighted eclat on the
# same window, and reads at decay 1 against eclat, all through R.
#
# decayed: each file fed whole at decay 0.999 to an exact miner (default
#          tolerance); its retained transactions become a transactions
#          object (built beforehand) with the weights decay^age, and weclat
#          mines it at the support the engine applies to them
#          ((s * total - error) / retained weight), maxlen the longest
#          transaction.
#          frequent: frequent_itemsets(m, min_support = s) against weclat:
#                    the same itemsets with the same weighted counts.
#          closed:   frequent_itemsets(m, min_support = s, target =
#                    "closed") against the closure of weclat's answer (an
#                    itemset is closed when no itemset of one more item in
#                    the answer has its weighted count, within 1e-9 of the
#                    total); both timed, and the closure on its own.  Where
#                    the window holds more than `cap` frequent itemsets
#                    (the engine counts them first) weclat is not run: its
#                    answer and the closure's keys would not fit in memory.
# decay1:  each file fed whole at decay 1; frequent_itemsets() and its
#          engine call against eclat on a prebuilt transactions object.
# Itemsets whose support is within 1e-9 of the cut are left out of the
# comparisons (floating point decides on which side they fall).  Times are
# medians of 3 (s), or one run where it takes over 2 s.
#
#   R_LIBS=build/rlib Rscript bench/closed_decayed.R [--data=DIR] [--only=decayed|decay1]
#                                                    [--files=a.dat,b.dat] [--cap=3e6]
#
# Tables go to standard output and to build/bench/closed_decayed.md.
suppressPackageStartupMessages({
  library(vardeck)
  library(arules)
})

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
data <- flag("data", "../shared/data")
only <- match.arg(flag("only", "all"), c("all", "decayed", "decay1"))
files <- strsplit(flag("files", "mushroom.dat,chess.dat,retail.dat,T10I4D100K.dat"), ",")[[1]]
options(vardeck.progress = FALSE, vardeck.warn_recall = FALSE, vardeck.warn_error = FALSE)
decay <- 0.999
cap <- as.numeric(flag("cap", 3e6))
settings <- list(
  list(file = "mushroom.dat", frequent = c(0.3, 0.15), closed = c(0.3, 0.1, 0.05)),
  list(file = "chess.dat", frequent = c(0.8, 0.7), closed = c(0.8, 0.7, 0.6)),
  list(file = "retail.dat", frequent = c(0.01, 0.002), closed = 0.002),
  list(file = "T10I4D100K.dat", frequent = c(0.01, 0.002), closed = 0.002)
)
# The median of 3 runs, or one run when it takes over 2 s.
timed <- function(expr, times = 3L) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- function() {
    gc(FALSE)
    system.time(eval(expr, env))[["elapsed"]]
  }
  first <- once()
  if (first > 2) return(first)
  stats::median(c(first, vapply(seq_len(times - 1L), function(i) once(), 0)))
}
read_file <- function(file) if (file %in% files) read_data_file(data, file)

# Itemsets as columns of item codes (from 1) and their sizes, from arules'
# sparse matrix or from a list of labels (coded by `universe`).
sets_of_arules <- function(sets) {
  m <- items(sets)@data
  list(codes = m@i + 1L, size = diff(m@p))
}
sets_of_lists <- function(items, universe) {
  codes <- match(unlist(items, use.names = FALSE), universe)
  size <- lengths(items, use.names = FALSE)
  # Each itemset's codes ascending, as arules keeps them.
  owner <- rep.int(seq_along(size), size)
  codes <- codes[order(owner, codes)]
  list(codes = codes, size = size)
}
# One text key per itemset ("3 17 40"), built a size at a time.
keys_of <- function(sets) {
  key <- character(length(sets$size))
  start <- c(0L, cumsum(sets$size))
  for (k in unique(sets$size)) {
    which_k <- which(sets$size == k)
    if (k == 0) next
    at <- outer(start[which_k], seq_len(k), `+`)
    cols <- lapply(seq_len(k), function(j) sets$codes[at[, j]])
    key[which_k] <- do.call(paste, cols)
  }
  key
}
# Which itemsets of a frequent answer are closed: none of its one-item
# extensions in the answer has the same weighted count.  Each itemset of k
# items looks up its k subsets of k - 1 items by their keys.
closed_in <- function(sets, count, tolerance) {
  closed <- rep(TRUE, length(count))
  start <- c(0L, cumsum(sets$size))
  sizes <- sort(unique(sets$size))
  index <- list()
  for (k in sizes) {
    which_k <- which(sets$size == k)
    at <- outer(start[which_k], seq_len(k), `+`)
    items_k <- matrix(sets$codes[at], ncol = k)
    index[[as.character(k)]] <- list(rows = which_k, key = do.call(paste, lapply(seq_len(k), function(j) items_k[, j])))
    below <- index[[as.character(k - 1)]]
    if (k < 2 || is.null(below)) next
    for (j in seq_len(k)) {
      sub <- do.call(paste, lapply(setdiff(seq_len(k), j), function(c) items_k[, c]))
      hit <- match(sub, below$key)
      found <- !is.na(hit)
      same <- found
      same[found] <- abs(count[below$rows[hit[found]]] - count[which_k[found]]) <= tolerance
      closed[below$rows[hit[same]]] <- FALSE
    }
  }
  closed
}
# Whether two answers hold the same itemsets with the same counts, leaving
# out those within `near` of the cut on either side.
same_answer <- function(key_a, count_a, key_b, count_b, cut_count, near, tolerance) {
  keep_a <- abs(count_a - cut_count) > near
  keep_b <- abs(count_b - cut_count) > near
  ka <- key_a[keep_a]
  kb <- key_b[keep_b]
  if (length(ka) != length(kb) || !setequal(ka, kb)) return(FALSE)
  isTRUE(all(abs(count_a[keep_a][match(kb, ka)] - count_b[keep_b]) <= tolerance))
}

if (!dir.exists(data)) {
  message("skipping: the data folder ", data, " is absent")
  quit(status = 0)
}
say("# Decayed reads against weclat, decay 1 against eclat, through R (",
    format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), " UTC)")
say("")

if (only %in% c("all", "decayed")) {
  frequent_rows <- closed_rows <- character()
  for (s in settings) {
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = max(s$frequent, s$closed), decay = decay, engine = "exact",
                           max_itemsets = cap), tx)
    st <- summary(m)
    kept <- utils::tail(tx, st$retained)
    w <- decay^rev(seq_along(kept) - 1)
    trans <- as(kept, "transactions")
    transactionInfo(trans) <- data.frame(weight = w)
    universe <- itemLabels(trans)
    weight <- sum(w)
    longest <- max(lengths(kept))
    tolerance <- 1e-9 * m$total
    # A read's counts are its retained weight plus the error (the weight
    # dropped before the window).
    retained_count <- function(fi) fi$count - fi$error
    for (support in sort(unique(c(s$frequent, s$closed)), decreasing = TRUE)) {
      cut <- (support * m$total - st$error) / weight
      frequent <- tryCatch(length(vardeck:::eng_frequent(m$engine, support, FALSE, 0, 1, Inf, support, 1,
                                                         "frequent", 0)$count),
                           error = function(e) NA)
      if (is.na(frequent)) {
        ex_s <- timed(fc <- frequent_itemsets(m, min_support = support, target = "closed"))
        closed_rows <- c(closed_rows, sprintf(
          "| %s | %s | %s | over %s | %s | %.3f | not run | | | | |", s$file, format(support),
          format(st$retained, big.mark = ","), format(cap, big.mark = ",", scientific = FALSE),
          format(nrow(fc), big.mark = ","), ex_s))
        message(utils::tail(closed_rows, 1))
        next
      }
      we_s <- timed(we <- weclat(trans, parameter = list(support = cut, maxlen = longest),
                                 control = list(verbose = FALSE)))
      we_sets <- sets_of_arules(we)
      we_count <- quality(we)$support * weight
      we_key <- keys_of(we_sets)
      if (support %in% s$frequent) {
        ex_s <- timed(fi <- frequent_itemsets(m, min_support = support))
        call_s <- timed(vardeck:::eng_frequent(m$engine, support, FALSE, 0, 1, Inf, support, 1,
                                               "frequent", 0))
        same <- same_answer(keys_of(sets_of_lists(fi$items, universe)), retained_count(fi), we_key,
                            we_count, cut * weight, tolerance, tolerance)
        frequent_rows <- c(frequent_rows, sprintf(
          "| %s | %s | %s | %s | %.3f | %.3f | %.3f | %.1fx | %.1fx | %s |", s$file, format(support),
          format(st$retained, big.mark = ","), format(nrow(fi), big.mark = ","), call_s, ex_s, we_s,
          we_s / max(call_s, 1e-3), we_s / max(ex_s, 1e-3), if (same) "yes" else "NO"))
        message(utils::tail(frequent_rows, 1))
      }
      if (support %in% s$closed) {
        ex_s <- timed(fc <- frequent_itemsets(m, min_support = support, target = "closed"))
        closure_s <- system.time(closed <- closed_in(we_sets, we_count, tolerance))[["elapsed"]]
        same <- same_answer(keys_of(sets_of_lists(fc$items, universe)), retained_count(fc),
                            we_key[closed], we_count[closed], cut * weight, tolerance, tolerance)
        closed_rows <- c(closed_rows, sprintf(
          "| %s | %s | %s | %s | %s | %.3f | %.3f | %.3f | %.1fx | %.1fx | %s |", s$file, format(support),
          format(st$retained, big.mark = ","), format(length(we_count), big.mark = ","),
          format(nrow(fc), big.mark = ","), ex_s, we_s, closure_s, we_s / max(ex_s, 1e-3),
          (we_s + closure_s) / max(ex_s, 1e-3), if (same) "yes" else "NO"))
        message(utils::tail(closed_rows, 1))
      }
      rm(we, we_sets, we_count, we_key)
    }
  }
  say_table(paste0("## Decayed frequent itemsets against weclat on the same window (decay ", decay, ")"),
            "| file | support | retained | itemsets | engine call s | frequent_itemsets() s | weclat s | weclat / call | weclat / frequent_itemsets() | same answer |",
            "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|", frequent_rows)
  say_table(paste0("## Decayed closed itemsets against the closure of weclat's answer (decay ", decay, ")"),
            "| file | support | retained | weclat itemsets | closed | frequent_itemsets(target = \"closed\") s | weclat s | closure of it s | weclat / vardeck | weclat and closure / vardeck | same answer |",
            "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|", closed_rows)
}

if (only %in% c("all", "decay1")) {
  say("## Frequent itemsets at decay 1 against eclat on a prebuilt transactions object")
  say("")
  say("| file | support | itemsets | engine call s | frequent_itemsets() s | eclat s | eclat / call | eclat / frequent_itemsets() | same answer |")
  say("|---|--:|--:|--:|--:|--:|--:|--:|---|")
  for (s in settings) {
    tx <- read_file(s$file)
    if (is.null(tx)) next
    m <- feed(stream_miner(minsup = max(s$frequent), decay = 1, engine = "exact"), tx)
    trans <- as(tx, "transactions")
    universe <- itemLabels(trans)
    longest <- max(lengths(tx))
    for (support in s$frequent) {
      ex_s <- timed(fi <- frequent_itemsets(m, min_support = support))
      call_s <- timed(vardeck:::eng_frequent(m$engine, support, FALSE, 0, 1, Inf, support, 1,
                                             "frequent", 0))
      ec_s <- timed(ec <- eclat(trans, parameter = list(support = support, maxlen = longest),
                                control = list(verbose = FALSE)))
      ec_count <- quality(ec)$count
      same <- same_answer(keys_of(sets_of_lists(fi$items, universe)), fi$count, keys_of(sets_of_arules(ec)),
                          ec_count, -Inf, 0, 1e-9)
      say(sprintf("| %s | %s | %s | %.3f | %.3f | %.3f | %.1fx | %.2fx | %s |", s$file, format(support),
                  format(nrow(fi), big.mark = ","), call_s, ex_s, ec_s, ec_s / max(call_s, 1e-3),
                  ec_s / max(ex_s, 1e-3), if (same) "yes" else "NO"))
      rm(ec)
    }
  }
  say("")
}

write_report("closed_decayed.md")
