#' The frequent itemsets of a stream miner now
#'
#' Reads from the miner every itemset whose decayed support reaches `minsup`
#' at the latest transaction fed.
#'
#' `count` is the itemset's decayed count, unrounded: a sum of `decay^h` over
#' its occurrences `h` transactions ago, plus, for an itemset that entered the
#' tree after it had already occurred, an estimate of what it gathered before.
#' `support` is `count` divided by the decayed number of transactions, and
#' lies in `[0, 1]`.
#'
#' With the complete engine, `count` is an upper bound of the true decayed
#' count and `error` (never negative) the width of the interval below it: the
#' true count lies in `[count - error, count]`, so the true support lies in
#' `[support_low, support]`. `error` is 0 for an itemset counted from its
#' first occurrence, and at most the weight of the transactions the miner
#' dropped from its recent ones for an itemset that entered late: before it
#' is reported it is counted over them. `guaranteed = TRUE` keeps only the itemsets whose lower bound
#' reaches the support cut: every one of them is truly frequent. Every truly
#' frequent itemset of `k` items is reported when
#' `(minsup - ins_sup) * total >= k - 1` (see [stream_miner()]); below that
#' (for pairs: a decayed total under `1 / (minsup - ins_sup)`) every read
#' whose own bound says an itemset may be missing warns, naming the `minsup`
#' or half-life (a duration, for a miner fed times) that would meet it;
#' `options(vardeck.warn_recall = FALSE)` muffles it.
#'
#' A read whose counts carry an error of half of `minsup` or more (the
#' exact engine's byte budget dropped that weight of transactions, say) warns
#' that supports may be overstated that much, naming `max_bytes` where the
#' engine keeps transactions; `options(vardeck.warn_error = FALSE)` muffles
#' it.
#'
#' With the exact engine, `count` is the decayed count of the retained
#' transactions plus the weight of those it dropped, and `error` is that
#' weight, the same for every itemset (0 with `decay = 1`, when nothing is
#' dropped): the true count lies in `[count - error, count]`, every itemset
#' whose true support reaches the cut is reported whatever the total, and
#' `guaranteed = TRUE` keeps those whose lower bound reaches it.
#'
#' With the reference engine, `count` and `error` are the documented tree's
#' own values: the estimate an itemset entered with is not a bound, and
#' `error` (clamped at 0 here) is its upper minus its lower estimate.
#'
#' Reading changes nothing with the complete and exact engines. The reference engine
#' brings the counts it reads forward to the latest transaction, as its tree
#' does; reading twice in a row gives the same result.
#'
#' @param miner A stream miner.
#' @param min_size Smallest itemset size to return.
#' @param max_rows Largest number of rows to return (the most frequent ones).
#' @param min_support A support cut: `NULL` for the miner's `minsup`. The
#'   exact engine, which keeps the transactions, reads at any support (its
#'   `minsup` is only the default of reads; `max_itemsets` still bounds what
#'   one read reports); the tree engines read at or above `minsup`.
#' @param target `"frequent"` (every frequent itemset), `"closed"` (those with
#'   no superset of the same count: arules' closed frequent itemsets) or
#'   `"maximal"` (those with no frequent superset). Closed and maximal are
#'   judged against every frequent itemset, of any size, and `max_size` then
#'   keeps the small ones: an itemset whose superset of 5 items has the same
#'   count is not closed under `max_size = 3` either. The exact engine mines
#'   them directly from its transactions, so a read of the closed itemsets
#'   costs about what they are, not what all the frequent ones are. The tree
#'   engines judge among the itemsets they report at the support cut, as
#'   arules' `is.closed()` and `is.maximal()` would on that set.
#'   [frequent_rules()] always uses every frequent itemset.
#' @param top `NULL`, or a number k: only the k most frequent itemsets (of
#'   the target, of `min_size` to `max_size` items), with every itemset tied
#'   with the k-th. With the exact engine and no `min_support`, among every
#'   itemset of its transactions, however rare (its search raises its
#'   support bar as it finds them, so it costs about a read at the k-th
#'   support); the tree engines choose among those they report, and warn
#'   when they report fewer than k.
#' @param guaranteed Keep only itemsets whose lower bound reaches the cut
#'   (complete and exact engines).
#' @param at For a miner fed with times: read the state as of this later time,
#'   without feeding. Every count and the total decay by the time elapsed
#'   since the last transaction; supports, their ratios, stay as they are.
#'   Far enough ahead (about 1075 half-lives) the decayed total underflows to
#'   zero: nothing is frequent then, and the result has no rows and a total
#'   of 0.
#' @param max_size Largest itemset size to return (arules' `maxlen`): itemsets
#'   of more items are not reported, and the tree below that size is not
#'   read at all, so a low `max_size` also makes a read faster. `Inf` (the
#'   default) for no limit. With the reference engine, counts below that size
#'   are then not brought forward by this read.
#' @return A data frame of class `vardeck_itemsets`, one row per itemset,
#'   sorted by support (descending), then size, then the itemset string, with
#'   the columns `items` (a list of item vectors: labels for a miner fed labels,
#'   integer ids otherwise), `itemset` (the readable form `{a, b}`), `size`,
#'   `count`, `error`, `support` and `support_low`. Items within an itemset are
#'   sorted. The `itemset` strings are made as they are read: printing makes
#'   those of the rows shown, and `head()`, `sort()`, `x[i, ]` and `subset()`
#'   make none; R's own string functions and writing to a file make the
#'   strings they read, and `saveRDS()` writes them as a plain character
#'   vector.
#' @section For arules users:
#' The result is a data frame, so arules' accessors have plain idioms:
#' `size(x)` is `fi$size`; `quality(x)` is
#' `fi[, c("support", "support_low", "count", "error")]`; `inspect(x)` is
#' `print(fi)` (or `print(fi, n = Inf)`). Where arules is loaded, its own
#' `size()` and `inspect()` take the itemsets and rules of vardeck as they
#' are. `sort(x, by = "support")` is
#' `sort(fi, by = "support")`; `subset(x, size(x) > 1)` is
#' `subset(fi, size > 1)`; apriori's `maxlen` is `max_size`; `subset(x, items %ain% "milk")` is
#' `subset(fi, has_items(items, "milk"))` (see [has_items()]; `"milk" %in%
#' items` would test the whole list column, and keep every row or none).
#' The readable `itemset` strings quote labels that hold commas or braces, and
#' [parse_itemsets()] reads written itemsets back (see [itemsets-methods]).
#' [as_arules_itemsets()] gives a real arules
#' `itemsets` object, with `support` and `count` as its quality, and
#' [as_arules_rules()] the rules of [frequent_rules()].
#' @seealso [plot.vardeck_itemsets()], [as_arules_itemsets()]
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' frequent_itemsets(m, min_size = 2, max_rows = 5)
#' frequent_itemsets(m, guaranteed = TRUE)
#' # The exact engine reads at any support, and mines closed, maximal and top itemsets.
#' x <- feed(stream_miner(minsup = 0.1, decay = 0.995, engine = "exact"), drifting_stream(1000))
#' frequent_itemsets(x, target = "closed", min_support = 0.02)
#' frequent_itemsets(x, top = 5, min_size = 2)
frequent_itemsets <- function(miner, min_size = 1L, max_rows = Inf, min_support = NULL,
                              guaranteed = FALSE, at = NULL, max_size = Inf,
                              target = c("frequent", "closed", "maximal"), top = NULL) {
  check_miner(miner)
  target <- match.arg(target)
  if (!is.null(top)) {
    check_number(top, "top")
    if (!(top >= 1 && top == floor(top))) stop("`top` must be a whole number of at least 1", call. = FALSE)
  }
  any_support <- isTRUE(engine_info(miner$params$engine)$reads_any_support)
  later <- if (!is.null(at)) decay_until(miner, at) else 1
  if (!is.null(at)) miner <- window_as_of(miner, at)
  check_number(min_size, "min_size")
  check_number(max_rows, "max_rows")
  check_flag(guaranteed, "guaranteed")
  if (min_size < 1) stop("`min_size` must be at least 1", call. = FALSE)
  if (max_rows < 0) stop("`max_rows` must not be negative", call. = FALSE)
  check_number(max_size, "max_size")
  if (max_size < 1) stop("`max_size` must be at least 1", call. = FALSE)
  if (max_size < min_size) {
    stop(sprintf("`max_size` (%s) is below `min_size` (%s): no itemset could be returned",
                 format(max_size), format(min_size)), call. = FALSE)
  }
  minsup <- miner$params$minsup
  cut <- minsup
  if (!is.null(min_support)) {
    check_number(min_support, "min_support")
    if (min_support > 1) {
      stop(sprintf(paste0("`min_support` (%s) is above 1: supports are fractions of the ",
                          "transactions%s"), format(min_support),
                   if (min_support <= 100) sprintf(" (did you mean %s?)",
                                                   format(min_support / 100)) else ""),
           call. = FALSE)
    }
    if (min_support < minsup && !any_support) {
      stop(sprintf(paste0("`min_support` (%s) is below the miner's minsup (%s): the tree ",
                          "reports only itemsets at or above minsup; make a miner with a ",
                          "lower minsup to see them, or use %s, which reads at any support"),
                   format(min_support), format(minsup), engine_choice("reads_any_support")),
           call. = FALSE)
    }
    cut <- min_support
  } else if (!is.null(top) && any_support) {
    cut <- 0
  }
  # The exact engine mines at the cut itself; the trees read at minsup.
  read_at <- if (any_support) cut else minsup
  total <- miner$total
  found <- if (miner$tid > 0L) {
    # The engine hands over only the rows this function keeps (their sizes,
    # the cut and the best max_rows by support), not the whole table.
    tryCatch(eng_frequent(miner$engine, read_at, guaranteed,
                          if (is.finite(max_size)) floor(max_size) else 0,
                          min_size, floor(max_rows), cut, later, target,
                          if (is.null(top)) 0 else top),
             error = function(e) {
      stop("cannot read the frequent itemsets: ", conditionMessage(e), dropped_advice(miner),
           call. = FALSE)
    })
  } else {
    list(items = integer(), offsets = 0, count = numeric(), error = numeric())
  }
  if (miner$tid > 0L) warn_recall(miner)
  if (!is.null(top) && !any_support && length(found$count) < min(top, max_rows)) {
    warning(sprintf(paste0("the %s engine reports %d %s itemsets here, fewer than top = %s: it ",
                           "holds only those at or above minsup (%s); %s mines any support"),
                    miner$params$engine, length(found$count), target, format(top), format(minsup),
                    engine_choice("reads_any_support")), call. = FALSE)
  }
  # As of `at`, counts and the total decay alike: supports do not change.
  # Far enough past the last time, every count and the total underflow to
  # zero: nothing is frequent any more, which the empty result says with its
  # total of 0.  The rows kept come in the order of the table (support
  # decreasing, then size, then the text), up to `max_rows` of them; their
  # `itemset` strings are made when they are read.
  total <- total * later
  labels <- dictionary(miner)
  keys <- label_keys(labels)
  rows <- .Call(vardeck_result_rows, found$items, as.double(found$offsets), found$count,
                found$error, labels, keys$text, keys$rank,
                c(later, total, cut, min_size, guaranteed,
                  if (is.finite(max_rows)) floor(max_rows) else -1))
  if (length(rows$error) && total > 0) warn_error(miner, max(rows$error) / total)
  new_itemsets(rows$items, rows$itemset, rows$size, rows$count, rows$error, rows$support,
               rows$support_low, minsup = min(minsup, cut), total = total, transactions = miner$tid,
               engine = miner$params$engine, labels = labels)
}

