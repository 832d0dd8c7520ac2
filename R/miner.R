#' Create a stream miner
#'
#' A stream miner holds one engine (an itemset tree, or the exact engine's
#' retained transactions) together with the bookkeeping of the stream: it numbers the transactions, keeps the decayed number of
#' transactions seen, and keeps the dictionary that maps character labels to
#' the integer ids the tree works with. Feed it with [feed()] or [track()] and
#' ask it for [frequent_itemsets()] at any moment.
#'
#' Every count in the tree decays by the factor `decay` per transaction, so an
#' occurrence `h` transactions ago weighs `decay^h`; the decayed total of
#' transactions is `1 + decay + decay^2 + ...` and approaches
#' `1 / (1 - decay)`. The support of an itemset is its decayed count divided by
#' that total.
#'
#' Three supports steer the trees of the complete and reference engines (the
#' exact engine uses `minsup` alone), and they must satisfy
#' `pruning_sup <= ins_sup <= minsup`:
#' * `minsup`: itemsets whose support reaches it are reported as frequent.
#' * `ins_sup`: a new itemset enters the tree when an upper estimate of its
#'   count reaches this support. Default `0.5 * minsup` for the complete
#'   engine and `0.8 * minsup` for the reference engine. With the complete
#'   engine, an itemset that enters late enters with an estimate as its
#'   error, which it keeps until it reaches `minsup` and is counted over the
#'   recent transactions (see Engines); a higher `ins_sup` makes a smaller
#'   tree, and weakens the recall condition
#'   `(minsup - ins_sup) * total >= k - 1`.
#' * `pruning_sup`: an itemset whose support falls below it is removed with
#'   everything below it. Default `0.875 * ins_sup` (`0.7 * minsup` when
#'   `ins_sup` keeps its default).
#'
#' @section Engines:
#' * `"exact"` (the default) keeps the recent transactions themselves, every
#'   one whose weight relative to a new one is at least `tolerance` (per
#'   transaction, or by time with `feed(time = )`), and mines them when
#'   asked: every count is the exact decayed count of the retained
#'   transactions, and what the dropped ones weighed (at most `tolerance /
#'   (1 - decay)` times the newest's weight, a millionth of the total by
#'   default) is kept exactly and is every count's `error`, so `[count -
#'   error, count]` always holds the true count. With `decay = 1` nothing is
#'   dropped (until `max_bytes` is reached) and the counts are exact: it
#'   finds what apriori finds. It answers for dense data, no decay and short
#'   half-lives, where the trees grow large or miss itemsets that a single
#'   transaction makes frequent; feeding costs almost nothing, a query costs
#'   a mining of the retained transactions. `ins_sup`, `pruning_sup`,
#'   `upper_sup` and `max_nodes` do not apply to it.
#' * `"complete"` counts every itemset it holds in every transaction that
#'   contains it, lets an itemset of `k` items enter only
#'   when all its subsets of `k - 1` items are held, and keeps for each
#'   itemset an interval that holds its true decayed count: `count` is an
#'   upper bound and `count - error` a lower bound, and
#'   `frequent_itemsets(guaranteed = TRUE)` keeps only the itemsets whose
#'   lower bound reaches `minsup`. An itemset of `k` items can enter one
#'   transaction after its subsets at the earliest, so one outside the tree
#'   has a count below `ins_sup` times the decayed total plus `k - 1`. Hence
#'   its recall guarantee: every itemset of `k >= 2` items whose true support
#'   reaches `minsup` is reported when `(minsup - ins_sup) * total >= k - 1`
#'   (single items always are); for pairs, a decayed total of at least
#'   `1 / (minsup - ins_sup)`, which is `2 / minsup` with the default
#'   `ins_sup`. Early in a stream, with a short half-life (per transaction
#'   the total approaches `1 / (1 - decay)`) or a very low `minsup` the total
#'   is below it, and a single transaction can make its itemsets frequent
#'   before they can enter: [frequent_itemsets()] then warns, naming the
#'   `minsup` or half-life that would meet the condition and
#'   `engine = "exact"`. The engine also warns once, from [feed()], when it
#'   finds the stream dense (it counts over a thousand held itemsets per item
#'   of a transaction). It also keeps the recent transactions, as the exact
#'   engine does (every one whose relative weight is at least `tolerance`,
#'   within `max_bytes`): a new item enters with its count over them, and a
#'   read counts over them every itemset it is about to report whose
#'   interval is wider than their dropped weight, and narrows it for good.
#'   So the `error` of every itemset reported is at most the weight of the
#'   transactions dropped from that window (at most `tolerance / (1 -
#'   decay)` transactions' weight, a thousandth of one at the default decay;
#'   0 with `decay = 1` until `max_bytes` is reached, and with it what that
#'   budget drops early): a reported itemset's true support is at least
#'   `minsup` minus that error over the total. The itemsets the tree holds
#'   but does not report keep the estimate they entered with until it
#'   counts them (at its next sweep of the tree once they reach `minsup`).
#' * `"reference"` follows the documented tree of [RTrie] exactly (fed the
#'   same stream, it holds the same tree). Its update walk only follows runs
#'   of the sorted transaction without an untracked item in between, so it
#'   misses many frequent itemsets of two or more items, and its `error` is
#'   not a bound. Choose it for results bit-compatible with that tree.
#'
#' Choose the complete engine instead of the default when reads come every
#' few transactions, when the window of retained transactions is millions
#' long and read often, or when a stream without decay (`decay = 1`) has no
#' end. Measured through R (bench/RESULTS.md): feeding retail.dat's
#' transactions 20,001 to 40,000 at decay 0.999 with a read every 1,000 of
#' them took the exact engine 0.05 s and the complete engine 0.12 s, with a
#' read every 100 0.39 s against 0.23 s, with one every 10 3.7 s against
#' 1.22 s; at decay 0.99999 the exact engine retains 1.38 million
#' transactions and a read takes 0.36 s against the complete engine's 1 ms
#' (which took 73 to 76 s to feed them, against 0.58 to 0.65 s). With
#' `decay = 1` the exact engine keeps every transaction until `max_bytes` is reached, then
#' drops the oldest, and every count becomes an interval as wide as the
#' weight dropped; the complete engine keeps counting the itemsets it holds,
#' whose counts stay exact (only itemsets that enter later carry an error).
#' Miners saved by earlier versions, when the complete engine was the
#' default, keep the engine they were made with.
#'
#' @section Sliding windows:
#' The exact engine can count over a sliding window instead of the whole
#' stream: `window = 10000` counts the last 10,000 transactions fed, and
#' `window = "24 hours"` (a duration, as `half_life` takes one) the
#' transactions of the last 24 hours of a miner fed POSIXct or Date times. A
#' transaction `t` is in the window of duration `w` while the newest time
#' minus `t` is below `w`: one exactly `w` older than the newest has left it.
#' Without `decay` or `half_life`, every transaction in the window counts
#' alike (`decay = 1`), and the counts are exact: the answer is apriori's on
#' those transactions. With a decay, the counts are decayed within the window.
#' The total is the (decayed) number of transactions in the window, so
#' supports are fractions of the window. What leaves the window is not an
#' error: print shows it apart, and the `error` of a count is only the weight
#' of the window's transactions that `tolerance` or `max_bytes` dropped
#' early. A read `at =` a later time counts the window as of that time. The
#' tree engines refuse `window`.
#'
#' `upper_sup` is the support ratio of the reference engine's upper bound on
#' the count that a not yet tracked itemset may already have gathered; it
#' defaults to `ins_sup`. The complete and exact engines do not use it.
#'
#' The miner is a reference object: [feed()] changes it in place, and a copy
#' (`m2 <- m`) is the same miner; [copy_miner()] makes an independent copy.
#' It survives R's own serialization whole: [saveRDS()] and [readRDS()],
#' [save()] and [load()], [serialize()], and the return of a `parallel`,
#' `callr` or `future` worker give a miner that goes on exactly where it was
#' (see [save_miner()]).
#'
#' Memory: each miner of a tree engine (complete or reference) holds at most
#' `max_nodes` itemsets. By default that is
#' as many as an eighth of the memory the process may use can hold (the least
#' of physical memory, the cgroup's limit and `ulimit -v`), at what an itemset
#' was measured to cost: 96 bytes with the complete engine and 56 with the
#' reference engine (the resident memory of its node, its share of the child
#' arrays and indexes, and what the tree's block pool keeps; on streams whose
#' trees are shallow and wide, such as sparse baskets, the complete engine's
#' itemsets cost some 20 % less). So eight miners at their full default
#' budgets would take all of that memory: four of them (or four forked
#' workers with a miner each) take half and leave the rest to R and the data.
#' The bytes that printing a miner shows ("about ... MB") are its itemsets at
#' the same cost. Give `max_nodes` for one large miner alone. A transaction
#' that would grow the tree past the budget is refused with an error before
#' it changes anything, and the miner stays usable. A warning tells when the
#' tree first holds half of its budget. The exact engine keeps no tree: its
#' retained transactions take at most `max_bytes` (see there), and a read
#' reports at most `max_itemsets` itemsets.
#'
#' Every parameter left `NULL` takes its engine's default, and a parameter an
#' engine does not take (say `tolerance` with the reference engine) is refused,
#' naming the engines that take it.
#'
#' @param minsup Minimum support, in (0, 1]; `NULL` for 0.01.
#' @param decay Decay factor per transaction, in (0, 1]; 1 means no decay.
#' @param half_life Alternative to `decay`: the number of transactions after
#'   which an occurrence weighs half, `decay = 0.5^(1 / half_life)`. Give one
#'   of `decay` and `half_life`; with neither, `decay` is 0.999 (a half-life
#'   of about 693 transactions). For a miner fed with times (see [feed()]'s
#'   `time`), a number is in the unit of the times, and a duration (a
#'   `difftime`, or a string such as `"1 hour"`, `"30 mins"`, `"2 days"`)
#'   makes a miner that decays by time, fed with POSIXct or Date times; `decay`
#'   is then per second.
#' @param ins_sup Insertion support, in (0, minsup]; `NULL` for the engine's
#'   default.
#' @param pruning_sup Pruning support, in (0, ins_sup]; `NULL` for `0.875 *
#'   ins_sup`.
#' @param upper_sup Support ratio of the reference engine's upper count
#'   estimate, in (0, 1]; `NULL` for `ins_sup`.
#' @param engine `"exact"` (the default), `"complete"` or `"reference"` (see
#'   Engines).
#' @param max_nodes Most itemsets the miner may hold; `NULL` for the default
#'   (see Memory), `Inf` for no budget of its own (the process-wide limit on
#'   nodes still holds). At most 2^53.
#' @param max_length Longest transaction accepted, in items. A longer one is
#'   refused before anything of its feed is fed: a transaction of `n` items
#'   holds `2^n` itemsets, and its candidates cost time in proportion to the
#'   itemsets held times `n`. `Inf` for no limit; at most 2^53 otherwise;
#'   `NULL` for 5000.
#' @param tolerance The exact and complete engines: a transaction is kept
#'   while its weight, relative to the newest, is at least `tolerance`, in
#'   `[0, 1)` (0 keeps every transaction); `NULL` for 1e-6.
#' @param max_bytes The exact and complete engines: most bytes their
#'   retained transactions may take; `NULL` for a quarter of the memory the
#'   process may use (exact engine) or a sixteenth (complete engine, whose
#'   tree has its own budget). When they reach it, the oldest are dropped
#'   before the tolerance would drop them, with one warning that says how
#'   much error that adds; the `error` of every count reported includes it.
#'   At most 2^53, or `Inf`.
#' @param max_itemsets The exact engine: a read that would report more
#'   itemsets is refused with an error that says how many it had found and
#'   what to change; `NULL` for one million.
#' @param window The exact engine: count over the last `window` transactions
#'   (a whole number), or over a span of time (a duration such as `"24
#'   hours"` or a `difftime`, for a miner fed POSIXct or Date times); `NULL`
#'   or `Inf` for the whole stream. See Sliding windows.
#' @return A `vardeck_miner` object.
#' @seealso [feed()], [frequent_itemsets()], [track()]
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.1, half_life = 200)
#' feed(m, list(c("bread", "milk"), c("bread", "butter"), c("milk", "bread")))
#' m
#' frequent_itemsets(m)
#' # The last two baskets only, counted exactly.
#' w <- stream_miner(minsup = 0.3, engine = "exact", window = 2)
#' feed(w, list(c("bread", "milk"), "butter", c("butter", "milk")))
#' frequent_itemsets(w)
stream_miner <- function(minsup = NULL, decay = NULL, half_life = NULL,
                         ins_sup = NULL, pruning_sup = NULL, upper_sup = NULL,
                         engine = "exact", max_nodes = NULL, max_length = NULL,
                         tolerance = NULL, max_bytes = NULL, max_itemsets = NULL,
                         window = NULL) {
  chosen <- !missing(engine)
  engine <- check_engine(engine)
  if (!is.null(decay) && !is.null(half_life)) {
    stop("give either `decay` or `half_life`, not both", call. = FALSE)
  }
  time_unit <- NA_character_
  # (An engine without a window refuses it below, naming the engines with one.)
  if (!is.null(window) && "window" %in% engine_info(engine)$params$name) {
    window <- window_parameter(window)
    # A span of time counts the seconds of POSIXct or Date times.
    if (window < 0) time_unit <- "secs"
    # A window counts every transaction in it alike unless a decay is given.
    if (is.null(decay) && is.null(half_life)) decay <- 1
  }
  if (!is.null(half_life)) {
    seconds <- duration_seconds(half_life)
    if (!is.null(seconds)) {
      half_life <- seconds
      time_unit <- "secs"
    }
    check_number(half_life, "half_life")
    if (!(half_life > 0)) {
      stop("`half_life` must be a positive number of transactions, not ", format(half_life),
           call. = FALSE)
    }
    decay <- 0.5^(1 / half_life)
    if (!(decay > 0)) {
      stop(sprintf(paste0("`half_life` (%s transactions) is too short: an occurrence would ",
                          "weigh nothing after one transaction"), format(half_life)),
           call. = FALSE)
    }
  }
  # Every other argument is an engine parameter, by its schema's name.
  given <- mget(setdiff(names(formals()), c("half_life", "engine")), environment())
  params <- check_params(engine, given[!vapply(given, is.null, NA)], chosen = chosen)
  info <- engine_info(engine)
  if (!info$error_is_bound && params$decay == 1) {
    # Without decay the estimates new itemsets enter with never fade, and
    # this tree's estimates are no bounds.
    warning(paste0("with decay = 1 the ", info$label, " engine reports itemsets far from ",
                   "frequent: the estimates its new itemsets enter with are not bounds and ",
                   "never fade. Use ", engine_choice("error_is_bound"),
                   ", whose counts are bounded"),
            call. = FALSE)
  }
  new_miner(engine, params, time_unit)
}

