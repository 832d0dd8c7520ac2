#' Save, restore, copy and merge stream miners
#'
#' A miner survives R's own serialization whole: [saveRDS()] / [readRDS()],
#' [save()] / [load()], [serialize()] / [unserialize()] and the return of a
#' `parallel`, `callr` or `future` worker give a miner that goes on exactly
#' where it was: feeding it the rest of a stream gives the same results, bit
#' for bit, as feeding the original. (Only serialization version 2, e.g.
#' `saveRDS(version = 2)`, cannot hold its tree.)
#'
#' `save_miner()` writes a miner to a file of its own format, and
#' `read_miner()` reads it back. The file holds the whole miner: its engine's
#' settings and state (the itemset tree, or the exact engine's retained
#' transactions) and the miner's own settings and dictionary of labels. It
#' starts with a format version, writes every number little-endian (so a
#' file moves between machines unchanged) and ends with a CRC-32 checksum of
#' everything before it. A file that is cut short, damaged, not a miner, or
#' written by a later version of vardeck is refused with an error that says
#' which, and so is one whose checksum is right but whose contents could not
#' make a valid miner. The file is written to a temporary file beside it first,
#' so that a failed save never leaves half a miner under the name, and renamed
#' onto it whole: `read_miner()` (which reads a file's size and its bytes
#' through one open) sees the old file or the new one, never part of one.
#' Saving, reading and copying a large miner (and R's serialization of it)
#' can be interrupted with Ctrl-C, which raises an `interrupt` condition: an
#' interrupted save leaves the file as it was, an interrupted read or copy
#' makes nothing.
#'
#' `read_miner()` takes the file as hostile: the checksum only tells damage
#' apart, so the miner's labels (UTF-8) and settings are kept as typed fields
#' of the format, checked like the tree and against the engine, and a file
#' that would load into a state a miner cannot reach is refused. A file that
#' `save_miner()` wrote in format version 1 (vardeck before labels were kept
#' that way) is refused with how to convert it: read it with that version and
#' [saveRDS()] it, then [readRDS()] it and `save_miner()` it with this one.
#'
#' `copy_miner()` gives an independent copy (`m2 <- m` is the same miner).
#'
#' `merge_miners()` combines miners fed disjoint parts of one stream (one per
#' shop, site or worker) into one miner for the whole stream, as a new miner;
#' the inputs are left as they were. They must be made alike (same engine,
#' and the same value of every parameter that engine says must agree:
#' `minsup`, `decay`, `max_length`, and `ins_sup`, `pruning_sup` and
#' `tolerance` where it takes them) with the
#' complete or the exact engine, and be fed with times (see [feed()]), or have no decay
#' (`decay = 1`): only then do their counts decay to one common moment, the
#' latest of their times. Counts of an itemset held by every miner add; an
#' itemset that one miner does not hold gets that miner's bound on it (what
#' an itemset it does not track can have gathered) added to its count and to
#' its error, so the merged `[count - error, count]` still holds its true
#' count for the whole stream. Totals and transaction counts add. Miners fed
#' character labels may know different labels: the merged miner knows them
#' all. When their labels came in different orders, the bounds of the
#' itemsets one of them lacks are coarser (the largest bound of that miner).
#' Miners of the exact engine (made alike, with the same `tolerance` too)
#' merge their retained transactions, interleaved by time: the merged miner
#' answers as one miner fed the whole stream would, exactly up to the weight
#' of what the miners had dropped, which adds up into its `error`.
#' Exact miners with a sliding window (`window`, the same in each) merge into
#' the window of the merged stream: with times, what lies within the window
#' of the latest of their last times; without, the last `window`
#' transactions of the first miner's followed by the next's (consecutive
#' parts of one stream, in order).
#'
#' `merge_miners()` takes miners, lists of them, and paths of saved miners
#' (a character vector is one path per element). The complete and the exact
#' engines merge many miners in one pass: the recent transactions of all are
#' interleaved once, and each itemset of the union costs work only for the
#' miners that hold it or its prefix, so the time grows with the total size
#' merged rather than with the number of miners times the size of the union.
#' Miners given in memory are merged all at once. Saved miners are read one
#' at a time, each merged into the merge so far as soon as it is read and
#' then let go: its recent transactions are copied out compactly and wait
#' until the last input has come, when those of all the inputs are
#' interleaved once. Memory then holds about the merged miner and one input,
#' not all the inputs, and an exact miner merged from files holds the same
#' transactions as one merged in memory. Counts add in another order than
#' one merge after another would, so they may differ from that in their last
#' bits. The complete engine bounds an itemset that some of the miners lack
#' by what all of those may hold together, and prunes once, against the
#' merged total, where merges one after another prune at each step (and a
#' merge from files at each input, against the total so far): its merged
#' intervals differ a little from theirs (the true counts lie within
#' either).
#'
#' Parts that share transactions are refused, naming them, since their
#' merge would count those transactions twice: every miner has an identity
#' from its creation, which its copies keep (`copy_miner()`, [saveRDS()],
#' `save_miner()`, the return of a worker), and a fingerprint of what it was
#' fed (a hash of its transactions and their times, in the order fed), which
#' copies and saves keep too. A merged miner holds the identities and
#' fingerprints of its parts. Two inputs that share an identity (a miner and
#' its copy, or a merged miner and one of its parts) or a fingerprint (a
#' second miner fed the same transactions, e.g. a partition mined twice) are
#' refused. Miners saved by versions of vardeck before identities have none
#' and merge as they did.
#'
#' `miner_size()` gives the size of the miner as saved, in bytes (what
#' `save_miner()` writes, and about what [serialize()] and a worker's return
#' send): a miner is an environment around its engine's handle, and the
#' engine's tree or transactions live in memory that R does not allocate, so
#' [object.size()] sees only the handle (a few hundred bytes whatever the
#' miner holds). `print()` and `summary()` show it too.
#'
#' @param miner,x A stream miner; for `merge_miners()`, a miner, a list of
#'   miners or the path of a saved miner.
#' @param file Path of the file.
#' @param ... Further miners to merge, lists of miners, or paths of saved
#'   miners.
#' @return `save_miner()`: the path, invisibly. `read_miner()`,
#'   `copy_miner()`, `merge_miners()`: a miner. `miner_size()`: a number of
#'   bytes.
#' @seealso [mine_partitions()] to mine the partitions of a stream on
#'   parallel workers and merge them.
#' @name persistence
#' @examples
#' m <- feed(stream_miner(minsup = 0.1), drifting_stream(500))
#' file <- tempfile(fileext = ".vardeck")
#' save_miner(m, file)
#' m2 <- read_miner(file)
#' identical(frequent_itemsets(m), frequent_itemsets(m2))
#'
#' # Two shops, one stream: each miner sees its shop's baskets.
#' t0 <- as.POSIXct("2026-01-05 09:00", tz = "UTC")
#' baskets <- drifting_stream(600)
#' times <- t0 + 60 * seq_along(baskets)
#' shop <- rep(c("north", "south"), length.out = length(baskets))
#' miners <- lapply(c("north", "south"), function(s) {
#'   feed(stream_miner(minsup = 0.1, half_life = "2 hours"),
#'        baskets[shop == s], time = times[shop == s])
#' })
#' both <- merge_miners(miners[[1]], miners[[2]])
#' head(frequent_itemsets(both, min_size = 2))
#' miner_size(both)
#'
#' # A copy holds the same transactions: its merge is refused.
#' try(merge_miners(miners[[1]], copy_miner(miners[[1]])))
NULL

