#' The frequent itemsets of a stream miner now
#'
#' Reads from the tree every itemset whose decayed support reaches `minsup` at
#' the latest transaction fed.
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
#' first occurrence, and decays away as an itemset that entered late is
#' counted on. `guaranteed = TRUE` keeps only the itemsets whose lower bound
#' reaches the support cut: every one of them is truly frequent.
#'
#' With the reference engine, `count` and `error` are the documented tree's
#' own values: the estimate an itemset entered with is not a bound, and
#' `error` (clamped at 0 here) is its upper minus its lower estimate.
#'
#' Reading changes nothing with the complete engine. The reference engine
#' brings the counts it reads forward to the latest transaction, as its tree
#' does; reading twice in a row gives the same result.
#'
#' @param miner A stream miner.
#' @param min_size Smallest itemset size to return.
#' @param max_rows Largest number of rows to return (the most frequent ones).
#' @param min_support A support cut at or above the miner's `minsup`; `NULL`
#'   for `minsup` itself.
#' @param guaranteed Keep only itemsets whose lower bound reaches the cut
#'   (complete engine).
#' @return A data frame of class `vardeck_itemsets`, one row per itemset,
#'   sorted by support (descending), then size, then the itemset string, with
#'   the columns `items` (a list of item vectors: labels for a miner fed labels,
#'   integer ids otherwise), `itemset` (the readable form `{a, b}`), `size`,
#'   `count`, `error`, `support` and `support_low`. Items within an itemset are
#'   sorted.
#' @seealso [plot.vardeck_itemsets()], [as_arules_itemsets()]
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' frequent_itemsets(m, min_size = 2, max_rows = 5)
#' frequent_itemsets(m, guaranteed = TRUE)
frequent_itemsets <- function(miner, min_size = 1L, max_rows = Inf, min_support = NULL,
                              guaranteed = FALSE) {
  check_miner(miner)
  check_number(min_size, "min_size")
  check_number(max_rows, "max_rows")
  check_flag(guaranteed, "guaranteed")
  if (min_size < 1) stop("`min_size` must be at least 1", call. = FALSE)
  if (max_rows < 0) stop("`max_rows` must not be negative", call. = FALSE)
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
    if (min_support < minsup) {
      stop(sprintf(paste0("`min_support` (%s) is below the miner's minsup (%s): the tree ",
                          "reports only itemsets at or above minsup; make a miner with a ",
                          "lower minsup to see them"), format(min_support), format(minsup)),
           call. = FALSE)
    }
    cut <- min_support
  }
  total <- miner$total
  found <- if (miner$tid > 0L) {
    tryCatch(miner$engine$frequent(minsup, guaranteed && miner$params$engine == "complete"),
             error = function(e) {
      stop("cannot read the frequent itemsets: ", conditionMessage(e), call. = FALSE)
    })
  } else {
    list(items = integer(), offsets = 0, count = numeric(), error = numeric())
  }
  n <- length(found$count)
  size <- as.integer(diff(found$offsets))
  count <- found$count
  error <- pmax(found$error, 0)
  support <- if (n) pmin(count / total, 1) else numeric()
  support_low <- if (n) pmin(pmax(count - error, 0) / total, 1) else numeric()
  keep <- size >= min_size & support >= cut
  if (guaranteed) keep <- keep & support_low >= cut
  sets <- found$items
  if (!all(keep)) {
    sets <- sets[rep.int(keep, size)]
    size <- size[keep]
    count <- count[keep]
    error <- error[keep]
    support <- support[keep]
    support_low <- support_low[keep]
  }
  labelled <- label_items(miner, sets, size)
  offsets <- c(0, cumsum(as.numeric(size)))
  itemset <- format_itemsets(as.character(labelled), offsets)
  f <- structure(rep.int(seq_along(size), size), levels = as.character(seq_along(size)),
                 class = "factor")
  items <- split.default(labelled, f)
  names(items) <- NULL
  o <- order(-support, size, itemset, method = "radix")
  o <- o[seq_len(min(length(o), max_rows))]
  new_itemsets(items[o], itemset[o], size[o], count[o], error[o], support[o], support_low[o],
               minsup = minsup, total = total, transactions = miner$tid,
               engine = miner$params$engine)
}

# Item ids back to the user's items, each itemset sorted: the engines give
# ids in ascending order, labels are sorted within each itemset.
label_items <- function(miner, ids, size) {
  if (!identical(miner$kind, "character") || !length(ids)) return(ids)
  values <- miner$labels[ids]
  group <- rep.int(seq_along(size), size)
  values[order(group, values, method = "radix")]
}