# The `window` argument as the engine takes it: Inf for none, a whole number
# n for the last n transactions, and a duration (a string such as "24 hours"
# or a difftime) as minus its seconds.
window_parameter <- function(window) {
  seconds <- duration_seconds(window, "window")
  if (!is.null(seconds)) return(-seconds)
  check_number(window, "window")
  if (is.infinite(window) && window > 0) return(Inf)
  if (!(window >= 1) || window != floor(window)) {
    stop(sprintf(paste0("`window` must be a whole number of transactions (at least 1), a ",
                        "duration such as \"24 hours\", or Inf for none, not %s"), format(window)),
         call. = FALSE)
  }
  check_limit(window, "window")
  as.numeric(window)
}

# "the last 10,000 transactions" or "the last 1 day of time".
describe_window <- function(window) {
  if (window < 0) sprintf("the last %s of the feed's times", format_duration(-window))
  else sprintf("the last %s transaction%s", format(window, big.mark = ",", scientific = FALSE),
               if (window == 1) "" else "s")
}

# The engine a name names, among those the build knows.
check_engine <- function(engine) {
  known <- eng_names()
  if (!is.character(engine) || length(engine) != 1L || !(engine %in% known)) {
    stop(sprintf("`engine` should be one of %s, not %s",
                 paste0("\"", known, "\"", collapse = ", "),
                 if (is.character(engine) && length(engine) == 1L) sprintf("\"%s\"", engine)
                 else describe(engine)), call. = FALSE)
  }
  engine
}

