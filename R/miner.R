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
#'   tree, and weakens the recall condition `(minsup - ins_sup) * total >= k
#'   - 1`.
#' * `pruning_sup`: an itemset whose support falls below it is removed with
#'   everything below it. Default `0.875 * ins_sup` (`0.7 * minsup` when
#'   `ins_sup` keeps its default).
#'
#' @section Engines:
#' * `"complete"` (the default) counts every itemset it holds in every
#'   transaction that contains it, lets an itemset of `k` items enter only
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
#' * `"exact"` keeps the recent transactions themselves, every one whose
#'   weight relative to a new one is at least `tolerance` (per transaction,
#'   or by time with `feed(time = )`), and mines them when asked: every
#'   count is the exact decayed count of the retained transactions, and what
#'   the dropped ones weighed (at most `tolerance / (1 - decay)` times the
#'   newest's weight, a millionth of the total by default) is kept exactly
#'   and is every count's `error`, so `[count - error, count]` always holds
#'   the true count. With `decay = 1` nothing is dropped and the counts are
#'   exact: it finds what apriori finds. It answers for dense data, no decay
#'   and short half-lives, where the trees grow large or miss itemsets that
#'   a single transaction makes frequent; feeding costs almost nothing, a
#'   query costs a mining of the retained transactions. `ins_sup`,
#'   `pruning_sup`, `upper_sup` and `max_nodes` do not apply to it.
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
#' @param minsup Minimum support, in (0, 1].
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
#' @param pruning_sup Pruning support, in (0, ins_sup].
#' @param upper_sup Support ratio of the reference engine's upper count
#'   estimate, in (0, 1].
#' @param engine `"complete"`, `"reference"` or `"exact"` (see Engines).
#' @param max_nodes Most itemsets the miner may hold; `NULL` for the default
#'   (see Memory), `Inf` for no budget of its own (the process-wide limit on
#'   nodes still holds). At most 2^53.
#' @param max_length Longest transaction accepted, in items. A longer one is
#'   refused before anything of its feed is fed: a transaction of `n` items
#'   holds `2^n` itemsets, and its candidates cost time in proportion to the
#'   itemsets held times `n`. `Inf` for no limit; at most 2^53 otherwise.
#' @param tolerance The exact and complete engines: a transaction is kept
#'   while its weight, relative to the newest, is at least `tolerance`, in
#'   `[0, 1)` (0 keeps every transaction); `NULL` for 1e-6.
#' @param max_bytes The exact and complete engines: most bytes their
#'   retained transactions may take; `NULL` for a quarter of the memory the
#'   process may use (exact engine) or a sixteenth (complete engine, whose
#'   tree has its own budget). When they reach it, the oldest are dropped
#'   before the tolerance would drop them, with one warning that says how
#'   much error that adds; the `error` of every count reported includes it.
#' @param max_itemsets The exact engine: a read that would report more
#'   itemsets is refused with an error that says how many it had found and
#'   what to change; `NULL` for one million.
#' @return A `vardeck_miner` object.
#' @seealso [feed()], [frequent_itemsets()], [track()]
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.1, half_life = 200)
#' feed(m, list(c("bread", "milk"), c("bread", "butter"), c("milk", "bread")))
#' m
#' frequent_itemsets(m)
stream_miner <- function(minsup = 0.01, decay = NULL, half_life = NULL,
                         ins_sup = NULL, pruning_sup = 0.875 * ins_sup,
                         upper_sup = ins_sup, engine = c("complete", "reference", "exact"),
                         max_nodes = NULL, max_length = 5000, tolerance = NULL, max_bytes = NULL,
                         max_itemsets = NULL) {
  check_ratio(minsup, "minsup")
  engine <- match.arg(engine)
  # pruning_sup and upper_sup follow ins_sup, lazily, so its default must be
  # set before they are read.
  info <- engine_info(engine)
  if (is.null(ins_sup)) ins_sup <- info$ins_sup_ratio * minsup
  if (!is.null(decay) && !is.null(half_life)) {
    stop("give either `decay` or `half_life`, not both", call. = FALSE)
  }
  time_unit <- NA_character_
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
  if (!is.null(max_nodes)) {
    check_number(max_nodes, "max_nodes")
    if (!(max_nodes >= 1)) stop("`max_nodes` must be at least 1", call. = FALSE)
    check_limit(max_nodes, "max_nodes")
  }
  if (!info$error_is_bound && decay == 1) {
    # Without decay the estimates new itemsets enter with never fade, and
    # this tree's estimates are no bounds.
    warning(paste0("with decay = 1 the ", engine, " engine reports itemsets far from frequent: ",
                   "the estimates its new itemsets enter with are not bounds and never fade. ",
                   "Use ", sub("\"complete\"", "\"complete\" (the default)",
                               engine_choice("error_is_bound"), fixed = TRUE),
                   ", whose counts are bounded"),
            call. = FALSE)
  }
  check_number(max_length, "max_length")
  if (!(max_length >= 1)) stop("`max_length` must be at least 1 item", call. = FALSE)
  check_limit(max_length, "max_length")
  window <- check_window(engine, info, tolerance, max_bytes, max_itemsets)
  new_miner(list(minsup = as.numeric(minsup), decay = as.numeric(decay),
                 ins_sup = as.numeric(ins_sup), pruning_sup = as.numeric(pruning_sup),
                 upper_sup = as.numeric(upper_sup), engine = engine,
                 max_nodes = if (is.null(max_nodes)) 0 else floor(as.numeric(max_nodes)),
                 max_length = floor(as.numeric(max_length)), time_unit = time_unit,
                 tolerance = window$tolerance, max_bytes = window$max_bytes,
                 max_itemsets = window$max_itemsets))
}

