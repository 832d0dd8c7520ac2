# Compressed basket files in every form they come in: each is read whole or
# refused as cut short or damaged, and a refused file feeds nothing.  The
# fixtures are written here, small, with R's own compressing connections.

compressed_fixtures <- function(dir) {
  lines <- vapply(seq_len(4000), function(i) paste(i %% 97, i %% 89 + 100, i %% 83 + 200), "")
  path <- function(name) file.path(dir, name)
  write_with <- function(open, name, text) {
    con <- open(path(name), "wb")
    writeLines(text, con)
    close(con)
    readBin(path(name), "raw", file.size(path(name)))
  }
  put <- function(name, bytes) {
    writeBin(bytes, path(name))
    path(name)
  }
  cut <- function(bytes, keep) bytes[seq_len(keep)]
  flip <- function(bytes) {
    at <- length(bytes) %/% 2L
    bytes[at] <- xor(bytes[at], as.raw(0xff))
    bytes
  }
  half <- seq_len(2000)
  gz <- write_with(gzfile, "all.gz", lines)
  gz_crlf <- write_with(gzfile, "crlf.gz", paste0(lines, "\r"))  # lines end in "\r\n"
  gz_a <- write_with(gzfile, "a.gz", lines[half])
  gz_b <- write_with(gzfile, "b.gz", lines[-half])
  bz <- write_with(bzfile, "all.bz2", lines)
  bz_a <- write_with(bzfile, "a.bz2", lines[half])
  bz_b <- write_with(bzfile, "b.bz2", lines[-half])
  xz <- write_with(xzfile, "all.xz", lines)
  xz_a <- write_with(xzfile, "a.xz", lines[half])
  xz_b <- write_with(xzfile, "b.xz", lines[-half])
  # bgzip's form: members whose header carries an extra field ("BC" and the
  # block size), then an empty member that marks the end.
  bgzf_member <- function(bytes) {
    bytes[4L] <- as.raw(0x04)
    c(bytes[1:10], as.raw(c(6, 0, 0x42, 0x43, 2, 0, 0, 0)), bytes[-(1:10)])
  }
  bgzf_end <- as.raw(c(0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43, 2, 0, 0x1b, 0,
                       3, 0, 0, 0, 0, 0, 0, 0, 0, 0))
  list(
    lines = lines,
    whole = list(
      gzip = put("w.gz", gz),
      gzip_two_members = put("w2.gz", c(gz_a, gz_b)),
      gzip_crlf = put("crlf.gz", gz_crlf),
      bgzip = put("w.bgz", c(bgzf_member(gz_a), bgzf_member(gz_b), bgzf_end)),
      bzip2 = put("w.bz2", bz),
      bzip2_two_streams = put("w2.bz2", c(bz_a, bz_b)),
      xz = put("w.xz", xz),
      xz_two_streams = put("w2.xz", c(xz_a, xz_b))),
    broken = list(
      gzip_half = put("h.gz", cut(gz, length(gz) %/% 2L)),
      gzip_no_size = put("s.gz", cut(gz, length(gz) - 4L)),
      gzip_second_member_cut = put("m.gz", c(gz_a, cut(gz_b, length(gz_b) %/% 2L))),
      gzip_damaged = put("d.gz", flip(gz)),
      bzip2_half = put("h.bz2", cut(bz, length(bz) %/% 2L)),
      bzip2_second_stream_cut = put("m.bz2", c(bz_a, cut(bz_b, length(bz_b) - 20L))),
      bzip2_damaged = put("d.bz2", flip(bz)),
      xz_half = put("h.xz", cut(xz, length(xz) %/% 2L)),
      xz_no_footer = put("f.xz", cut(xz, length(xz) - 12L)),
      xz_damaged = put("d.xz", flip(xz))))
}

test_that("every compressed form is read whole or refused as cut short or damaged", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  fx <- compressed_fixtures(dir)
  writeLines(fx$lines, file.path(dir, "plain.dat"))
  want <- read_baskets(file.path(dir, "plain.dat"))
  for (form in names(fx$whole)) {
    expect_identical(read_baskets(fx$whole[[form]]), want, info = form)
  }
  for (form in names(fx$broken)) {
    m <- stream_miner(minsup = 0.1)
    expect_error(read_baskets(fx$broken[[form]]), "is cut short or damaged", info = form)
    expect_error(feed(m, fx$broken[[form]]), "is cut short or damaged.*nothing was fed",
                 info = form)
    expect_identical(m$tid, 0L, info = form)
  }
})