# The parameters of a new miner of `engine`: those `given` (a named list),
# checked as its schema says, and its defaults for the others (NA where the
# engine chooses when it is made, as its budgets).  A parameter the engine
# does not take is refused, naming the engines that do (and saying the engine
# is the default when the caller did not choose it).
check_params <- function(engine, given, chosen = TRUE) {
  schema <- engine_info(engine)$params
  for (name in setdiff(names(given), schema$name)) {
    stop(sprintf("`%s` applies to %s only, not to the %s engine%s", name,
                 engine_choice(function(info) name %in% info$params$name),
                 engine_info(engine)$label, if (chosen) "" else " (the default)"), call. = FALSE)
  }
  values <- list()
  for (i in seq_len(nrow(schema))) {
    p <- schema[i, ]
    x <- given[[p$name]]
    if (is.null(x)) {
      x <- p$default
      if (!is.na(p$scale_of)) x <- x * values[[p$scale_of]]
    } else {
      x <- check_value(p, x)
    }
    values[[p$name]] <- x
  }
  for (i in which(!is.na(schema$at_most))) {
    p <- schema[i, ]
    x <- values[[p$name]]
    bound <- values[[p$at_most]]
    if (x > bound) {
      stop(sprintf("`%s` (%s) is above `%s` (%s): %s, so %s <= %s", p$name, format(x),
                   p$at_most, format(bound), p$why, p$name, p$at_most), call. = FALSE)
    }
  }
  values
}

