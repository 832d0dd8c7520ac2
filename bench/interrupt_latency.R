# Seconds from a SIGINT (what Ctrl-C sends) to R being back, for the feeds
# that were slowest to stop, reads of large trees, and the saves, reads and
# copies of a large miner: each case runs in its own Rscript child, which
# writes a mark when its long call begins and the time at which it caught
# the interrupt.  The parent sends SIGINT `delay` seconds after the mark and
# waits at most `patience` seconds before it kills the child.
#
#   Rscript bench/interrupt_latency.R [patience [case numbers]]
#
# Needs the package installed (make install) and ../shared/data.  Prints a
# table in Markdown; one run per case, on a shared machine.
args <- commandArgs(trailingOnly = TRUE)
patience <- if (length(args)) as.numeric(args[1]) else 60
# The library holding the package: build/rlib, or VARDECK_LIB (to measure
# another build, e.g. an earlier version installed apart).
lib <- normalizePath(Sys.getenv("VARDECK_LIB", "build/rlib"), mustWork = TRUE)
data_dir <- normalizePath("../shared/data", mustWork = FALSE)
if (!dir.exists(data_dir)) data_dir <- "/work/shared/data"

# A miner of 6,000,000 single items and as many transactions in its window.
large_miner <- paste0('m <- feed(stream_miner(minsup = 1e-8, decay = 1, max_nodes = Inf, engine = "complete"), ',
                      'as.list(seq_len(6e6)))')

# Each case: what to prepare, the call to interrupt, and when to send SIGINT
# after the call began.
cases <- list(
  list(name = "reference engine, mushroom.dat at minsup 0.2", delay = 2,
       setup = sprintf('m <- stream_miner(minsup = 0.2, engine = "reference"); x <- read_baskets("%s")',
                       file.path(data_dir, "mushroom.dat")),
       call = "for (k in 1:50) feed(m, x)"),
  list(name = "reference engine, retail.dat at minsup 0.001", delay = 2,
       setup = sprintf('m <- stream_miner(minsup = 0.001, engine = "reference"); x <- read_baskets("%s")',
                       file.path(data_dir, "retail.dat")),
       call = "feed(m, x)"),
  list(name = "reference engine, inside a second 5,000-item transaction", delay = 2,
       setup = paste0('m <- stream_miner(minsup = 0.2, engine = "reference"); ',
                      'feed(m, list(1:5000))'),
       call = "feed(m, list(1:5000))"),
  list(name = "complete engine, inside a second 5,000-item transaction", delay = 0.7,
       setup = 'm <- stream_miner(minsup = 0.2, engine = "complete"); feed(m, list(1:5000))',
       call = "feed(m, list(1:5000))"),
  list(name = "complete engine, retail.dat at minsup 0.001", delay = 2,
       setup = sprintf('m <- stream_miner(minsup = 0.001, engine = "complete"); x <- read_baskets("%s")',
                       file.path(data_dir, "retail.dat")),
       call = "feed(m, x)"),
  list(name = "complete engine, retail.dat 34 times by path (a stream)", delay = 2,
       setup = sprintf('m <- stream_miner(minsup = 0.01, engine = "complete"); f <- tempfile(); for (i in 1:34) file.append(f, "%s")',
                       file.path(data_dir, "retail.dat")),
       call = "feed(m, f)"),
  list(name = "exact engine, retail.dat 34 times through pipe(\"cat\")", delay = 1,
       setup = sprintf('m <- stream_miner(minsup = 0.01, engine = "exact"); f <- tempfile(); for (i in 1:34) file.append(f, "%s")',
                       file.path(data_dir, "retail.dat")),
       call = 'feed(m, pipe(paste("cat", f)))'),
  list(name = "a pipe with no data yet (pipe(\"sleep 30\"))", delay = 1,
       setup = 'm <- stream_miner(minsup = 0.01, engine = "exact")',
       call = 'feed(m, pipe("sleep 30; echo 1 2"))'),
  list(name = "a socket with no data yet", delay = 1,
       setup = paste0('m <- stream_miner(minsup = 0.01, engine = "exact"); ',
                      'srv <- callr::r_bg(function() { s <- serverSocket(39871L); ',
                      'con <- socketAccept(s, open = "wb"); Sys.sleep(60) }); Sys.sleep(1); ',
                      'con <- socketConnection("127.0.0.1", 39871L, open = "r", blocking = FALSE)'),
       call = "feed(m, con)"),
  list(name = "complete engine, five rows read after one 1,000,000-item transaction", delay = 0.3,
       setup = paste0('m <- stream_miner(minsup = 0.3, max_length = Inf, engine = "complete"); ',
                      'feed(m, list(seq_len(1e6)))'),
       call = "suppressWarnings(frequent_itemsets(m, max_rows = 5))"),
  list(name = "reference engine, five rows read after one 40,000-item transaction", delay = 0.3,
       setup = paste0('m <- stream_miner(minsup = 0.3, max_length = Inf, engine = "reference"); ',
                      'feed(m, list(seq_len(4e4)))'),
       call = "frequent_itemsets(m, max_rows = 5)"),
  list(name = "complete engine, every row read of 2,000,000 items held", delay = 0.3,
       setup = paste0('m <- stream_miner(minsup = 1e-7, decay = 1, engine = "complete"); ',
                      'feed(m, as.list(seq_len(2e6)))'),
       call = "frequent_itemsets(m)"),
  list(name = "save_miner() of a miner of 6,000,000 itemsets", delay = 0.3,
       setup = paste0(large_miner, '; f <- tempfile()'),
       call = "save_miner(m, f)"),
  list(name = "read_miner() of a miner of 6,000,000 itemsets", delay = 0.3,
       setup = paste0(large_miner, '; f <- tempfile(); save_miner(m, f); rm(m); invisible(gc())'),
       call = "m <- read_miner(f)"),
  list(name = "copy_miner() of a miner of 6,000,000 itemsets", delay = 0.3,
       setup = large_miner,
       call = "m2 <- copy_miner(m)"),
  list(name = "saveRDS() of a miner of 6,000,000 itemsets", delay = 0.3,
       setup = paste0(large_miner, '; f <- tempfile()'),
       call = "saveRDS(m, f, compress = FALSE)"),
  list(name = "readRDS() of a miner of 6,000,000 itemsets", delay = 0.3,
       setup = paste0(large_miner, '; f <- tempfile(); saveRDS(m, f, compress = FALSE); rm(m); invisible(gc())'),
       call = "m <- readRDS(f)"),
  list(name = "RTrie$updateAllSets(1:1e6, ...)", delay = 2,
       setup = 'tree <- new(RTrie); tree$updateAllSets(1:3, 1L, 0.999, 0.001, 1)',
       call = "tree$updateAllSets(1:1e6, 2L, 0.999, 0.001, 2)")
)

