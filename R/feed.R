#' Feed transactions to a stream miner
#'
#' Processes transactions one after the other, in the order given: each one
#' decays every count of the tree by one step, counts itself in the itemsets it
#' contains, prunes weak itemsets and inserts promising new ones. The miner is
#' changed in place, so feeding is incremental: feed 1,000 transactions, look
#' at [frequent_itemsets()], feed 1,000 more.
#'
#' `x` can be
#' * a list with one vector per transaction, of integer item ids (doubles are
#'   accepted when they are whole numbers) or of character labels (factors are
#'   taken as their labels);
#' * a single string: the path of a basket file with one transaction per line,
#'   read as [read_baskets()] reads it (pass `sep` and `type` through `...`);
#'   or of a delimited file of long data, whose header line names a
#'   transaction column (`transaction`, `tid`, `basket`, `order`, `invoice`,
#'   `id`, ...) and an item column (`item`, `product`, `article`, ...), or
#'   whose columns are named with `transaction =` and `item =`: it is read as
#'   a data frame and fed as below. A file that looks like long data under a
#'   header of other names is refused with the call that feeds it;
#' * a data frame in long form, one row per item, with a transaction column and
#'   an item column (named through `...` as `transaction` and `item`, by default
#'   `"transaction"` and `"item"`); transactions come in the order in which
#'   their ids first appear;
#' * an incidence matrix, transactions as rows and items as columns: a
#'   logical or 0/1 matrix (base, or a `Matrix` dense or sparse), or a data
#'   frame of logical columns; the items are the column names, or the column
#'   numbers when there are none;
#' * an `arules` `transactions` object (needs the arules package).
#'
#' A miner takes either integer ids or character labels, fixed by what it is
#' fed first. Character labels get integer ids from a dictionary that the miner
#' keeps, and the results come back with the labels.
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
#' Feeding can be interrupted (Ctrl-C, or an error): the transactions processed
#' until then stay processed and the miner's count of transactions and its
#' decayed total are those of the transactions actually processed, so feeding
#' can resume with the rest. Malformed input is refused before anything is fed.
#' Transaction ids end at 2147483647; a feed that would go past it is refused.
#'
#' @param miner A stream miner from [stream_miner()].
#' @param x The transactions (see Details).
#' @param ... For a file: `sep`, `type`, `encoding` and `header` of
#'   [read_baskets()], or `transaction` and `item` for a file of long data.
#'   For a data frame: `transaction` and `item`, the names (or numbers) of
#'   its columns.
#' @param time The times of the transactions, for a miner whose decay counts
#'   time instead of transactions: numbers, or POSIXct or Date times, one per
#'   transaction of `x` and never going back (several transactions may share a
#'   time); for a long data frame, the name of its time column (the time of a
#'   transaction is that of its first row). A miner fed times once decays by
#'   the time elapsed from then on: an occurrence `dt` time units ago weighs
#'   `decay^dt` (seconds for POSIXct and Date times; see the durations of
#'   [stream_miner()]'s `half_life`), and every later feed must give times.
#'   Times that go back are refused, naming the first, and nothing is fed.
#' @param dedup Keep each item once per transaction.
#' @param progress Show a progress bar for long feeds. Defaults to the option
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
#' writeLines(c("1 2 3", "2 3", "1 3 4"), file)
#' m2 <- feed(stream_miner(minsup = 0.3), file)
#' frequent_itemsets(m2)
feed <- function(miner, x, ..., time = NULL, dedup = TRUE,
                 progress = getOption("vardeck.progress", interactive())) {
  check_miner(miner)
  check_flag(dedup, "dedup")
  check_flag(progress, "progress")
  # One transaction of plain ids or labels, the commonest call in a stream,
  # skips the general path's checks, which cost several times the tree's
  # own work on it.
  if (is.null(time) && !...length() && is.list(x) && length(x) == 1L && !is.object(x) &&
      feed_one(miner, x[[1L]], dedup)) {
    return(invisible(miner))
  }
  tx <- prepare_transactions(miner, x, ..., time = time, dedup = dedup)
  process_transactions(miner, tx, progress)
  invisible(miner)
}

