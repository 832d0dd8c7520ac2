#' vardeck: frequent itemsets of a transaction stream with decay
#'
#' vardeck mines frequent itemsets from a stream of transactions (baskets,
#' clicks, log events), weighting recent transactions more than old ones:
#' every count decays by a constant factor per transaction, or per second for
#' transactions that carry times, so that at any moment the itemsets
#' frequent *now* can be read.
#'
#' @section A miner in four steps:
#' 1. [stream_miner()] makes a miner: the minimum support, and the decay (or
#'    the half-life, in transactions, or as a duration such as `"1 hour"`
#'    for a miner fed times).
#' 2. [feed()] feeds it transactions, one or many at a time, as often as they
#'    come: lists of item vectors, basket files ([read_baskets()]), long data
#'    frames, incidence matrices or arules `transactions`, with their times
#'    through `time =`. The miner changes in place.
#' 3. [frequent_itemsets()] reads what is frequent now, with an interval
#'    `[support_low, support]` that holds each itemset's true decayed
#'    support (complete and exact engines).
#' 4. [track()] feeds while taking snapshots, and [plot()][plot.vardeck_track()]
#'    shows the support of the top itemsets over the stream;
#'    [frequent_rules()] gives the association rules among the frequent
#'    itemsets.
#'
#' @section Choosing minsup and the half-life:
#' `minsup` is a fraction of the (decayed) transactions: 0.01 reports what is
#' in at least one basket in a hundred. The half-life is how many
#' transactions an occurrence takes to weigh half: a short one follows
#' changes quickly and forgets quickly; about a tenth of the stream's length
#' over which patterns are expected to hold is a good start.
#'
#' @section Engines:
#' Three engines work behind the same functions, chosen by
#' `stream_miner(engine = )`:
#' * `"exact"` (the default) keeps the recent transactions themselves and
#'   mines them when read: its counts are exact up to the weight of the
#'   transactions it has dropped (a millionth of the total by default,
#'   nothing with `decay = 1`, where it finds what arules' `apriori()`
#'   finds). Feeding
#'   costs almost nothing and a read costs a mining: the one for exact
#'   answers, dense data, no decay, short half-lives and sliding windows.
#' * `"complete"` keeps a prefix tree of itemsets and counts every itemset it
#'   holds in every transaction that contains it; it reports every truly
#'   frequent itemset once the decayed total is large enough, with bounds
#'   that hold. Reads are cheap: choose it for reads every few transactions,
#'   windows of millions of transactions read often, and streams without
#'   decay that never end (where the exact engine's byte budget drops
#'   transactions and its counts become bounds).
#' * `"reference"` follows the documented tree of [RTrie] exactly, for
#'   bit-compatible results; it misses many frequent itemsets of two or more
#'   items, and its `error` is no bound.
#'
#' See [stream_miner()] for each engine's rules and settings, and the
#' vignette (`vignette("getting-started", package = "vardeck")`) for measured
#' figures.
#'
#' @examples
#' m <- stream_miner(minsup = 0.1, half_life = 200)
#' feed(m, drifting_stream(1500))
#' m
#' frequent_itemsets(m, min_size = 2, max_rows = 5)
#' frequent_itemsets(m, min_size = 2, guaranteed = TRUE)
#' tr <- track(m, drifting_stream(600, seed = 2), every = 50, top = 3, min_size = 2)
#' plot(tr)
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
#' Listings go to the R console (so [capture.output()] and [sink()] see
#' them): `printAll` lists the tree, `updateParameters` prints the four
#' parameters, and `deleteSet` traces its walk, a line `r1` per node it
#' reaches and `r2` where it stops.
#'
#' Items are whole numbers between -2147483647 and 2147483647 (integer,
#' double, logical, raw or complex vectors, factors as their codes). A method
#' that takes items refuses with an R error, and changes nothing, items that
#' are `NA`, `NaN`, not whole or out of that range; `size()` only counts its
#' vector and takes any. `updateAllSets()` refuses an `NA` or out-of-range
#' `tid` and an `NA` or `NaN` `decay`, `upperSupport` or `total`.
#' `updateParameters()` stores each value above 0 and keeps the parameter of
#' a value of 0 or below; a value that is `NA`, `NaN` or above 1 refuses the
#' call, and none of the four is changed.
#'
#' All trees of a session count their nodes against one limit, set when the
#' first node is made to what 70% of the memory the process may use can hold
#' (the least of physical memory, the cgroup's memory limit and the address
#' space left under `ulimit -v`, at 56 bytes a node). A method that would grow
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
