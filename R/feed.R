#' Feed transactions to a stream miner
#'
#' Processes transactions one after the other, in the order given. The exact
#' engine (the default) keeps each one, and lets go of the oldest once they
#' weigh less than its `tolerance` (or pass its `max_bytes`, or leave its
#' `window`); its reads mine what it keeps. With a tree
#' engine, each one decays every count of the tree by one step, counts itself
#' in the itemsets it contains, prunes weak itemsets and inserts promising new
#' ones. The miner is
#' changed in place, so feeding is incremental: feed 1,000 transactions, look
#' at [frequent_itemsets()], feed 1,000 more.
#'
#' `x` can be
#' * a list with one vector per transaction, of integer item ids (doubles are
#'   accepted when they are whole numbers) or of character labels (factors are
#'   taken as their labels);
#' * a connection — [file()], [gzfile()], [bzfile()], [xzfile()], [pipe()],
#'   [socketConnection()], `file("stdin")` — or a single string, the path of a
#'   file (plain, gzip, bzip2 or xz), holding either baskets, one transaction
#'   a line, read as [read_baskets()] reads them (`sep`, `type`, `encoding`
#'   and `header` through `...`), or long rows: a header line that names a
#'   transaction column (`transaction`, `tid`, `basket`, `order`, `invoice`,
#'   `id`, ...) and an item column (`item`, `product`, `article`, ...), or
#'   whose columns are named with `transaction =` and `item =`, then one row
#'   per item, the rows of a transaction one after the other (a transaction
#'   ends where the next id begins). Text that looks like long rows under a
#'   header of other names is refused with the call that feeds it. See
#'   Streams below;
#' * a data frame in long form, one row per item, with the columns
#'   `transaction` and `item` (or others named through `...` as `transaction`
#'   and `item`); transactions come in the order in which their ids first
#'   appear;
#' * a data frame with one transaction per row, of factor and logical
#'   columns, read as arules reads it: a factor gives the item
#'   `"column=level"` (none where it is `NA`), a logical column its name
#'   where it is `TRUE`. Numeric columns are refused: cut them into levels
#'   first (`cut()`, `arules::discretize()`). A frame that reads both ways
#'   (factor columns named `transaction` and `item`) is refused, naming both
#'   readings;
#' * an incidence matrix, transactions as rows and items as columns: a
#'   logical or 0/1 matrix (base, or a `Matrix` dense or sparse); the items
#'   are the column names, or the column numbers when there are none;
#' * an `arules` `transactions` object (needs the arules package).
#'
#' A miner takes either integer ids or character labels, fixed by what it is
#' fed first. Character labels get integer ids from a dictionary that the miner
#' keeps, and the results come back with the labels. Labels are UTF-8 (or
#' marked Latin-1, which is turned into UTF-8); a label that is not valid
#' UTF-8 is refused, naming its transaction and its bytes, and nothing is fed.
#'
#' An item listed twice in one transaction is kept once (`dedup = TRUE`, the
#' default): a transaction is a set of items. The complete engine sorts each
#' transaction and counts an item once whatever `dedup` says. `dedup` matters
#' for the reference engine, whose tree would otherwise count the transaction
#' twice for that item and grow itemsets such as `{2, 2}`, giving supports
#' above 1: pass `dedup = FALSE` to give it items as they are, for data known
#' to be free of repeats (it saves a sort).
#'
#' Transactions with no items change nothing in the tree and are skipped: they
#' get no transaction id and do not enter the decayed total (the miner counts
#' them apart).
#'
#' @section Streams:
#' A connection or a path is read a piece at a time (a megabyte, or 16,384
#' lines of a connection opened in text mode) and each piece is fed as it
#' comes, so memory stays that of a piece however long the stream. Without
#' `n`, `feed()` reads to the end of the stream; with `n`, it feeds at most
#' `n` transactions (empty lines count) and returns, leaving the connection
#' at the next one, so that a loop can feed and read in turn. A connection
#' that is open stays open; one that `feed()` opened (a path, or a connection
#' not yet open) is closed when it returns. A connection that does not block
#' (a socket) and has no data yet is waited for; a line is never split into
#' two transactions, wherever the data stops. The format (baskets or long
#' rows, and the columns) is told from the first lines of the stream and
#' kept with an open connection for its next feeds.
#'
#' A connection opened in text mode (`file(path, "r")`, a socket) is read
#' with [readLines()], and what was read past the last transaction fed is
#' pushed back ([pushBack()]), so the caller's own reads go on from there. A
#' connection in binary mode (`"rb"`, and every one `feed()` opens) is read
#' with [readBin()], which is faster; the text read past the last transaction
#' is kept for the next `feed()` of that connection. Only UTF-8 and Latin-1
#' are read as they are: for another encoding, open a connection that
#' translates (`file(path, encoding = "UTF-16LE")`) and feed that.
#'
#' A bad line in the middle of a stream — an item that is not an integer id
#' for `type = "integer"`, a nul byte, more items than `max_length` allows,
#' text that is not valid UTF-8, a time that goes back or is not a time, a
#' line of more than 64 MB (whose rest is skipped as it comes) —
#' stops the feed there: the transactions before it stay fed, the error names
#' the line (counted from the connection's first feed) and the number of
#' transactions fed, and the connection is left after that line, so that
#' calling `feed()` again goes on with the next. A bad row of long data ends
#' the transaction under way, which keeps its rows before it. A file whose
#' first line holds a nul byte is no text and is refused whole.
#'
#' For long rows, `time =` names the time column: numbers, or date-times
#' (`"2026-12-31 20:00:00"`, read as UTC) for a miner whose half-life is a
#' duration.
#'
#' @section Interrupts and errors:
#' Feeding can be interrupted (Ctrl-C, or an error): the transactions processed
#' until then stay processed and the miner's count of transactions and its
#' decayed total are those of the transactions actually processed, so feeding
#' can resume with the rest. Input held in memory (a list, a data frame, a
#' matrix, arules transactions) is checked whole before anything of it is fed:
#' malformed input is refused and nothing is fed. Transaction ids end at
#' 2147483647; a feed that would go past it is refused. While it reads a
#' stream, `feed(progress = TRUE)` shows the transactions fed and their rate,
#' and Ctrl-C stops it within a hundredth of a second as data flows, or while
#' it waits on a socket, keeping what was fed; a read that waits on a pipe or
#' on stdin whose writer is silent cannot be interrupted in R, and the
#' interrupt takes effect when data or the end comes (for sources that may go
#' quiet, a socket or `fifo(blocking = FALSE)` keeps Ctrl-C at hand).
#'
#' @param miner A stream miner from [stream_miner()].
#' @param x The transactions (see Details).
#' @param ... For a path or a connection: `sep`, `type`, `encoding` and
#'   `header` of [read_baskets()] (`type` defaults to the kind of items the
#'   miner was fed, and for long rows to what the first row holds), or
#'   `transaction` and `item` for long rows. For a data frame: `transaction`
#'   and `item`, the names (or numbers) of its columns.
#' @param n The most transactions to feed; `Inf` for all.
#' @param time The times of the transactions, for a miner whose decay counts
#'   time instead of transactions: numbers, or POSIXct or Date times, one per
#'   transaction of `x` and never going back (several transactions may share a
#'   time); for a long data frame or long rows of a stream, the name of its
#'   time column (the time of a transaction is that of its first row). A
#'   miner fed times once decays by the time elapsed from then on: an
#'   occurrence `dt` time units ago weighs `decay^dt` (seconds for POSIXct
#'   and Date times; see the durations of [stream_miner()]'s `half_life`), and
#'   every later feed must give times. In memory, times that go back are
#'   refused, naming the first, and nothing is fed; in a stream, see Streams.
#' @param dedup Keep each item once per transaction.
#' @param progress Show progress for long feeds: a bar for input in memory,
#'   the transactions fed and their rate for a stream. Defaults to the option
#'   `vardeck.progress`, or to whether the session is interactive.
#' @return The miner, invisibly.
#' @seealso [read_baskets()], [track()], [frequent_itemsets()]
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.2, decay = 0.99)
#' feed(m, list(c("tea", "lemon"), c("tea", "milk"), c("tea", "lemon", "tea")))
#' feed(m, data.frame(transaction = c(4, 4, 5), item = c("tea", "lemon", "cake")))
#' frequent_itemsets(m)
#'
#' file <- tempfile()
#' writeLines(c("1 2 3", "2 3", "1 3 4", "2 3 4"), file)
#' m2 <- feed(stream_miner(minsup = 0.3), file)
#' frequent_itemsets(m2)
#'
#' # A connection fed a few transactions at a time, read in between.
#' con <- file(file, "r")
#' m3 <- stream_miner(minsup = 0.3, decay = 0.9)
#' feed(m3, con, n = 2)
#' m3$tid
#' feed(m3, con)
#' close(con)
#' frequent_itemsets(m3)
feed <- function(miner, x, ..., n = Inf, time = NULL, dedup = TRUE,
                 progress = getOption("vardeck.progress", interactive())) {
  # A small plain list (a transaction at a time, say) is checked, packed and
  # fed in one call; anything else, or anything it would refuse, gives NULL
  # having changed nothing, and goes the general way below.
  if (!...length()) {
    # (Left to its default, `progress` is not asked for: the call checks the
    # option, and a list this short shows no bar.)
    fed <- .Call(vardeck_feed_list, miner, x, time, n, dedup, if (!missing(progress)) progress)
    if (is.environment(fed)) return(invisible(miner))
    if (!is.null(fed)) return(feed_list_ended(miner, fed))
  }
  check_miner(miner)
  check_flag(dedup, "dedup")
  check_flag(progress, "progress")
  if (!identical(n, Inf)) check_feed_count(n)
  if ((!is.list(x) || is.object(x)) && is_stream(x)) {
    feed_stream(miner, x, ..., n = n, time = time, dedup = dedup, progress = progress)
    return(invisible(miner))
  }
  batch <- as_batch(miner, x, ..., time = time, dedup = dedup)
  if (is.finite(n) && n < batch_size(batch)) batch <- batch_head(batch, n)
  feed_batch(miner, batch, progress)
  invisible(miner)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
}

