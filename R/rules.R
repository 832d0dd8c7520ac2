#' Association rules from the stream
#'
#' Rules `X -> y` from the miner's current frequent itemsets: for every
#' frequent itemset of two or more items and every item `y` of it, the rule
#' from the other items `X` to `y`, as arules' `apriori()` makes them (one item
#' on the right-hand side). All measures come from the same decayed counts:
#' `support` is the support of the whole itemset, `confidence` is
#' `support / support(X)` and `lift` is `confidence / support(y)`.
#'
#' Bounds carry over from the itemsets' intervals: with the complete engine
#' the true confidence lies in `[confidence_low, confidence_high]`, where
#' `confidence_low = support_low / support(X)` and `confidence_high =
#' min(1, support / support_low(X))`. A rule is kept when its `confidence`
#' (from the upper counts) reaches `min_confidence`.
#'
#' @param miner A stream miner.
#' @param min_confidence Smallest confidence kept, in (0, 1].
#' @param min_lift Smallest lift kept, or `NULL` for any.
#' @param min_support A support cut at or above the miner's `minsup`, or `NULL`.
#' @param max_rows Largest number of rules returned (the first in the order).
#' @return A data frame of class `vardeck_rules` with the columns `lhs`, `rhs`
#'   (lists of items), `rule` (the readable form `{a, b} => {c}`), `size`,
#'   `support`, `confidence`, `confidence_low`, `confidence_high`, `lift` and
#'   `count`, sorted by lift, then confidence, then support, all decreasing.
#' @seealso [as_arules_rules()], [frequent_itemsets()]
#' @export
#' @examples
#' m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1500))
#' frequent_rules(m, min_confidence = 0.8, max_rows = 5)
frequent_rules <- function(miner, min_confidence = 0.5, min_lift = NULL, min_support = NULL,
                           max_rows = Inf) {
  check_ratio(min_confidence, "min_confidence")
  if (!is.null(min_lift)) {
    check_number(min_lift, "min_lift")
    if (!(min_lift >= 0)) stop("`min_lift` must not be negative", call. = FALSE)
  }
  check_number(max_rows, "max_rows")
  found <- frequent_itemsets(miner, min_support = min_support)
  key <- found$itemset
  upper <- stats::setNames(found$support, key)
  lower <- stats::setNames(found$support_low, key)
  counts <- stats::setNames(found$count, key)
  sets <- unclass(found$items)
  big <- which(found$size >= 2L)
  pieces <- lapply(big, function(i) {
    s <- sets[[i]]
    lhs <- lapply(seq_along(s), function(j) s[-j])
    data.frame(whole = key[i], lhs_key = format_itemsets(as.character(unlist(lhs)),
                                                         c(0, cumsum(lengths(lhs)))),
               rhs_key = paste0("{", s, "}"), rhs_pos = seq_along(s), set = i,
               stringsAsFactors = FALSE)
  })
  cand <- do.call(rbind, c(list(data.frame(whole = character(), lhs_key = character(),
                                           rhs_key = character(), rhs_pos = integer(),
                                           set = integer(), stringsAsFactors = FALSE)),
                           pieces))
  # A rule needs the support of its left-hand side and of its item; a side
  # that is not reported (its upper count fell below minsup) gives no rule.
  known <- cand$lhs_key %in% key & cand$rhs_key %in% key
  cand <- cand[known, , drop = FALSE]
  support <- unname(upper[cand$whole])
  support_low <- unname(lower[cand$whole])
  lhs_upper <- unname(upper[cand$lhs_key])
  lhs_lower <- unname(lower[cand$lhs_key])
  confidence <- pmin(support / lhs_upper, 1)
  lift <- confidence / unname(upper[cand$rhs_key])
  keep <- confidence >= min_confidence
  if (!is.null(min_lift)) keep <- keep & lift >= min_lift
  cand <- cand[keep, , drop = FALSE]
  o <- order(-lift[keep], -confidence[keep], -support[keep], cand$whole, method = "radix")
  o <- o[seq_len(min(length(o), max_rows))]
  pick <- function(v) v[keep][o]
  cand <- cand[o, , drop = FALSE]
  lhs <- mapply(function(i, j) sets[[i]][-j], cand$set, cand$rhs_pos, SIMPLIFY = FALSE)
  rhs <- mapply(function(i, j) sets[[i]][j], cand$set, cand$rhs_pos, SIMPLIFY = FALSE)
  out <- list(lhs = item_list(unname(lhs)), rhs = item_list(unname(rhs)),
              rule = paste(cand$lhs_key, "=>", cand$rhs_key),
              size = found$size[cand$set], support = pick(support),
              confidence = pick(confidence),
              confidence_low = pmin(pick(support_low) / pick(lhs_upper), 1),
              confidence_high = pmin(pick(support) / pick(lhs_lower), 1),
              lift = pick(lift), count = unname(counts[cand$whole]))
  attr(out, "row.names") <- .set_row_names(length(out$rule))
  class(out) <- c("vardeck_rules", "data.frame")
  attr(out, "min_confidence") <- min_confidence
  attr(out, "transactions") <- miner$tid
  out
}