# What the weight the byte budget dropped does to a read, for a miner that
# keeps its transactions: every count carries that weight as error, so that
# far enough, every itemset looks frequent and the read grows past
# max_itemsets, whatever minsup.
dropped_advice <- function(miner) {
  if (!isTRUE(engine_info(miner$params$engine)$keeps_transactions)) return("")
  stats <- engine_stats(miner)
  if (!(stats$total > 0 && stats$dropped / stats$total >= 0.5)) return("")
  sprintf(paste0(". The byte budget (max_bytes = %s) has dropped transactions weighing %s%% of ",
                 "the decayed total, and every count carries that weight as its error: raise ",
                 "max_bytes rather than minsup%s"),
          format(stats$byte_budget, big.mark = ","),
          format(floor(1000 * stats$dropped / stats$total) / 10),
          if (miner$params$decay == 1 && isTRUE(engine_info(miner$params$engine)$mines_when_read) &&
              !(is.numeric(miner$params$window) && is.finite(miner$params$window))) {
            # Without decay an endless stream passes any budget.
            paste0(", or count over a `window` of the last transactions, or use ",
                   "engine = \"complete\", whose counts of the itemsets it holds stay exact")
          } else "")
}

# A read whose counts carry an error of a large share of minsup (half of it
# or more): the true support of an itemset may lie that far below its
# `support`.  options(vardeck.warn_error = FALSE) muffles it.
warn_error <- function(miner, error_share) {
  p <- miner$params
  if (isFALSE(getOption("vardeck.warn_error", TRUE)) || !(error_share >= 0.5 * p$minsup)) {
    return(invisible())
  }
  # Name what dropped most of the weight: the byte budget, or the tolerance
  # (transactions whose weight fell below it are let go).
  budget <- if (isTRUE(engine_info(p$engine)$keeps_transactions)) {
    stats <- engine_stats(miner)
    if (stats$forced >= stats$dropped / 2) {
      sprintf(paste0(": the engine dropped transactions of that weight to keep within its byte ",
                     "budget; raise max_bytes (now %s) to keep more of them"),
              format(stats$byte_budget, big.mark = ","))
    } else {
      sprintf(paste0(": the engine let go of transactions of that weight once their weights ",
                     "fell below its tolerance (%s) of the newest; a smaller `tolerance` ",
                     "keeps more of them"), format(p$tolerance))
    }
  } else ""
  warning(structure(class = c("vardeck_error_warning", "warning", "condition"), list(
    message = sprintf(paste0("the counts read carry an error of up to %s of the decayed total, ",
                             "%s%% of minsup (%s): an itemset's true support may lie that far ",
                             "below its `support` (see `support_low`, `guaranteed = TRUE`)%s"),
                      format(signif(error_share, 3)), format(round(100 * error_share / p$minsup)),
                      format(p$minsup), budget),
    call = NULL)))
  invisible()
}

