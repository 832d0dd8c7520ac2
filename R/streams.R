#' A drifting stream of transactions
#'
#' Generates a reproducible stream of market-basket-like transactions whose
#' popular itemsets change over time: the stream moves through `phases`
#' regimes, each with its own few "hot" itemsets planted into random baskets,
#' so that itemsets frequent early fade out and new ones rise. It is the
#' package's embedded default data for demonstrations and tests.
#'
#' @param n Number of transactions.
#' @param n_items Size of the item universe; items are the integers `1:n_items`.
#' @param phases Number of regimes the stream drifts through.
#' @param seed Random seed, so the same arguments give the same stream.
#' @return A list of `n` integer vectors, each sorted and free of duplicates.
#' @export
#' @importFrom stats runif
#' @examples
#' s <- drifting_stream(1000)
#' length(s)
#' head(s, 3)
drifting_stream <- function(n = 3000L, n_items = 50L, phases = 3L, seed = 1L) {
  stopifnot(is.numeric(n), length(n) == 1L, n >= 0,
            is.numeric(n_items), length(n_items) == 1L, n_items >= 10,
            is.numeric(phases), length(phases) == 1L, phases >= 1)
  n <- as.integer(n)
  n_items <- as.integer(n_items)
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  hot <- lapply(seq_len(phases), function(p) {
    lapply(1:3, function(i) sort(sample.int(n_items, sample(2:4, 1))))
  })
  phase_of <- pmin(phases, 1L + ((seq_len(n) - 1L) * phases) %/% max(n, 1L))
  lapply(seq_len(n), function(i) {
    basket <- sample.int(n_items, sample(1:5, 1))
    planted <- hot[[phase_of[i]]]
    for (set in planted) if (runif(1) < 0.3) basket <- c(basket, set)
    sort(unique(basket))
  })
}

# Feeding from text as it comes: a path (plain or compressed) or any R
# connection (file, gzfile, pipe, socket, stdin), in the basket format or as
# long rows under a header.  The text is read a piece at a time and parsed in
# C++ (src/stream_parse.cpp), which keeps an incomplete last line for the
# next piece, so memory is that of a piece whatever the stream's length.
#
# R's connections can be read only through R: a connection in binary mode
# (one this function opens itself, in "rb", and any the caller opened so) is
# read with readBin() in pieces of `bytes`; one the caller opened in text
# mode with readLines() in pieces of `lines`, and what was read past the
# last transaction fed goes back with pushBack(), so the connection is left
# at the next line.  A connection in binary mode cannot take text back: the
# parser keeps that text and the next feed() of the connection reads it
# first.
feed_stream <- function(miner, x, sep = NULL, type = NULL, encoding = "UTF-8", header = FALSE,
                        transaction = NULL, item = NULL, n = Inf, time = NULL, dedup = TRUE,
                        progress = FALSE, every = Inf, after = NULL,
                        bytes = 1048576L, lines = 16384L) {
  check_flag(header, "header")
  if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep) ||
                          nchar(sep, type = "bytes") != 1L || sep == "\n")) {
    stop("`sep` must be NULL (blanks) or a single character", call. = FALSE)
  }
  if (!is.null(type)) type <- match.arg(type, c("integer", "character"))
  latin1 <- stream_encoding(encoding)
  if (is.null(time) && identical(.subset2(miner, "clock"), "time")) {
    stop(paste0("this miner decays by time: name the time column of its rows with `time =`"),
         call. = FALSE)
  }
  source <- open_stream(x)
  con <- source$con
  if (source$own) on.exit(close(con), add = TRUE)
  state <- if (!source$own) stream_state(con)
  parser <- state$parser
  text <- source$text
  counted <- 0      # transactions read by this call, empty ones included
  fed_before <- .subset2(miner, "tid")
  started <- proc.time()[["elapsed"]]
  shown <- started
  if (text) {
    on.exit({
      back <- if (!is.null(parser)) .Call(vardeck_parser_pending, parser, TRUE)
      back <- c(back, source$rest)
      if (length(back)) pushBack(back, con)
    }, add = TRUE, after = FALSE)
  }
  end <- FALSE
  more <- FALSE
  repeat {
    nul <- NA_integer_
    if (more || end) {
      chunk <- if (text) character() else raw()
    } else {
      piece <- read_piece(con, text, bytes, lines)
      if (piece$wait) next
      chunk <- piece$data
      nul <- piece$nul
      end <- !length(chunk) && is.na(nul)
    }
    if (is.null(parser)) {
      if (end) break
      # The format is told from the first lines: read until there are some.
      while (!text && length(chunk) < 65536L && sum(chunk == as.raw(10L)) < 2L) {
        piece <- read_piece(con, text, bytes, lines)
        if (piece$wait) next
        if (!length(piece$data)) break
        chunk <- c(chunk, piece$data)
      }
      # A binary file (or text in UTF-16) shows nul bytes at once.
      head <- chunk[seq_len(min(length(chunk), 65536L))]
      first <- if (!text) head[seq_len(min(c(which(head == as.raw(10L)), length(head))))]
      if ((!text && any(first == as.raw(0L))) || (text && !is.na(nul) && nul == 1L)) {
        stop(sprintf(paste0("%s holds nul bytes: it is not a text file of baskets (a binary ",
                            "file, or text in UTF-16?); nothing was fed"), source$name), call. = FALSE)
      }
      parser <- new_parser(miner, chunk, text, sep, type, latin1, header, dedup, transaction,
                           item, time, source$name)
      if (!source$own) stream_state(con, parser)
    }
    cap <- min(n, (floor(counted / every) + 1) * every) - counted
    if (!is.na(nul)) {
      # readLines() cuts a line at a nul byte: the parser is shown the byte
      # itself, so that it names that line; the lines after it go back.
      source$rest <- chunk[-seq_len(nul)]
      r <- parse_piece(miner, parser, chunk[seq_len(nul - 1L)], FALSE, cap)
      counted <- counted + feed_piece(miner, r, time, source$name)
      if (r$stop == "none" && counted < n) {
        r <- parse_piece(miner, parser, as.raw(c(0x30, 0x00, 0x0a)), FALSE, 1)
      } else {
        source$rest <- c(.Call(vardeck_parser_pending, parser, TRUE), chunk[nul:length(chunk)])
        break
      }
    } else {
      r <- parse_piece(miner, parser, chunk, end, cap)
    }
    counted <- counted + feed_piece(miner, r, time, source$name)
    if (r$stop == "error") stream_error(miner, r, source$name, .subset2(miner, "tid") - fed_before)
    if (!is.null(after) && counted > 0 && counted %% every == 0 && batch_size(r) > 0L) after()
    now <- proc.time()[["elapsed"]]
    if (progress && now - shown >= 0.5) {
      shown <- now
      show_rate(.subset2(miner, "tid") - fed_before, now - started)
    }
    more <- r$stop == "limit"
    if (counted >= n || (end && !more)) break
  }
  if (source$own && is.character(x) && .subset2(miner, "tid") == fed_before) {
    if (counted == 0) {
      stop(sprintf("the file %s is empty: it holds no transactions", source$name), call. = FALSE)
    }
    stop(sprintf("the file %s holds no items, only empty lines", source$name), call. = FALSE)
  }
  if (progress) {
    show_rate(.subset2(miner, "tid") - fed_before, proc.time()[["elapsed"]] - started)
    cat("\n", file = stderr())
  }
  invisible(counted)
}