run_case <- function(case) {
  mark <- tempfile()
  caught <- tempfile()
  ended <- tempfile()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressMessages(library(vardeck))",
    case$setup,
    sprintf('writeLines(format(Sys.time(), "%%s"), "%s")', mark),
    # A call that ends before R sees the interrupt is followed by a sleep
    # that the interrupt ends: the time to the prompt either way.
    sprintf(paste0('tryCatch({ %s; writeLines("ended", "%s"); Sys.sleep(3600) }, interrupt = function(e) ',
                   'writeLines(sprintf("%%.6f", as.numeric(Sys.time())), "%s"))'), case$call, ended, caught)
  ), script)
  on.exit(unlink(c(mark, caught, ended, script)))
  rscript <- file.path(R.home("bin"), "Rscript")
  child <- sprintf("R_LIBS=%s exec %s --vanilla %s >/dev/null 2>&1 & echo $!", lib,
                   shQuote(rscript), script)
  pid <- as.integer(system(child, intern = TRUE))
  alive <- function() identical(suppressWarnings(system2("kill", c("-0", pid), stdout = FALSE, stderr = FALSE)), 0L)
  # The setup (reading a file, a first long transaction) may take a while.
  started <- Sys.time()
  while (!file.exists(mark) && alive() && difftime(Sys.time(), started, units = "secs") < 600) Sys.sleep(0.05)
  if (!file.exists(mark)) return(NA_real_)
  Sys.sleep(case$delay)
  if (!alive() || file.exists(ended)) return(NA_real_)  # the call ended before the signal
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(caught) && alive() && as.numeric(Sys.time()) - sent < patience) Sys.sleep(0.005)
  Sys.sleep(0.05)
  latency <- if (file.exists(caught) && length(readLines(caught))) as.numeric(readLines(caught)) - sent else Inf
  if (alive()) tools::pskill(pid, tools::SIGKILL)
  attr(latency, "ended") <- file.exists(ended)
  latency
}

cat(sprintf("| case | seconds from SIGINT to R (at most %s) |\n|---|---:|\n", format(patience)))
chosen <- if (length(args) > 1) as.integer(args[-1]) else seq_along(cases)
for (case in cases[chosen]) {
  s <- run_case(case)
  shown <- if (is.na(s)) "ended before the signal" else if (is.infinite(s)) sprintf("> %s", format(patience)) else sprintf("%.3f", s)
  if (isTRUE(attr(s, "ended"))) shown <- paste(shown, "(the call ran to its end first)")
  cat(sprintf("| %s | %s |\n", case$name, shown))
}
