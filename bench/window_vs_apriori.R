# What a user would do without vardeck, set beside vardeck itself.
#
# window: keep the last W transactions and re-mine them with arules' apriori
#   every K transactions (subsetting a prebuilt `transactions` object), against
#   feeding a stream miner chunks of K transactions with half_life = W / 2 and
#   reading frequent_itemsets() after each chunk.  Both are timed over
#   transactions FROM..TO only (default 20001..40000): the miner is fed
#   1..FROM-1 first, untimed, so that it has seen the stream from its start,
#   and the windows reach back before FROM as they would.  At four checkpoints
#   both answers are set against the exact decayed one.
# decay1: a miner with decay = 1 fed the first N transactions (5,000 and
#   20,000) against apriori on the same N: with no decay both should find the
#   same itemsets.
#
#   R_LIBS=build/rlib Rscript bench/window_vs_apriori.R [--only=window|decay1]
#       [--data=DIR] [--from=FROM] [--to=TO]
#
# DATA_DIR defaults to ../shared/data (relative to the repository root, where
# this is run); files that are not there are skipped.  Both comparisons run on
# retail.dat and T10I4D100K.dat at minsup 0.01, with every engine the
# installed package offers.  Tables go to standard output and to
# build/bench/window_vs_apriori.md and build/bench/decay1_vs_apriori.md.
#
# The exact decayed support of an itemset at transaction t is the sum of the
# weights decay^(t - i) of the transactions i <= t that hold it, over the sum
# of all the weights.  It is computed from the sparse incidence matrix for
# every itemset size: the frequent items first, then each frequent itemset
# extended by the frequent items after its last one, all extensions at once
# with one sparse product over the transactions that hold it (a superset of a
# rare itemset is rare, so nothing frequent is missed).  Recall is the share
# of the exact frequent itemsets that an answer reports, precision the share
# of its itemsets that are truly frequent.
suppressPackageStartupMessages({
  library(vardeck)
  library(arules)
  library(Matrix)
})

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
only <- match.arg(flag("only", "all"), c("all", "window", "decay1"))
data <- flag("data", "../shared/data")
from <- as.integer(flag("from", "20001"))
to <- as.integer(flag("to", "40000"))
minsup <- 0.01
files <- c("retail.dat", "T10I4D100K.dat")
windows <- c(5000L, 20000L)
chunks <- c(100L, 1000L)
decay1_sizes <- c(5000L, 20000L)
options(vardeck.progress = FALSE)
if (from < 2L || to <= from || (to - from + 1L) %% max(chunks) != 0L) {
  stop("the measured transactions FROM..TO must follow at least one warm-up transaction ",
       "and number a multiple of ", max(chunks), call. = FALSE)
}

if (!dir.exists(data)) {
  message("skipping the apriori comparisons: the data folder ", data, " is absent")
  quit(status = 0)
}

# Engines ---------------------------------------------------------------------

# Every engine of the installed package; NA where stream_miner() has no
# choice of engine (it then runs its only one).
engines <- if ("engine" %in% names(formals(stream_miner))) {
  c("complete", "reference")
} else {
  NA_character_
}
engine_label <- function(engine) ifelse(is.na(engine), "default", engine)
new_miner <- function(engine, ...) {
  if (is.na(engine)) stream_miner(...) else stream_miner(..., engine = engine)
}

# Itemsets as keys ------------------------------------------------------------

# An itemset as the string of its sorted integer items, "3 17 40".
itemset_key <- function(items) paste(sort(as.integer(items)), collapse = " ")
apriori_keys <- function(res) {
  vapply(LIST(items(res), decode = TRUE), itemset_key, "", USE.NAMES = FALSE)
}
vardeck_keys <- function(fi) vapply(fi$items, itemset_key, "", USE.NAMES = FALSE)

recall_precision <- function(found, truth) {
  c(recall = if (length(truth)) mean(truth %in% found) else NA_real_,
    precision = if (length(found)) mean(found %in% truth) else NA_real_)
}

# Exact supports --------------------------------------------------------------

# Transactions x items, numeric, with the integer item of each column.
incidence_matrix <- function(trans) {
  x <- as(t(trans@data), "dMatrix")
  attr(x, "item") <- as.integer(itemLabels(trans))
  x
}

# Rows holding column j of a dgCMatrix.
column_rows <- function(x, j) x@i[seq.int(x@p[[j]] + 1L, length.out = x@p[[j + 1L]] - x@p[[j]])] + 1L