# The miner's labels, for the converters to arules, or NULL for a miner of
# integer ids.
dictionary <- function(miner) if (identical(miner$kind, "character")) miner$labels

# The decayed total from which an engine whose itemsets enter late (one
# transaction after their subsets) reports every frequent pair:
# (minsup - ins_sup) * total >= 1; for itemsets of k items, k - 1.
recall_total <- function(params) 1 / (params$minsup - params$ins_sup)

# On every read whose own bound says a frequent itemset may be missing: the
# miner is below that total, with what would meet it, in the miner's own
# units.  options(vardeck.warn_recall = FALSE) muffles it; the warning has the
# class "vardeck_recall_warning".
warn_recall <- function(miner) {
  p <- miner$params
  if (isFALSE(getOption("vardeck.warn_recall", TRUE)) || !engine_info(p$engine)$enters_late) {
    return(invisible())
  }
  needed <- recall_total(p)
  total <- miner$total
  if (!(total < needed)) return(invisible())
  # Below it, the engine's own bounds may still show that nothing frequent is
  # missing: the largest count an itemset it does not report may have.
  unreported <- eng_unreported_bound(miner$engine)
  if (is.finite(unreported) && unreported < p$minsup * total) return(invisible())
  # The smallest minsup, keeping ins_sup's ratio to it, that meets it now.
  ratio <- p$ins_sup / p$minsup
  least_minsup <- 1 / ((1 - ratio) * total)
  remedies <- character()
  if (least_minsup <= 1) remedies <- sprintf("minsup = %s", format(ceiling_signif(least_minsup)))
  if (p$decay < 1) {
    # The half-life whose decayed total can reach `needed`: per transaction,
    # 1 / (1 - decay) >= needed; by time, the total grows with the half-life.
    by_time <- identical(miner$clock, "time")
    half_life <- if (by_time) {
      log(0.5) / log(p$decay) * needed / total
    } else {
      log(0.5) / log(1 - 1 / needed)
    }
    seconds <- identical(p$time_unit, "secs") || identical(miner$time_class, "POSIXct")
    shown <- if (by_time && seconds) {
      duration_at_least(half_life)
    } else {
      sprintf("%s %s", format(ceiling_signif(half_life), big.mark = ","),
              if (by_time) "time units" else "transactions")
    }
    remedies <- c(remedies, sprintf("a half-life of at least %s", shown))
  } else {
    remedies <- c(remedies, sprintf("%s more transactions", format(ceiling(needed - total))))
  }
  message <- sprintf(paste0(
    "the %s engine may miss frequent itemsets now: an itemset it does not report may have a ",
    "support up to %s. It reports every frequent pair once (minsup - ins_sup) * total >= 1 ",
    "(k - 1 for itemsets of k items), and here the decayed total is %s, below %s (minsup %s, ",
    "ins_sup %s). For a guarantee use %s, or %s"),
    engine_label(p$engine), format(signif(min(unreported / total, 1), 3)),
    format(total, digits = 6), format(needed, digits = 6), format(p$minsup), format(p$ins_sup),
    paste(remedies, collapse = ", "), engine_choice("mines_when_read"))
  warning(structure(class = c("vardeck_recall_warning", "warning", "condition"),
                    list(message = message, call = NULL)))
  invisible()
}

