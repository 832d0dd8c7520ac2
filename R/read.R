#' Read a basket file
#'
#' Reads a text file with one transaction per line, the items of a line
#' separated by blanks (spaces or tabs, any number of them) or by `sep`. This
#' is the FIMI format of the frequent-itemset-mining benchmarks when the items
#' are integer ids (`type = "integer"`, the default); with `type =
#' "character"` the items are kept as labels. Lines that hold no item are
#' empty transactions. Compressed files (gzip, bzip2, xz) are read as they are.
#'
#' @param file Path of the file.
#' @param sep `NULL` for blanks, or a single character separating the items
#'   (blanks around items are then trimmed).
#' @param type `"integer"` for integer item ids, `"character"` for labels.
#' @param encoding The file's encoding, e.g. `"latin1"`; labels are turned
#'   into UTF-8. A file that is not valid UTF-8 is refused unless it is given.
#' @param header `TRUE` to skip a first line of column names.
#' @return A list with one vector of items per line: integer vectors for
#'   `type = "integer"`, character vectors otherwise.
#' @seealso [feed()], which reads files itself when given a path.
#' @export
#' @examples
#' file <- tempfile(fileext = ".dat")
#' writeLines(c("1 2 3", "2  3 ", "", "3 4"), file)
#' read_baskets(file)
#'
#' csv <- tempfile(fileext = ".csv")
#' writeLines(c("bread,milk", "bread, butter"), csv)
#' read_baskets(csv, sep = ",", type = "character")
read_baskets <- function(file, sep = NULL, type = c("integer", "character"),
                         encoding = "UTF-8", header = FALSE) {
  flat <- read_basket_file(file, sep = sep, type = type, encoding = encoding, header = header)
  group <- structure(rep.int(seq_along(flat$lengths), flat$lengths),
                     levels = as.character(seq_along(flat$lengths)), class = "factor")
  out <- split.default(flat$items, group)
  names(out) <- NULL
  out
}

# The items of the file in one vector, with the number of items per line.
read_basket_file <- function(file, sep = NULL, type = c("integer", "character"),
                             encoding = "UTF-8", header = FALSE) {
  type <- match.arg(type)
  check_flag(header, "header")
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding)) {
    stop("`encoding` must be the name of an encoding, e.g. \"latin1\"", call. = FALSE)
  }
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("`file` must be a single path", call. = FALSE)
  }
  if (!file.exists(file)) stop(sprintf("the file '%s' does not exist", file), call. = FALSE)
  if (dir.exists(file)) stop(sprintf("'%s' is a directory, not a file", file), call. = FALSE)
  if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep) ||
                          nchar(sep) != 1L)) {
    stop("`sep` must be NULL (blanks) or a single character", call. = FALSE)
  }
  lines <- read_lines_checked(file)
  if (header && length(lines)) lines <- lines[-1L]
  if (length(lines) == 0L) {
    stop(sprintf("the file '%s' is empty: it holds no transactions", file), call. = FALSE)
  }
  lines <- to_utf8(lines, encoding, file)
  tokens <- if (is.null(sep)) {
    # Splitting on single spaces is much faster; the empty tokens that runs
    # of spaces leave are dropped below.
    tabbed <- grepl("[\t\r\f\v]", lines, perl = TRUE)
    split <- strsplit(lines, " ", fixed = TRUE)
    if (any(tabbed)) split[tabbed] <- strsplit(lines[tabbed], "[[:space:]]+", perl = TRUE)
    split
  } else {
    strsplit(lines, sep, fixed = TRUE)
  }
  items <- unlist(tokens, use.names = FALSE)
  if (!is.null(sep)) items <- trimws(items)
  # Blanks at either end of a line, or separators in a row, leave empty tokens.
  present <- nzchar(items)
  group <- rep.int(seq_along(tokens), lengths(tokens, use.names = FALSE))
  lengths <- tabulate(group[present], nbins = length(tokens))
  items <- items[present]
  if (sum(lengths) == 0) {
    stop(sprintf("the file '%s' holds no items, only empty lines", file), call. = FALSE)
  }
  if (type == "integer") {
    ids <- suppressWarnings(as.integer(items))
    # as.integer() also takes "2.5", "1e3" or "0x10"; only plain digits are ids.
    odd <- which(grepl("[^0-9]", items, perl = TRUE))
    odd <- odd[!grepl("^[+-][0-9]+$", items[odd], perl = TRUE)]
    bad <- sort(c(odd, which(is.na(ids))))
    if (length(bad)) {
      line <- transaction_of(bad[1L], lengths)
      item <- items[bad[1L]]
      later_ok <- !any(transaction_of(bad, lengths) > 1L)
      hint <- if (line == 1L && later_ok && !header) {
        "; it looks like a header line: skip it with header = TRUE"
      } else if (is.null(sep) && grepl("[,;|]", item)) {
        sprintf("; the items look separated by \"%s\": give sep = \"%s\"",
                regmatches(item, regexpr("[,;|]", item)), regmatches(item, regexpr("[,;|]", item)))
      } else {
        "; read labels with type = \"character\""
      }
      stop(sprintf("line %d of '%s' holds the item \"%s\", which is not an integer id%s",
                   line, file, item, hint), call. = FALSE)
    }
    items <- ids
  }
  list(items = items, lengths = lengths)
}