#' @export
print.vardeck_rules <- function(x, n = 20L, ...) {
  check_count(n, "n")
  cat(sprintf("%d rules (confidence at least %s) after %s transactions\n", nrow(x),
              format(attr(x, "min_confidence")), format(attr(x, "transactions"))))
  if (nrow(x)) {
    shown <- as.data.frame(x)[seq_len(min(n, nrow(x))),
                              c("rule", "support", "confidence", "confidence_low", "lift")]
    for (col in c("support", "confidence", "confidence_low", "lift")) {
      shown[[col]] <- signif(shown[[col]], 4)
    }
    print(shown, row.names = FALSE, right = FALSE)
    if (nrow(x) > n) cat(sprintf("... and %d more\n", nrow(x) - n))
  }
  invisible(x)
}

#' @export
as.data.frame.vardeck_rules <- function(x, row.names = NULL, optional = FALSE, ...) {
  attr(x, "min_confidence") <- NULL
  attr(x, "transactions") <- NULL
  class(x) <- "data.frame"
  x
}

#' Rules as an arules object
#'
#' Converts the result of [frequent_rules()] into a `rules` object of the
#' arules package, with `support`, `confidence`, `lift` and `count` as its
#' quality measures. Needs arules.
#'
#' @param x A `vardeck_rules` data frame.
#' @param transactions An arules `transactions` object whose item labels the
#'   rules take, or `NULL` for the items of the rules, sorted.
#' @return An arules `rules` object.
#' @export
#' @examples
#' if (requireNamespace("arules", quietly = TRUE)) {
#'   m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1500))
#'   arules::inspect(utils::head(as_arules_rules(frequent_rules(m, 0.8)), 3))
#' }
as_arules_rules <- function(x, transactions = NULL) {
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("as_arules_rules() needs the arules package", call. = FALSE)
  }
  if (!inherits(x, "vardeck_rules")) {
    stop("`x` must be the result of frequent_rules()", call. = FALSE)
  }
  lhs <- lapply(unclass(x$lhs), as.character)
  rhs <- lapply(unclass(x$rhs), as.character)
  universe <- if (!is.null(transactions)) {
    arules::itemLabels(transactions)
  } else {
    values <- unique(c(unlist(unclass(x$lhs)), unlist(unclass(x$rhs))))
    as.character(sort(values))
  }
  quality <- data.frame(support = x$support, confidence = x$confidence, lift = x$lift,
                        count = x$count)
  methods::new(methods::getClass("rules", where = asNamespace("arules")),
               lhs = arules::encode(lhs, itemLabels = universe),
               rhs = arules::encode(rhs, itemLabels = universe), quality = quality)
}