# (Named apart from results.R's check_count(), which takes 0 rows.)
check_feed_count <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || (is.finite(n) && n != trunc(n))) {
    stop("`n` must be a whole number of transactions, at least 1 (or Inf)", call. = FALSE)
  }
}

# A connection, or a single string naming a file: read as a stream.
is_stream <- function(x) {
  inherits(x, "connection") || (is.character(x) && !is.object(x) && length(x) == 1L)
}

# A batch is what the engine takes: `items` (integer ids), `offsets` (where
# each transaction begins, one more than there are transactions; a
# transaction with no items is an empty one), `times` (one per transaction,
# or NULL) and, for text, `lines` (the line each transaction began on).
batch_size <- function(batch) length(batch$offsets) - 1L

batch_head <- function(batch, n) {
  n <- as.integer(n)
  list(items = batch$items[seq_len(batch$offsets[n + 1L])], offsets = batch$offsets[seq_len(n + 1L)],
       times = if (!is.null(batch$times)) batch$times[seq_len(n)],
       lines = if (!is.null(batch$lines)) batch$lines[seq_len(n)])
}

# Any accepted form of transactions in memory as a batch, its labels entered
# in the miner's dictionary and, with `time`, its times checked.  Malformed
# input is refused before anything is fed.
as_batch <- function(miner, x, ..., time = NULL, dedup) {
  if (is.null(time) && identical(.subset2(miner, "clock"), "time")) {
    stop(paste0("this miner decays by time: give the times of the transactions with ",
                "`time =`"), call. = FALSE)
  }
  if (is.null(time) && is.list(x) && !is.object(x) && !...length()) {
    kind <- .subset2(miner, "kind")
    index <- if (!identical(kind, "integer")) label_index(miner)
    batch <- .Call(vardeck_pack_list, x, dedup, kind, index, .subset2(miner, "labels"))
    if (!is.null(batch)) {
      if (!is.null(batch$labels)) assign("labels", batch$labels, envir = miner)
      if (nzchar(batch$kind)) assign("kind", batch$kind, envir = miner)
      return(batch)
    }
  }
  flat <- flatten_transactions(x, ...)
  times <- if (!is.null(time)) feed_times(miner, time, x, flat)
  batch <- encode_flat(miner, flat, dedup)
  if (!is.null(times)) {
    assign("time_class", times$class, envir = miner)
    batch$times <- times$values
  }
  batch
}