# The R side of a miner, saved with its engine.
miner_state <- function(miner) {
  list(format = 1L, params = miner$params, kind = miner$kind, labels = miner$labels,
       skipped = miner$skipped, warned_memory = miner$warned_memory, clock = miner$clock,
       time_class = miner$time_class, last_time = miner$last_time,
       identity = miner_identity(miner), parts = miner_parts(miner))
}

# A miner's identity and the parts merged into it (miners from before
# identities have none, and merge as they did).
miner_identity <- function(miner) {
  id <- .subset2(miner, "identity")
  if (is.null(id)) NA_character_ else id
}
miner_parts <- function(miner) {
  parts <- .subset2(miner, "parts")
  if (is.null(parts)) character() else parts
}

# A miner around an engine handle and its R side.
miner_from_state <- function(engine, state) {
  miner <- new.env(parent = emptyenv())
  for (name in setdiff(names(state), "format")) assign(name, state[[name]], envir = miner)
  miner$engine <- engine
  class(miner) <- "vardeck_miner"
  bind_counters(miner)
  miner
}

#' @rdname persistence
#' @export
save_miner <- function(miner, file) {
  check_miner(miner)
  check_path(file)
  # Through a symbolic link the miner goes where the link points, and the
  # link stays.
  target <- link_target(file)
  folder <- dirname(target)
  if (dir.exists(target)) {
    stop(sprintf("could not write the miner to %s: it is a folder; give the path of a file",
                 file), call. = FALSE)
  }
  if (!dir.exists(folder)) {
    stop(sprintf("could not write the miner to %s: there is no folder %s", file, folder),
         call. = FALSE)
  }
  host <- host_section(miner)
  bytes <- tryCatch(eng_save(miner$engine, host$labels, host$numbers, host$texts, host$flags),
                    error = function(e) {
    stop(sprintf("cannot save the miner: %s", conditionMessage(e)), call. = FALSE)
  })
  # Written whole beside the file, then renamed onto it: a reader sees the
  # old file or the new one, never part of one, and a save that fails or is
  # interrupted (Ctrl-C is an "interrupt" condition, which passes the
  # handler of errors below) leaves the old file as it was.
  partial <- tempfile(".vardeck-", tmpdir = folder)
  on.exit(unlink(partial), add = TRUE)
  written <- tryCatch(eng_write_file(bytes, enc2native(path.expand(partial))),
                      error = function(e) FALSE)
  if (!written || file.size(partial) != length(bytes) || !file.rename(partial, target)) {
    stop(sprintf("could not write the miner to %s (is the disk full, or the folder read-only?)",
                 file), call. = FALSE)
  }
  invisible(file)
}