new_itemsets <- function(items, itemset, size, count, error, support, support_low, minsup,
                         total, transactions, engine) {
  df <- list(items = items, itemset = itemset, size = size, count = count, error = error,
             support = support, support_low = support_low)
  attr(df, "row.names") <- .set_row_names(length(itemset))
  class(df) <- "data.frame"
  attr(df, "minsup") <- minsup
  attr(df, "total") <- total
  attr(df, "transactions") <- transactions
  attr(df, "engine") <- engine
  class(df) <- c("vardeck_itemsets", "data.frame")
  df
}

#' Print, plot and convert frequent itemsets
#'
#' `print()` shows the itemsets without the list column; `plot()` draws a
#' horizontal bar chart of their support, most frequent at the top, with the
#' minimum support as a dashed line; `as.data.frame()` drops the class.
#'
#' @param x A `vardeck_itemsets` data frame from [frequent_itemsets()].
#' @param n Number of rows to print, or to plot.
#' @param main,xlab Title and axis label.
#' @param ... Ignored by `print()` and `as.data.frame()`; passed to
#'   [graphics::barplot()] by `plot()`.
#' @param row.names,optional Ignored; present for the generic.
#' @return `x`, invisibly, for `print()` and `plot()`; a data frame for
#'   `as.data.frame()`.
#' @name itemsets-methods
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' found <- frequent_itemsets(m, min_size = 2)
#' found
#' plot(found)
#' str(as.data.frame(found))
NULL

#' @rdname itemsets-methods
#' @export
print.vardeck_itemsets <- function(x, n = 20L, ...) {
  total <- attr(x, "total")
  cat(sprintf("%d frequent itemsets (minsup %s) after %s transactions, decayed total %s\n",
              nrow(x), format(attr(x, "minsup")), format(attr(x, "transactions")),
              format(total, digits = 6)))
  if (nrow(x)) {
    shown <- as.data.frame(x)[seq_len(min(n, nrow(x))), c("itemset", "size", "count",
                                                          "error", "support", "support_low")]
    shown$count <- round(shown$count, 1)
    shown$error <- round(shown$error, 1)
    shown$support <- signif(shown$support, 4)
    shown$support_low <- signif(shown$support_low, 4)
    print(shown, row.names = FALSE, right = FALSE)
    if (nrow(x) > n) cat(sprintf("... and %d more\n", nrow(x) - n))
  }
  invisible(x)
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
  graphics::barplot(rev(shown$support), names.arg = labels, horiz = TRUE, las = 1,
                    xlim = c(0, max(shown$support) * 1.05), main = main, xlab = xlab,
                    col = "steelblue", border = NA, ...)
  graphics::abline(v = attr(x, "minsup"), lty = 2)
  invisible(x)
}

#' @rdname itemsets-methods
#' @export
as.data.frame.vardeck_itemsets <- function(x, row.names = NULL, optional = FALSE, ...) {
  attr(x, "minsup") <- NULL
  attr(x, "total") <- NULL
  attr(x, "transactions") <- NULL
  attr(x, "engine") <- NULL
  class(x) <- "data.frame"
  x
}

#' Frequent itemsets as an arules object
#'
#' Converts the frequent itemsets of a miner, or a result of
#' [frequent_itemsets()], into an `itemsets` object of the arules package, with
#' `support` and `count` as its quality measures. Needs arules (a suggested
#' package).
#'
#' @param x A stream miner or a `vardeck_itemsets` data frame.
#' @param ... Passed on to [frequent_itemsets()] when `x` is a miner.
#' @return An arules `itemsets` object.
#' @export
#' @examples
#' if (requireNamespace("arules", quietly = TRUE)) {
#'   m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#'   sets <- as_arules_itemsets(m, min_size = 2)
#'   arules::inspect(utils::head(sets, 3))
#' }
as_arules_itemsets <- function(x, ...) {
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("as_arules_itemsets() needs the arules package", call. = FALSE)
  }
  universe <- NULL
  if (is_miner(x)) {
    if (identical(x$kind, "character")) universe <- x$labels
    x <- frequent_itemsets(x, ...)
  } else if (!inherits(x, "vardeck_itemsets")) {
    stop("`x` must be a stream miner or the result of frequent_itemsets()", call. = FALSE)
  }
  items <- lapply(x$items, as.character)
  if (is.null(universe)) {
    ids <- unique(unlist(x$items, use.names = FALSE))
    universe <- as.character(sort(ids))
  }
  matrix <- arules::encode(items, itemLabels = universe)
  quality <- data.frame(support = x$support, count = x$count)
  methods::new(methods::getClass("itemsets", where = asNamespace("arules")),
               items = matrix, quality = quality)
}