# Turns any accepted form of transactions into a list of non-empty integer
# vectors of item ids, updating the miner's label dictionary.  The attribute
# "empty" counts the transactions that had no items; with `time`, the
# attribute "times" holds the times of the non-empty ones.
prepare_transactions <- function(miner, x, ..., time = NULL, dedup) {
  batch <- as_batch(miner, x, ..., time = time, dedup = dedup)
  sizes <- diff(batch$offsets)
  group <- structure(rep.int(seq_along(sizes), sizes), levels = as.character(seq_along(sizes)),
                     class = "factor")
  tx <- split.default(batch$items, group)
  names(tx) <- NULL
  keep <- sizes > 0
  tx <- tx[keep]
  attr(tx, "empty") <- sum(!keep)
  if (!is.null(batch$times)) attr(tx, "times") <- batch$times[keep]
  tx
}

flatten_transactions <- function(x, ...) {
  if (is.data.frame(x)) return(flatten_frame(x, ...))
  if (is.matrix(x) || inherits(x, "Matrix")) return(flatten_incidence(x))
  if (inherits(x, "itemMatrix")) return(flatten_arules(x, ...))
  if (is.character(x) && !is.object(x)) {
    stop(paste0("a character vector is read as the path of a basket file and must be ",
                "a single string; give transactions as a list of vectors"), call. = FALSE)
  }
  if (is.list(x) && !is.object(x)) {
    if (...length()) stop("arguments in `...` apply to files and data frames only", call. = FALSE)
    return(flatten_list(x))
  }
  stop(sprintf(paste0("cannot feed %s: give a list of transactions, the path of a basket ",
                      "file or a connection, a data frame or an arules transactions object"),
               describe(x)), call. = FALSE)
}

# Names a header gives the transaction and the item columns of long data.
transaction_names <- paste0("^(transactions?|tid|trans|transaction[_. ]?id|baskets?|",
                            "basket[_. ]?id|orders?|order[_. ]?id|invoices?|invoice[_. ]?(no|id)|",
                            "receipts?|member[_. ]?number|session[_. ]?id|id)$")
item_names <- paste0("^(items?|item[_. ]?id|item[_. ]?description|itemdescription|products?|",
                     "product[_. ]?(id|name)|articles?|labels?|sku)$")

