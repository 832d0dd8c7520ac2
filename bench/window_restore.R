# Saved exact miners read back, and merged: where their windows of recent
# transactions are rebuilt.
#
# Shops: 16 exact miners (decay 1, minsup 0.01), each fed 100,000 baskets
# drawn from T10I4D100K.dat (seed 1), basket i of shop s stamped 16 i + s.
# Timed (median of --runs, each in this process): serialize() and
# unserialize() of the 16, save_miner() and read_miner() of their files,
# merge_miners() of the 16 in memory.  Then the feed of a whole file by an
# exact miner (retail.dat and T10I4D100K.dat, integer baskets read
# beforehand; decay 1 and 0.999; median of --runs).  The md5 of the 16
# saved files (but their identities) is printed, to compare builds (the same stream must
# give the same bytes).
#
#   R_LIBS=build/rlib Rscript bench/window_restore.R [--data=DIR] [--runs=5]
suppressPackageStartupMessages(library(vardeck))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                  value = TRUE)[1L])), "common.R"))
data <- flag("data", "../shared/data")
runs <- as.integer(flag("runs", "5"))
options(vardeck.progress = FALSE)
median_of <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  stats::median(vapply(seq_len(runs), function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}
load_avg <- function() {
  if (file.exists("/proc/loadavg")) strsplit(readLines("/proc/loadavg"), " ")[[1]][1] else "?"
}

src <- read_baskets(file.path(data, "T10I4D100K.dat"))
set.seed(1)
miners <- lapply(1:16, function(s) {
  m <- stream_miner(minsup = 0.01, decay = 1, engine = "exact")
  pick <- sample(length(src), 100000)
  feed(m, src[pick], time = 16 * seq_len(100000) + s)
  m
})
dir <- tempfile("window-restore")
dir.create(dir)
files <- file.path(dir, sprintf("%02d.vardeck", 1:16))
for (k in 1:16) save_miner(miners[[k]], files[k])
bytes <- lapply(miners, serialize, NULL)
# One md5 for the 16 saved files, each without its checksum and with its
# miner's random identity blanked out (the rest follows from the stream).
md5_of_saved <- function(paths, miners) {
  kept <- lapply(seq_along(paths), function(k) {
    raw <- readBin(paths[k], "raw", file.size(paths[k]))
    id <- charToRaw(vardeck:::miner_identity(miners[[k]]))
    for (at in grepRaw(id, raw, fixed = TRUE, all = TRUE)) raw[at + seq_along(id) - 1L] <- as.raw(0)
    raw[seq_len(length(raw) - 4L)]
  })
  kept_file <- tempfile()
  writeBin(unlist(kept), kept_file)
  on.exit(unlink(kept_file))
  unname(tools::md5sum(kept_file))
}
say("16 shops of 100,000 baskets of T10I4D100K.dat, exact, decay 1: ",
    sprintf("%.1f MB serialized, md5 of the saved files %s (load %s)",
            sum(lengths(bytes)) / 2^20, md5_of_saved(files, miners), load_avg()))
say("| step | s (median of ", runs, ") |")
say("|---|--:|")
say("| serialize() x 16 | ", sprintf("%.3f", median_of(lapply(miners, serialize, NULL))), " |")
say("| unserialize() x 16 | ", sprintf("%.3f", median_of(lapply(bytes, unserialize))), " |")
say("| save_miner() x 16 | ", sprintf("%.3f", median_of(for (k in 1:16) save_miner(miners[[k]], files[k]))), " |")
say("| read_miner() x 16 | ", sprintf("%.3f", median_of(lapply(files, read_miner))), " |")
say("| merge_miners() of 16 in memory | ", sprintf("%.3f", median_of(merge_miners(miners))), " |")
rm(miners, bytes)
invisible(gc())

say("")
say("Feeding a whole file to an exact miner (load ", load_avg(), "):")
say("| file | decay | feed s (median of ", runs, ") |")
say("|---|--:|--:|")
for (file in c("retail.dat", "T10I4D100K.dat")) {
  baskets <- read_baskets(file.path(data, file))
  for (decay in c(1, 0.999)) {
    secs <- median_of({
      m <- stream_miner(minsup = 0.01, decay = decay, engine = "exact")
      feed(m, baskets)
    })
    say("| ", file, " | ", decay, " | ", sprintf("%.3f", secs), " |")
  }
}
unlink(dir, recursive = TRUE)
write_report("window_restore.md")
