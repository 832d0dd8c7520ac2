# Many partitions of one stream: mine_partitions() on workers, and merges of
# many miners.
#
# Shops: T10I4D100K.dat and retail.dat, each shuffled with its own seed per
# shop, give shops of 100,000 baskets (retail's 88,162 sampled with
# replacement); shop s's basket i is stamped at second 16 * i + s, so the
# shops interleave in time.  Each shop is a basket file and a file of times,
# written under a folder in /tmp (never in the repository).
#
# Speed: 16 shops at minsup 0.01 mined in this process one after another
# (feed() of the paths), then by mine_partitions() with 8 workers under
# plan(multisession) and under plan(cluster) of PSOCK workers: only the paths
# travel.  Engines: complete (half-life 1 hour, by time) and exact (decay 1).
# Merging: 16 and 64 saved miners (complete engine) merged by merge_miners()
# from their files, each merge in a fresh R process whose peak resident
# memory (VmHWM) is reported, against the sizes of the merged miner and of
# the largest input.
# Run: Rscript bench/partitions.R [data dir] [workers] [work dir]
suppressPackageStartupMessages({
  library(vardeck)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
data <- if (length(args) >= 1) args[1] else file.path("..", "shared", "data")
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L
work <- if (length(args) >= 3) args[3] else file.path(tempdir(), "vardeck-partitions")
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

cat(sprintf("%s; %d cores; future %s; %d shops of %d baskets, minsup %s, %d workers\n",
            R.version.string, parallel::detectCores(), packageVersion("future"), length(shops),
            per_shop, minsup, workers))
timed <- function(expr) system.time(expr)[["elapsed"]]
for (engine in names(settings)) {
  inputs <- lapply(shops, input_of, engine = engine)
  plan(sequential)
  t_seq <- timed(m_seq <- do.call(mine_partitions, c(list(inputs), settings[[engine]],
                                                      progress = FALSE)))
  cat(sprintf("%-8s in-process sequential: %6.2f s (merged miner %s saved)\n", engine, t_seq,
              format(miner_size(m_seq), big.mark = ",")))
  for (how in c("multisession", "PSOCK cluster")) {
    cl <- NULL
    if (how == "multisession") plan(multisession, workers = workers)
    else {
      cl <- parallelly::makeClusterPSOCK(workers)
      plan(cluster, workers = cl)
    }
    invisible(value(lapply(seq_len(workers), function(i) future(i))))  # workers started
    t <- timed(m <- do.call(mine_partitions, c(list(inputs), settings[[engine]], progress = FALSE)))
    same <- identical(frequent_itemsets(m), frequent_itemsets(m_seq))
    cat(sprintf("%-8s %-13s: %6.2f s, %.2f x over sequential; same itemsets: %s\n", engine, how,
                t, t_seq / t, same))
    plan(sequential)
    if (!is.null(cl)) parallel::stopCluster(cl)
  }
}

# Merges of 16 and 64 saved miners, from their files, each in a fresh process.
plan(multisession, workers = workers)
merge_run <- function(n) {
  folder <- file.path(work, sprintf("miners-%d", n))
  inputs <- lapply(seq_len(n), make_shop, n_shops = n)
  do.call(mine_partitions, c(list(inputs), settings$complete, folder = folder, progress = FALSE))
  files <- list.files(folder, full.names = TRUE)
  res <- callr::r(function(files) {
    library(vardeck)
    t <- system.time(m <- merge_miners(files))[["elapsed"]]
    hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
    list(seconds = t, peak_kb = as.numeric(gsub("[^0-9]", "", hwm)), size = miner_size(m),
         tid = m$tid)
  }, list(files), libpath = .libPaths())
  base <- callr::r(function() {
    library(vardeck)
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)))
  }, libpath = .libPaths())
  cat(sprintf(paste0("merge of %d saved miners (complete): %6.2f s; peak memory %.0f MB ",
                     "(%.0f MB above an idle session); merged miner %.0f MB saved, largest ",
                     "input %.0f MB\n"), n, res$seconds, res$peak_kb / 1024,
              (res$peak_kb - base) / 1024, res$size / 2^20, max(file.size(files)) / 2^20))
  res
}
r16 <- merge_run(16L)
r64 <- merge_run(64L)
plan(sequential)
cat(sprintf("merging 64 takes %.2f x the time of merging 16\n", r64$seconds / r16$seconds))