# The file a path names once symbolic links are followed (the path itself
# when it is no link); a dangling link gives where it points.
link_target <- function(file) {
  target <- file
  for (hop in seq_len(40L)) {
    link <- Sys.readlink(target)
    if (is.na(link) || !nzchar(link)) return(target)
    target <- if (startsWith(link, "/")) link else file.path(dirname(target), link)
  }
  stop(sprintf("could not write the miner to %s: its symbolic links go round in a loop",
               file), call. = FALSE)
}

#' @rdname persistence
#' @export
read_miner <- function(file) {
  check_path(file)
  if (!file.exists(file) || dir.exists(file)) {
    stop(sprintf("there is no file %s", file), call. = FALSE)
  }
  # The size and the bytes through one open: a save renaming a new file
  # onto the path meanwhile leaves this read whole.
  bytes <- eng_read_file(enc2native(path.expand(file)))
  if (is.null(bytes)) stop(sprintf("cannot read a miner from %s: the file could not be read", file),
                           call. = FALSE)
  loaded <- tryCatch(eng_load(bytes), error = function(e) {
    stop(sprintf("cannot read a miner from %s: %s", file, conditionMessage(e)), call. = FALSE)
  })
  state <- state_from_host(loaded)
  if (is.character(state)) {
    stop(sprintf("cannot read a miner from %s: %s", file, state), call. = FALSE)
  }
  miner_from_state(loaded$engine, state)
}

# The miner's R side as the host section of its file holds it: the labels
# (UTF-8), and its own settings as typed fields.  The engine's parameters
# are saved once, in the engine's body.
host_section <- function(miner) {
  list(labels = enc2utf8(miner$labels),
       numbers = c(skipped = miner$skipped, last_time = miner$last_time),
       texts = c(time_unit = miner$params$time_unit, kind = miner$kind,
                 clock = miner$clock, time_class = miner$time_class,
                 identity = miner_identity(miner), parts = format_parts(miner_parts(miner))),
       flags = c(warned_memory = isTRUE(miner$warned_memory)))
}

