#' vardeck: frequent itemsets of a transaction stream with decay
#'
#' The compiled engine is the Rcpp module `rtrie` with its class [RTrie]: one
#' prefix tree of itemsets with decayed counts per object.
#'
#' @keywords internal
#' @useDynLib vardeck, .registration = TRUE
#' @import methods
#' @importFrom Rcpp loadModule
"_PACKAGE"

#' The itemset tree engine
#'
#' `RTrie` is the class of the Rcpp module `rtrie`. `new(RTrie)` gives an
#' empty tree with the default parameters (minimum support 0.001, insertion
#' support 0.0008, pruning support 0.0007, decay rate 0.999). Its methods
#' take positional arguments: `addSet(items)`, `updateSet(items, value)`,
#' `addAllSets(items)`, `updateAllSets(set, tid, decay, upperSupport, total)`,
#' `search(items)`, `deleteSet(items)`, `size(items)`, `printAll(maxDepth)`,
#' `getFrequentItemsets(total)` and
#' `updateParameters(decayRate, minsup, insSup, pruningSup)`.
#' Listings (`printAll`, `updateParameters`, `deleteSet`) go to the process's
#' standard output, not to the R console.
#'
#' @name RTrie
#' @aliases Rcpp_RTrie-class
#' @export RTrie
#' @examples
#' tree <- new(RTrie)
#' tree$addSet(c(3L, 1L, 2L))
#' tree$search(c(1L, 2L))
#' tree$updateAllSets(c(1L, 2L), 1L, 0.999, 0.0008, 1)
#' tree$getFrequentItemsets(1)
NULL

loadModule("rtrie", TRUE)