# What the first lines of a text say it is: "long" (with its separator and
# the transaction and item columns), "refuse" (two named columns whose first
# repeats: long data under a header of unknown names), or "baskets".
long_layout <- function(head, sep, transaction, item) {
  head <- head[nzchar(trimws(head))]
  if (!length(head)) return(list(kind = "baskets"))
  if (is.null(sep)) {
    for (candidate in c(",", ";", "\t")) {
      if (grepl(candidate, head[1L], fixed = TRUE)) {
        sep <- candidate
        break
      }
    }
  }
  if (is.null(sep) || !is.character(sep) || length(sep) != 1L || is.na(sep) || !nzchar(sep)) {
    return(list(kind = "baskets"))
  }
  fields <- gsub('^"|"$', "", trimws(strsplit(head[1L], sep, fixed = TRUE)[[1L]]))
  tcol <- if (!is.null(transaction)) transaction else
    fields[grepl(transaction_names, fields, ignore.case = TRUE)][1L]
  icol <- if (!is.null(item)) item else fields[grepl(item_names, fields, ignore.case = TRUE)][1L]
  names_column <- function(col) {
    length(col) == 1L && !is.na(col) &&
      ((is.character(col) && col %in% fields) ||
         (is.numeric(col) && col >= 1 && col <= length(fields)))
  }
  if (length(fields) >= 2L && names_column(tcol) && names_column(icol)) {
    rows <- strsplit(head[-1L], sep, fixed = TRUE)
    column <- if (is.numeric(icol)) icol else match(icol, fields)
    first_item <- if (length(rows)) trimws(gsub('^"|"$', "", rows[[1L]][column]))
    return(list(kind = "long", sep = sep, transaction = tcol, item = icol, fields = fields,
                integer_items = length(first_item) == 1L && !is.na(first_item) &&
                  grepl("^[+-]?[0-9]+$", first_item)))
  }
  rows <- strsplit(head[-1L], sep, fixed = TRUE)
  two <- length(fields) == 2L && length(rows) >= 2L && all(lengths(rows) == 2L) &&
    !any(grepl("^[+-]?[0-9]+$", fields)) && anyDuplicated(vapply(rows, `[`, "", 1L)) > 0L
  if (two) return(list(kind = "refuse", header = head[1L], fields = fields))
  list(kind = "baskets")
}

# An incidence matrix, transactions as rows and items as columns (logical or
# 0/1; base or Matrix, dense or sparse): the items are the column names, or
# the column numbers when there are none.
flatten_incidence <- function(x) {
  if (inherits(x, "Matrix")) {
    if (!requireNamespace("Matrix", quietly = TRUE)) {
      stop("feeding a Matrix needs the Matrix package", call. = FALSE)
    }
    x <- methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix")
    values <- if (methods::.hasSlot(x, "x")) x@x else rep(TRUE, length(x@i))
    if (any(!values %in% c(0, 1))) {
      stop("an incidence matrix must hold only 0 and 1 (or TRUE and FALSE)", call. = FALSE)
    }
    # Transactions are rows: the column-compressed transpose lists each row's columns.
    xt <- Matrix::t(x)
    xt <- methods::as(methods::as(xt, "CsparseMatrix"), "generalMatrix")
    keep <- if (methods::.hasSlot(xt, "x")) xt@x != 0 else rep(TRUE, length(xt@i))
    cols <- xt@i[keep] + 1L
    rows <- rep.int(seq_len(ncol(xt)), diff(xt@p))[keep]
    n <- nrow(x)
  } else {
    if (!(is.logical(x) || (is.numeric(x) && all(x %in% c(0, 1))))) {
      stop("an incidence matrix must hold only 0 and 1 (or TRUE and FALSE)", call. = FALSE)
    }
    if (anyNA(x)) stop("the incidence matrix holds missing values (NA)", call. = FALSE)
    hit <- which(t(x) != 0)
    cols <- (hit - 1L) %% ncol(x) + 1L
    rows <- (hit - 1L) %/% ncol(x) + 1L
    n <- nrow(x)
  }
  labels <- colnames(x)
  lengths <- tabulate(rows, nbins = n)
  if (is.null(labels)) return(list(items = cols, lengths = lengths))
  list(codes = cols, code_labels = labels, lengths = lengths)
}

# The checks walk the list in C (unlist, rapply); only when one fails does an
# R-level pass find the transaction to blame.
flatten_list <- function(x) {
  lengths <- lengths(x, use.names = FALSE)
  classed <- first_classed(x)
  if (classed > 0 && is.atomic(x[[classed]])) {
    stop(sprintf(paste0("transaction %d of the list is %s: items must be plain integer ids or ",
                        "character labels; convert it first (e.g. with as.character() or ",
                        "format())"), classed, paste(class(x[[classed]]), collapse = "/")),
         call. = FALSE)
  }
  if (is.list(unlist(x, recursive = FALSE, use.names = FALSE))) blame_element(x)
  x <- rapply(x, as.character, classes = "factor", how = "replace")
  items <- unlist(x, use.names = FALSE)
  nonempty <- function(e) length(e) > 0L
  type <- typeof(items)
  if (type == "character") {
    if (any(rapply(x, nonempty, classes = c("integer", "numeric", "logical"), deflt = FALSE,
                   how = "unlist"))) {
      blame_element(x)
    }
  } else if (type %in% c("integer", "double")) {
    if (any(rapply(x, nonempty, classes = "logical", deflt = FALSE, how = "unlist"))) {
      blame_element(x)
    }
  } else if (type == "NULL" || (type == "logical" && length(items) == 0L)) {
    items <- integer()
  } else {
    blame_element(x)
  }
  if (is.object(items)) blame_element(x)
  list(items = items, lengths = lengths)
}