# A parameter's value checked as its kind says: a support in (0, 1], a
# fraction in [0, 1), or a limit (a whole number from its least, Inf for
# none; a fraction is rounded down).
check_value <- function(p, x) {
  name <- p$name
  switch(p$kind,
    support = check_ratio(x, name),
    fraction = {
      check_number(x, name)
      if (!(x >= 0 && x < 1)) {
        stop(sprintf("`%s` must lie in [0, 1), not %s", name, format(x)), call. = FALSE)
      }
    },
    # Already made what the engine takes by window_parameter().
    window = check_number(x, name),
    limit = {
      check_number(x, name)
      if (!(x >= p$least)) {
        stop(sprintf("`%s` must be at least %s", name, format(p$least)), call. = FALSE)
      }
      check_limit(x, name)
      x <- floor(x)
    })
  as.numeric(x)
}

# The miner is an environment, so that feeding updates it in place.  `tid`
# (the number of transactions fed) and `total` (their decayed number) are
# read from the engine; `params` are the engine's parameters as its schema
# names them, with `engine` and `time_unit` (seconds for a half-life given as
# a duration); `labels` is the dictionary (item id i is labels[i]), `kind`
# "integer" or "character" once known.
new_miner <- function(engine, params, time_unit) {
  miner <- new.env(parent = emptyenv())
  given <- unlist(params[!vapply(params, is.na, NA)])
  miner$engine <- tryCatch(eng_new(engine, given),
                           error = function(e) stop(conditionMessage(e), call. = FALSE))
  miner$params <- engine_params(miner$engine, engine, time_unit)
  bind_counters(miner)
  miner$skipped <- 0
  miner$warned_memory <- FALSE
  miner$kind <- NA_character_
  miner$labels <- character()
  # A half-life given as a duration makes a miner that decays by time.
  miner$clock <- if (identical(time_unit, "secs")) "time" else NA_character_
  miner$time_class <- NA_character_
  miner$last_time <- NA_real_
  # Who it is, kept by copies, saves and workers: a copy holds the same
  # transactions, and merging it with the original is refused.
  miner$identity <- eng_new_identity()
  miner$parts <- character()
  class(miner) <- "vardeck_miner"
  miner
}