# Feeds one transaction given as a plain integer or character vector to a
# miner that decays per transaction, with the checks of the general path;
# returns FALSE, having changed nothing, for anything else (another type,
# attributes, NA, empty labels or items, a miner of the other kind or fed
# times), which the general path then takes or refuses with its message.
feed_one <- function(miner, e, dedup) {
  if (!is.null(attributes(e)) || !length(e) || anyNA(e) ||
      identical(.subset2(miner, "clock"), "time")) {
    return(FALSE)
  }
  kind <- .subset2(miner, "kind")
  if (is.integer(e)) {
    if (identical(kind, "character")) return(FALSE)
    ids <- e
  } else if (is.character(e)) {
    if (identical(kind, "integer") || !all(nzchar(e))) return(FALSE)
    labels <- .subset2(miner, "labels")
    ids <- match(e, labels)
    new <- is.na(ids)
    if (any(new)) {
      fresh <- unique(e[new])
      if (length(labels) + length(fresh) > .Machine$integer.max) return(FALSE)
      ids[new] <- length(labels) + match(e[new], fresh)
      assign("labels", c(labels, fresh), envir = miner)
    }
  } else {
    return(FALSE)
  }
  if (dedup && length(ids) > 1L && is.unsorted(ids, strictly = TRUE)) {
    ids <- sort.int(unique.default(ids), method = "radix")
  }
  n <- length(ids)
  limit <- .subset2(miner, "params")$max_length
  if (n > limit) {
    stop(sprintf(paste0("transaction 1 holds %d items, more than the longest this miner ",
                        "accepts (max_length = %s); nothing was fed. Make the miner with a ",
                        "larger `max_length` to mine it, or split such transactions"),
                 n, format(limit, scientific = FALSE)), call. = FALSE)
  }
  if (.subset2(miner, "tid") == .Machine$integer.max) check_room(miner, 1L)
  if (is.na(kind)) assign("kind", if (is.integer(e)) "integer" else "character", envir = miner)
  result <- eng_feed(.subset2(miner, "engine"), ids, c(0, n), NULL)
  s <- sync_counters(miner)
  if (result$stop == "interrupted") {
    msg <- sprintf("interrupted before its one transaction was fed; the miner holds %d",
                   miner$tid)
    message("\n", msg)
    stop(structure(class = c("vardeck_interrupt", "interrupt", "error", "condition"),
                   list(message = msg, call = NULL)))
  }
  if (result$stop == "refused") {
    stop(sprintf(paste0("feeding stopped at transaction 1 of 1: %s. The miner holds the %d ",
                        "transactions fed before it"), result$reason, miner$tid), call. = FALSE)
  }
  if (!isTRUE(.subset2(miner, "warned_memory")) && s[["nodes"]] >= s[["node_budget"]] / 2) {
    warn_memory(miner)
  }
  TRUE
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE", name), call. = FALSE)
  }
}

# Turns any accepted form of transactions into a list of non-empty integer
# vectors of item ids, updating the miner's label dictionary.  The attribute
# "empty" counts the transactions that had no items.
# With `time`, the attribute "times" holds the times of the non-empty ones.
prepare_transactions <- function(miner, x, ..., time = NULL, dedup) {
  flat <- flatten_transactions(x, ...)
  if (is.null(time) && identical(miner$clock, "time")) {
    stop(paste0("this miner decays by time: give the times of the transactions with ",
                "`time =`"), call. = FALSE)
  }
  times <- if (!is.null(time)) feed_times(miner, time, x, flat)
  tx <- encode_transactions(miner, flat$items, flat$lengths, dedup)
  if (!is.null(times)) {
    miner$time_class <- times$class
    attr(tx, "times") <- times$values[flat$lengths > 0L]
  }
  tx
}

flatten_transactions <- function(x, ...) {
  if (is.data.frame(x) && length(x) && all(vapply(x, is.logical, NA))) {
    return(flatten_incidence(as.matrix(x)))
  }
  if (is.data.frame(x)) return(flatten_long(x, ...))
  if (is.matrix(x) || inherits(x, "Matrix")) return(flatten_incidence(x))
  if (inherits(x, "itemMatrix")) return(flatten_arules(x, ...))
  if (is.character(x) && !is.object(x)) {
    if (length(x) != 1L) {
      stop(paste0("a character vector is read as the path of a basket file and must be ",
                  "a single string; give transactions as a list of vectors"), call. = FALSE)
    }
    return(read_path(x, ...))
  }
  if (is.list(x) && !is.object(x)) {
    if (...length()) stop("arguments in `...` apply to files and data frames only", call. = FALSE)
    return(flatten_list(x))
  }
  stop(sprintf(paste0("cannot feed %s: give a list of transactions, the path of a basket ",
                      "file, a long data frame or an arules transactions object"),
               describe(x)), call. = FALSE)
}

# Names a header gives the transaction and the item columns of long data.
transaction_names <- paste0("^(transactions?|tid|trans|transaction[_. ]?id|baskets?|",
                            "basket[_. ]?id|orders?|order[_. ]?id|invoices?|invoice[_. ]?(no|id)|",
                            "receipts?|member[_. ]?number|session[_. ]?id|id)$")
item_names <- paste0("^(items?|item[_. ]?id|item[_. ]?description|itemdescription|products?|",
                     "product[_. ]?(id|name)|articles?|labels?|sku)$")

