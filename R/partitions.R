#' Mine the partitions of a stream in parallel, and merge them
#'
#' `mine_partitions()` mines each part of a stream (one per shop, site or
#' day) with a miner of its own, on the `future` plan in use
#' ([future::plan()]: sequential, multisession, a cluster, or a batch
#' scheduler through future's backends), and merges the miners into one for
#' the whole stream with [merge_miners()]. Each worker reads its own input:
#' what travels to a worker is a path (and the miner's settings), not the
#' transactions.
#'
#' With a `folder`, each partition's miner is saved there (with
#' [save_miner()], under the key of its input) as soon as it is mined, and
#' partitions whose miner is already saved there are not mined again. A job
#' that failed part way (a worker lost, a machine restarted) is resumed by
#' running it again: it mines only the partitions that are missing. A job
#' whose partitions all succeeded leaves their miners in the folder; delete
#' them to mine again.
#'
#' The partitions are merged as they are done, in their order (one done
#' early waits for those before it), and each is let go once merged, so
#' that the job holds about the merged miner, not every partition's miner.
#'
#' Each partition is a disjoint part of one stream: [merge_miners()] refuses
#' two partitions that were fed the same transactions (the same input given
#' twice).
#'
#' @param inputs The partitions, as a character vector of paths of basket
#'   files (see [feed()]), or a list whose elements are each such a path; a
#'   list `list(path = , time = )` of a path and the times of its
#'   transactions (a vector, or the path of a file of one time per line,
#'   read by the worker); a connection not yet open ([file()], [gzfile()],
#'   [bzfile()], [xzfile()] or [url()]), which the worker opens anew from its
#'   description (a connection lives in the process that made it); a list
#'   `list(transactions = , time = )`; or a plain list of transactions.
#'   Names, when given, are the partitions' keys.
#' @param ... The miners' settings, passed to [stream_miner()] (the same for
#'   every partition, so that they merge).
#' @param folder A folder to keep each partition's miner in (created when
#'   missing), or `NULL` to keep none.
#' @param feed_args Further arguments of [feed()] for every partition (such
#'   as `sep`, or `transaction` and `item` for long files).
#' @param progress Report each partition as it is done, as a message (a
#'   job's log keeps them); where `progressr` is installed its progress is
#'   signalled too, for the handlers a user has set (a bar, say).
#' @return The merged miner.
#' @seealso [merge_miners()], [save_miner()]
#' @export
#' @examples
#' folder <- file.path(tempdir(), "shops")
#' shops <- file.path(tempdir(), c("north.dat", "south.dat"))
#' baskets <- drifting_stream(400)
#' writeLines(vapply(baskets[1:200], paste, "", collapse = " "), shops[1])
#' writeLines(vapply(baskets[201:400], paste, "", collapse = " "), shops[2])
#' m <- mine_partitions(shops, minsup = 0.1, decay = 1, folder = folder)
#' m$tid
#' list.files(folder)
mine_partitions <- function(inputs, ..., folder = NULL, feed_args = list(), progress = TRUE) {
  settings <- list(...)
  check_partitions(inputs)
  if (!is.list(feed_args)) stop("`feed_args` must be a list of arguments of feed()", call. = FALSE)
  check_flag(progress, "progress")
  # The settings are checked here, before any worker starts.
  do.call(stream_miner, settings)
  given <- names(inputs)
  inputs <- lapply(seq_along(inputs), function(i) portable_partition(inputs[[i]], i))
  names(inputs) <- given
  keys <- partition_keys(inputs)
  saved <- NULL
  if (!is.null(folder)) {
    check_path(folder)
    if (!dir.exists(folder) && !dir.create(folder, recursive = TRUE, showWarnings = FALSE)) {
      stop(sprintf("could not make the folder %s", folder), call. = FALSE)
    }
    saved <- file.path(folder, paste0(keys, ".vardeck"))
  }
  todo <- if (is.null(saved)) seq_along(inputs) else which(!file.exists(saved))
  results <- vector("list", length(inputs))
  skip <- setdiff(seq_along(inputs), todo)
  results[skip] <- as.list(saved[skip])
  arrived <- seq_along(inputs) %in% skip
  # The partitions are merged in their order as they come (one that comes
  # early waits for those before it), each let go once merged: memory holds
  # the merge so far and the partitions waiting, not every partition's
  # miner.  A refusal stops the merging, not the mining (the folder keeps
  # what is mined).
  merging <- if (length(inputs) > 1L) merger(let_go = TRUE)
  merged_to <- 0L
  refused <- NULL
  merge_ready <- function() {
    while (is.null(refused) && merged_to < length(inputs) && arrived[[merged_to + 1L]]) {
      k <- merged_to + 1L
      refused <<- tryCatch({
        merging$add(k, results[[k]], what = sprintf("partition %d (%s)", k, keys[[k]]), owned = TRUE)
        NULL
      }, error = function(e) e)
      results[k] <<- list(NULL)
      merged_to <<- k
    }
  }
  report <- partition_progress(progress, length(inputs), length(inputs) - length(todo))
  if (!is.null(merging)) merge_ready()
  failed <- run_partitions(todo, function(i) {
    list(input = inputs[[i]], settings = settings, feed_args = feed_args,
         file = if (!is.null(saved)) saved[[i]])
  }, function(i, value) {
    results[[i]] <<- value
    arrived[[i]] <<- TRUE
    report(keys[[i]])
    if (!is.null(merging)) merge_ready()
  })
  if (length(failed)) {
    kept <- if (is.null(folder)) "" else sprintf(
      "; %d of them are saved in %s: run the job again to mine only those missing",
      sum(file.exists(saved)), folder)
    stop(sprintf("%d of %d partitions failed (%s: %s)%s", length(failed), length(inputs),
                 keys[[failed[[1L]]$index]], failed[[1L]]$message, kept), call. = FALSE)
  }
  if (is.null(merging)) {
    return(if (is.character(results[[1L]])) read_miner(results[[1L]]) else results[[1L]])
  }
  if (!is.null(refused)) stop(conditionMessage(refused), call. = FALSE)
  merging$finish()
}