# The settings of an engine's window of recent transactions (`tolerance`,
# `max_bytes`) and of the mining of it when read (`max_itemsets`), checked:
# given to an engine without them, they are refused rather than ignored.
check_window <- function(engine, info, tolerance, max_bytes, max_itemsets) {
  given <- c(tolerance = !is.null(tolerance), max_bytes = !is.null(max_bytes),
             max_itemsets = !is.null(max_itemsets))
  applies <- c(tolerance = info$keeps_transactions, max_bytes = info$keeps_transactions,
               max_itemsets = info$mines_when_read)
  wrong <- given & !applies
  if (any(wrong)) {
    stop(sprintf("%s applies to %s only, not to the %s engine",
                 paste0("`", names(given)[wrong], "`", collapse = ", "),
                 engine_choice(if (wrong[["max_itemsets"]]) "mines_when_read" else "keeps_transactions"),
                 engine), call. = FALSE)
  }
  if (!info$keeps_transactions) return(list(tolerance = 0, max_bytes = 0, max_itemsets = 0))
  if (is.null(tolerance)) tolerance <- 1e-6
  check_number(tolerance, "tolerance")
  if (!(tolerance >= 0 && tolerance < 1)) {
    stop(sprintf(paste0("`tolerance` must lie in [0, 1), not %s: it is the weight, relative ",
                        "to a new transaction, below which a transaction is dropped"),
                 format(tolerance)), call. = FALSE)
  }
  if (!is.null(max_bytes)) {
    check_number(max_bytes, "max_bytes")
    if (!(max_bytes >= 1)) stop("`max_bytes` must be at least 1 byte", call. = FALSE)
  }
  if (info$mines_when_read) {
    if (is.null(max_itemsets)) max_itemsets <- 1e6
    check_number(max_itemsets, "max_itemsets")
    if (!(max_itemsets >= 1)) stop("`max_itemsets` must be at least 1", call. = FALSE)
  } else {
    max_itemsets <- 0
  }
  list(tolerance = as.numeric(tolerance),
       max_bytes = if (is.null(max_bytes)) 0 else floor(as.numeric(max_bytes)),
       max_itemsets = floor(min(as.numeric(max_itemsets), 2^52)))
}

