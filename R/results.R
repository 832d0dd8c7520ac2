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
#' @param at For a miner fed with times: read the state as of this later time,
#'   without feeding. Every count and the total decay by the time elapsed
#'   since the last transaction; supports, their ratios, stay as they are.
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
#'   sorted.
#' @section For arules users:
#' The result is a data frame, so arules' accessors have plain idioms:
#' `size(x)` is `fi$size`; `quality(x)` is
#' `fi[, c("support", "support_low", "count", "error")]`; `inspect(x)` is
#' `print(fi)` (or `print(fi, n = Inf)`); `sort(x, by = "support")` is
#' `sort(fi, by = "support")`; `subset(x, size(x) > 1)` is
#' `subset(fi, size > 1)`; apriori's `maxlen` is `max_size`. [as_arules_itemsets()] gives a real arules
#' `itemsets` object, with `support` and `count` as its quality, and
#' [as_arules_rules()] the rules of [frequent_rules()].
#' @seealso [plot.vardeck_itemsets()], [as_arules_itemsets()]
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.1, decay = 0.995), drifting_stream(1000))
#' frequent_itemsets(m, min_size = 2, max_rows = 5)
#' frequent_itemsets(m, guaranteed = TRUE)
frequent_itemsets <- function(miner, min_size = 1L, max_rows = Inf, min_support = NULL,
                              guaranteed = FALSE, at = NULL, max_size = Inf) {
  check_miner(miner)
  later <- if (!is.null(at)) decay_until(miner, at) else 1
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
    # The engine hands over only the rows this function keeps (their sizes,
    # the cut and the best max_rows by support), not the whole table.
    tryCatch(eng_frequent(miner$engine, minsup, guaranteed,
                          if (is.finite(max_size)) floor(max_size) else 0,
                          min_size, floor(max_rows), cut, later),
             error = function(e) {
      stop("cannot read the frequent itemsets: ", conditionMessage(e), call. = FALSE)
    })
  } else {
    list(items = integer(), offsets = 0, count = numeric(), error = numeric())
  }
  n <- length(found$count)
  size <- as.integer(diff(found$offsets))
  # As of `at`, counts and the total decay alike: supports do not change.
  total <- total * later
  count <- found$count * later
  error <- pmax(found$error, 0) * later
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
  df <- list(items = item_list(items), itemset = itemset, size = size, count = count, error = error,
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
  check_count(n, "n")
  total <- attr(x, "total")
  minsup <- attr(x, "minsup")
  cat(sprintf("%d frequent itemsets%s", nrow(x),
              if (is.null(minsup)) "" else sprintf(" (minsup %s)", format(minsup))))
  if (!is.null(total)) {
    cat(sprintf(" after %s transactions, decayed total %s", format(attr(x, "transactions")),
                format(total, digits = 6)))
  }
  cat("\n")
  if (nrow(x)) {
    columns <- intersect(c("itemset", "size", "count", "error", "support", "support_low"),
                         names(x))
    if (!length(columns)) columns <- setdiff(names(x), "items")
    shown <- as.data.frame(x)[seq_len(min(n, nrow(x))), columns, drop = FALSE]
    for (col in intersect(c("count", "error"), columns)) shown[[col]] <- round(shown[[col]], 1)
    for (col in intersect(c("support", "support_low"), columns)) {
      shown[[col]] <- signif(shown[[col]], 4)
    }
    if (is.list(shown$items)) shown$items <- format(shown$items)
    print(shown, row.names = FALSE, right = FALSE)
    if (nrow(x) > n) cat(sprintf("... and %d more\n", nrow(x) - n))
  }
  invisible(x)
}

check_count <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0) {
    stop(sprintf("`%s` must be a single number of rows, 0 or more, not %s", name,
                 if (length(x) == 1L && (is.numeric(x) || is.na(x))) format(x) else describe(x)),
         call. = FALSE)
  }
}

# Subsetting rows or columns keeps the result an itemsets table that prints
# with its header.
#' @export
`[.vardeck_itemsets` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  for (a in c("minsup", "total", "transactions", "engine")) attr(out, a) <- attr(x, a)
  class(out) <- class(x)
  out
}

#' @rdname itemsets-methods
#' @param decreasing,by `sort()`: the column to sort by (`"support"`,
#'   `"support_low"`, `"count"`, `"size"`, ...), most first by default, as
#'   arules' `sort()` does.
#' @export
sort.vardeck_itemsets <- function(x, decreasing = TRUE, by = "support", ...) {
  if (!is.character(by) || length(by) != 1L || !by %in% setdiff(names(x), "items")) {
    stop(sprintf("`by` must name a column of the itemsets: %s",
                 paste(setdiff(names(x), "items"), collapse = ", ")), call. = FALSE)
  }
  x[order(x[[by]], decreasing = decreasing, method = "radix"), , drop = FALSE]
}