# The state of a miner read from a file, its host section checked against
# itself and against the engine read with it; or, as a string, why not.
# The file may be hostile: nothing is taken that a miner could not hold.
# Files of earlier versions also hold the engine's parameters among the
# settings (and the engine's name): the engine's own are the ones taken.
state_from_host <- function(loaded) {
  numbers <- loaded$numbers
  texts <- loaded$texts
  flags <- loaded$flags
  need <- list(numbers = c("skipped", "last_time"),
               texts = c("time_unit", "kind", "clock", "time_class"),
               flags = "warned_memory")
  have <- list(numbers = names(numbers), texts = names(texts), flags = names(flags))
  for (type in names(need)) {
    missing <- setdiff(need[[type]], have[[type]])
    if (length(missing)) {
      return(sprintf("its settings lack %s", paste0("`", missing, "`", collapse = ", ")))
    }
  }
  bad <- function(what) sprintf("its settings do not match its engine: %s", what)
  engine <- loaded$engine_name
  if ("engine" %in% names(texts) && !identical(texts[["engine"]], engine)) return(bad("`engine`"))
  stats <- loaded$stats
  tid <- stats[["transactions"]]
  labels <- loaded$labels
  kind <- texts[["kind"]]
  if (!(kind %in% c(NA, "integer", "character"))) return("its item kind is unknown")
  if (is.na(kind) && (tid > 0 || length(labels))) return("it holds items of no kind")
  if (identical(kind, "integer") && length(labels)) return("a miner of integer items has labels")
  items <- loaded$item_range
  if (identical(kind, "character") && !anyNA(items) &&
      (items[1L] < 1 || items[2L] > length(labels))) {
    return("it holds items that have no label")
  }
  time_unit <- texts[["time_unit"]]
  if (!(time_unit %in% c(NA, "secs"))) return("its time unit is unknown")
  clock <- texts[["clock"]]
  engine_clock <- c(NA, "transactions", "time")[stats[["clock"]] + 1]
  if (!(clock %in% c(NA, "transactions", "time"))) return("its clock is unknown")
  if (tid > 0 && !identical(clock, engine_clock)) return(bad("its clock"))
  if (identical(time_unit, "secs") && !identical(clock, "time")) return(bad("its clock"))
  time_class <- texts[["time_class"]]
  if (!(time_class %in% c(NA, "POSIXct", "numeric"))) return("its class of times is unknown")
  if (identical(engine_clock, "time") && tid > 0 && is.na(time_class)) return(bad("its times"))
  if (identical(clock, "transactions") && !is.na(time_class)) return(bad("its times"))
  skipped <- numbers[["skipped"]]
  if (!(is.finite(skipped) && skipped >= 0 && skipped == floor(skipped))) {
    return("its count of empty transactions is not a count")
  }
  last_time <- numbers[["last_time"]]
  if (!(is.na(last_time) || (tid > 0 && identical(clock, "time") && is.finite(last_time)))) {
    return("the time of its last transaction is not one")
  }
  warned <- flags[["warned_memory"]]
  if (is.na(warned)) return("its memory warning is neither on nor off")
  identity <- if ("identity" %in% names(texts)) texts[["identity"]] else NA_character_
  if (!is.na(identity) && !is_identity(identity)) return("its identity is not 32 hex digits")
  parts <- parse_parts(if ("parts" %in% names(texts)) texts[["parts"]] else NA_character_)
  if (is.null(parts)) return("its list of merged parts is damaged")
  if (is.na(identity) && length(parts)) return("it lists merged parts but has no identity")
  params <- c(list(engine = engine, time_unit = time_unit), as.list(loaded$params))
  list(params = params, kind = kind, labels = labels, skipped = skipped,
       warned_memory = warned, clock = clock, time_class = time_class, last_time = last_time,
       identity = identity, parts = parts)
}

is_identity <- function(x) grepl("^[0-9a-f]{32}$", x)

# The parts merged into a miner, in its file: "identity:fingerprint" (the
# fingerprint "-" when that part was fed nothing), separated by commas.
format_parts <- function(parts) {
  if (!length(parts)) return(NA_character_)
  paste0(names(parts), ":", ifelse(is.na(parts), "-", parts), collapse = ",")
}

# The parts of a file, or NULL when they are not in that form.
parse_parts <- function(text) {
  if (is.na(text)) return(character())
  pieces <- strsplit(text, ",", fixed = TRUE)[[1L]]
  ok <- grepl("^[0-9a-f]{32}:([0-9a-f]{16}|-)$", pieces)
  if (!length(pieces) || !all(ok)) return(NULL)
  ids <- substr(pieces, 1L, 32L)
  if (anyDuplicated(ids)) return(NULL)
  fingerprints <- substr(pieces, 34L, 49L)
  stats::setNames(ifelse(fingerprints == "-", NA_character_, fingerprints), ids)
}

check_path <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    stop("`file` must be the path of a file, as a single string", call. = FALSE)
  }
}

#' @rdname persistence
#' @export
copy_miner <- function(miner) {
  check_miner(miner)
  miner_from_state(eng_copy(miner$engine), miner_state(miner))
}