# The miner is an environment, so that feeding updates it in place.  `tid` is
# the number of transactions fed (0 before the first), `total` their decayed
# number, both read back from the engine after every feed; `labels` is the
# dictionary (item id i is labels[i]), `kind` "integer" or "character" once
# known.
new_miner <- function(params) {
  miner <- new.env(parent = emptyenv())
  miner$params <- params
  miner$engine <- tryCatch(
    eng_new(params$engine, c(params$minsup, params$ins_sup, params$pruning_sup, params$decay,
                             params$upper_sup, params$max_nodes, params$max_length,
                             window_param(params, "tolerance"), window_param(params, "max_bytes"),
                             window_param(params, "max_itemsets"))),
    error = function(e) stop(core_message(conditionMessage(e)), call. = FALSE))
  miner$tid <- 0L
  miner$total <- 0
  miner$skipped <- 0
  miner$warned_memory <- FALSE
  miner$kind <- NA_character_
  miner$labels <- character()
  # A half-life given as a duration makes a miner that decays by time.
  miner$clock <- if (identical(params$time_unit, "secs")) "time" else NA_character_
  miner$time_class <- NA_character_
  miner$last_time <- NA_real_
  class(miner) <- "vardeck_miner"
  miner
}

# A setting of the exact engine's window (0 in a miner made before there
# was one).
window_param <- function(params, name) if (is.null(params[[name]])) 0 else params[[name]]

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
  is.environment(miner) && all(vapply(fields, exists, NA, envir = miner, inherits = FALSE)) &&
    is.list(miner$params) && is.character(miner$params$engine) &&
    length(miner$params$engine) == 1L && is.raw(miner$engine) &&
    is.character(miner$labels) && is.character(miner$kind) && length(miner$kind) == 1L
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

# The engine's counters: transactions, total, nodes, bytes, node_budget,
# max_length.  They cost nothing to read.
engine_stats <- function(miner) as.list(eng_stats(miner$engine))

engine_label <- function(engine) engine_info(engine)$label

# What an engine is and can do, asked of the engine by its name (the one
# place the R code learns of engines): its label, its default ins_sup as a
# fraction of minsup, whether it uses upper_sup, and its capabilities
# (takes_times, merges, reading_changes_counts, error_is_bound).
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
# "merges"), in the order stream_miner() lists them, as a user would choose
# them: `engine = "complete" or "exact"`.
engines_with <- function(capability) {
  engines <- eval(formals(stream_miner)$engine)
  engines[vapply(engines, function(e) isTRUE(engine_info(e)[[capability]]), NA)]
}
engine_choice <- function(capability) {
  paste0("engine = ", paste0("\"", engines_with(capability), "\"", collapse = " or "))
}

# The engines' messages name their parameters as the C++ core does; these
# are the R arguments they stand for.
core_names <- c(insSup = "ins_sup", pruningSup = "pruning_sup", upperSup = "upper_sup",
                nodeBudget = "max_nodes", maxLength = "max_length")
core_message <- function(message) {
  for (name in names(core_names)) {
    message <- gsub(paste0("\\b", name, "\\b"), core_names[[name]], message, perl = TRUE)
  }
  message
}

# A limit as the engine reports it: past 2^63, none.
format_limit <- function(x) {
  if (x >= 2^63) "no limit" else format(x, big.mark = ",", scientific = FALSE)
}

format_bytes <- function(bytes) {
  units <- c("B", "KB", "MB", "GB", "TB")
  k <- max(1L, min(length(units), floor(log(max(bytes, 1), 1024)) + 1L))
  sprintf("%s %s", format(bytes / 1024^(k - 1L), digits = 3), units[k])
}

