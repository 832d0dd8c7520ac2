# The tree's growth cannot kill R: a stream whose tree explodes (a dense file
# at a low support, one long transaction at a low support) stops with an R
# error once the miner's node budget is reached, long before the kernel
# would kill the process, and the session lives on with a whole tree.  The
# budget follows the memory the process may use, so each child runs under an
# address-space cap (ulimit -v) to reach it quickly.

data_file <- function(name) {
  path <- file.path(test_path(), "..", "..", "..", "shared", "data", name)
  if (!file.exists(path)) path <- file.path("/work/shared/data", name)
  if (!file.exists(path)) skip(paste("benchmark data not found:", name))
  normalizePath(path)
}

grow_until_refused <- function(path, minsup, cap_mib, engine) {
  base_kib <- child_address_space_kib()
  run_child(function(path, minsup, engine) {
    library(vardeck)
    m <- stream_miner(minsup = minsup, decay = 0.999, engine = engine)
    failure <- tryCatch({
      feed(m, path, progress = FALSE)
      NULL
    }, error = conditionMessage)
    # Alive, and the tree is whole: it still extracts (or says that the
    # result is too large for the memory left) and answers lookups.
    found <- tryCatch(nrow(frequent_itemsets(m)), error = conditionMessage)
    transactions <- m$tid
    # The remedy works in the same session: once the big tree is collected,
    # a miner takes the same stream cut to short transactions.
    rm(m)
    gc()
    again <- stream_miner(minsup = minsup, decay = 0.999, engine = engine)
    short <- lapply(read_baskets(path)[1:500], head, 8)
    more <- tryCatch({ feed(again, short, progress = FALSE); again$tid },
                     error = conditionMessage)
    list(failure = failure, transactions = transactions, frequent = found, more = more)
  }, kib = base_kib + cap_mib * 1024, args = list(path = path, minsup = minsup, engine = engine))
}

test_that("a stream whose tree explodes stops at the node limit with an R error", {
  skip_on_os(c("windows", "mac"))
  # chess.dat is dense: its second transaction already starts inserting the
  # subsets of 36 shared items.  In retail.dat, transaction 740 (40 items)
  # alone adds about 12.7 million itemsets at this support, past the budget
  # of a reference miner under a 5.25 GiB cap (an eighth of it at 56 bytes an
  # itemset: 12.6 million) when the tree already holds some millions.
  # With the complete engine, chess.dat's first transactions already hold
  # millions of frequent itemsets at this support.
  cases <- list(
    list(file = "chess.dat", minsup = 0.5, cap_mib = 1536, stops_at = NA, engine = "reference"),
    list(file = "retail.dat", minsup = 0.002, cap_mib = 5376, stops_at = 740L,
         engine = "reference"),
    list(file = "chess.dat", minsup = 0.5, cap_mib = 1536, stops_at = NA, engine = "complete"))
  for (case in cases) {
    res <- grow_until_refused(data_file(case$file), case$minsup, case$cap_mib, case$engine)
    info <- paste(case$file, case$engine, paste(tail(res$lines, 5), collapse = "\n"))
    expect_identical(res$status, 0L, info = info)
    expect_match(res$value$failure, "more than its budget of [0-9]+ itemsets", info = info)
    expect_match(res$value$failure, "raise `max_nodes`, or mine with a higher minsup",
                 info = info)
    if (is.na(case$stops_at)) {
      expect_gt(res$value$transactions, 0L)
    } else {
      expect_match(res$value$failure, sprintf("stopped at transaction %d ", case$stops_at))
      expect_identical(res$value$transactions, case$stops_at - 1L)
    }
    # Still whole: it extracts, or says the result is too large for the memory left.
    expect_true(is.character(res$value$frequent) || res$value$frequent > 0L, info = info)
    expect_identical(res$value$more, 500L, info = info)
  }
})