# A number of seconds as a duration of days, hours, minutes or seconds,
# rounded up (so that it still meets what it is named for): "42 days".
duration_at_least <- function(seconds) {
  units <- c(day = 86400, hour = 3600, min = 60, sec = 1)
  unit <- names(units)[which(seconds >= units)[1L]]
  if (is.na(unit)) unit <- "sec"
  value <- ceiling_signif(seconds / units[[unit]])
  sprintf("%s %s%s", format(value, big.mark = ","), unit, if (value != 1) "s" else "")
}

# x rounded up to three significant digits, so that a suggested value meets
# the condition it is named for.
ceiling_signif <- function(x) {
  scale <- 10^(floor(log10(x)) - 2)
  ceiling(x / scale * (1 - 1e-12)) * scale
}

# For a miner's labels, their rank among them sorted (in the C locale, as
# order(method = "radix") sorts), the order of the items within an
# itemset, and their text between the braces.
label_keys <- function(labels) {
  if (is.null(labels)) return(list(rank = NULL, text = NULL))
  rank <- integer(length(labels))
  rank[order(labels, method = "radix")] <- seq_along(labels)
  list(rank = rank, text = item_text(labels))
}

new_itemsets <- function(items, itemset, size, count, error, support, support_low, minsup,
                         total, transactions, engine, labels = NULL) {
  df <- list(items = item_list(items), itemset = itemset, size = size, count = count, error = error,
             support = support, support_low = support_low)
  attr(df, "row.names") <- .set_row_names(length(itemset))
  class(df) <- "data.frame"
  attr(df, "minsup") <- minsup
  attr(df, "total") <- total
  attr(df, "transactions") <- transactions
  attr(df, "engine") <- engine
  attr(df, "labels") <- labels
  class(df) <- c("vardeck_itemsets", "data.frame")
  df
}

#' Print, sort, summarise, plot and convert frequent itemsets and rules
#'
#' The results of [frequent_itemsets()] and [frequent_rules()] are data frames
#' that keep their class and their header (the minimum support or confidence,
#' the number of transactions) through what R users do to a data frame:
#' `x[i, j]`, `subset()`, `head()`, `sort()`, `rbind()`; a result with no rows
#' is a table of the same columns with zero rows.
#'
#' `print()` shows the rows without the list columns; `summary()` counts them
#' by size and summarises their measures; `plot()` draws a horizontal bar
#' chart of the support of itemsets, most frequent at the top, with the
#' minimum support as a dashed line, and of rules their support against their
#' confidence, each point shaded by its lift (with a key of the shades); both
#' take any graphics argument, which replaces the default of that name;
#' `as.data.frame()` drops the class.
#'
#' @section Writing and reading back:
#' The readable columns `itemset` and `rule` write items as `{a, b}`; a label
#' that holds a comma, a brace, a double quote, a backslash, `=>` or blanks at
#' either end is written in double quotes, with `"` and `\` escaped by a
#' backslash (`{"salt, fine", pepper}`), so the text splits back into the
#' same items. [write.csv()] writes the list columns (`items`, `lhs`, `rhs`)
#' as the same readable text, in double quotes (`"{whole milk, yogurt}"`), so
#' a spreadsheet shows them as they print (`as.character()` of a list column
#' gives that quoted text, `format()` the text alone). [parse_itemsets()]
#' reads either form back into a list of item vectors:
#'
#' ```
#' write.csv(fi, file, row.names = FALSE)
#' back <- read.csv(file)
#' back$items <- parse_itemsets(back$items)   # type = "integer" for item ids
#' ```
#'
#' @param x,object A `vardeck_itemsets` data frame from [frequent_itemsets()]
#'   or a `vardeck_rules` data frame from [frequent_rules()].
#' @param n Number of rows to print, or to plot.
#' @param main,xlab Title and axis label.
#' @param ... Ignored by `print()`, `summary()` and `as.data.frame()`; data
#'   frames to bind by `rbind()`; passed to [graphics::barplot()] by
#'   `plot()` of itemsets (`col`, `xlim`, `las`, `border`, ... replace the
#'   defaults) and to [graphics::plot()] by `plot()` of rules.
#' @param row.names,optional Ignored; present for the generic.
#' @return `x`, invisibly, for `print()` and `plot()`; a data frame for
#'   `as.data.frame()`; a data frame of the same class for `sort()` and
#'   `rbind()`; a summary object for `summary()`.
#' @name itemsets-methods
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' found <- frequent_itemsets(m, min_size = 2)
#' found
#' summary(found)
#' sort(found, by = "count")[1:3, c("itemset", "count")]
#' plot(found)
#' str(as.data.frame(found))
#' rules <- frequent_rules(m, min_confidence = 0.5)
#' summary(rules)
#' head(sort(rules, by = "confidence"), 3)
NULL

# The attributes that make a result print with its header; `[`, sort() and
# rbind() carry them over.
result_attributes <- c("minsup", "total", "transactions", "engine", "labels", "min_confidence")

carry_attributes <- function(out, x) {
  for (a in result_attributes) attr(out, a) <- attr(x, a)
  class(out) <- class(x)
  out
}

list_columns <- function(x) names(x)[vapply(x, is.list, NA)]

# The columns print() shows: the usual ones that are there, else every
# column that is not a list.
shown_columns <- function(x, usual) {
  columns <- intersect(usual, names(x))
  if (!length(columns)) columns <- setdiff(names(x), list_columns(x))
  columns
}