show_rate <- function(fed, seconds) {
  cat(sprintf("\r%s transactions, %s a second", format(fed, big.mark = ","),
              format(round(fed / max(seconds, 1e-3)), big.mark = ",")), file = stderr())
}

# TRUE for Latin-1, FALSE for UTF-8; other encodings are for connections to
# translate.
stream_encoding <- function(encoding) {
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding)) {
    stop("`encoding` must be the name of an encoding, e.g. \"latin1\"", call. = FALSE)
  }
  e <- toupper(gsub("[-_]", "", encoding))
  if (e %in% c("UTF8")) return(FALSE)
  if (e %in% c("LATIN1", "ISO88591", "ISO885915")) return(TRUE)
  stop(sprintf(paste0("a stream is read as UTF-8 or Latin-1, not \"%s\": open it as a connection ",
                      "that translates, e.g. file(path, encoding = \"%s\"), and feed that"),
               encoding, encoding), call. = FALSE)
}

# The connection to read and how: `own` when this call opened it (and
# closes it), `text` for a connection the caller opened in text mode.
open_stream <- function(x) {
  if (is.character(x)) {
    if (is.na(x)) stop("`x` must be a path or a connection, not NA", call. = FALSE)
    if (!file.exists(x)) stop(sprintf("the file '%s' does not exist", x), call. = FALSE)
    if (dir.exists(x)) stop(sprintf("'%s' is a directory, not a file", x), call. = FALSE)
    form <- compression_of(x)
    if (form != "none") check_compressed(x, form)
    # gzfile() reads plain files, gzip, bzip2 and xz alike.
    return(list(con = gzfile(x, "rb"), own = TRUE, text = FALSE, name = sprintf("'%s'", x),
                rest = character()))
  }
  info <- tryCatch(summary(x), error = function(e) {
    stop("`x` is a connection that is closed or no longer exists", call. = FALSE)
  })
  own <- !isOpen(x)
  if (own) {
    tryCatch(open(x, "rb"), error = function(e) {
      stop(sprintf("cannot open the connection %s: %s", info$description, conditionMessage(e)),
           call. = FALSE)
    })
    info <- summary(x)
  }
  if (!identical(info[["can read"]], "yes")) {
    stop(sprintf("the connection %s is not open for reading", info$description), call. = FALSE)
  }
  list(con = x, own = own, text = identical(info$text, "text"),
       name = sprintf("the connection \"%s\"", info$description), rest = character())
}