# Stops with a message naming the first transaction of the list that is not a
# plain vector of items, or the first that mixes kinds.
blame_element <- function(x) {
  objects <- vapply(x, function(e) is.object(e) && !is.factor(e), NA, USE.NAMES = FALSE)
  types <- vapply(x, function(e) if (is.factor(e)) "character" else typeof(e), "",
                  USE.NAMES = FALSE)
  types[types %in% c("NULL", "logical") & lengths(x) == 0L] <- "empty"
  bad <- which(objects | !types %in% c("integer", "double", "character", "empty"))
  if (length(bad)) {
    what <- describe(x[[bad[1L]]])
    stop(sprintf(paste0("transaction %d of the list is %s: each element of the list must ",
                        "be a plain vector of integer ids or character labels (a long data ",
                        "frame can be fed as it is)"), bad[1L], what), call. = FALSE)
  }
  first_chr <- which(types == "character")[1L]
  first_num <- which(types %in% c("integer", "double"))[1L]
  stop(sprintf(paste0("the list mixes transactions of numeric items (e.g. transaction %d) and ",
                      "of character labels (e.g. transaction %d): use one kind of item"),
               first_num, first_chr), call. = FALSE)
}

# A data frame: long data (a transaction and an item column, one row per
# item), or one transaction per row whose factor and logical columns are
# its items, as arules reads such a frame: "column=level" for a factor, the
# column's name for a TRUE.  Columns named `transaction =` and `item =`, or
# by the names long data goes by, make it long data.
flatten_frame <- function(x, transaction = NULL, item = NULL) {
  if (length(x) && all(vapply(x, is.logical, NA)) && is.null(transaction) && is.null(item)) {
    return(flatten_incidence(as.matrix(x)))
  }
  if (!is.null(transaction) || !is.null(item)) {
    return(flatten_long(x, if (is.null(transaction)) "transaction" else transaction,
                        if (is.null(item)) "item" else item))
  }
  long <- all(c("transaction", "item") %in% names(x))
  columns <- length(x) > 0L && all(vapply(x, function(col) is.factor(col) || is.logical(col), NA))
  if (long && columns) {
    stop(paste0("the data frame reads two ways: as long data, one row per item of the ",
                "transaction in its column \"transaction\" (feed it with transaction = ",
                "\"transaction\", item = \"item\"), or as one transaction per row of ",
                "\"column=level\" items (feed as(x, \"transactions\"), or rename those columns)"),
         call. = FALSE)
  }
  if (long || (!columns && any(c("transaction", "item") %in% names(x))) || !length(x)) {
    return(flatten_long(x))
  }
  flatten_columns(x)
}

# One transaction per row, arules' way: a factor column gives the item
# "column=level" (none for NA), a logical one its name where TRUE.
flatten_columns <- function(x) {
  kinds <- vapply(x, function(col) if (is.factor(col)) "factor" else if (is.logical(col))
    "logical" else if (is.numeric(col)) "numeric" else class(col)[1L], "")
  odd <- which(!kinds %in% c("factor", "logical"))
  if (length(odd)) {
    numeric <- odd[kinds[odd] == "numeric"]
    hint <- if (length(numeric)) {
      sprintf(paste0("; cut numeric columns into levels first, e.g. x$%s <- cut(x$%s, 3) ",
                     "(or arules::discretize())"), names(x)[numeric[1L]], names(x)[numeric[1L]])
    } else {
      sprintf("; make them factors first, e.g. x$%s <- factor(x$%s)", names(x)[odd[1L]],
              names(x)[odd[1L]])
    }
    stop(sprintf(paste0("a data frame with one transaction per row must hold factor or logical ",
                        "columns, but %s %s (%s)%s. A frame of long data needs a transaction ",
                        "and an item column: name them with `transaction =` and `item =`"),
                 if (length(odd) > 1L) "the columns" else "the column",
                 paste(dQuote(names(x)[odd], FALSE), collapse = ", "),
                 paste(unique(kinds[odd]), collapse = ", "), hint), call. = FALSE)
  }
  n <- nrow(x)
  labels <- character()
  codes <- matrix(NA_integer_, n, length(x))
  for (j in seq_along(x)) {
    col <- x[[j]]
    if (is.factor(col)) {
      codes[, j] <- length(labels) + as.integer(col)
      labels <- c(labels, paste0(names(x)[j], "=", levels(col)))
    } else {
      codes[, j] <- ifelse(!is.na(col) & col, length(labels) + 1L, NA_integer_)
      labels <- c(labels, names(x)[j])
    }
  }
  present <- !is.na(codes)
  list(codes = t(codes)[t(present)], code_labels = labels,
       lengths = as.numeric(rowSums(present)))
}

flatten_long <- function(x, transaction = "transaction", item = "item") {
  column <- function(which, role) {
    ok <- length(which) == 1L && !is.na(which) &&
      ((is.character(which) && which %in% names(x)) ||
         (is.numeric(which) && which >= 1 && which <= ncol(x)))
    if (!ok) {
      stop(sprintf(paste0("the data frame has no %s column %s (its columns: %s); name it ",
                          "with `%s =`"), role, paste(format(which), collapse = ", "),
                   paste(names(x), collapse = ", "), role), call. = FALSE)
    }
    x[[which]]
  }
  tids <- column(transaction, "transaction")
  items <- column(item, "item")
  if (anyNA(tids)) {
    stop(sprintf("row %d of the data frame has a missing transaction id", which(is.na(tids))[1L]),
         call. = FALSE)
  }
  if (is.list(items)) stop("the item column must be a plain vector, not a list", call. = FALSE)
  group <- match(tids, unique(tids))
  o <- if (is.unsorted(group)) order(group, method = "radix") else seq_along(group)
  lengths <- tabulate(group, nbins = if (length(group)) max(group) else 0L)
  if (is.factor(items)) {
    codes <- as.integer(items)[o]
    if (anyNA(codes)) {
      stop(sprintf("transaction %d holds a missing item (NA); nothing was fed",
                   transaction_of(which(is.na(codes))[1L], lengths)), call. = FALSE)
    }
    return(list(codes = codes, code_labels = levels(items), lengths = lengths, rows = o))
  }
  list(items = items[o], lengths = lengths, rows = o)
}

