#' Association rules from the stream
#'
#' Rules `X -> y` from the miner's current frequent itemsets: for every
#' frequent itemset of two or more items and every item `y` of it, the rule
#' from the other items `X` to `y`, as arules' `apriori()` makes them (one item
#' on the right-hand side). All measures come from the same decayed counts:
#' `support` is the support of the whole itemset, `confidence` is
#' `support / support(X)` and `lift` is `confidence / support(y)`.
#'
#' Bounds carry over from the itemsets' intervals: with the complete and
#' exact engines the true confidence lies in `[confidence_low,
#' confidence_high]`, where `confidence_low = support_low / support(X)` and
#' `confidence_high = min(1, support / support_low(X))`. A rule is kept when its `confidence`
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
  if (max_rows < 0) stop("`max_rows` must not be negative", call. = FALSE)
  found <- frequent_itemsets(miner, min_support = min_support)
  # One candidate per item of every itemset of two or more items: the rule
  # from the other items to it, kept when both of its sides are reported
  # (a side whose upper count fell below minsup gives no rule).  They come
  # ordered by lift, confidence and support, then the text of the itemset.
  made <- .Call(vardeck_result_rules, found$itemset, found$support, attr(found, "labels"),
                c(min_confidence, if (is.null(min_lift)) NaN else min_lift,
                  if (is.finite(max_rows)) floor(max_rows) else -1))
  w <- made$whole
  lhs <- made$lhs_row
  out <- list(lhs = item_list(made$lhs), rhs = item_list(made$rhs), rule = made$rule,
              size = found$size[w], support = found$support[w], confidence = made$confidence,
              confidence_low = pmin(found$support_low[w] / found$support[lhs], 1),
              confidence_high = pmin(found$support[w] / found$support_low[lhs], 1),
              lift = made$lift, count = found$count[w])
  attr(out, "row.names") <- .set_row_names(length(w))
  class(out) <- c("vardeck_rules", "data.frame")
  attr(out, "min_confidence") <- min_confidence
  attr(out, "minsup") <- attr(found, "minsup")
  attr(out, "total") <- attr(found, "total")
  attr(out, "transactions") <- attr(found, "transactions")
  attr(out, "engine") <- attr(found, "engine")
  attr(out, "labels") <- attr(found, "labels")
  out
}

#' Rules as an arules object
#'
#' Converts the result of [frequent_rules()] into a `rules` object of the
#' arules package, with the quality measures arules' `apriori()` keeps
#' (`support`, `confidence`, `coverage` (the support of the left-hand side,
#' `support / confidence`), `lift` and `count`) followed by `confidence_low`
#' and `confidence_high`, and the `info()` its rules have: `data` (the name of
#' `x`), `ntransactions` (the decayed total, of which the supports are
#' shares), `support` and `confidence` (the cuts used). So
#' `arules::interestMeasure()` computes measures such as `"leverage"` or
#' `"conviction"` without `transactions =`, as it does for apriori's rules.
#' Needs arules.
#'
#' Without `transactions`, the rules of a miner fed labels know every label
#' the miner has seen, sorted as text (the order of an arules `transactions`
#' object made from the same data), so that
#' `arules::interestMeasure(r, transactions = trans)` takes them as they are;
#' the rules of a miner fed integer ids know the ids that occur in them.
#'
#' @param x A `vardeck_rules` data frame.
#' @param transactions An arules `transactions` object whose item labels the
#'   rules take, or `NULL` (see Details).
#' @return An arules `rules` object.
#' @export
#' @examples
#' if (requireNamespace("arules", quietly = TRUE)) {
#'   m <- feed(stream_miner(minsup = 0.05, decay = 0.995), drifting_stream(1500))
#'   arules::inspect(utils::head(as_arules_rules(frequent_rules(m, 0.8)), 3))
#' }
as_arules_rules <- function(x, transactions = NULL) {
  data <- substitute(x)
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("as_arules_rules() needs the arules package", call. = FALSE)
  }
  if (!inherits(x, "vardeck_rules")) {
    stop("`x` must be the result of frequent_rules()", call. = FALSE)
  }
  universe <- arules_universe(x, list(x$lhs, x$rhs), transactions)
  # The support of the left-hand side, as arules keeps it: support over
  # confidence, which holds for a confidence capped at 1 too.
  coverage <- ifelse(x$confidence > 0, x$support / x$confidence, NA_real_)
  quality <- data.frame(support = x$support, confidence = x$confidence, coverage = coverage,
                        lift = x$lift, count = x$count, confidence_low = x$confidence_low,
                        confidence_high = x$confidence_high)
  methods::new(methods::getClass("rules", where = asNamespace("arules")),
               lhs = arules_items(x$lhs, universe), rhs = arules_items(x$rhs, universe),
               quality = quality, info = arules_info(x, data))
}
