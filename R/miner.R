#' Create a stream miner
#'
#' A stream miner holds one itemset tree (an [RTrie]) together with the
#' bookkeeping the tree leaves to its caller: it numbers the transactions, keeps
#' the decayed number of transactions seen, and keeps the dictionary that maps
#' character labels to the integer ids the tree works with. Feed it with
#' [feed()] or [track()] and ask it for [frequent_itemsets()] at any moment.
#'
#' Every count in the tree decays by the factor `decay` per transaction, so an
#' occurrence `h` transactions ago weighs `decay^h`; the decayed total of
#' transactions is `1 + decay + decay^2 + ...` and approaches
#' `1 / (1 - decay)`. The support of an itemset is its decayed count divided by
#' that total.
#'
#' Three supports steer the tree, and they must satisfy
#' `pruning_sup <= ins_sup <= minsup`:
#' * `minsup`: itemsets whose support reaches it are reported as frequent.
#' * `ins_sup`: a new itemset enters the tree when an estimate of its count,
#'   made from the counts of its subsets, reaches this support. Lower values
#'   find more itemsets early and make the tree larger. Default `0.8 * minsup`.
#' * `pruning_sup`: an itemset of two or more items whose support falls below
#'   it is removed with everything below it. Default `0.7 * minsup`.
#'
#' `upper_sup` is the support ratio used by the upper bound on the count that a
#' not yet tracked itemset may already have gathered; it defaults to `ins_sup`.
#'
#' The miner is a reference object: [feed()] changes it in place, and a copy
#' (`m2 <- m`) is the same miner. Its tree lives in memory only: a miner
#' restored with [readRDS()] or [load()] keeps its parameters and counters but
#' not its tree, and refuses to work.
#'
#' Setting the parameters writes them to the process's standard output (the
#' tree's own listing), which the R console does not capture.
#'
#' @param minsup Minimum support, in (0, 1].
#' @param decay Decay factor per transaction, in (0, 1]; 1 means no decay.
#' @param half_life Alternative to `decay`: the number of transactions after
#'   which an occurrence weighs half, `decay = 0.5^(1 / half_life)`. Give one
#'   of `decay` and `half_life`; with neither, `decay` is 0.999 (a half-life
#'   of about 693 transactions).
#' @param ins_sup Insertion support, in (0, minsup].
#' @param pruning_sup Pruning support, in (0, ins_sup].
#' @param upper_sup Support ratio of the upper count estimate, in (0, 1].
#' @return A `vardeck_miner` object.
#' @seealso [feed()], [frequent_itemsets()], [track()]
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.1, half_life = 200)
#' feed(m, list(c("bread", "milk"), c("bread", "butter"), c("milk", "bread")))
#' m
#' frequent_itemsets(m)
stream_miner <- function(minsup = 0.01, decay = NULL, half_life = NULL,
                         ins_sup = 0.8 * minsup, pruning_sup = 0.7 * minsup,
                         upper_sup = ins_sup) {
  check_ratio(minsup, "minsup")
  if (!is.null(decay) && !is.null(half_life)) {
    stop("give either `decay` or `half_life`, not both", call. = FALSE)
  }
  if (!is.null(half_life)) {
    check_number(half_life, "half_life")
    if (!(half_life > 0)) {
      stop("`half_life` must be a positive number of transactions, not ", format(half_life),
           call. = FALSE)
    }
    decay <- 0.5^(1 / half_life)
  }
  if (is.null(decay)) decay <- 0.999
  check_ratio(decay, "decay")
  check_ratio(ins_sup, "ins_sup")
  check_ratio(pruning_sup, "pruning_sup")
  check_ratio(upper_sup, "upper_sup")
  if (ins_sup > minsup) {
    stop(sprintf(paste0("`ins_sup` (%s) is above `minsup` (%s): itemsets must enter the ",
                        "tree before they can be frequent, so ins_sup <= minsup"),
                 format(ins_sup), format(minsup)), call. = FALSE)
  }
  if (pruning_sup > ins_sup) {
    stop(sprintf(paste0("`pruning_sup` (%s) is above `ins_sup` (%s): new itemsets would be ",
                        "pruned as soon as they enter, so pruning_sup <= ins_sup"),
                 format(pruning_sup), format(ins_sup)), call. = FALSE)
  }
  miner <- new_miner(list(minsup = as.numeric(minsup), decay = as.numeric(decay),
                          ins_sup = as.numeric(ins_sup),
                          pruning_sup = as.numeric(pruning_sup),
                          upper_sup = as.numeric(upper_sup)))
  miner
}

# The miner is an environment, so that feeding updates it in place.  `tid` is
# the id of the last transaction fed (0 before the first), `total` the decayed
# number of transactions, `labels` the dictionary (item id i is labels[i]) or
# NULL while the item kind is not known, `kind` "integer" or "character".
new_miner <- function(params) {
  miner <- new.env(parent = emptyenv())
  miner$params <- params
  miner$tree <- new(RTrie)
  miner$tree$updateParameters(params$decay, params$minsup, params$ins_sup,
                              params$pruning_sup)
  # A bound method: looking the method up once saves microseconds per call.
  miner$update <- miner$tree$updateAllSets
  miner$tid <- 0L
  miner$total <- 0
  miner$skipped <- 0
  miner$kind <- NA_character_
  miner$labels <- character()
  class(miner) <- "vardeck_miner"
  miner
}

is_miner <- function(x) inherits(x, "vardeck_miner")