flatten_arules <- function(x) {
  if (!requireNamespace("arules", quietly = TRUE)) {
    stop("feeding an arules object needs the arules package", call. = FALSE)
  }
  if (!methods::is(x, "transactions")) {
    stop("an arules object to feed must be of class transactions", call. = FALSE)
  }
  # The incidence matrix is items x transactions, column-compressed: the row
  # numbers of column j are the items of transaction j.
  incidence <- x@data
  list(codes = incidence@i + 1L, code_labels = arules::itemLabels(x),
       lengths = diff(incidence@p))
}

# Which transaction holds the k-th item of the flattened stream.
transaction_of <- function(k, lengths) findInterval(k - 1L, cumsum(c(0, lengths)))

# A flattened input (items, or codes into code_labels, with the number of
# items of each transaction) as a batch of item ids: labels through the
# miner's dictionary, each transaction sorted and its items kept once with
# `dedup`.  Refuses, before anything is fed, missing and empty items,
# numbers that are no ids and labels that are not valid UTF-8.
encode_flat <- function(miner, flat, dedup) {
  lengths <- flat$lengths
  rows <- function(k) transaction_of(k, lengths)
  kind <- .subset2(miner, "kind")
  if (!is.null(flat$codes)) {
    check_kind(kind, "character")
    ids <- label_ids(miner, flat$code_labels, function(k) rows(match(k, flat$codes)))[flat$codes]
    assign("kind", "character", envir = miner)
  } else {
    items <- flat$items
    if (anyNA(items)) {
      stop(sprintf("transaction %d holds a missing item (NA); nothing was fed",
                   rows(which(is.na(items))[1L])), call. = FALSE)
    }
    if (!length(items)) {
      ids <- integer()
    } else if (is.character(items) || is.factor(items)) {
      if (is.factor(items)) items <- as.character(items)
      if (!all(nzchar(items))) {
        stop(sprintf(paste0("transaction %d holds an empty string as an item; nothing was fed. ",
                            "Drop empty labels first (e.g. x[nzchar(x)])"),
                     rows(which(!nzchar(items))[1L])), call. = FALSE)
      }
      check_kind(kind, "character")
      ids <- label_ids(miner, items, rows)
      assign("kind", "character", envir = miner)
    } else if (is.numeric(items)) {
      check_kind(kind, "integer")
      if (is.double(items)) {
        bad <- which(items != trunc(items) | abs(items) > .Machine$integer.max)
        if (length(bad)) {
          stop(sprintf(paste0("transaction %d holds the item %s, which is not a whole number ",
                              "between -2147483647 and 2147483647; nothing was fed"),
                       rows(bad[1L]), format(items[bad[1L]], digits = 15)), call. = FALSE)
        }
        items <- as.integer(items)
      }
      ids <- items
      assign("kind", "integer", envir = miner)
    } else {
      stop(sprintf("items must be integer ids or character labels, not %s", typeof(items)),
           call. = FALSE)
    }
  }
  .Call(vardeck_pack, ids, lengths, dedup)
}

check_kind <- function(kind, given) {
  if (is.na(kind) || kind == given) return(invisible())
  if (given == "character") {
    stop(paste0("this miner was fed integer item ids; it cannot take character labels ",
                "(convert them with as.integer(), or use a new miner)"), call. = FALSE)
  }
  stop(paste0("this miner was fed character labels; it cannot take numeric items ",
              "(convert them with as.character(), or use a new miner)"), call. = FALSE)
}

# The index that mirrors the miner's dictionary (made again when the
# dictionary is not the one it was made from).
label_index <- function(miner) {
  index <- .Call(vardeck_label_index, .subset2(miner, "label_index"), .subset2(miner, "labels"))
  assign("label_index", index, envir = miner)
  index
}

# The ids of the labels `x`, new labels entered in the dictionary; one
# that is not valid UTF-8 is refused, naming the transaction that holds it
# (`where` gives the transaction of element k).
label_ids <- function(miner, x, where) {
  index <- label_index(miner)
  r <- .Call(vardeck_label_ids, index, .subset2(miner, "labels"), x)
  if (!is.null(r$labels)) assign("labels", r$labels, envir = miner)
  if (r$bad > 0) {
    stop(sprintf(paste0("transaction %d holds a label that is not valid UTF-8 (its bytes: %s); ",
                        "nothing was fed. Give labels in UTF-8 or Latin-1 (marked as such, e.g. ",
                        "with iconv() or Encoding())"), where(r$bad), r$bad_bytes), call. = FALSE)
  }
  r$ids
}

check_room <- function(miner, n) {
  room <- .Machine$integer.max - miner$tid
  if (n > room) {
    stop(sprintf(paste0("transaction ids end at 2147483647: this miner has seen %d ",
                        "transactions and can take %d more, not %d; nothing was fed"),
                 miner$tid, room, n), call. = FALSE)
  }
}