# The tolerance of a miner's window as its engine holds it (a miner restored
# from before the complete engine kept a window has none in its settings).
miner_tolerance <- function(miner) {
  if (tree_alive(miner)) engine_stats(miner)$tolerance else window_param(miner$params, "tolerance")
}

#' @export
print.vardeck_miner <- function(x, ...) {
  p <- x$params
  cat(sprintf("<vardeck stream miner, %s engine>\n", engine_label(p$engine)))
  info <- engine_info(p$engine)
  keeps <- info$keeps_transactions
  if (info$mines_when_read) {
    cat(sprintf("  minsup %s, tolerance %s, max_itemsets %s\n", format(p$minsup),
                format(window_param(p, "tolerance")),
                format(window_param(p, "max_itemsets"), big.mark = ",", scientific = FALSE)))
  } else {
    cat(sprintf("  minsup %s, ins_sup %s, pruning_sup %s%s%s\n",
                format(p$minsup), format(p$ins_sup), format(p$pruning_sup),
                if (info$uses_upper_sup) sprintf(", upper_sup %s", format(p$upper_sup)) else "",
                if (keeps) sprintf(", tolerance %s", format(miner_tolerance(x))) else ""))
  }
  cat(sprintf("  decay %s\n", describe_decay(x)))
  cat(sprintf("  transactions: %d (decayed total %s)", x$tid,
              format(x$total, digits = 6)))
  if (x$skipped > 0) cat(sprintf(", %s empty ones skipped", format(x$skipped)))
  if (identical(x$clock, "time") && is.finite(x$last_time)) {
    cat(sprintf(", the last at %s", show_time(x$last_time, x$time_class)))
  }
  cat("\n")
  if (!tree_alive(x)) {
    cat(paste(strwrap(why_tree_gone(x), indent = 2, exdent = 4), collapse = "\n"), "\n", sep = "")
    return(invisible(x))
  }
  s <- engine_stats(x)
  tree <- !info$mines_when_read
  if (tree) {
    cat(sprintf("  itemsets held: %s (about %s, budget %s)%s", format(s$nodes),
                format_bytes(s$bytes - s$window_bytes), format_limit(s$node_budget),
                if (keeps) "\n" else ""))
  }
  if (keeps) {
    cat(sprintf(paste0("  retained transactions: %s (%s item occurrences, %s of a budget of %s; ",
                       "about %s allocated)\n  error of %s: %s (%s of the total)"),
                format(s$retained, big.mark = ","), format(s$retained_items, big.mark = ","),
                format_bytes(s$retained_bytes), format_bytes(s$byte_budget),
                format_bytes(s$window_bytes),
                if (tree) "a count reported, at most" else "every count", format(s$dropped, digits = 4),
                format(if (x$total > 0) s$dropped / x$total else 0, digits = 3)))
    if (s$forced_drops > 0) {
      cat(sprintf(", of which %s from %s transactions the byte budget dropped early",
                  format(s$forced, digits = 4), format(s$forced_drops, big.mark = ",")))
    }
  }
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
  check_count(top, "top")
  found <- frequent_itemsets(object)
  s <- engine_stats(object)
  window <- if (engine_info(object$params$engine)$mines_when_read) {
    list(retained = s$retained, retained_items = s$retained_items, bytes = s$bytes,
         tolerance = s$tolerance, error = s$dropped, forced = s$forced)
  }
  structure(c(list(params = object$params, transactions = object$tid,
                 total = object$total, skipped = object$skipped,
                 held = engine_stats(object)$nodes, engine = object$params$engine,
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
                       "error %s\n"), x$transactions, format(x$total, digits = 6),
                format(x$retained, big.mark = ","), format_bytes(x$bytes), format(x$tolerance),
                format(x$error, digits = 4)))
  } else {
    cat(sprintf("%d transactions, decayed total %s; %s itemsets held\n", x$transactions,
                format(x$total, digits = 6), format(x$held)))
  }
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