check_miner <- function(miner) {
  if (!is_miner(miner)) {
    stop("`miner` must be a stream miner made by stream_miner(), not ",
         describe(miner), call. = FALSE)
  }
  if (!tree_alive(miner)) {
    stop(paste0("this miner was restored from a saved session (saveRDS(), save() or a ",
                "workspace): its itemset tree lives in memory only and does not survive ",
                "saving. Make a new miner with stream_miner() and feed the stream again."),
         call. = FALSE)
  }
  invisible(miner)
}

# A restored tree has a null external pointer.
tree_alive <- function(miner) {
  tree <- miner$tree
  if (is.null(tree)) return(FALSE)
  ptr <- tryCatch(tree@.xData$.pointer, error = function(e) NULL)
  !is.null(ptr) && !identical(ptr, new("externalptr"))
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  cls <- class(x)[1L]
  if (is.atomic(x)) sprintf("%s of length %d", cls, length(x)) else sprintf("a %s", cls)
}

check_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single number, not %s", name,
                 if (is.numeric(x) && length(x) == 1L) "NA" else describe(x)), call. = FALSE)
  }
}

check_ratio <- function(x, name) {
  check_number(x, name)
  if (!(x > 0 && x <= 1)) {
    stop(sprintf("`%s` must lie in (0, 1], not %s", name, format(x)), call. = FALSE)
  }
}

half_life_of <- function(decay) if (decay < 1) log(0.5) / log(decay) else Inf

# Number of itemsets in the tree: every node with a positive count passes the
# support test against a total of 0.  The walk only brings counts forward to
# the latest transaction, which the next update would do anyway.
itemsets_held <- function(miner) {
  if (miner$tid == 0L) return(0L)
  found <- tryCatch(miner$tree$getFrequentItemsets(0), error = function(e) NULL)
  if (is.null(found)) NA_integer_ else length(found) - 2L
}

#' @export
print.vardeck_miner <- function(x, ...) {
  p <- x$params
  cat("<vardeck stream miner>\n")
  cat(sprintf("  minsup %s, ins_sup %s, pruning_sup %s, upper_sup %s\n",
              format(p$minsup), format(p$ins_sup), format(p$pruning_sup),
              format(p$upper_sup)))
  cat(sprintf("  decay %s per transaction (half-life %s transactions)\n",
              format(p$decay, digits = 6), format(half_life_of(p$decay), digits = 4)))
  cat(sprintf("  transactions: %d (decayed total %s)", x$tid,
              format(x$total, digits = 6)))
  if (x$skipped > 0) cat(sprintf(", %s empty ones skipped", format(x$skipped)))
  cat("\n")
  if (!tree_alive(x)) {
    cat("  tree: gone - restored from a saved session; a tree does not survive saving\n")
    return(invisible(x))
  }
  held <- itemsets_held(x)
  cat(sprintf("  itemsets held: %s", if (is.na(held)) "too many to count" else held))
  if (identical(x$kind, "character")) cat(sprintf("; item labels: %d", length(x$labels)))
  cat("\n")
  invisible(x)
}

#' Summaries of a stream miner
#'
#' `summary()` of a miner gives its parameters and counters, the number of
#' itemsets it holds and of frequent itemsets by size, and the top frequent
#' itemsets.
#'
#' @param object A stream miner.
#' @param top Number of top itemsets to show.
#' @param x A `summary.vardeck_miner` object, or a miner.
#' @param ... `as.data.frame()`: passed on to [frequent_itemsets()]; `plot()`:
#'   graphical parameters passed on to [plot.vardeck_itemsets()].
#' @param min_size,max_rows Which itemsets to plot, as in [frequent_itemsets()].
#' @param row.names,optional Ignored; present for the generic.
#' @return `summary()`: a `summary.vardeck_miner` list. `as.data.frame()`:
#'   the frequent itemsets as a plain data frame. `plot()`: the miner,
#'   invisibly, after drawing the bar chart of [plot.vardeck_itemsets()].
#' @name miner-methods
#' @examples
#' m <- stream_miner(minsup = 0.1)
#' feed(m, drifting_stream(500))
#' summary(m)
#' head(as.data.frame(m, min_size = 2))
#' plot(m, min_size = 2)
NULL

#' @rdname miner-methods
#' @export
summary.vardeck_miner <- function(object, top = 5L, ...) {
  check_miner(object)
  found <- frequent_itemsets(object)
  structure(list(params = object$params, transactions = object$tid,
                 total = object$total, skipped = object$skipped,
                 held = itemsets_held(object),
                 labels = if (identical(object$kind, "character")) length(object$labels),
                 by_size = table(size = found$size),
                 top = utils::head(found, top)),
            class = "summary.vardeck_miner")
}

#' @rdname miner-methods
#' @export
print.summary.vardeck_miner <- function(x, ...) {
  p <- x$params
  cat(sprintf("vardeck stream miner: minsup %s, decay %s (half-life %s)\n",
              format(p$minsup), format(p$decay, digits = 6),
              format(half_life_of(p$decay), digits = 4)))
  cat(sprintf("%d transactions, decayed total %s; %s itemsets held\n", x$transactions,
              format(x$total, digits = 6), format(x$held)))
  if (length(x$by_size)) {
    cat("frequent itemsets by size:\n")
    print(x$by_size)
    cat("top itemsets:\n")
    print(x$top)
  } else {
    cat("no frequent itemsets\n")
  }
  invisible(x)
}

#' @rdname miner-methods
#' @export
as.data.frame.vardeck_miner <- function(x, row.names = NULL, optional = FALSE, ...) {
  found <- frequent_itemsets(x, ...)
  class(found) <- "data.frame"
  found
}

#' @rdname miner-methods
#' @export
plot.vardeck_miner <- function(x, min_size = 1L, max_rows = 20L, ...) {
  plot(frequent_itemsets(x, min_size = min_size, max_rows = max_rows), ...)
  invisible(x)
}