# Feeds a batch in chunks: each chunk crosses into the engine in one call,
# as its items and the offsets where its transactions begin.  The engine
# checks for interrupts as it goes and stops between two transactions, or
# inside one with that transaction left out, so that an interrupt or a
# refusal leaves the miner holding exactly the transactions fed before it;
# the counters are read back from the engine after every chunk.  Empty
# transactions are counted apart and not fed.  `where` names transaction k
# of the batch in messages.  Returns the number of transactions fed.
feed_batch <- function(miner, batch, progress = FALSE, chunk = 2048L,
                       where = function(k) sprintf("transaction %d", k), of = n) {
  offsets <- batch$offsets
  n <- length(offsets) - 1L
  sizes <- offsets[-1L] - offsets[-(n + 1L)]
  times <- batch$times
  if (!all(sizes > 0)) {
    keep <- sizes > 0
    assign("skipped", .subset2(miner, "skipped") + sum(!keep), envir = miner)
    offsets <- offsets[c(TRUE, keep)]
    if (!is.null(times)) times <- times[keep]
    n <- sum(keep)
    where_kept <- which(keep)
    named <- where
    where <- function(k) named(where_kept[k])
    sizes <- sizes[keep]
  }
  if (n == 0L) return(invisible(0L))
  if (.subset2(miner, "tid") > .Machine$integer.max - n) check_room(miner, n)
  limit <- .subset2(miner, "params")$max_length
  if (max(sizes) > limit) {
    long <- which(sizes > limit)[1L]
    stop(sprintf(paste0("%s holds %d items, more than the longest this miner accepts ",
                        "(max_length = %s); nothing was fed. Make the miner with a larger ",
                        "`max_length` to mine it, or split such transactions"),
                 where(long), sizes[long], format(limit, scientific = FALSE)), call. = FALSE)
  }
  engine <- .subset2(miner, "engine")
  items <- batch$items
  bar <- NULL
  if (progress && n > chunk) {
    bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  done <- 0L
  from <- 1L
  while (from <= n) {
    to <- min(from + chunk - 1L, n)
    result <- if (from == 1L && to == n) {
      .Call(vardeck_feed, engine, items, offsets, times, miner)
    } else {
      base <- offsets[from]
      .Call(vardeck_feed, engine, items[(base + 1):offsets[to + 1L]],
            offsets[from:(to + 1L)] - base, if (!is.null(times)) times[from:to], miner)
    }
    done <- done + as.integer(result$fed)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    if (result$stop != "none") feed_stopped(miner, result, done, n, where, of)
    from <- to + 1L
  }
  if (result$due) warn_if_due(miner)
  invisible(n)
}

# The end of a fast feed of a list that stopped or may owe a warning.
feed_list_ended <- function(miner, result) {
  if (result$stop == "none") {
    warn_if_due(miner)
    return(invisible(miner))
  }
  at <- result$at
  feed_stopped(miner, result, result$fed, result$n, function(k) sprintf("transaction %d", at),
               result$n)
}

# The end of a feed that the engine stopped: interrupted, or a transaction
# refused (those before it fed).
feed_stopped <- function(miner, result, done, n, where, of) {
  if (result$stop == "interrupted") {
    msg <- sprintf(paste0("interrupted after %d of %d transactions; the miner holds those ",
                          "%d (%d in all)"), done, n, done, .subset2(miner, "tid"))
    message("\n", msg)
    stop(structure(class = c("vardeck_interrupt", "interrupt", "error", "condition"),
                   list(message = msg, call = NULL)))
  }
  if (result$due) warn_if_due(miner)
  stop(sprintf(paste0("feeding stopped at %s%s: %s. The %d before it were fed and ",
                      "the miner holds them (%d in all)"),
               where(done + 1L), if (is.null(of)) "" else sprintf(" of %d", of),
               core_message(result$reason), done, .subset2(miner, "tid")), call. = FALSE)
}

# The warnings a feed may owe, from the engine's counters after it: the
# memory warning once the tree holds half its node budget or the byte budget
# forced drops, the density warning once the engine found the stream dense.
# Both are given once per miner, whatever the size of the feeds.
warn_if_due <- function(miner) {
  s <- eng_stats(.subset2(miner, "engine"))
  # What an engine does not report (no window, never dense) counts as 0.
  extra <- function(name) if (name %in% names(s)) s[[name]] else 0
  if (!isTRUE(.subset2(miner, "warned_memory")) &&
      (extra("forced_drops") > 0 || (s[["node_budget"]] > 0 && s[["nodes"]] >= s[["node_budget"]] / 2))) {
    warn_memory(miner)
  }
  if (extra("dense_ratio") > 0 && !isTRUE(.subset2(miner, "warned_dense"))) warn_dense(miner)
}

# Feeds `x` (anything feed() takes) a part of `every` transactions at a
# time, for track(): `next_part()` feeds the next part and returns FALSE
# when there was none; `timed` tells whether the parts carry times; `close()`
# closes a connection opened here.  Input in memory is checked whole before
# the first part; a stream is read as the parts are fed.
feed_parts <- function(miner, x, ..., every, time = NULL, dedup = TRUE, progress = FALSE) {
  if (is_stream(x)) {
    source <- open_stream(x)
    fed <- function() .subset2(miner, "tid") + .subset2(miner, "skipped")
    return(list(timed = !is.null(time), close = function() if (source$own) close(source$con),
                next_part = function() {
                  before <- fed()
                  feed_stream(miner, source$con, ..., n = every, time = time, dedup = dedup,
                              progress = FALSE)
                  fed() > before
                }))
  }
  batch <- as_batch(miner, x, ..., time = time, dedup = dedup)
  sizes <- diff(batch$offsets)
  keep <- sizes > 0
  miner$skipped <- miner$skipped + sum(!keep)
  batch <- list(items = batch$items, offsets = batch$offsets[c(TRUE, keep)],
                times = if (!is.null(batch$times)) batch$times[keep])
  n <- batch_size(batch)
  if (n == 0L) {
    stop("`x` holds no transactions with items: there is nothing to track", call. = FALSE)
  }
  check_room(miner, n)
  bar <- if (progress && n > every) utils::txtProgressBar(min = 0, max = n, style = 3)
  from <- 1L
  list(timed = !is.null(time), close = function() if (!is.null(bar)) close(bar),
       next_part = function() {
         if (from > n) return(FALSE)
         to <- min(from + every - 1, n)
         base <- batch$offsets[from]
         feed_batch(miner, list(items = batch$items[(base + 1):batch$offsets[to + 1L]],
                                offsets = batch$offsets[from:(to + 1L)] - base,
                                times = if (!is.null(batch$times)) batch$times[from:to]))
         if (!is.null(bar)) utils::setTxtProgressBar(bar, to)
         from <<- to + 1L
         TRUE
       })
}

# A list of transactions as prepare_transactions() gives them, fed as one
# batch (the attributes "empty" and "times" taken along).
process_transactions <- function(miner, tx, progress = FALSE) {
  empty <- attr(tx, "empty")
  if (!is.null(empty)) miner$skipped <- miner$skipped + empty
  sizes <- lengths(tx, use.names = FALSE)
  feed_batch(miner, list(items = unlist(tx, use.names = FALSE), offsets = c(0, cumsum(as.numeric(sizes))),
                         times = attr(tx, "times")), progress)
}

# The miner's counters (tid, total, clock, last time) as its engine has them,
# written by the same C++ that writes them after every feed.
sync_counters <- function(miner) invisible(.Call(vardeck_sync, .subset2(miner, "engine"), miner))

# Once per miner (and session): the engine found the stream dense, doing far
# more work per transaction than the transaction has items.
warn_dense <- function(miner) {
  if (isTRUE(miner$warned_dense)) return(invisible())
  ratio <- engine_stats(miner)$dense_ratio
  if (is.null(ratio) || !(ratio > 0)) return(invisible())
  miner$warned_dense <- TRUE
  warning(sprintf(paste0("this stream is dense for the %s engine: it counts about %s held ",
                         "itemsets per item of a transaction (every frequent itemset of each ",
                         "transaction), so feeding is slow and the tree large. ",
                         "engine = \"exact\" mines such streams far faster"),
                  miner$params$engine, format(signif(ratio, 3), big.mark = ",")),
          call. = FALSE)
  invisible()
}

# Once per miner: the tree holds half of its node budget, or the byte budget
# of the recent transactions (exact and complete engines) dropped some early.
warn_memory <- function(miner) {
  if (isTRUE(miner$warned_memory)) return(invisible())
  s <- engine_stats(miner)
  info <- engine_info(miner$params$engine)
  if (info$keeps_transactions) {
    if (s$forced_drops > 0) {
      miner$warned_memory <- TRUE
      # Without decay nothing ever weighs less: a tolerance cannot help, and
      # an endless stream passes any budget.
      windowed <- is.numeric(miner$params$window) && is.finite(miner$params$window)
      remedy <- if (miner$params$decay < 1) {
        "a larger `tolerance` or a shorter half-life"
      } else if (windowed) {
        "or a shorter `window`"
      } else if (info$mines_when_read) {
        paste0("a `window` of the last transactions, or use engine = \"complete\", whose ",
               "counts of the itemsets it holds stay exact as the oldest transactions go")
      } else "or a decay"
      warning(sprintf(paste0("the miner's transactions reached its byte budget (%s): it dropped ",
                             "%s of the oldest before the tolerance would have, which adds up to %s ",
                             "(%s of the total) to the error of a count, and more as it ",
                             "goes on. Give stream_miner() a larger `max_bytes`, %s"),
                      format_bytes(s$byte_budget), format(s$forced_drops, big.mark = ","),
                      format(s$forced, digits = 4), format(s$forced / miner$total, digits = 3),
                      remedy),
              call. = FALSE)
      return(invisible())
    }
    if (info$mines_when_read) return(invisible())
  }
  if (s$nodes >= s$node_budget / 2) {
    miner$warned_memory <- TRUE
    warning(sprintf(paste0("the miner holds %s itemsets (about %s), half of its budget of %s; ",
                           "a transaction that would pass the budget will be refused. Raise ",
                           "`minsup`, or give stream_miner() a larger `max_nodes`"),
                    format(s$nodes, big.mark = ","), format_bytes(s$bytes - s$window_bytes),
                    format(s$node_budget, big.mark = ",", scientific = FALSE)), call. = FALSE)
  }
  invisible()
}