print_rows <- function(x, n, usual) {
  if (!nrow(x)) return(invisible())
  columns <- shown_columns(x, usual)
  shown <- as.data.frame(x)[seq_len(min(n, nrow(x))), columns, drop = FALSE]
  # An error that is rounding noise beside its count prints as 0.
  scale <- if (is.numeric(shown$count)) abs(shown$count) else NULL
  for (col in intersect(c("count", "error"), columns)) {
    if (is.numeric(shown[[col]])) shown[[col]] <- count_digits(shown[[col]], scale)
  }
  measures <- c("support", "support_low", "confidence", "confidence_low", "confidence_high",
                "lift")
  for (col in intersect(measures, columns)) {
    if (is.numeric(shown[[col]])) shown[[col]] <- signif(shown[[col]], 4)
  }
  for (col in list_columns(shown)) shown[[col]] <- format(shown[[col]])
  # Laid out as print(row.names = FALSE, right = FALSE) would, but with the
  # text as it is: print() would show a backslash in a label doubled.
  cells <- lapply(names(shown), function(col) {
    v <- shown[[col]]
    v <- if (is.character(v)) ifelse(is.na(v), "NA", v) else format(v)
    format(c(col, v))
  })
  cat(paste0(" ", do.call(paste, cells), "\n"), sep = "")
  if (nrow(x) > n) cat(sprintf("... and %d more\n", nrow(x) - n))
  invisible()
}

#' @rdname itemsets-methods
#' @export
print.vardeck_itemsets <- function(x, n = 20L, ...) {
  check_count(n, "n")
  total <- attr(x, "total")
  minsup <- attr(x, "minsup")
  cat(sprintf("%d frequent itemsets%s", nrow(x),
              if (is.null(minsup)) "" else sprintf(" (minsup %s)", format(minsup))))
  if (!is.null(total)) {
    cat(sprintf(" after %s transactions, decayed total %s", format(attr(x, "transactions")),
                format(total, digits = 6)))
    if (total == 0 && isTRUE(attr(x, "transactions") > 0)) {
      cat(" (every count has decayed to zero)")
    }
  }
  cat("\n")
  print_rows(x, n, c("itemset", "size", "count", "error", "support", "support_low"))
  invisible(x)
}

#' @rdname itemsets-methods
#' @export
print.vardeck_rules <- function(x, n = 20L, ...) {
  check_count(n, "n")
  confidence <- attr(x, "min_confidence")
  transactions <- attr(x, "transactions")
  cat(sprintf("%d rules%s%s\n", nrow(x),
              if (is.null(confidence)) "" else
                sprintf(" (confidence at least %s)", format(confidence)),
              if (is.null(transactions)) "" else
                sprintf(" after %s transactions", format(transactions))))
  print_rows(x, n, c("rule", "support", "confidence", "confidence_low", "lift"))
  invisible(x)
}

# Counts to one decimal, but a count below 1 (a read far ahead with `at`)
# with two significant digits, so that it does not print as 0; a value below
# 1e-9 of `scale` (its row's count) is 0.
count_digits <- function(x, scale = NULL) {
  if (!is.null(scale)) x[abs(x) < 1e-9 * scale] <- 0
  ifelse(abs(x) < 1 & x != 0, signif(x, 2), round(x, 1))
}

check_count <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0) {
    stop(sprintf("`%s` must be a single number of rows, 0 or more, not %s", name,
                 if (length(x) == 1L && (is.numeric(x) || is.na(x))) format(x) else describe(x)),
         call. = FALSE)
  }
}

# Subsetting rows or columns keeps the result a table of its class that
# prints with its header.
#' @export
`[.vardeck_itemsets` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  carry_attributes(out, x)
}

#' @export
`[.vardeck_rules` <- `[.vardeck_itemsets`

sort_result <- function(x, decreasing, by) {
  columns <- setdiff(names(x), list_columns(x))
  if (!is.character(by) || length(by) != 1L || !by %in% columns) {
    stop(sprintf("`by` must name a column of the %s: %s",
                 if (inherits(x, "vardeck_rules")) "rules" else "itemsets",
                 paste(columns, collapse = ", ")), call. = FALSE)
  }
  check_flag(decreasing, "decreasing")
  # A stable order of a column already in that order keeps every row where
  # it is: the table itself (by support, as it comes).
  v <- x[[by]]
  if (is.numeric(v) && !anyNA(v) && !is.unsorted(if (decreasing) -v else v)) return(x)
  x[order(v, decreasing = decreasing, method = "radix"), , drop = FALSE]
}

#' @rdname itemsets-methods
#' @param decreasing,by `sort()`: the column to sort by (`"support"`,
#'   `"support_low"`, `"count"`, `"size"`, `"confidence"`, `"lift"`, ...),
#'   most first by default, as arules' `sort()` does.
#' @export
sort.vardeck_itemsets <- function(x, decreasing = TRUE, by = "support", ...) {
  sort_result(x, decreasing, by)
}

#' @rdname itemsets-methods
#' @export
sort.vardeck_rules <- function(x, decreasing = TRUE, by = "support", ...) {
  sort_result(x, decreasing, by)
}

measure_summaries <- function(object, measures) {
  measures <- intersect(measures, names(object))
  out <- lapply(measures, function(m) if (is.numeric(object[[m]])) summary(object[[m]]))
  names(out) <- measures
  Filter(Negate(is.null), out)
}

#' @rdname itemsets-methods
#' @export
summary.vardeck_itemsets <- function(object, ...) {
  guaranteed <- if (is.numeric(object$support_low) && !is.null(attr(object, "minsup"))) {
    sum(object$support_low >= attr(object, "minsup"))
  }
  structure(list(n = nrow(object), minsup = attr(object, "minsup"),
                 transactions = attr(object, "transactions"), engine = attr(object, "engine"),
                 by_size = if (is.numeric(object$size)) table(size = object$size),
                 measures = measure_summaries(object, c("support", "error")),
                 guaranteed = guaranteed),
            class = "summary.vardeck_itemsets")
}

#' @rdname itemsets-methods
#' @export
summary.vardeck_rules <- function(object, ...) {
  structure(list(n = nrow(object), min_confidence = attr(object, "min_confidence"),
                 transactions = attr(object, "transactions"),
                 by_size = if (is.numeric(object$size)) table(size = object$size),
                 measures = measure_summaries(object, c("support", "confidence",
                                                        "confidence_low", "lift"))),
            class = "summary.vardeck_rules")
}