# A path: a basket file, or a delimited file of long data (a header line
# naming a transaction and an item column, then one row per item), which is
# read as the data frame it is.  `transaction =` and `item =` name the
# columns of such a file; without them the header must name them plainly.
read_path <- function(x, ..., transaction = NULL, item = NULL) {
  args <- list(...)
  # The first lines decide; a file that is not text, or not in this locale's
  # encoding, is left to the basket reader and its messages.
  layout <- tryCatch(suppressWarnings(long_layout(x, args$sep, transaction, item)),
                     error = function(e) list(kind = "baskets"))
  named <- !is.null(transaction) || !is.null(item)
  if (layout$kind != "long" && named) {
    stop(sprintf(paste0("`transaction` and `item` name the columns of a file of long data, ",
                        "but the first line of '%s' is no header of such columns"), x),
         call. = FALSE)
  }
  if (layout$kind == "refuse") {
    stop(sprintf(paste0("'%s' looks like long data, one row per item under the header ",
                        "\"%s\": feed it with transaction = \"%s\", item = \"%s\" (or read ",
                        "it with read.csv() and feed the data frame); as a basket file its ",
                        "transaction ids would become items"),
                 x, layout$header, layout$fields[1L], layout$fields[2L]), call. = FALSE)
  }
  if (layout$kind == "baskets") return(read_basket_file(x, ...))
  df <- tryCatch(utils::read.table(x, header = TRUE, sep = layout$sep,
                                   quote = "\"", comment.char = "", strip.white = TRUE,
                                   check.names = FALSE, stringsAsFactors = FALSE,
                                   encoding = if (is.null(args$encoding)) "UTF-8"
                                   else args$encoding,
                                   colClasses = if (identical(args$type, "character"))
                                     "character" else NA),
                 error = function(e) {
    stop(sprintf("cannot read '%s' as long data: %s", x, conditionMessage(e)), call. = FALSE)
  })
  flatten_long(df, transaction = layout$transaction, item = layout$item)
}

# What the first lines of a file say it is: "long" (with its separator and
# the transaction and item columns), "refuse" (two named columns whose first
# repeats: long data under a header of unknown names), or "baskets".
long_layout <- function(x, sep, transaction, item) {
  head <- readLines(x, n = 50L, warn = FALSE)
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
    return(list(kind = "long", sep = sep, transaction = tcol, item = icol))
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
  items <- if (is.null(labels)) cols else labels[cols]
  list(items = items, lengths = tabulate(rows, nbins = n))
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
  if (is.factor(items)) items <- as.character(items)
  group <- match(tids, unique(tids))
  o <- order(group, method = "radix")
  list(items = items[o], lengths = tabulate(group, nbins = if (length(group)) max(group) else 0L),
       rows = o)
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
  labels <- arules::itemLabels(x)
  list(items = labels[incidence@i + 1L], lengths = diff(incidence@p))
}

# Which transaction holds the k-th item of the flattened stream.
transaction_of <- function(k, lengths) findInterval(k - 1L, cumsum(c(0, lengths)))

encode_transactions <- function(miner, items, lengths, dedup) {
  rows <- function(k) transaction_of(k, lengths)
  if (anyNA(items)) {
    stop(sprintf("transaction %d holds a missing item (NA); nothing was fed",
                 rows(which(is.na(items))[1L])), call. = FALSE)
  }
  if (is.character(items) && !all(nzchar(items))) {
    stop(sprintf(paste0("transaction %d holds an empty string as an item; nothing was fed. ",
                        "Drop empty labels first (e.g. x[nzchar(x)])"),
                 rows(which(!nzchar(items))[1L])), call. = FALSE)
  }
  if (length(items) == 0L) {
    ids <- integer()
  } else if (is.character(items)) {
    if (identical(miner$kind, "integer")) {
      stop(paste0("this miner was fed integer item ids; it cannot take character labels ",
                  "(convert them with as.integer(), or use a new miner)"), call. = FALSE)
    }
    ids <- match(items, miner$labels)
    new <- is.na(ids)
    if (any(new)) {
      fresh <- unique(items[new])
      if (length(miner$labels) + length(fresh) > .Machine$integer.max) {
        stop("the label dictionary would exceed 2147483647 labels", call. = FALSE)
      }
      ids[new] <- length(miner$labels) + match(items[new], fresh)
      miner$labels <- c(miner$labels, fresh)
    }
    miner$kind <- "character"
  } else if (is.numeric(items)) {
    if (identical(miner$kind, "character")) {
      stop(paste0("this miner was fed character labels; it cannot take numeric items ",
                  "(convert them with as.character(), or use a new miner)"), call. = FALSE)
    }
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
    miner$kind <- "integer"
  } else {
    stop(sprintf("items must be integer ids or character labels, not %s", typeof(items)),
         call. = FALSE)
  }
  n <- length(lengths)
  group <- rep.int(seq_len(n), lengths)
  if (dedup && length(ids) > 1L) {
    o <- order(group, ids, method = "radix")
    group <- group[o]
    ids <- ids[o]
    m <- length(ids)
    keep <- c(TRUE, group[2:m] != group[1:(m - 1L)] | ids[2:m] != ids[1:(m - 1L)])
    group <- group[keep]
    ids <- ids[keep]
  }
  f <- structure(group, levels = as.character(seq_len(n)), class = "factor")
  tx <- split.default(ids, f)
  names(tx) <- NULL
  nonempty <- lengths > 0L
  tx <- tx[nonempty]
  attr(tx, "empty") <- n - sum(nonempty)
  tx
}