#' @rdname persistence
#' @export
merge_miners <- function(x, ...) {
  inputs <- merge_inputs(c(list(x), list(...)))
  n <- length(inputs)
  if (n < 2L) stop("give at least two miners to merge", call. = FALSE)
  held <- which(vapply(inputs, is_miner, NA))
  for (j in held) for (i in held[held < j]) {
    if (identical(inputs[[i]], inputs[[j]])) {
      stop(sprintf("miner %d is miner %d again: a miner cannot be merged with itself", j, i),
           call. = FALSE)
    }
  }
  # Miners given in memory cost nothing to hold: when every input is one,
  # all are merged in one pass of the engine.  Otherwise each saved input is
  # merged in as it is read, and let go.
  merging <- merger(let_go = !all(vapply(inputs, is_miner, NA)))
  for (k in seq_len(n)) merging$add(k, inputs[[k]])
  merging$finish()
}

# A merge of inputs that come one at a time, in their order.  add(k, x)
# takes input k (a miner, or the path of a saved one, read now; `what` names
# it in messages; `owned`: nobody else holds it, as a saved one read) and
# checks it against those before it; finish() gives the merged miner.  Without `let_go`, the inputs are held and merged at the end
# in one pass of the engine (eng_merge_all).  With it, the engine merges each
# input into the merge so far as it comes (eng_merge_add; inputs in memory
# that come together, together), the inputs' recent transactions copied out
# compactly and interleaved with all the others' once the last has come
# (eng_merge_finish), and an owned input is let go at once: memory holds the
# merge so far, those transactions and one input.
merger <- function(let_go) {
  seen <- list()
  lineages <- list()
  held_parts <- parts_seen()
  firsts <- integer()
  unswept <- 0
  whats <- character()
  first <- NULL
  acc <- NULL
  job <- NULL
  group <- list()
  add <- function(k, x, what = NULL, owned = !is_miner(x)) {
    m <- merge_input(x, k)
    if (k == 1L) first <<- m else check_alike(first, m, k)
    seen[[k]] <<- list(kind = m$kind, time_class = m$time_class, clock = m$clock,
                       params = list(time_unit = m$params$time_unit))
    # Those before agree among themselves: the first of them that knows
    # what it was fed stands for them all.
    check_fed_alike(seen, c(firsts, k))
    firsts <<- fed_firsts(seen, c(firsts, k))
    lineages[k] <<- list(lineage(m))
    whats[k] <<- if (!is.null(what)) what else if (is.character(x)) sprintf("miner %d (%s)", k, x)
                 else sprintf("miner %d", k)
    check_disjoint(held_parts, lineages[[k]], k, whats)
    if (k == 1L) {
      if (let_go) {
        # The merge is built in the job's own copy of the engine; this one
        # only carries the R side until the merged engine replaces it.
        acc <<- miner_from_state(m$engine, miner_state(m))
        job <<- eng_merge_begin(m$engine)
        if (owned) eng_release(m$engine)
      } else {
        acc <<- copy_miner(m)
      }
      return(invisible())
    }
    group[[length(group) + 1L]] <<- list(miner = m, from = k)
    if (let_go && owned) {
      merge_group(acc, group, job)
      # The input merged in is not needed any more: its engine's memory,
      # which R does not see, goes back now, and the bytes it was read from
      # with a collection (a quick one: they are new) once those of the
      # inputs read since the last one add up to a few megabytes.
      eng_release(m$engine)
      group <<- list()
      m <- NULL
      unswept <<- unswept + if (is.character(x)) file.size(x) else 0
      if (unswept > 4e6) {
        invisible(gc(verbose = FALSE, full = FALSE))
        unswept <<- 0
      }
    }
    invisible()
  }
  finish <- function() {
    if (length(lineages) < 2L) stop("give at least two miners to merge", call. = FALSE)
    first <<- NULL
    if (length(group)) merge_group(acc, group, job)
    group <<- list()
    if (let_go) {
      acc$engine <- tryCatch(eng_merge_finish(job), error = function(e) {
        stop(sprintf("cannot merge the miners: %s", conditionMessage(e)), call. = FALSE)
      })
    }
    sync_counters(acc)
    # The merged miner is a miner of its own that holds its inputs' parts.
    parts <- unlist(lineages)
    acc$parts <- parts[!duplicated(names(parts))]
    acc$identity <- eng_new_identity()
    eng_clear_fingerprint(acc$engine)
    acc
  }
  list(add = add, finish = finish)
}