# The itemsets whose support over transactions 1..t, weighted decay^(t - i),
# reaches minsup: their keys and supports.  A relative slack of 1e-9 keeps
# itemsets exactly at the threshold (50 of 5,000) from falling to rounding.
exact_frequent <- function(incidence, t, decay, minsup) {
  x <- incidence[seq_len(t), , drop = FALSE]
  w <- decay^(t - seq_len(t))
  total <- sum(w)
  cut <- minsup * total * (1 - 1e-9)
  single <- as.numeric(crossprod(x, w))
  frequent <- which(single >= cut)
  x <- x[, frequent, drop = FALSE]
  item <- attr(incidence, "item")[frequent]
  n <- length(frequent)
  keys <- character()
  supports <- numeric()
  level <- lapply(seq_len(n), function(j) list(cols = j, rows = column_rows(x, j)))
  keys <- vapply(seq_len(n), function(j) itemset_key(item[j]), "")
  supports <- single[frequent] / total
  while (length(level)) {
    nxt <- list()
    for (p in level) {
      last <- p$cols[[length(p$cols)]]
      if (last == n) next
      after <- seq.int(last + 1L, n)
      sub <- x[p$rows, after, drop = FALSE]
      s <- as.numeric(crossprod(sub, w[p$rows]))
      for (j in which(s >= cut)) {
        cols <- c(p$cols, after[[j]])
        nxt[[length(nxt) + 1L]] <- list(cols = cols, rows = p$rows[column_rows(sub, j)])
        keys <- c(keys, itemset_key(item[cols]))
        supports <- c(supports, s[[j]] / total)
      }
    }
    level <- nxt
  }
  list(keys = keys, supports = setNames(supports, keys))
}

# Tables ----------------------------------------------------------------------

format_table <- function(df) {
  for (col in names(df)) {
    v <- df[[col]]
    if (!is.double(v)) next
    digits <- if (grepl("_s$", col)) 2L else if (col == "ratio") 1L else 3L
    df[[col]] <- ifelse(is.na(v), "-", formatC(v, format = if (grepl("diff", col)) "g" else "f",
                                                digits = digits))
  }
  df
}

markdown_table <- function(df) {
  df <- format_table(df)
  right <- vapply(df, function(v) !is.character(v) || all(grepl("^[-0-9.e+]+$", v)), TRUE)
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(ifelse(right, "---:", "---"), collapse = "|"), "|"),
    apply(df, 1L, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
}

show_table <- function(title, df) {
  cat("\n== ", title, "\n", sep = "")
  print(format_table(df), row.names = FALSE)
}

elapsed <- function() proc.time()[["elapsed"]]

load_file <- function(f, n) {
  path <- file.path(data, f)
  if (!file.exists(path)) {
    message("skipping ", f, ": not in ", data)
    return(NULL)
  }
  baskets <- read_baskets(path)
  if (length(baskets) < n) {
    message("skipping ", f, ": it has ", length(baskets), " transactions, fewer than ", n)
    return(NULL)
  }
  baskets <- baskets[seq_len(n)]
  list(baskets = baskets, trans = as(baskets, "transactions"))
}

mine_apriori <- function(trans) {
  apriori(trans, parameter = list(support = minsup, target = "frequent itemsets", maxlen = 100L),
          control = list(verbose = FALSE))
}

write_md <- function(lines, out) {
  dir.create(dirname(out), recursive = TRUE, showWarnings = FALSE)
  writeLines(lines, out)
  message("written to ", out)
}

# The sliding window against the miner -----------------------------------------