# A piece of the stream: `data` (raw bytes, or lines in text mode), `nul`
# (the line of a piece of lines at which readLines() found a nul byte),
# `wait` when a connection that does not block has no data yet.
read_piece <- function(con, text, bytes, lines) {
  nul <- NA_integer_
  if (text) {
    data <- withCallingHandlers(readLines(con, n = lines, warn = TRUE), warning = function(w) {
      msg <- conditionMessage(w)
      if (grepl("embedded nul", msg)) {
        at <- suppressWarnings(as.integer(sub("^line ([0-9]+).*$", "\\1", msg)))
        if (!is.na(at)) nul <<- min(nul, at, na.rm = TRUE)
      }
      invokeRestart("muffleWarning")
    })
    if (!length(data) && isIncomplete(con)) {
      wait_for(con)
      return(list(wait = TRUE))
    }
  } else {
    data <- readBin(con, "raw", bytes)
    if (!length(data) && inherits(con, "sockconn")) {
      # A socket that does not block: no data yet, or its end (readable with
      # nothing to read).
      if (!isTRUE(socketSelect(list(con), timeout = 0.5))) return(list(wait = TRUE))
      data <- readBin(con, "raw", bytes)
    }
  }
  list(data = data, nul = nul, wait = FALSE)
}

wait_for <- function(con) {
  if (inherits(con, "sockconn")) socketSelect(list(con), timeout = 0.5) else Sys.sleep(0.05)
}

# The parser of a stream, its format told by its first piece: long rows
# under a header that names a transaction and an item column, or baskets.
new_parser <- function(miner, chunk, text, sep, type, latin1, header, dedup, transaction, item,
                       time, name) {
  head <- if (text) utils::head(chunk, 50L) else first_lines(chunk, 50L)
  layout <- tryCatch(suppressWarnings(long_layout(head, sep, transaction, item)),
                     error = function(e) list(kind = "baskets"))
  named <- !is.null(transaction) || !is.null(item)
  if (layout$kind != "long" && named) {
    stop(sprintf(paste0("`transaction` and `item` name the columns of long data, but the first ",
                        "line of %s is no header of such columns"), name), call. = FALSE)
  }
  if (layout$kind == "refuse") {
    stop(sprintf(paste0("%s looks like long data, one row per item under the header ",
                        "\"%s\": feed it with transaction = \"%s\", item = \"%s\"; as a basket ",
                        "file its transaction ids would become items"),
                 name, layout$header, layout$fields[1L], layout$fields[2L]), call. = FALSE)
  }
  long <- layout$kind == "long"
  kind <- .subset2(miner, "kind")
  if (is.null(type)) {
    type <- if (!is.na(kind)) kind else if (long && !layout$integer_items) "character" else "integer"
  }
  check_kind(kind, type)
  if (!is.null(time) && !long) {
    stop(paste0("`time =` names the time column of long rows; a basket stream has no times ",
                "(feed its transactions as a list with `time =` instead)"), call. = FALSE)
  }
  if (!is.null(time)) check_stream_clock(miner, time, layout$fields)
  assign("kind", type, envir = miner)
  .Call(vardeck_parser_new, list(
    long = long, sep = if (long) layout$sep else sep, labels = type == "character",
    latin1 = latin1, header = header && !long, dedup = dedup,
    max_length = as.numeric(.subset2(miner, "params")$max_length),
    transaction = if (long) layout$transaction, item = if (long) layout$item, time = time))
}

check_stream_clock <- function(miner, time, fields) {
  check_takes_times(miner)
  if (!(is.character(time) && length(time) == 1L && time %in% fields) &&
      !(is.numeric(time) && length(time) == 1L && time >= 1 && time <= length(fields))) {
    stop(sprintf("the header names no time column %s (its columns: %s)",
                 paste(format(time), collapse = ", "), paste(fields, collapse = ", ")),
         call. = FALSE)
  }
}

first_lines <- function(bytes, k) {
  bytes <- bytes[seq_len(min(length(bytes), 65536L))]
  if (any(bytes == as.raw(0L))) return(character())
  utils::head(strsplit(rawToChar(bytes), "\r?\n")[[1L]], k)
}