# The inputs of a merge: miners and paths of saved miners, given one by one
# or in lists (a character vector is one path per element).
merge_inputs <- function(inputs) {
  flat <- list()
  for (x in inputs) {
    if (is.list(x) && !is_miner(x) && !is.object(x)) flat <- c(flat, merge_inputs(x))
    else if (is.character(x) && length(x) > 1L) flat <- c(flat, as.list(x))
    else flat[[length(flat) + 1L]] <- x
  }
  flat
}

# Input k of a merge as a miner: a path is read now.
merge_input <- function(x, k) {
  if (is.character(x) && length(x) == 1L && !is.na(x)) return(read_miner(x))
  check_miner(x)
  x
}

# Merges a group of inputs (list(miner, from)) into `acc`, the merge so far:
# through `job` when the merge is one of inputs that come one at a time,
# otherwise into acc's engine at once.
merge_group <- function(acc, group, job = NULL) {
  engines <- vector("list", length(group))
  ids <- vector("list", length(group))
  for (g in seq_along(group)) {
    m <- group[[g]]$miner
    engines[[g]] <- m$engine
    ids[[g]] <- integer()
    if (identical(m$kind, "character")) {
      # The miner's labels in the merged dictionary; new ones go last.
      fresh <- setdiff(m$labels, acc$labels)
      acc$labels <- c(acc$labels, fresh)
      ids[[g]] <- c(0L, match(m$labels, acc$labels))
    }
  }
  from <- vapply(group, function(b) b$from, 1L)
  tryCatch(if (is.null(job)) eng_merge_all(acc$engine, engines, ids) else eng_merge_add(job, engines, ids),
           error = function(e) {
    which <- if (length(from) == 1L) sprintf("miner %d", from) else sprintf("miners %d to %d", min(from), max(from))
    stop(sprintf("cannot merge %s: %s", which, conditionMessage(e)), call. = FALSE)
  })
  for (b in group) {
    m <- b$miner
    if (is.na(acc$kind)) acc$kind <- m$kind
    if (is.na(acc$time_class)) acc$time_class <- m$time_class
    if (is.na(acc$clock)) acc$clock <- m$clock
    if (identical(m$params$time_unit, "secs")) acc$params$time_unit <- "secs"
    acc$skipped <- acc$skipped + m$skipped
  }
  invisible(acc)
}

# What a miner was fed (items, times, clock) is known once it has been fed;
# an empty miner takes what the others were fed.  Every miner that knows is
# checked against every other that does.
# `at`: the miners to check, by their place in `miners`.
check_fed_alike <- function(miners, at = seq_along(miners)) {
  agree_on(miners, at, fed_items, "items",
           function(i, a, j, b) sprintf("miner %d was fed %s items and miner %d %s items", i, a, j, b))
  agree_on(miners, at, expected_time_class, "times",
           function(i, a, j, b) {
             sprintf("miner %d %s %s times and miner %d %s %s times", i, time_verb(miners[[i]]), a,
                     j, time_verb(miners[[j]]), b)
           })
  agree_on(miners, at, fed_clock, "clock",
           function(i, a, j, b) {
             sprintf("one miner decays %s and the other %s (miners %d and %d)", clock_words(a),
                     clock_words(b), i, j)
           })
}
fed_items <- function(m) m$kind
fed_clock <- function(m) m$clock

# Of the miners `at`, the first that knows each of what check_fed_alike()
# checks: all a later one needs to be checked against.
fed_firsts <- function(miners, at) {
  first_known <- function(what) {
    known <- at[!vapply(miners[at], function(m) is.na(as.character(what(m))[1L]), NA)]
    known[1L]
  }
  firsts <- c(first_known(fed_items), first_known(expected_time_class), first_known(fed_clock))
  unique(firsts[!is.na(firsts)])
}

# The parts of the stream a miner holds, as their fingerprints (NA: fed
# nothing) named by the identity of the miner that was fed them: its own,
# then those of the miners merged into it.  NULL for a miner made before
# miners had identities.
lineage <- function(m) {
  own <- .subset2(m, "identity")
  if (is.null(own) || is.na(own)) return(NULL)
  c(stats::setNames(eng_fingerprint(.subset2(m, "engine")), own), .subset2(m, "parts"))
}

# The parts of the stream held by the inputs of a merge so far: for each
# identity and each fingerprint, the first input that holds it.
parts_seen <- function() {
  list(ids = new.env(hash = TRUE, parent = emptyenv()), fed = new.env(hash = TRUE, parent = emptyenv()))
}