print_measures <- function(x) {
  if (length(x$by_size) && x$n > 0) {
    cat("by size:\n")
    print(x$by_size)
  }
  if (x$n > 0) {
    labels <- c(error = "error (count - lower bound)")
    for (m in names(x$measures)) {
      cat(if (m %in% names(labels)) labels[[m]] else m, ":\n", sep = "")
      print(x$measures[[m]])
    }
  }
}

#' @export
print.summary.vardeck_itemsets <- function(x, ...) {
  cat(sprintf("%d frequent itemsets%s%s\n", x$n,
              if (is.null(x$minsup)) "" else sprintf(" at minsup %s", format(x$minsup)),
              if (is.null(x$transactions)) "" else
                sprintf(" after %s transactions", format(x$transactions))))
  if (!is.null(x$guaranteed)) {
    cat(sprintf("%d of them guaranteed (lower bound at or above minsup)\n", x$guaranteed))
  }
  print_measures(x)
  invisible(x)
}

#' @export
print.summary.vardeck_rules <- function(x, ...) {
  cat(sprintf("%d rules%s%s\n", x$n,
              if (is.null(x$min_confidence)) "" else
                sprintf(" at confidence %s or more", format(x$min_confidence)),
              if (is.null(x$transactions)) "" else
                sprintf(" after %s transactions", format(x$transactions))))
  print_measures(x)
  invisible(x)
}

bind_results <- function(parts) {
  plain <- lapply(parts, function(p) {
    p <- as.data.frame(p)
    for (col in list_columns(p)) p[[col]] <- I(unclass(p[[col]]))
    p
  })
  out <- do.call(rbind.data.frame, c(plain, list(stringsAsFactors = FALSE)))
  for (col in list_columns(out)) out[[col]] <- item_list(unclass(out[[col]]))
  rownames(out) <- NULL
  carry_attributes(out, parts[[1L]])
}

#' @rdname itemsets-methods
#' @param deparse.level Ignored; present for the generic.
#' @export
rbind.vardeck_itemsets <- function(..., deparse.level = 1) bind_results(list(...))

#' @rdname itemsets-methods
#' @export
rbind.vardeck_rules <- function(..., deparse.level = 1) bind_results(list(...))

#' @rdname itemsets-methods
#' @export
as.data.frame.vardeck_itemsets <- function(x, row.names = NULL, optional = FALSE, ...) {
  for (a in result_attributes) attr(x, a) <- NULL
  class(x) <- "data.frame"
  x
}

#' @rdname itemsets-methods
#' @export
as.data.frame.vardeck_rules <- as.data.frame.vardeck_itemsets

# The items column: a list of item vectors that prints as the readable
# itemsets. write.table() converts classed columns with as.character() but
# quotes only the columns that were character: as.character() gives the
# readable text already in double quotes (inner ones doubled, as write.csv()
# writes them), so that a delimited file holds each itemset as one field.
item_list <- function(x) structure(x, class = c("vardeck_items", "list"))

#' @export
`[.vardeck_items` <- function(x, i) item_list(.subset(x, i))

#' @export
format.vardeck_items <- function(x, ...) {
  x <- unclass(x)
  format_itemsets(item_text(unlist(x, use.names = FALSE)),
                  c(0, cumsum(as.numeric(lengths(x, use.names = FALSE)))))
}

#' @export
as.character.vardeck_items <- function(x, ...) {
  paste0('"', gsub('"', '""', format(x), fixed = TRUE), '"')
}

#' @export
print.vardeck_items <- function(x, ...) {
  print(unclass(x), ...)
  invisible(x)
}

# Items as they appear between the braces of an itemset: a label that would
# make the text ambiguous is quoted, with `"` and `\` escaped.
item_text <- function(items) {
  if (!is.character(items)) return(as.character(items))
  need <- grepl('[,{}"\\\\]|=>|^\\s|\\s$', items, perl = TRUE)
  if (any(need)) items[need] <- paste0('"', gsub('(["\\\\])', "\\\\\\1", items[need]), '"')
  items
}

# Items of a list column written by earlier versions: percent-encoded and
# joined by "|".
decode_labels <- function(x) {
  coded <- grepl("%", x, fixed = TRUE)
  if (any(coded)) {
    x[coded] <- vapply(x[coded], utils::URLdecode, "", USE.NAMES = FALSE)
  }
  x
}

#' Read written itemsets back into item vectors
#'
#' Splits the text of itemsets back into their items: the readable form of
#' the `itemset` column (`{a, b}`, with labels in double quotes where needed)
#' or of a rule's side, as [write.csv()] writes the text and list columns;
#' see "Writing and reading back" in [itemsets-methods]. Text of the form
#' `a|b` (percent-encoded), as earlier versions wrote list columns, is read
#' too.
#'
#' @param x A character vector of written itemsets.
#' @param type `"character"` for labels, `"integer"` for integer item ids.
#' @return A list of item vectors, one per element of `x`.
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.3, decay = 1),
#'           list(c("salt, fine", "pepper"), c("pepper", "oil")))
#' fi <- frequent_itemsets(m)
#' fi$itemset
#' file <- tempfile(fileext = ".csv")
#' write.csv(fi, file, row.names = FALSE)
#' back <- read.csv(file)
#' identical(parse_itemsets(back$items), unclass(fi$items))
#' identical(parse_itemsets(back$itemset), unclass(fi$items))
parse_itemsets <- function(x, type = c("character", "integer")) {
  type <- match.arg(type)
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) {
    stop(sprintf("`x` must be written itemsets (a character vector), not %s", describe(x)),
         call. = FALSE)
  }
  x[is.na(x)] <- ""
  braced <- grepl("^\\s*\\{.*\\}\\s*$", x)
  out <- vector("list", length(x))
  if (any(braced)) {
    inner <- sub("^\\s*\\{(.*)\\}\\s*$", "\\1", x[braced])
    tokens <- regmatches(inner, gregexpr('"(?:[^"\\\\]|\\\\.)*"|[^,"\\s][^,"]*', inner,
                                         perl = TRUE))
    out[braced] <- lapply(tokens, function(t) {
      quoted <- startsWith(t, "\"")
      t[!quoted] <- trimws(t[!quoted])
      t[quoted] <- gsub("\\\\(.)", "\\1", substr(t[quoted], 2L, nchar(t[quoted]) - 1L))
      t
    })
  }
  plain <- !braced
  if (any(plain)) {
    out[plain] <- lapply(strsplit(x[plain], "|", fixed = TRUE), decode_labels)
  }
  if (type == "integer") {
    out <- lapply(out, function(t) {
      v <- suppressWarnings(as.integer(t))
      if (anyNA(v)) {
        stop(sprintf("`%s` is not an integer item id; read labels with type = \"character\"",
                     t[is.na(v)][1L]), call. = FALSE)
      }
      v
    })
  }
  out
}

