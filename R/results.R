#' The frequent itemsets of a stream miner now
#'
#' Reads from the tree every itemset whose decayed support reaches `minsup` at
#' the latest transaction fed.
#'
#' Counts are the decayed counts rounded up to whole numbers, and `error` is
#' the bound on how much a count may overstate the true decayed count of an
#' itemset that entered the tree late, by estimation (0 for itemsets counted
#' from their first occurrence). `support` is `count` divided by the decayed
#' number of transactions; because the count is rounded up, it can exceed the
#' exact support by less than `1 / total`.
#'
#' Reading brings the counts of the tree forward to the latest transaction,
#' as feeding would; reading twice in a row gives the same result. Because the
#' decay of a count is then applied in two steps instead of one, counts read
#' later can differ in their last bits from those of a stream that was never
#' read (the same holds for printing a miner, which counts the itemsets held).
#'
#' @param miner A stream miner.
#' @param min_size Smallest itemset size to return.
#' @param max_rows Largest number of rows to return (the most frequent ones).
#' @param min_support A support cut at or above the miner's `minsup`; `NULL`
#'   for `minsup` itself.
#' @return A data frame of class `vardeck_itemsets`, one row per itemset,
#'   sorted by support (descending), then size, then the itemset string, with
#'   the columns `items` (a list of item vectors: labels for a miner fed labels,
#'   integer ids otherwise), `itemset` (the readable form `{a, b}`), `size`,
#'   `count`, `error` and `support`. Items within an itemset are sorted.
#' @seealso [plot.vardeck_itemsets()], [as_arules_itemsets()]
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' frequent_itemsets(m, min_size = 2, max_rows = 5)
frequent_itemsets <- function(miner, min_size = 1L, max_rows = Inf, min_support = NULL) {
  check_miner(miner)
  check_number(min_size, "min_size")
  check_number(max_rows, "max_rows")
  if (min_size < 1) stop("`min_size` must be at least 1", call. = FALSE)
  if (max_rows < 0) stop("`max_rows` must not be negative", call. = FALSE)
  minsup <- miner$params$minsup
  if (!is.null(min_support)) {
    check_number(min_support, "min_support")
    if (min_support < minsup) {
      stop(sprintf(paste0("`min_support` (%s) is below the miner's minsup (%s): the tree ",
                          "reports only itemsets at or above minsup; make a miner with a ",
                          "lower minsup to see them"), format(min_support), format(minsup)),
           call. = FALSE)
    }
  }
  total <- miner$total
  found <- if (miner$tid > 0L) {
    tryCatch(miner$tree$getFrequentItemsets(total), error = function(e) {
      stop("cannot read the frequent itemsets: ", conditionMessage(e), call. = FALSE)
    })
  } else {
    list(integer(), integer())
  }
  n <- length(found) - 2L
  sets <- found[seq_len(n)]
  size <- lengths(sets, use.names = FALSE)
  count <- found[[n + 1L]]
  support <- if (n) count / total else numeric()
  keep <- size >= min_size
  if (!is.null(min_support)) keep <- keep & support >= min_support
  sets <- sets[keep]
  size <- size[keep]
  count <- count[keep]
  error <- found[[n + 2L]][keep]
  support <- support[keep]
  items <- label_itemsets(miner, sets)
  itemset <- vapply(items, function(s) paste0("{", paste(s, collapse = ", "), "}"), "",
                    USE.NAMES = FALSE)
  o <- order(-support, size, itemset, method = "radix")
  o <- o[seq_len(min(length(o), max_rows))]
  new_itemsets(items[o], itemset[o], size[o], count[o], error[o], support[o],
               minsup = minsup, total = total, transactions = miner$tid)
}

# Item ids back to the user's items, each itemset sorted.
label_itemsets <- function(miner, sets) {
  if (!length(sets)) return(list())
  ids <- unlist(sets, use.names = FALSE)
  group <- rep.int(seq_along(sets), lengths(sets, use.names = FALSE))
  values <- if (identical(miner$kind, "character")) miner$labels[ids] else ids
  o <- order(group, values, method = "radix")
  f <- structure(group[o], levels = as.character(seq_along(sets)), class = "factor")
  out <- split.default(values[o], f)
  names(out) <- NULL
  out
}

new_itemsets <- function(items, itemset, size, count, error, support, minsup, total,
                         transactions) {
  df <- data.frame(itemset = itemset, size = size, count = count, error = error,
                   support = support, stringsAsFactors = FALSE)
  df$items <- items
  df <- df[c("items", "itemset", "size", "count", "error", "support")]
  attr(df, "minsup") <- minsup
  attr(df, "total") <- total
  attr(df, "transactions") <- transactions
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
                                                          "error", "support")]
    shown$support <- signif(shown$support, 4)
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