# A miner's parameters: its engine's, by name, with the engine's name and
# the unit of its half-life.
engine_params <- function(handle, engine, time_unit) {
  c(list(engine = engine, time_unit = time_unit), as.list(eng_params(handle)))
}

# `tid` and `total` of a miner, read from its engine whenever they are read;
# they cannot be set.
bind_counters <- function(miner) {
  counter <- function(field, as) {
    force(field)
    force(as)
    function(value) {
      if (!missing(value)) {
        stop("a miner's `tid` and `total` are its engine's counters: they cannot be set",
             call. = FALSE)
      }
      engine <- .subset2(miner, "engine")
      if (!(is.raw(engine) && eng_alive(engine))) return(as(NA))
      as(eng_stats(engine)[[field]])
    }
  }
  for (name in c("tid", "total")) {
    if (exists(name, envir = miner, inherits = FALSE)) rm(list = name, envir = miner)
  }
  makeActiveBinding("tid", counter("transactions", as.integer), miner)
  makeActiveBinding("total", counter("total", as.numeric), miner)
  invisible(miner)
}

# A miner restored by R from before its counters were read from the engine
# keeps them as plain values, and parameters of its own: both are taken from
# its engine from then on.
adopt_counters <- function(miner) {
  if (bindingIsActive("tid", miner)) return(invisible(miner))
  unit <- miner$params$time_unit
  miner$params <- engine_params(miner$engine, miner$params$engine,
                                if (is.null(unit)) NA_character_ else unit)
  bind_counters(miner)
}