window_check <- function() {
  # Checkpoints: four chunk ends common to every K, spread over FROM..TO.
  ends <- seq(from - 1L + max(chunks), to, by = max(chunks))
  checkpoints <- ends[unique(round(seq(length(ends) / 4, length(ends), length.out = 4)))]

  run_window <- function(trans, W, K) {
    seconds <- 0
    found <- list()
    for (e in seq(from - 1L + K, to, by = K)) {
      t0 <- elapsed()
      res <- mine_apriori(trans[max(1L, e - W + 1L):e])
      seconds <- seconds + elapsed() - t0
      if (e %in% checkpoints) found[[as.character(e)]] <- apriori_keys(res)
    }
    list(seconds = seconds, found = found)
  }

  run_miner <- function(baskets, W, K, engine) {
    m <- new_miner(engine, minsup = minsup, half_life = W / 2)
    feed(m, baskets[seq_len(from - 1L)])
    seconds <- 0
    found <- list()
    for (s in seq(from, to, by = K)) {
      e <- s + K - 1L
      chunk <- baskets[s:e]
      t0 <- elapsed()
      feed(m, chunk)
      fi <- frequent_itemsets(m)
      seconds <- seconds + elapsed() - t0
      if (e %in% checkpoints) found[[as.character(e)]] <- vardeck_keys(fi)
    }
    list(seconds = seconds, found = found, decay = m$params$decay)
  }

  md <- c("# Sliding-window apriori against the stream miner", "",
          sprintf(paste0("minsup %s. Timed: transactions %d..%d, the miner fed 1..%d first ",
                         "(untimed). apriori_s: subsetting the window and apriori, every K ",
                         "transactions; vardeck_s: feed() of K transactions and ",
                         "frequent_itemsets(); ratio = apriori_s / vardeck_s. Engines: %s."),
                  format(minsup), from, to, from - 1L,
                  paste(engine_label(engines), collapse = ", ")), "",
          paste0("Agreement at the checkpoints t = ", paste(checkpoints, collapse = ", "),
                 ": recall and precision against the exact decayed frequent itemsets ",
                 "(decay = 0.5^(2 / W), every size), from the K = ", max(chunks),
                 " runs (the windows and the stream are the same for every K)."), "")
  for (f in files) {
    d <- load_file(f, to)
    if (is.null(d)) next
    incidence <- incidence_matrix(d$trans)
    timing <- list()
    agreement <- list()
    for (W in windows) {
      exact <- list()
      for (K in chunks) {
        message(sprintf("%s: W = %d, K = %d", f, W, K))
        win <- run_window(d$trans, W, K)
        for (engine in engines) {
          miner <- run_miner(d$baskets, W, K, engine)
          timing[[length(timing) + 1L]] <- data.frame(
            W = W, K = K, engine = engine_label(engine), apriori_s = win$seconds,
            vardeck_s = miner$seconds, ratio = win$seconds / miner$seconds)
          if (K != max(chunks)) next
          for (cp in checkpoints) {
            key <- as.character(cp)
            if (is.null(exact[[key]])) {
              exact[[key]] <- exact_frequent(incidence, cp, miner$decay, minsup)
            }
            truth <- exact[[key]]$keys
            a <- recall_precision(win$found[[key]], truth)
            v <- recall_precision(miner$found[[key]], truth)
            agreement[[length(agreement) + 1L]] <- data.frame(
              W = W, t = cp, engine = engine_label(engine), exact_n = length(truth),
              apriori_n = length(win$found[[key]]), apriori_recall = a[["recall"]],
              apriori_precision = a[["precision"]], vardeck_n = length(miner$found[[key]]),
              vardeck_recall = v[["recall"]], vardeck_precision = v[["precision"]])
          }
        }
      }
    }
    timing <- do.call(rbind, timing)
    agreement <- do.call(rbind, agreement)
    title <- sprintf("%s, transactions %d..%d", f, from, to)
    show_table(paste0(title, ": seconds"), timing)
    show_table(paste0(title, ": agreement with the exact decayed answer"), agreement)
    md <- c(md, sprintf("## %s", title), "", markdown_table(timing), "",
            markdown_table(agreement), "")
  }
  write_md(md, "build/bench/window_vs_apriori.md")
}

# No decay: the miner against apriori on the same transactions ----------------

decay1_check <- function() {
  md <- c("# No decay: the stream miner against apriori", "",
          paste0("minsup ", format(minsup), ", decay = 1, the first N transactions. ",
                 "Recall and precision of the miner's frequent itemsets against apriori's; ",
                 "apriori_exact: whether apriori's answer equals the exact one computed ",
                 "here from the incidence matrix; max_support_diff: the largest gap ",
                 "between the two supports of an itemset both report; feed_s: feed() ",
                 "and frequent_itemsets()."), "")
  rows <- list()
  for (f in files) {
    d <- load_file(f, max(decay1_sizes))
    if (is.null(d)) next
    incidence <- incidence_matrix(d$trans)
    for (n in decay1_sizes) {
      res <- mine_apriori(d$trans[seq_len(n)])
      ref <- apriori_keys(res)
      ref_support <- setNames(quality(res)$support, ref)
      exact <- exact_frequent(incidence, n, 1, minsup)
      same <- setequal(ref, exact$keys) &&
        isTRUE(all.equal(unname(ref_support[exact$keys]), unname(exact$supports)))
      for (engine in engines) {
        message(sprintf("%s: N = %d, engine %s", f, n, engine_label(engine)))
        m <- new_miner(engine, minsup = minsup, decay = 1)
        t0 <- elapsed()
        feed(m, d$baskets[seq_len(n)])
        fi <- frequent_itemsets(m)
        seconds <- elapsed() - t0
        got <- vardeck_keys(fi)
        rp <- recall_precision(got, ref)
        common <- intersect(got, ref)
        diff <- if (length(common)) {
          max(abs(setNames(fi$support, got)[common] - ref_support[common]))
        } else {
          NA_real_
        }
        rows[[length(rows) + 1L]] <- data.frame(
          file = f, N = n, engine = engine_label(engine), apriori_n = length(ref),
          apriori_exact = same, vardeck_n = length(got), recall = rp[["recall"]],
          precision = rp[["precision"]], max_support_diff = diff, feed_s = seconds)
      }
    }
  }
  if (!length(rows)) return(invisible())
  rows <- do.call(rbind, rows)
  show_table("no decay: the miner against apriori on the first N transactions", rows)
  write_md(c(md, markdown_table(rows), ""), "build/bench/decay1_vs_apriori.md")
}

if (only %in% c("all", "decay1")) decay1_check()
if (only %in% c("all", "window")) window_check()