check_room <- function(miner, n) {
  room <- .Machine$integer.max - miner$tid
  if (n > room) {
    stop(sprintf(paste0("transaction ids end at 2147483647: this miner has seen %d ",
                        "transactions and can take %d more, not %d; nothing was fed"),
                 miner$tid, room, n), call. = FALSE)
  }
}

# Feeds the prepared transactions in chunks: each chunk crosses into the
# engine in one call, as its items and the offsets where its transactions
# begin.  The engine checks for interrupts as it goes and stops between two
# transactions, or inside one with that transaction left out, so that an
# interrupt or a refusal leaves the miner holding exactly the transactions
# fed before it; the counters are read back from the engine after every
# chunk.
process_transactions <- function(miner, tx, progress = FALSE, chunk = 2048L) {
  n <- length(tx)
  empty <- attr(tx, "empty")
  if (!is.null(empty)) miner$skipped <- miner$skipped + empty
  if (n == 0L) return(invisible(0L))
  check_room(miner, n)
  sizes <- lengths(tx, use.names = FALSE)
  limit <- miner$params$max_length
  if (any(sizes > limit)) {
    long <- which(sizes > limit)[1L]
    stop(sprintf(paste0("transaction %d holds %d items, more than the longest this miner ",
                        "accepts (max_length = %s); nothing was fed. Make the miner with a ",
                        "larger `max_length` to mine it, or split such transactions"),
                 long, sizes[long], format(limit, scientific = FALSE)), call. = FALSE)
  }
  engine <- miner$engine
  times <- attr(tx, "times")
  bar <- NULL
  if (progress && n > chunk) {
    bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  done <- 0L
  for (from in seq.int(1L, n, by = chunk)) {
    to <- min(from + chunk - 1L, n)
    part <- tx[from:to]
    offsets <- c(0, cumsum(as.numeric(sizes[from:to])))
    result <- eng_feed(engine, unlist(part, use.names = FALSE), offsets,
                       if (!is.null(times)) times[from:to])
    done <- done + as.integer(result$fed)
    sync_counters(miner)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
    if (result$stop == "interrupted") {
      msg <- sprintf(paste0("interrupted after %d of %d transactions; the miner holds those ",
                            "%d (%d in all)"), done, n, done, miner$tid)
      message("\n", msg)
      stop(structure(class = c("vardeck_interrupt", "interrupt", "error", "condition"),
                     list(message = msg, call = NULL)))
    }
    if (result$stop == "refused") {
      sync_counters(miner)
      warn_dense(miner)
      stop(sprintf(paste0("feeding stopped at transaction %d of %d: %s. The %d before it ",
                          "were fed and the miner holds them (%d in all)"),
                   done + 1L, n, core_message(result$reason), done, miner$tid), call. = FALSE)
    }
  }
  warn_memory(miner)
  warn_dense(miner)
  invisible(n)
}

# The miner is a classed environment, on which `$` and `$<-` look for
# methods first; the counters are read and written without, as this runs
# after every feed.
sync_counters <- function(miner) {
  s <- eng_stats(.subset2(miner, "engine"))
  tid <- as.integer(s[["transactions"]])
  # The clock is fixed by the first feed; only a miner that counts time has
  # a last time to keep.
  clock <- .subset2(miner, "clock")
  if (tid > 0L && (is.na(clock) || clock == "time")) {
    assign("clock", if (s[["clock"]] == 2) "time" else "transactions", envir = miner)
    assign("last_time", s[["last_time"]], envir = miner)
  }
  invisible(s)
}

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
      warning(sprintf(paste0("the miner's transactions reached its byte budget (%s): it dropped ",
                             "%s of the oldest before the tolerance would have, which adds up to %s ",
                             "(%s of the total) to the error of a count, and more as it ",
                             "goes on. Give stream_miner() a larger `max_bytes`, a larger ",
                             "`tolerance` or a shorter half-life"),
                      format_bytes(s$byte_budget), format(s$forced_drops, big.mark = ","),
                      format(s$forced, digits = 4), format(s$forced / miner$total, digits = 3)),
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