is_miner <- function(x) inherits(x, "vardeck_miner")

check_miner <- function(miner) {
  if (!inherits(miner, "vardeck_miner")) {
    stop("`miner` must be a stream miner made by stream_miner(), not ",
         describe(miner), call. = FALSE)
  }
  if (!miner_shaped(miner)) {
    stop(paste0("`miner` has the class of a stream miner but is not one: make miners with ",
                "stream_miner(), read_miner() or copy_miner()"), call. = FALSE)
  }
  if (!tree_alive(miner)) stop(why_tree_gone(miner), call. = FALSE)
  adopt_counters(miner)
  invisible(miner)
}

# Why a miner's tree is gone: its library was unloaded, or it was saved with
# serialization version 2.
why_tree_gone <- function(miner) {
  if (isTRUE(.Call(vardeck_is_altrep, miner$engine))) {
    return(paste0("this miner's itemset tree is gone: the miner was made before vardeck's ",
                  "library was unloaded, and a tree lives only as long as the library that ",
                  "made it. Save miners with save_miner() before unloading the package."))
  }
  paste0("this miner's itemset tree did not survive the way it was saved: ",
         "serialization version 2 (e.g. saveRDS(version = 2)) cannot hold it. Save ",
         "miners with the default version, or with save_miner().")
}

# What every miner holds: an environment with the fields that new_miner()
# and miner_from_state() give it, the engine's handle a raw vector.
miner_shaped <- function(miner) {
  fields <- c("params", "engine", "tid", "total", "skipped", "kind", "labels", "clock",
              "time_class", "last_time")
  # Read without `$`, which looks for methods on the class first: this runs
  # on every feed.
  if (!is.environment(miner) || !all(fields %in% names(miner))) return(FALSE)
  params <- .subset2(miner, "params")
  kind <- .subset2(miner, "kind")
  is.list(params) && is.character(params$engine) && length(params$engine) == 1L &&
    is.raw(.subset2(miner, "engine")) && is.character(.subset2(miner, "labels")) &&
    is.character(kind) && length(kind) == 1L
}

