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
read_baskets <- function(file, sep = NULL, type = c("integer", "character")) {
  flat <- read_basket_file(file, sep = sep, type = type)
  group <- structure(rep.int(seq_along(flat$lengths), flat$lengths),
                     levels = as.character(seq_along(flat$lengths)), class = "factor")
  out <- split.default(flat$items, group)
  names(out) <- NULL
  out
}

# The items of the file in one vector, with the number of items per line.
read_basket_file <- function(file, sep = NULL, type = c("integer", "character")) {
  type <- match.arg(type)
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("`file` must be a single path", call. = FALSE)
  }
  if (!file.exists(file)) stop(sprintf("the file '%s' does not exist", file), call. = FALSE)
  if (dir.exists(file)) stop(sprintf("'%s' is a directory, not a file", file), call. = FALSE)
  if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep) ||
                          nchar(sep) != 1L)) {
    stop("`sep` must be NULL (blanks) or a single character", call. = FALSE)
  }
  lines <- tryCatch(readLines(file, warn = FALSE),
                    error = function(e) stop(sprintf("cannot read '%s': %s", file,
                                                     conditionMessage(e)), call. = FALSE))
  if (length(lines) == 0L) {
    stop(sprintf("the file '%s' is empty: it holds no transactions", file), call. = FALSE)
  }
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
      stop(sprintf(paste0("line %d of '%s' holds the item \"%s\", which is not an integer ",
                          "id; read labels with type = \"character\""),
                   transaction_of(bad[1L], lengths), file, items[bad[1L]]), call. = FALSE)
    }
    items <- ids
  }
  list(items = items, lengths = lengths)
}