# Parses a piece (at most `max` transactions), entering new labels in the
# miner's dictionary.
parse_piece <- function(miner, parser, chunk, end, max) {
  index <- if (identical(.subset2(miner, "kind"), "character")) label_index(miner)
  r <- .Call(vardeck_parse, parser, chunk, end, max, index, .subset2(miner, "labels"))
  if (!is.null(r$labels)) assign("labels", r$labels, envir = miner)
  r
}

# Feeds what a piece held; a time that goes back, or that is no time, stops
# the feed at its transaction (those before it fed).  Returns the number of
# transactions read.
feed_piece <- function(miner, r, time, name) {
  k <- batch_size(r)
  if (k == 0L) return(0)
  first <- .subset2(miner, "tid") + .subset2(miner, "skipped")
  where <- function(i) {
    sprintf("transaction %s (line %s of %s)", format(first + i, scientific = FALSE),
            format(r$lines[i], scientific = FALSE), name)
  }
  if (!is.null(time)) {
    times <- stream_times(miner, r$times, where)
    r$times <- times$values
    if (!is.null(times$bad)) {
      fed_before <- .subset2(miner, "tid")
      if (times$bad > 1L) feed_batch(miner, batch_head(r, times$bad - 1L), where = where, of = NULL)
      stop(sprintf("%s: %s; the %d transactions before it were fed (the miner holds %d). Reading %s",
                   where(times$bad), times$why, .subset2(miner, "tid") - fed_before,
                   .subset2(miner, "tid"), "can go on after that line"), call. = FALSE)
    }
  }
  feed_batch(miner, r, where = where, of = NULL)
  k
}

# Times of long rows as numbers: plain numbers, or date-times (UTC unless
# they say otherwise) for a miner of POSIXct times.  `bad` is the first that
# is missing or goes back.
stream_times <- function(miner, text, where) {
  cls <- .subset2(miner, "time_class")
  values <- suppressWarnings(as.numeric(text))
  if ((!is.na(cls) && cls == "POSIXct") || identical(miner$params$time_unit, "secs") ||
      (anyNA(values) && is.na(cls))) {
    at <- as.POSIXct(text, tz = "UTC", tryFormats = c("%Y-%m-%d %H:%M:%OS", "%Y-%m-%dT%H:%M:%OS",
                                                       "%Y/%m/%d %H:%M:%OS", "%Y-%m-%d %H:%M",
                                                       "%Y-%m-%d"), optional = TRUE)
    values <- as.numeric(at)
    cls <- "POSIXct"
  } else {
    cls <- "numeric"
  }
  assign("time_class", cls, envir = miner)
  last <- .subset2(miner, "last_time")
  bad <- which(!is.finite(values))[1L]
  start <- if (is.finite(last)) last else values[1L]
  back <- which(values < cummax(c(start, values))[seq_along(values)])[1L]
  first <- min(c(bad, back, Inf), na.rm = TRUE)  # Inf: every time is good
  if (!is.finite(first)) return(list(values = values))
  why <- if (identical(first, bad)) sprintf("its time \"%s\" is missing or no %s", text[first],
                                            if (cls == "POSIXct") "date-time" else "number")
  else sprintf("its time (%s) is before the time before it (%s): times must not go back",
               show_time(values[first], cls),
               show_time(max(c(start, values[seq_len(first - 1L)])), cls))
  list(values = values, bad = first, why = why)
}

stream_error <- function(miner, r, name, fed) {
  stop(sprintf(paste0("line %s of %s %s. The %d transactions before it were fed (the miner ",
                      "holds %d); reading can go on after that line"),
               format(r$error_line, scientific = FALSE), name, r$message, fed,
               .subset2(miner, "tid")), call. = FALSE)
}

# The parser of a connection the caller keeps open, between feeds: it holds
# the header of long rows, the number of lines read and, for a connection
# in binary mode, the text read past the last transaction fed.  Entries of
# connections since closed are dropped.
stream_states <- new.env(parent = emptyenv())

stream_state <- function(con, parser = NULL) {
  key <- as.character(as.integer(con))
  id <- attr(con, "conn_id")
  for (k in ls(stream_states)) {
    entry <- get(k, envir = stream_states)
    alive <- tryCatch(identical(attr(getConnection(as.integer(k)), "conn_id"), entry$id),
                      error = function(e) FALSE)
    if (!alive) rm(list = k, envir = stream_states)
  }
  if (!is.null(parser)) {
    assign(key, list(id = id, parser = parser), envir = stream_states)
    return(invisible())
  }
  entry <- if (exists(key, envir = stream_states, inherits = FALSE)) get(key, envir = stream_states)
  if (!is.null(entry) && identical(entry$id, id)) entry else NULL
}
