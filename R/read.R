#' Read a basket file
#'
#' Reads a text file with one transaction per line, the items of a line
#' separated by blanks (spaces or tabs, any number of them) or by `sep`. This
#' is the FIMI format of the frequent-itemset-mining benchmarks when the items
#' are integer ids (`type = "integer"`, the default); with `type =
#' "character"` the items are kept as labels. Lines that hold no item are
#' empty transactions. Compressed files (gzip, bzip2, xz) are read as they
#' are, also when they hold several members or streams (`cat a.gz b.gz`,
#' bgzip, pbzip2); one that is cut short or damaged is refused with an error
#' that says so, and nothing of it is read.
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

# The lines of a text file (plain or compressed), refusing what is not text
# (embedded nul bytes) and a compressed file that cannot be read whole: cut
# short, or damaged.  R's readers of compressed files stop without an error
# at the end of what they can decode (gzip and bzip2) or only warn (xz), so
# each form is checked on its own terms.
read_lines_checked <- function(file) {
  form <- compression_of(file)
  if (form != "none") check_compressed(file, form)
  nul <- FALSE
  lines <- tryCatch(withCallingHandlers(readLines(file, warn = TRUE), warning = function(w) {
    if (grepl("embedded nul", conditionMessage(w))) nul <<- TRUE
    invokeRestart("muffleWarning")
  }), error = function(e) {
    stop(sprintf("cannot read '%s': %s", file, conditionMessage(e)), call. = FALSE)
  })
  if (nul) {
    stop(sprintf(paste0("'%s' holds nul bytes: it is not a text file of baskets (a binary ",
                        "file, or text in UTF-16?)"), file), call. = FALSE)
  }
  lines
}

# Refuses a compressed file that cannot be read whole: cut short, or
# damaged.  R's readers of compressed files stop without an error at the end
# of what they can decode (gzip and bzip2) or only warn (xz), so the text is
# decoded once, a piece at a time, and its size checked against what the
# file records.
check_compressed <- function(file, form) {
  opener <- switch(form, gzip = gzfile, bzip2 = bzfile, xz = xzfile)
  size <- tryCatch(withCallingHandlers(decoded_size(file, opener), warning = function(w) {
    refuse_compressed(file, form, conditionMessage(w))
  }), error = function(e) refuse_compressed(file, form, conditionMessage(e)))
  if (form == "gzip") check_gzip_members(file, size)
  if (form == "bzip2") check_bzip2_streams(file, size)
  invisible()
}

# "gzip", "bzip2", "xz" or "none", from the first bytes of the file (as R's
# file() tells them).
compression_of <- function(file) {
  con <- file(file, "rb")
  on.exit(close(con))
  magic <- readBin(con, "raw", 6L)
  if (length(magic) >= 2L && identical(magic[1:2], as.raw(c(0x1f, 0x8b)))) return("gzip")
  if (length(magic) >= 3L && identical(magic[1:3], charToRaw("BZh"))) return("bzip2")
  if (identical(magic, as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))) return("xz")
  "none"
}

refuse_compressed <- function(file, form, why) {
  # R's xz reader says only "lzma decoding result 10" (no progress possible)
  # when the data ends before the end of its stream.
  if (grepl("decoding result 10$", why)) why <- "its data ends before the end of its stream"
  stop(sprintf("the %s file '%s' is cut short or damaged (%s); nothing was fed", form, file,
               why), call. = FALSE)
}

# The number of bytes a reader of the decompressed file gives.
decoded_size <- function(file, open) {
  con <- open(file, "rb")
  on.exit(close(con))
  size <- 0
  repeat {
    chunk <- readBin(con, "raw", 1048576L)
    if (!length(chunk)) break
    size <- size + length(chunk)
  }
  size
}

