# Helpers the R benchmark scripts share.  A script sources this file from
# its own folder:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
#                                                     value = TRUE)[1L])), "common.R"))

# The value of `--name=value` on the command line (the last one given), or
# `default`.
flag <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[[length(hit)]]) else default
}

# Lines of the report: printed as they come, and kept for write_report().
out <- character()
say <- function(...) {
  line <- paste0(...)
  cat(line, "\n", sep = "")
  out <<- c(out, line)
}
# A table of the report: its heading, the header and alignment lines, its
# rows, and a blank line.
say_table <- function(heading, header, align, rows) {
  say(heading)
  say("")
  say(header)
  say(align)
  for (row in rows) say(row)
  say("")
}
write_report <- function(name) {
  dir.create("build/bench", showWarnings = FALSE, recursive = TRUE)
  writeLines(out, file.path("build/bench", name))
}

# A basket file of the data folder as a list of character vectors, or NULL
# when it is not there.
read_data_file <- function(data, file) {
  path <- file.path(data, file)
  if (!file.exists(path)) return(NULL)
  vardeck::read_baskets(path, type = "character")
}