check_partitions <- function(inputs) {
  ok <- (is.character(inputs) && !anyNA(inputs)) || (is.list(inputs) && !is.object(inputs))
  if (!ok || !length(inputs)) {
    stop("`inputs` must be paths of basket files, or a list of partitions (see ?mine_partitions)",
         call. = FALSE)
  }
}

# A partition's key, which names its saved miner: its name when the inputs
# are named; else, for a path, the file's name and a hash of its full path,
# and for transactions, a hash of them.
partition_keys <- function(inputs) {
  given <- names(inputs)
  keys <- vapply(seq_along(inputs), function(i) {
    if (!is.null(given) && !is.na(given[[i]]) && nzchar(given[[i]])) return(given[[i]])
    x <- inputs[[i]]
    path <- if (is.character(x)) x else if (is.list(x) && is.character(x$path)) x$path
            else if (is.list(x) && is.character(x$connection)) x$description
    if (!is.null(path)) {
      full <- normalizePath(path, mustWork = FALSE)
      what <- if (is.list(x) && !is.null(x$time)) list(full, x$time)
              else if (is.list(x) && !is.null(x$connection)) list(full, x$connection)
              else full
      paste0(sub("\\.[^.]*$", "", basename(path)), "-", hash_of(what))
    } else {
      paste0("part-", hash_of(x))
    }
  }, "")
  keys <- gsub("[^A-Za-z0-9._-]", "_", keys)
  if (anyDuplicated(keys)) {
    twice <- keys[duplicated(keys)][[1L]]
    stop(sprintf(paste0("two partitions have the key %s: each partition must be a part of ",
                        "the stream of its own"), twice), call. = FALSE)
  }
  keys
}

# A partition as it travels to a worker.  A connection is a number of the
# process that made it (on a worker the same number is another connection,
# or none): one not yet open travels as its kind and description, and the
# worker opens one of its own.
portable_partition <- function(x, i) {
  if (!inherits(x, "connection")) return(x)
  kinds <- c("file", "gzfile", "bzfile", "xzfile", "url", "url-libcurl")
  kind <- class(x)[[1L]]
  if (!kind %in% kinds) {
    stop(sprintf(paste0("partition %d is a %s connection, which a worker cannot open anew: give ",
                        "a path, or a file(), gzfile(), bzfile(), xzfile() or url() connection"),
                 i, kind), call. = FALSE)
  }
  if (isOpen(x)) {
    stop(sprintf(paste0("partition %d is an open connection: give it not yet open (or its path), ",
                        "for the worker opens its own"), i), call. = FALSE)
  }
  list(connection = if (startsWith(kind, "url")) "url" else kind, description = summary(x)$description)
}

