# Many partitions of one stream: mine_partitions() on workers, and merges of
# many miners.
#
# Shops: T10I4D100K.dat and retail.dat, each shuffled with its own seed per
# shop, give shops of 100,000 baskets (retail's 88,162 sampled with
# replacement); shop s's basket i is stamped at second 16 * i + s, so the
# shops interleave in time.  Each shop is a basket file and a file of times,
# written under a folder in /tmp (never in the repository).
#
# Speed: first where the time goes, in this process (each shop read and
# fed, the miners serialized and saved, merged in memory and from files);
# then 16 shops at minsup 0.01 mined by mine_partitions() under
# plan(sequential), and with 8 workers under plan(multisession) and under
# plan(cluster) of PSOCK workers, without a folder (the miners come back)
# and with one (each worker saves its miner there and sends back the path;
# the merge reads the files): only the paths travel to the workers.
# Engines: complete (half-life 1 hour, by time) and exact (decay 1).  The
# load average is printed beside each run: the machine is shared.
# Merging: 16 and 64 saved miners of each engine merged by merge_miners()
# from their files and in memory, each merge in a fresh R process whose
# peak resident memory (VmHWM) is reported, against the memory of the
# merged miner and of the largest input, each read alone.
# Run: Rscript bench/partitions.R [data dir] [workers] [work dir] [all | jobs | merges]
suppressPackageStartupMessages({
  library(vardeck)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1) args[1] else file.path("..", "shared", "data")
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L
work <- if (length(args) >= 3) args[3] else file.path(tempdir(), "vardeck-partitions")
parts <- if (length(args) >= 4) args[4] else "all"
minsup <- 0.01
per_shop <- 100000L
dir.create(work, showWarnings = FALSE, recursive = TRUE)

sources <- lapply(c("T10I4D100K.dat", "retail.dat"), function(f) read_baskets(file.path(data, f)))
# Shop s (1-based): its basket file and its times file, made once.
make_shop <- function(s, n_shops) {
  base <- file.path(work, sprintf("shop-%02d-of-%d", s, n_shops))
  files <- paste0(base, c(".dat", ".times"))
  if (all(file.exists(files))) return(list(path = files[1], time = files[2]))
  set.seed(s)
  src <- sources[[(s - 1L) %% 2L + 1L]]
  pick <- if (length(src) >= per_shop) sample(length(src), per_shop) else sample(length(src), per_shop, TRUE)
  writeLines(vapply(src[pick], paste, "", collapse = " "), files[1])
  writeLines(format(16 * seq_len(per_shop) + s, scientific = FALSE), files[2])
  list(path = files[1], time = files[2])
}
shops <- lapply(1:16, make_shop, n_shops = 16L)
settings <- list(
  complete = list(minsup = minsup, half_life = 3600, engine = "complete"),
  exact = list(minsup = minsup, decay = 1, engine = "exact"))
input_of <- function(shop, engine) if (engine == "exact") shop$path else shop

load_now <- function() paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")
cat(sprintf("%s; %d cores (nproc); future %s; %d shops of %d baskets, minsup %s, %d workers\n",
            R.version.string, parallel::detectCores(), packageVersion("future"), length(shops),
            per_shop, minsup, workers))
timed <- function(expr) system.time(expr)[["elapsed"]]
# Whether two merged miners answer alike: merges in other groupings add the
# counts in another order.
same_answer <- function(a, b) {
  fa <- frequent_itemsets(a)
  fb <- frequent_itemsets(b)
  fa <- fa[order(fa$itemset), ]
  fb <- fb[order(fb$itemset), ]
  if (!identical(fa$itemset, fb$itemset)) return("other itemsets than sequential")
  d <- max(0, abs(fa$count - fb$count) / fb$count)
  if (d == 0) "same answer as sequential" else sprintf("same itemsets as sequential, counts within %.0e", d)
}
for (engine in if (parts %in% c("all", "jobs")) names(settings)) {
  inputs <- lapply(shops, input_of, engine = engine)
  cat(sprintf("-- %s engine (load average %s)\n", engine, load_now()))
  # Where the time goes, in this process: each shop read and fed, its miner
  # serialized (what a worker sends back) and saved, and the merge.
  fed <- lapply(inputs, function(x) {
    t <- timed(m <- vardeck:::mine_partition(x, settings[[engine]], list()))
    list(miner = m, seconds = t)
  })
  miners <- lapply(fed, `[[`, "miner")
  feed_s <- vapply(fed, `[[`, 0, "seconds")
  ser_s <- timed(bytes <- lapply(miners, serialize, connection = NULL))
  unser_s <- timed(invisible(lapply(bytes, unserialize)))
  folder <- file.path(work, paste0("saved-", engine))
  unlink(folder, recursive = TRUE)
  dir.create(folder)
  files <- file.path(folder, sprintf("shop-%02d.vardeck", seq_along(miners)))
  save_s <- timed(for (k in seq_along(miners)) save_miner(miners[[k]], files[k]))
  merge_mem_s <- timed(m_mem <- merge_miners(miners))
  merge_files_s <- timed(m_files <- merge_miners(files))
  cat(sprintf(paste0("%-8s phases: feed %.2f s a shop (%.2f to %.2f), %.1f s in all; serialize %.2f s and ",
                     "unserialize %.2f s for all (%.0f MB); save %.2f s; merge in memory %.2f s, from ",
                     "files %.2f s\n"), engine, mean(feed_s), min(feed_s), max(feed_s), sum(feed_s), ser_s,
              unser_s, sum(lengths(bytes)) / 2^20, save_s, merge_mem_s, merge_files_s))
  rm(fed, miners, bytes, m_mem, m_files)
  invisible(gc())

  plan(sequential)
  t_seq <- timed(m_seq <- do.call(mine_partitions, c(list(inputs), settings[[engine]],
                                                      progress = FALSE)))
  cat(sprintf("%-8s in-process sequential: %6.2f s (merged miner %s saved)\n", engine, t_seq,
              format(miner_size(m_seq), big.mark = ",")))
  for (how in c("multisession", "PSOCK cluster")) {
    cl <- NULL
    t_start <- timed({
      if (how == "multisession") plan(multisession, workers = workers)
      else {
        cl <- parallelly::makeClusterPSOCK(workers)
        plan(cluster, workers = cl)
      }
      # The workers started, with vardeck loaded.
      invisible(value(lapply(seq_len(workers), function(i) future(requireNamespace("vardeck")))))
    })
    for (kept in c(FALSE, TRUE)) {
      folder <- if (kept) file.path(work, paste0("job-", engine))
      if (kept) unlink(folder, recursive = TRUE)
      load_before <- load_now()
      t <- timed(m <- do.call(mine_partitions, c(list(inputs), settings[[engine]], folder = folder,
                                                 progress = FALSE)))
      same <- same_answer(m, m_seq)
      cat(sprintf(paste0("%-8s %-13s %-26s: %6.2f s, %.2f x over sequential; %s ",
                         "(workers started in %.2f s; load average %s)\n"), engine, how,
                  if (kept) "folder (paths come back)" else "no folder (miners come back)", t,
                  t_seq / t, same, t_start, load_before))
    }
    plan(sequential)
    if (!is.null(cl)) parallel::stopCluster(cl)
  }
}

# Merges of 16 and 64 saved miners of each engine, each in a fresh process
# whose peak resident memory (VmHWM) is reported: from the files, and from
# miners all read first (in memory, merged in one pass); against the memory of
# the merged miner alone and of one input alone, each read in a fresh process.
plan(multisession, workers = workers)
peak_mb <- function() {
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
}
in_fresh <- function(f, ...) callr::r(f, list(...), libpath = .libPaths())
merge_run <- function(n, engine = "complete") {
  folder <- file.path(work, sprintf("miners-%s-%d", engine, n))
  inputs <- lapply(lapply(seq_len(n), make_shop, n_shops = n), input_of, engine = engine)
  if (!dir.exists(folder)) {
    do.call(mine_partitions, c(list(inputs), settings[[engine]], folder = folder, progress = FALSE))
  }
  files <- list.files(folder, full.names = TRUE)
  merged_file <- file.path(work, sprintf("merged-%s-%d.vardeck", engine, n))
  runs <- lapply(c("files", "memory"), function(mode) {
    in_fresh(function(files, mode, merged_file, peak_mb) {
      library(vardeck)
      base <- peak_mb()
      if (mode == "memory") {
        files <- lapply(files, read_miner)
        base <- peak_mb()
      }
      t <- system.time(m <- merge_miners(files))[["elapsed"]]
      if (mode == "files") save_miner(m, merged_file)
      list(seconds = t, above = peak_mb() - base, size = miner_size(m))
    }, files, mode, merged_file, peak_mb)
  })
  alone <- function(file) in_fresh(function(file, peak_mb) {
    library(vardeck)
    base <- peak_mb()
    m <- read_miner(file)
    c(peak = peak_mb() - base, engine = vardeck:::engine_stats(m)$bytes / 2^20)
  }, file, peak_mb)
  res <- list(files = runs[[1]], memory = runs[[2]], merged = alone(merged_file),
              input = alone(files[[which.max(file.size(files))]]))
  cat(sprintf(paste0("merge of %d saved miners (%s): from files %5.2f s, peak %.0f MB above ",
                     "an idle R; in memory %5.2f s (%.0f MB above the inputs); merged miner %.0f MB ",
                     "read alone (its engine %.0f MB; %.1f MB saved), largest input %.1f MB read alone ",
                     "(its engine %.1f MB; %.1f MB saved); load average %s\n"),
              n, engine, res$files$seconds, res$files$above, res$memory$seconds, res$memory$above,
              res$merged[["peak"]], res$merged[["engine"]], res$files$size / 2^20, res$input[["peak"]],
              res$input[["engine"]], max(file.size(files)) / 2^20, load_now()))
  res
}
for (engine in if (parts %in% c("all", "merges")) names(settings)) {
  r16 <- merge_run(16L, engine)
  r64 <- merge_run(64L, engine)
  cat(sprintf("%s: merging 64 takes %.2f x the time of merging 16 from files, %.2f x in memory\n", engine,
              r64$files$seconds / r16$files$seconds, r64$memory$seconds / r16$memory$seconds))
}
plan(sequential)