# A miner's engine survives R's serialization (version 3, the default) but
# not version 2, which restores its handle as an empty raw vector.
tree_alive <- function(miner) {
  engine <- .subset2(miner, "engine")
  is.raw(engine) && eng_alive(engine)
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

# A limit is a whole number the engine's sizes hold exactly, or Inf for none.
check_limit <- function(x, name) {
  if (is.finite(x) && x > 2^53) {
    stop(sprintf(paste0("`%s` (%s) is past the largest limit, 2^53 = 9007199254740992: ",
                        "give Inf for no limit"), name, format(x)), call. = FALSE)
  }
}

check_ratio <- function(x, name) {
  check_number(x, name)
  if (!(x > 0 && x <= 1)) {
    hint <- ""
    if (x > 1 && name == "decay") {
      hint <- sprintf(paste0(": it is the factor an occurrence keeps per transaction; for ",
                             "a half-life of %s transactions, give `half_life = %s`"),
                      format(x), format(x))
    } else if (x > 1 && x <= 100) {
      hint <- sprintf(": supports are fractions of the transactions (did you mean %s?)",
                      format(x / 100))
    } else if (x > 1) {
      hint <- ": supports are fractions of the transactions, not counts"
    }
    stop(sprintf("`%s` must lie in (0, 1], not %s%s", name, format(x), hint), call. = FALSE)
  }
}

half_life_of <- function(decay) if (decay < 1) log(0.5) / log(decay) else Inf

# "0.999 per transaction (half-life 693 transactions)", or per second or
# time unit for a miner that decays by time.
describe_decay <- function(miner) {
  p <- miner$params
  d <- format(p$decay, digits = 6)
  h <- half_life_of(p$decay)
  if (!identical(miner$clock, "time")) {
    return(sprintf("%s per transaction (half-life %s transactions)", d, format(h, digits = 4)))
  }
  # A half-life given as a duration counts seconds of the times fed, before
  # any time is fed too.
  if (identical(miner$time_class, "POSIXct") || identical(p$time_unit, "secs")) {
    return(sprintf("%s per second of the feed's times (half-life %s)", d, format_duration(h)))
  }
  sprintf("%s per unit of time (half-life %s time units)", d, format(h, digits = 4))
}

# The engine's counters: what every engine reports (transactions, total,
# nodes, bytes, node_budget, max_length, clock, last_time), then what it
# adds by name (a window of recent transactions: retained, window_bytes,
# dropped, ...; dense_ratio).  They cost nothing to read.  The memory of a
# window is a part of bytes, 0 without one.
engine_stats <- function(miner) {
  s <- as.list(eng_stats(miner$engine))
  if (is.null(s$window_bytes)) s$window_bytes <- 0
  s
}

engine_label <- function(engine) engine_info(engine)$label

# What an engine's type says of it, asked once per session by its name: its
# label, its capabilities (takes_times, merges, error_is_bound, ...) and its
# parameters (`params`, a data frame of its schema: name, kind, default,
# scale_of, at_most, why, must_agree, printed, least).
engine_info <- function(engine) {
  info <- engine_infos[[engine]]
  if (is.null(info)) {
    info <- eng_info(engine)
    assign(engine, info, envir = engine_infos)
  }
  info
}
engine_infos <- new.env(parent = emptyenv())

# The engines that have a capability (a TRUE field of engine_info(), e.g.
# "merges", or a function of the info that says TRUE), as a user would
# choose them: `engine = "complete" or "exact"`.
engines_with <- function(capability) {
  has <- if (is.function(capability)) capability else function(info) isTRUE(info[[capability]])
  engines <- eng_names()
  engines[vapply(engines, function(e) has(engine_info(e)), NA)]
}
engine_choice <- function(capability) {
  paste0("engine = ", paste0("\"", engines_with(capability), "\"", collapse = " or "))
}

# Kept for the messages of other files: the engines name parameters as the
# R API does.
core_message <- function(message) message

# A limit as the engine reports it: past 2^63, none.
format_limit <- function(x) {
  if (x >= 2^63) "no limit" else format(x, big.mark = ",", scientific = FALSE)
}

format_bytes <- function(bytes) {
  units <- c("B", "KB", "MB", "GB", "TB")
  k <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%s %s", format(bytes / 1024^(k - 1L), digits = 3), units[k])
}

# A parameter as it prints: in seven digits, as R prints, unless these read
# back as another value than the engine holds. A computed default such as
# 0.875 * 0.05 (0.043750000000000004) prints as 0.04375, which reads back to
# within its rounding; a value that the rounding would carry out of its range
# (a tolerance of 1 - 1e-16 printed as 1, which is refused) gets as many
# digits as read it back exactly.
format_param <- function(x, kind) {
  takes <- switch(kind, support = function(y) y > 0 && y <= 1, fraction = function(y) y >= 0 && y < 1,
                  function(y) TRUE)
  for (digits in 7:17) {
    text <- format(x, digits = digits, scientific = if (abs(x) >= 1e5) FALSE else NA)
    y <- as.numeric(text)
    if (identical(y, x)) return(text)
    if (digits == 7L && abs(y - x) <= 4 * .Machine$double.eps * abs(x) && takes(y)) return(text)
  }
  text
}

# The parameters a miner's print shows, as its engine's schema says:
# "minsup 0.1, ins_sup 0.05, pruning_sup 0.04375, tolerance 1e-06".
format_params <- function(params) {
  schema <- engine_info(params$engine)$params
  shown <- schema$name[schema$printed]
  shown <- shown[shown %in% names(params)]
  kinds <- schema$kind[match(shown, schema$name)]
  paste(shown, mapply(format_param, unlist(params[shown]), kinds), collapse = ", ")
}

#' @export
print.vardeck_miner <- function(x, ...) {
  p <- x$params
  cat(sprintf("<vardeck stream miner, %s engine>\n", engine_label(p$engine)))
  if (!tree_alive(x)) {
    cat(paste(strwrap(why_tree_gone(x), indent = 2, exdent = 4), collapse = "\n"), "\n", sep = "")
    return(invisible(x))
  }
  adopt_counters(x)
  p <- x$params
  cat(sprintf("  %s\n", format_params(p)))
  cat(sprintf("  decay %s\n", describe_decay(x)))
  cat(sprintf("  transactions: %d (decayed total %s)", x$tid, format_total(x$total)))
  if (x$skipped > 0) cat(sprintf(", %s empty ones skipped", format(x$skipped)))
  if (identical(x$clock, "time") && is.finite(x$last_time)) {
    cat(sprintf(", the last at %s", show_time(x$last_time, x$time_class)))
  }
  cat("\n")
  s <- engine_stats(x)
  # What it shows follows from what the engine takes and reports: a tree
  # with a node budget, a window of recent transactions.
  keeps <- !is.null(s$retained)
  tree <- "max_nodes" %in% names(p)
  if (tree) {
    cat(sprintf("  itemsets held: %s (about %s, budget %s)%s", format_count(s$nodes),
                format_bytes(s$bytes - s$window_bytes), format_limit(s$node_budget),
                if (keeps) "\n" else ""))
  }
  if (keeps) {
    cat(sprintf(paste0("  retained transactions: %s (%s item occurrences, %s of a budget of %s; ",
                       "about %s allocated)\n  error of %s: %s (%s of the total)"),
                format_count(s$retained), format_count(s$retained_items),
                format_bytes(s$retained_bytes), format_bytes(s$byte_budget),
                format_bytes(s$window_bytes),
                if (tree) "a count reported, at most" else "every count", format(s$dropped, digits = 4),
                format(if (x$total > 0) s$dropped / x$total else 0, digits = 3)))
    if (s$forced_drops > 0) {
      cat(sprintf(", of which %s from %s transactions the byte budget dropped early",
                  format(s$forced, digits = 4), format_count(s$forced_drops)))
    }
  }
  if (identical(x$kind, "character")) cat(sprintf("; item labels: %d", length(x$labels)))
  cat("\n")
  if (!is.null(s[["window"]])) {
    cat(sprintf("  window: %s (%s in it); %s %s left it (weight %s): not counted, and no error\n",
                describe_window(s[["window"]]), format_count(s$in_window),
                format_count(s$expired_transactions),
                if (s$expired_transactions == 1) "has" else "have", format(s$expired, digits = 4)))
  }
  cat(sprintf("  size as saved: %s\n", format_bytes(miner_size(x))))
  invisible(x)
}

# A count in full, with thousands marked (never 1e+05).
format_count <- function(n) format(n, big.mark = ",", scientific = FALSE)

# A decayed total in six digits; a whole one (no decay) as the count it is.
format_total <- function(total) {
  if (is.finite(total) && total == round(total) && total < 2^53) format(total, scientific = FALSE)
  else format(total, digits = 6)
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
  check_count(top, "top")
  found <- frequent_itemsets(object)
  s <- engine_stats(object)
  window <- if (!("max_nodes" %in% names(object$params)) && !is.null(s$retained)) {
    list(retained = s$retained, retained_items = s$retained_items, bytes = s$bytes,
         tolerance = s$tolerance, error = s$dropped, forced = s$forced,
         window = if (!is.null(s[["window"]])) describe_window(s[["window"]]),
         expired = s[["expired_transactions"]])
  }
  structure(c(list(params = object$params, transactions = object$tid,
                 total = object$total, skipped = object$skipped,
                 held = s$nodes, engine = object$params$engine, size = miner_size(object),
                 decay = describe_decay(object),
                 labels = if (identical(object$kind, "character")) length(object$labels),
                 by_size = table(size = found$size),
                 top = utils::head(found, top)), window),
            class = "summary.vardeck_miner")
}

#' @rdname miner-methods
#' @export
print.summary.vardeck_miner <- function(x, ...) {
  p <- x$params
  cat(sprintf("vardeck stream miner (%s engine): minsup %s, decay %s\n",
              engine_label(x$engine), format(p$minsup), x$decay))
  if (!is.null(x$retained)) {
    cat(sprintf(paste0("%d transactions, decayed total %s; %s retained (%s), tolerance %s, ",
                       "error %s\n"), x$transactions, format_total(x$total),
                format_count(x$retained), format_bytes(x$bytes), format(x$tolerance),
                format(x$error, digits = 4)))
    if (!is.null(x[["window"]])) {
      cat(sprintf("window: %s; transactions that have left it: %s (not counted, no error)\n", x[["window"]],
                  format_count(x$expired)))
    }
  } else {
    cat(sprintf("%d transactions, decayed total %s; %s itemsets held\n", x$transactions,
                format_total(x$total), format_count(x$held)))
  }
  if (!is.null(x$size)) cat(sprintf("size as saved: %s\n", format_bytes(x$size)))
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