#' Which itemsets or rules hold given items
#'
#' For the list columns of the results (`items` of [frequent_itemsets()],
#' `lhs` and `rhs` of [frequent_rules()]): whether each itemset holds all
#' (`all = TRUE`) or any of `items`. It reads well inside [subset()]:
#' `subset(fi, has_items(items, "whole milk"))`, as arules'
#' `subset(x, items %ain% "whole milk")` does. (`"whole milk" %in% items`
#' asks whether the label is one of the itemsets, which it never is.)
#'
#' @param x A list of item vectors, such as `fi$items`.
#' @param items The items looked for: labels, or integer ids for a miner fed
#'   ids.
#' @param all `TRUE` for itemsets that hold every one of `items`, `FALSE` for
#'   those that hold at least one.
#' @return A logical vector, one element per itemset of `x`.
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.2, decay = 1),
#'           list(c("milk", "bread"), c("milk", "tea"), c("milk", "bread", "tea")))
#' fi <- frequent_itemsets(m)
#' subset(fi, has_items(items, "bread"))
#' subset(fi, has_items(items, c("bread", "tea"), all = FALSE))
has_items <- function(x, items, all = TRUE) {
  check_flag(all, "all")
  if (!is.list(x)) {
    stop(sprintf("`x` must be a list of itemsets such as the `items` column, not %s",
                 describe(x)), call. = FALSE)
  }
  if (is.factor(items)) items <- as.character(items)
  if (!is.atomic(items) || anyNA(items)) {
    stop("`items` must be a vector of item labels or ids without NA", call. = FALSE)
  }
  x <- unclass(x)
  wanted <- unique(items)
  # Counted in one pass over the list where items and itemsets are of one
  # type (ids or labels); any other mix as match() compares it.
  hits <- .Call(vardeck_count_items, x, wanted)
  if (is.null(hits)) {
    flat <- unlist(x, use.names = FALSE)
    group <- rep.int(seq_along(x), lengths(x, use.names = FALSE))
    hits <- tabulate(group[flat %in% wanted], nbins = length(x))
  }
  if (all) hits == length(wanted) else hits > 0L
}

#' @rdname itemsets-methods
#' @export
plot.vardeck_itemsets <- function(x, n = 20L, main = "Frequent itemsets now",
                                  xlab = "support", ...) {
  shown <- utils::head(as.data.frame(x), n)
  if (!nrow(shown)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no frequent itemsets")
    return(invisible(x))
  }
  labels <- rev(shown$itemset)
  old <- graphics::par(mar = c(4, min(20, 1 + max(nchar(labels)) * 0.6), 3, 1))
  on.exit(graphics::par(old))
  # The user's graphics arguments replace these defaults.
  args <- utils::modifyList(list(height = rev(shown$support), names.arg = labels, horiz = TRUE,
                                 las = 1, xlim = c(0, max(shown$support) * 1.05), main = main,
                                 xlab = xlab, col = "steelblue", border = NA),
                            list(...))
  do.call(graphics::barplot, args)
  if (!is.null(attr(x, "minsup"))) graphics::abline(v = attr(x, "minsup"), lty = 2)
  invisible(x)
}

#' @rdname itemsets-methods
#' @export
plot.vardeck_rules <- function(x, main = "Rules: support and confidence, shaded by lift",
                               xlab = "support", ...) {
  d <- as.data.frame(x)
  if (!nrow(d)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no rules")
    return(invisible(x))
  }
  lift <- d$lift
  range <- range(lift[is.finite(lift)], 1)
  shades <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  at <- if (diff(range) > 0) (pmin(lift, range[2]) - range[1]) / diff(range) else rep(0.5, length(lift))
  # Lighter rules first, so that the high lifts are drawn on top.
  o <- order(at)
  old <- graphics::par(mar = c(4, 4, 3, 6))
  on.exit(graphics::par(old))
  args <- utils::modifyList(list(x = d$support[o], y = d$confidence[o], pch = 19, cex = 0.7,
                                 col = shades[1 + floor(at[o] * 63)], main = main, xlab = xlab,
                                 ylab = "confidence"),
                            list(...))
  do.call(graphics::plot, args)
  # The key of the shades, outside the plot on the right.
  usr <- graphics::par("usr")
  left <- usr[2] + 0.03 * diff(usr[1:2])
  width <- 0.04 * diff(usr[1:2])
  steps <- seq(usr[3], usr[4], length.out = length(shades) + 1)
  graphics::rect(left, steps[-length(steps)], left + width, steps[-1], col = shades, border = NA,
                 xpd = NA)
  ticks <- pretty(range, n = 4)
  ticks <- ticks[ticks >= range[1] & ticks <= range[2]]
  graphics::text(left + width, usr[3] + (ticks - range[1]) / max(diff(range), 1e-12) *
                   diff(usr[3:4]), format(ticks), pos = 4, cex = 0.7, xpd = NA)
  graphics::text(left + width / 2, usr[4], "lift", pos = 3, cex = 0.8, xpd = NA)
  invisible(x)
}