# The lines of a text file (plain or compressed), refusing what is not text:
# embedded nul bytes, and a gzip file cut short (its trailer records the size
# of the whole text).
read_lines_checked <- function(file) {
  nul <- FALSE
  lines <- tryCatch(withCallingHandlers(readLines(file, warn = TRUE), warning = function(w) {
    if (grepl("nul", conditionMessage(w))) nul <<- TRUE
    invokeRestart("muffleWarning")
  }), error = function(e) stop(sprintf("cannot read '%s': %s", file, conditionMessage(e)),
                               call. = FALSE))
  if (nul) {
    stop(sprintf(paste0("'%s' holds nul bytes: it is not a text file of baskets (a binary ",
                        "file, or text in UTF-16?)"), file), call. = FALSE)
  }
  con <- file(file, "rb")
  magic <- readBin(con, "raw", 2L)
  close(con)
  if (identical(magic, as.raw(c(0x1f, 0x8b)))) {
    size <- file.size(file)
    con <- file(file, "rb")
    seek(con, size - 4)
    recorded <- readBin(con, "integer", 1L, size = 4L, endian = "little")
    close(con)
    text <- sum(as.numeric(nchar(lines, type = "bytes"))) + length(lines)
    # The trailer holds the size modulo 2^32; a last line without a newline
    # counts one byte less.
    got <- text %% 2^32
    want <- if (recorded < 0) recorded + 2^32 else recorded
    if (!(got == want || (got - 1) %% 2^32 == want)) {
      stop(sprintf(paste0("the gzip file '%s' is cut short or damaged: the size it records ",
                          "does not match the %s bytes of text that could be read; nothing ",
                          "was fed"), file, format(text, scientific = FALSE)), call. = FALSE)
    }
  }
  lines
}

# Lines as UTF-8: read in `encoding`, and refused when they are not valid in it.
to_utf8 <- function(lines, encoding, file) {
  if (toupper(encoding) %in% c("UTF-8", "UTF8")) {
    bad <- which(!validUTF8(lines))
    if (length(bad)) {
      latin1 <- !anyNA(iconv(lines[bad], "latin1", "UTF-8"))
      stop(sprintf(paste0("line %d of '%s' is not valid UTF-8%s: give its encoding, e.g. ",
                          "encoding = \"latin1\""), bad[1L], file,
                   if (latin1) " (it reads as Latin-1)" else ""), call. = FALSE)
    }
    return(lines)
  }
  out <- iconv(lines, encoding, "UTF-8")
  if (anyNA(out)) {
    stop(sprintf("line %d of '%s' is not valid in the encoding \"%s\"", which(is.na(out))[1L],
                 file, encoding), call. = FALSE)
  }
  out
}