#' @rdname itemsets-methods
#' @param object A `vardeck_itemsets` data frame.
#' @export
summary.vardeck_itemsets <- function(object, ...) {
  guaranteed <- if (!is.null(object$support_low) && !is.null(attr(object, "minsup"))) {
    sum(object$support_low >= attr(object, "minsup"))
  }
  structure(list(n = nrow(object), minsup = attr(object, "minsup"),
                 transactions = attr(object, "transactions"), engine = attr(object, "engine"),
                 by_size = if (!is.null(object$size)) table(size = object$size),
                 support = if (!is.null(object$support)) summary(object$support),
                 error = if (!is.null(object$error)) summary(object$error),
                 guaranteed = guaranteed),
            class = "summary.vardeck_itemsets")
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
  if (!is.null(x$by_size) && length(x$by_size)) {
    cat("by size:\n")
    print(x$by_size)
  }
  if (!is.null(x$support)) {
    cat("support:\n")
    print(x$support)
  }
  if (!is.null(x$error)) {
    cat("error (count - lower bound):\n")
    print(x$error)
  }
  invisible(x)
}

#' @export
rbind.vardeck_itemsets <- function(..., deparse.level = 1) {
  parts <- list(...)
  plain <- lapply(parts, function(p) {
    p <- as.data.frame(p)
    if (is.list(p$items)) p$items <- unclass(p$items)
    p
  })
  out <- do.call(rbind.data.frame, c(plain, list(stringsAsFactors = FALSE)))
  if (!is.null(out$items)) out$items <- item_list(out$items)
  rownames(out) <- NULL
  first <- parts[[1L]]
  for (a in c("minsup", "total", "transactions", "engine")) attr(out, a) <- attr(first, a)
  class(out) <- class(first)
  out
}

# The items column: a list of item vectors that prints as the readable
# itemsets, and that write.csv() writes as the items separated by blanks, as
# a line of a basket file: write.table() converts classed columns with
# as.character() but quotes only the columns that were character, so a comma
# there would break the file.
item_list <- function(x) structure(x, class = c("vardeck_items", "list"))

#' @export
`[.vardeck_items` <- function(x, i) item_list(unclass(x)[i])

#' @export
format.vardeck_items <- function(x, ...) {
  vapply(unclass(x), function(s) paste0("{", paste(s, collapse = ", "), "}"), "",
         USE.NAMES = FALSE)
}

#' @export
as.character.vardeck_items <- function(x, ...) {
  vapply(unclass(x), paste, "", collapse = " ", USE.NAMES = FALSE)
}

#' @export
print.vardeck_items <- function(x, ...) {
  print(unclass(x), ...)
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
#' The item labels come in the order arules gives the items of a
#' `transactions` object made from the same data (labels sorted as text,
#' integer ids by value), so that `arules::support(sets, trans)` and
#' `arules::ruleInduction()` take them as they are. Give `transactions` to
#' use exactly its item labels (every reported item must be among them).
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
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("as_arules_itemsets() needs the arules package", call. = FALSE)
  }
  universe <- NULL
  if (is_miner(x)) {
    if (identical(x$kind, "character")) universe <- sort(x$labels)
    x <- frequent_itemsets(x, ...)
  } else if (!inherits(x, "vardeck_itemsets")) {
    stop("`x` must be a stream miner or the result of frequent_itemsets()", call. = FALSE)
  }
  items <- lapply(unclass(x$items), as.character)
  if (!is.null(transactions)) {
    if (!methods::is(transactions, "itemMatrix")) {
      stop("`transactions` must be an arules transactions object", call. = FALSE)
    }
    universe <- arules::itemLabels(transactions)
    missing <- setdiff(unique(unlist(items, use.names = FALSE)), universe)
    if (length(missing)) {
      stop(sprintf("`transactions` lacks the item %s of these itemsets", missing[1L]),
           call. = FALSE)
    }
  } else if (is.null(universe)) {
    values <- unique(unlist(unclass(x$items), use.names = FALSE))
    universe <- as.character(sort(values))
  }
  matrix <- arules::encode(items, itemLabels = universe)
  quality <- data.frame(support = x$support, count = x$count)
  methods::new(methods::getClass("itemsets", where = asNamespace("arules")),
               items = matrix, quality = quality)
}