#' Frequent itemsets as an arules object
#'
#' Converts the frequent itemsets of a miner, or a result of
#' [frequent_itemsets()], into an `itemsets` object of the arules package, with
#' `support`, `support_low`, `count` and `error` as its quality measures, made
#' straight from the items (no list of labels is encoded). Its `info()` holds
#' what arules' own itemsets hold: `data` (the name of `x`), `ntransactions`
#' (the decayed total, of which the supports are shares), `support` (the
#' minimum support) and `confidence`. Needs arules (a suggested package).
#'
#' The item labels come in the order arules gives the items of a
#' `transactions` object made from the same data (labels sorted as text,
#' integer ids by value), so that `arules::support(sets, trans)` and
#' `arules::ruleInduction()` take them as they are. For a miner fed labels,
#' the items are every label the miner has seen, not only those in the
#' itemsets. Give `transactions` to use exactly its item labels (every
#' reported item must be among them).
#'
#' @param x A stream miner or a `vardeck_itemsets` data frame.
#' @param ... Passed on to [frequent_itemsets()] when `x` is a miner.
#' @param transactions An arules `transactions` object whose item labels the
#'   itemsets take, or `NULL`.
#' @return An arules `itemsets` object.
#' @export
#' @examples
#' if (requireNamespace("arules", quietly = TRUE)) {
#'   m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#'   sets <- as_arules_itemsets(m, min_size = 2)
#'   arules::inspect(utils::head(sets, 3))
#' }
as_arules_itemsets <- function(x, ..., transactions = NULL) {
  data <- substitute(x)
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("as_arules_itemsets() needs the arules package", call. = FALSE)
  }
  if (is_miner(x)) {
    x <- frequent_itemsets(x, ...)
  } else if (!inherits(x, "vardeck_itemsets")) {
    stop("`x` must be a stream miner or the result of frequent_itemsets()", call. = FALSE)
  }
  universe <- arules_universe(x, x$items, transactions)
  quality <- data.frame(support = x$support, support_low = x$support_low, count = x$count,
                        error = x$error)
  methods::new(methods::getClass("itemsets", where = asNamespace("arules")),
               items = arules_items(x$items, universe), quality = quality,
               info = arules_info(x, data))
}

# The item matrix of arules straight from a list column: one column of a
# sparse pattern matrix per itemset, the row of each item its position in
# `universe`.
arules_items <- function(sides, universe) {
  sides <- unclass(sides)
  sizes <- lengths(sides, use.names = FALSE)
  rows <- match(as.character(unlist(sides, use.names = FALSE)), universe) - 1L
  owner <- rep.int(seq_along(sides), sizes)
  rows <- rows[order(owner, rows, method = "radix")]
  data <- methods::new(methods::getClass("ngCMatrix", where = asNamespace("Matrix")),
                       i = as.integer(rows), p = c(0L, cumsum(sizes)),
                       Dim = c(length(universe), length(sides)))
  methods::new(methods::getClass("itemMatrix", where = asNamespace("arules")), data = data,
               itemInfo = data.frame(labels = universe, stringsAsFactors = FALSE))
}

# What arules' own itemsets and rules say of their mining: the data, the
# number of transactions (here the decayed total, of which the supports are
# shares, so that measures that need counts work without the transactions),
# the support and the confidence.
arules_info <- function(x, data) {
  list(data = data, ntransactions = attr(x, "total"),
       support = if (is.null(attr(x, "minsup"))) NA_real_ else attr(x, "minsup"),
       confidence = if (is.null(attr(x, "min_confidence"))) 1 else attr(x, "min_confidence"))
}

# The item labels of a converted result: those of `transactions`, else the
# dictionary of the miner that made it, else the items that occur in it.
arules_universe <- function(x, sides, transactions) {
  items <- unique(unlist(lapply(sides, unclass), use.names = FALSE))
  universe <- NULL
  if (!is.null(transactions)) {
    if (!methods::is(transactions, "itemMatrix")) {
      stop("`transactions` must be an arules transactions object", call. = FALSE)
    }
    universe <- arules::itemLabels(transactions)
    missing <- setdiff(as.character(items), universe)
    if (length(missing)) {
      stop(sprintf("`transactions` lacks the item %s of these %s", missing[1L],
                   if (inherits(x, "vardeck_rules")) "rules" else "itemsets"), call. = FALSE)
    }
    return(universe)
  }
  labels <- attr(x, "labels")
  if (!is.null(labels)) return(sort(union(labels, as.character(items))))
  as.character(sort(items))
}

# arules' inspect() and size() for the results, as an arules user reaches for
# them first. They are methods of arules' generics, so they are set only
# when arules is loaded (now, or later through its load hook), in an
# environment of their own.
arules_methods <- new.env()

set_arules_methods <- function(...) {
  if (isTRUE(arules_methods$set)) return(invisible())
  # The generics themselves: arules may be loaded without being attached.
  arules <- asNamespace("arules")
  size <- methods::getGeneric("size", where = arules)
  inspect <- methods::getGeneric("inspect", where = arules)
  for (cls in c("vardeck_itemsets", "vardeck_rules")) {
    methods::setOldClass(c(cls, "data.frame"), where = arules_methods)
    methods::setMethod(size, cls, function(x, ...) x$size, where = arules_methods)
  }
  methods::setMethod(inspect, "vardeck_itemsets", function(x, ...) {
    arules::inspect(as_arules_itemsets(x), ...)
  }, where = arules_methods)
  methods::setMethod(inspect, "vardeck_rules", function(x, ...) {
    arules::inspect(as_arules_rules(x), ...)
  }, where = arules_methods)
  arules_methods$set <- TRUE
  invisible()
}

.onLoad <- function(libname, pkgname) {
  if (isNamespaceLoaded("arules")) {
    set_arules_methods()
  } else {
    setHook(packageEvent("arules", "onLoad"), set_arules_methods)
  }
}
