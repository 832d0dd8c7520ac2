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
#' All trees of a session count their nodes against one limit, set when the
#' first node is made to what 70% of the memory the process may use can hold
#' (the least of physical memory, the cgroup's memory limit and the address
#' space left under `ulimit -v`, at 64 bytes a node). A method that would grow
#' a tree past it stops with an R error naming the limit; the tree keeps what
#' was linked before, and collecting trees that are no longer needed makes
#' room again.
#'
#' The package loads the module itself, so use `new(RTrie)` (or
#' `new(vardeck::RTrie)`). Calling `Rcpp::Module("rtrie", PACKAGE = "vardeck")`
#' while the package is loaded defines a second class named `Rcpp_RTrie`,
#' which Rcpp cannot construct objects of (R aborts); it works in a session
#' that has loaded only the shared library (`library.dynam()`).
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
loadModule("engines", TRUE)