# Refuses input k of a merge, of lineage `mine`, when it shares a part with
# an earlier one (the first such, as `whats` names them): a copy (the same
# identity) or the same transactions fed again (the same fingerprint) would
# count those transactions twice.  Otherwise notes its parts in `seen`.
check_disjoint <- function(seen, mine, k, whats) {
  if (is.null(mine)) return(invisible())
  first_holder <- function(env, keys) {
    vapply(keys, function(key) get0(key, envir = env, inherits = FALSE, ifnotfound = NA_integer_), 1L,
           USE.NAMES = FALSE)
  }
  ids <- names(mine)
  fed <- unname(mine[!is.na(mine)])
  by_id <- first_holder(seen$ids, ids)
  by_fed <- first_holder(seen$fed, fed)
  i_id <- if (any(!is.na(by_id))) min(by_id, na.rm = TRUE) else Inf
  i_fed <- if (any(!is.na(by_fed))) min(by_fed, na.rm = TRUE) else Inf
  if (is.finite(i_id) && i_id <= i_fed) {
    shared <- ids[which(by_id == i_id)[1L]]
    stop(sprintf(paste0("%s and %s hold the same part of the stream (the miner of identity %s): ",
                        "one is a copy of the other or was merged from it, and merging them ",
                        "would count its transactions twice"),
                 whats[[i_id]], whats[[k]], substr(shared, 1L, 8L)), call. = FALSE)
  }
  if (is.finite(i_fed)) {
    stop(sprintf(paste0("%s and %s were fed the same transactions (fingerprint %s): ",
                        "merging them would count those transactions twice"),
                 whats[[i_fed]], whats[[k]], fed[[which(by_fed == i_fed)[1L]]]), call. = FALSE)
  }
  for (key in ids) assign(key, k, envir = seen$ids)
  for (key in fed) if (is.null(get0(key, envir = seen$fed, inherits = FALSE))) assign(key, k, envir = seen$fed)
  invisible()
}

#' @rdname persistence
#' @export
miner_size <- function(miner) {
  check_miner(miner)
  host <- host_section(miner)
  eng_saved_size(miner$engine, host$labels, host$numbers, host$texts, host$flags)
}

# The class of times a miner was fed, or must be fed (a half-life given as a
# duration asks for POSIXct times), or NA.
expected_time_class <- function(m) {
  if (!is.na(m$time_class)) m$time_class
  else if (identical(m$params$time_unit, "secs")) "POSIXct"
  else NA_character_
}

time_verb <- function(m) if (is.na(m$time_class)) "must be fed" else "was fed"

clock_words <- function(clock) if (clock == "time") "by time" else "per transaction"

# Refuses miners whose `what` (NA: not known yet) differ, naming the first two
# that do.
agree_on <- function(miners, at, what, name, describe_pair) {
  at <- sort(unique(at))
  values <- vapply(miners[at], function(m) as.character(what(m))[1L], "")
  names(values) <- at
  known <- at[!is.na(values)]
  if (length(known) < 2L) return(invisible())
  value <- function(i) values[[as.character(i)]]
  other <- known[vapply(known, value, "") != value(known[1L])]
  if (length(other)) {
    i <- known[1L]
    j <- other[1L]
    stop(sprintf("%s: they cannot merge", describe_pair(i, value(i), j, value(j))),
         call. = FALSE)
  }
  invisible()
}

# Miners merge when made alike: of one engine, and equal in every parameter
# its schema says must agree.
check_alike <- function(a, b, k) {
  pa <- a$params
  pb <- b$params
  schema <- engine_info(pa$engine)$params
  same <- c("engine", schema$name[schema$must_agree])
  differ <- same[!vapply(same, function(p) identical(pa[[p]], pb[[p]]), NA)]
  if (length(differ)) {
    stop(sprintf(paste0("miner %d differs from miner 1 in %s: only miners made alike merge ",
                        "(same engine and parameters)"), k,
                 paste0("`", differ, "`", collapse = ", ")), call. = FALSE)
  }
  if (!engine_info(pa$engine)$merges) {
    stop(sprintf("only miners of the %s engine merge, not those of the %s engine",
                 paste(engines_with("merges"), collapse = " or "), engine_label(pa$engine)),
         call. = FALSE)
  }
}