# A gzip file is one or more members (gzip, `cat a.gz b.gz`, bgzip's blocks),
# each ending with the size of its text modulo 2^32.  The file is whole when
# the sizes recorded by its members add up to the text that was read.  A
# member starts with the bytes 1f 8b 08 and a flag byte whose top three bits
# are clear; such bytes may also occur inside compressed data, so when the
# sizes do not add up, each candidate start is in turn taken for such an
# accident.
check_gzip_members <- function(file, size) {
  n <- file.size(file)
  if (n < 18L) refuse_compressed(file, "gzip", "it is shorter than a gzip header and trailer")
  members <- gzip_member_starts(file, n)
  recorded <- c(members$before, members$last)
  total <- sum(recorded)
  # The sizes of all members, or of all but one start that was an accident.
  sums <- c(total, total - members$before)
  if (!any(sums %% 2^32 == size %% 2^32)) {
    refuse_compressed(file, "gzip", sprintf(
      "the sizes its members record do not add up to the %s bytes of text that could be read",
      format(size, scientific = FALSE)))
  }
  invisible()
}

# The candidate starts of gzip members after the first, found a piece of the
# file at a time: the size recorded just before each (`before`), and the size
# the file's last four bytes record (`last`).
gzip_member_starts <- function(file, n, piece = 4194304L) {
  con <- file(file, "rb")
  on.exit(close(con))
  size_of <- function(b) sum(as.numeric(b) * 256^(0:3))
  before <- numeric()
  carry <- raw()
  offset <- 0  # bytes of the file before the piece
  last_hit <- 0
  repeat {
    chunk <- readBin(con, "raw", piece)
    if (!length(chunk)) break
    buf <- c(carry, chunk)
    base <- offset - length(carry)  # file position of buf[1], less one
    for (h in grepRaw(as.raw(c(0x1f, 0x8b, 0x08)), buf, fixed = TRUE, all = TRUE)) {
      at <- base + h
      if (h + 3L > length(buf) || at <= last_hit || at <= 18 || at > n - 17) next
      last_hit <- at
      if (as.integer(buf[h + 3L]) < 32L) before <- c(before, size_of(buf[h - 4:1]))
    }
    offset <- offset + length(chunk)
    carry <- buf[max(1L, length(buf) - 15L):length(buf)]
  }
  seek(con, n - 4)
  list(before = before, last = size_of(readBin(con, "raw", 4L)))
}

# A bzip2 file is one or more streams (bzip2, pbzip2, `cat a.bz2 b.bz2`);
# each starts with "BZh", its block size (1-9) and the 48-bit magic of a
# block or of the end of the stream, which are byte-aligned there.  Each is
# decoded on its own, which fails when it is cut short or damaged, and the
# text they hold together must be what was read.
check_bzip2_streams <- function(file, size) {
  bytes <- readBin(file, "raw", file.size(file))
  n <- length(bytes)
  block <- as.raw(c(0x31, 0x41, 0x59, 0x26, 0x53, 0x59))
  end <- as.raw(c(0x17, 0x72, 0x45, 0x38, 0x50, 0x90))
  starts <- grepRaw(charToRaw("BZh"), bytes, fixed = TRUE, all = TRUE)
  starts <- starts[starts <= n - 9L]
  starts <- starts[vapply(starts, function(s) {
    level <- as.integer(bytes[s + 3L])
    magic <- bytes[s + 4:9]
    level >= 0x31 && level <= 0x39 && (identical(magic, block) || identical(magic, end))
  }, NA)]
  if (!length(starts) || starts[1L] != 1L) {
    refuse_compressed(file, "bzip2", "its first stream has no valid header")
  }
  bounds <- c(starts, n + 1L)
  decoded <- 0
  for (k in seq_along(starts)) {
    part <- bytes[bounds[k]:(bounds[k + 1L] - 1L)]
    out <- tryCatch(memDecompress(part, type = "bzip2"), error = function(e) {
      refuse_compressed(file, "bzip2", sprintf("stream %d of %d cannot be decoded whole", k,
                                               length(starts)))
    })
    decoded <- decoded + length(out)
  }
  if (decoded != size) {
    refuse_compressed(file, "bzip2", sprintf(
      "its streams hold %s bytes of text, but only %s could be read",
      format(decoded, scientific = FALSE), format(size, scientific = FALSE)))
  }
  invisible()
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