# The connection a worker opens for a partition given as one.
reopened <- function(x) {
  open <- switch(x$connection, file = file, gzfile = gzfile, bzfile = bzfile, xzfile = xzfile, url = url,
                 stop(sprintf("cannot open a connection of kind %s", x$connection), call. = FALSE))
  open(x$description)
}

# The first 12 hex digits of the MD5 hash of an R value.
hash_of <- function(x) {
  file <- tempfile()
  on.exit(unlink(file))
  writeBin(serialize(x, NULL, xdr = TRUE, version = 3L)[-(1:14)], file)
  substr(unname(tools::md5sum(file)), 1L, 12L)
}

# Mines partition `i` of the job (`job(i)` says what it is) on the future
# plan when `future` is installed, else here, one after the other; calls
# `done(i, value)` as each is done.  Returns the partitions that failed,
# with why: the others are done whatever happens to one.
run_partitions <- function(todo, job, done) {
  failed <- list()
  fail <- function(i, e) failed[[length(failed) + 1L]] <<- list(index = i, message = conditionMessage(e))
  if (!requireNamespace("future", quietly = TRUE)) {
    for (i in todo) {
      value <- tryCatch(do.call(mine_partition, job(i)), error = function(e) e)
      if (inherits(value, "error")) fail(i, value) else done(i, value)
    }
    return(failed)
  }
  pending <- list()
  queue <- todo
  mine <- mine_partition  # what each future runs, sent to its worker as a global
  while (length(queue) || length(pending)) {
    # Starts what the plan has workers free for (at least one at a time).
    while (length(queue) && (!length(pending) || future::nbrOfFreeWorkers() > 0L)) {
      i <- queue[[1L]]
      queue <- queue[-1L]
      args <- job(i)
      pending[[as.character(i)]] <- future::future(
        do.call(mine, args), globals = list(args = args, mine = mine),
        packages = "vardeck", seed = NULL)
    }
    ready <- names(pending)[vapply(pending, future::resolved, NA)]
    if (!length(ready)) {
      Sys.sleep(0.02)
      next
    }
    for (key in ready) {
      i <- as.integer(key)
      value <- tryCatch(future::value(pending[[key]]), error = function(e) e)
      pending[[key]] <- NULL
      if (inherits(value, "error")) fail(i, value) else done(i, value)
    }
  }
  failed
}

# One partition, as a worker mines it: a miner of `settings` fed `input`;
# saved to `file` (and its path returned) when one is given, else returned.
mine_partition <- function(input, settings, feed_args, file = NULL) {
  miner <- do.call(stream_miner, settings)
  time <- NULL
  if (is.list(input) && is.character(input$connection)) input <- reopened(input)
  if (is.list(input) && (!is.null(input$path) || !is.null(input$transactions))) {
    time <- input$time
    if (is.character(time) && length(time) == 1L) time <- scan(time, quiet = TRUE)
    # A basket file carries no times: with times, its baskets are read whole
    # (a path alone is fed as a stream, a piece at a time).
    input <- if (is.null(input$path)) input$transactions
             else if (is.null(time)) input$path
             else read_baskets(input$path)
  }
  do.call(feed, c(list(miner, input, time = time, progress = FALSE), feed_args))
  if (is.null(file)) return(miner)
  save_miner(miner, file)
}

# Reports the partitions done as messages, and to progressr's handlers where
# it is installed (without handlers its signals show nothing).
partition_progress <- function(progress, n, already) {
  if (!progress) return(function(key) invisible())
  step <- NULL
  if (requireNamespace("progressr", quietly = TRUE)) {
    step <- progressr::progressor(steps = n, initiate = TRUE)
    if (already) step(amount = already, message = sprintf("%d partitions already saved", already))
  }
  count <- already
  if (already) message(sprintf("%d of %d partitions already saved", already, n))
  function(key) {
    count <<- count + 1L
    if (!is.null(step)) step(message = key)
    message(sprintf("partition %d of %d done (%s)", count, n, key))
  }
}
