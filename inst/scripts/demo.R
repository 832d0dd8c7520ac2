# The main job: mine a drifting stream of transactions with the itemset tree,
# doing the caller's bookkeeping by hand (transaction ids 1, 2, ...; decayed
# total = decay * total + 1), and show what is frequent at a few points.
library(vardeck)

decay <- 0.995
minsup <- 0.1
stream <- drifting_stream(3000)

tree <- new(RTrie)
tree$updateParameters(decay, minsup, 0.8 * minsup, 0.7 * minsup)
total <- 0
show_frequent <- function(tid) {
  found <- tree$getFrequentItemsets(total)
  n <- (length(found) - 2L)
  cat(sprintf("\nAfter %d transactions (decayed total %.1f): %d frequent itemsets\n",
              tid, total, n))
  if (n == 0L) return(invisible())
  sets <- found[seq_len(n)]
  counts <- found[[n + 1L]]
  errs <- found[[n + 2L]]
  keep <- lengths(sets) >= 2L
  top <- head(order(-counts[keep]), 8)
  labels <- vapply(sets[keep][top], function(s) paste0("{", paste(s, collapse = ", "), "}"), "")
  print(data.frame(itemset = labels, count = counts[keep][top], error = errs[keep][top],
                   support = round(counts[keep][top] / total, 3)), row.names = FALSE)
}

for (tid in seq_along(stream)) {
  total <- decay * total + 1
  tree$updateAllSets(stream[[tid]], tid, decay, 0.8 * minsup, total)
  if (tid %in% c(1000L, 2000L, 3000L)) show_frequent(tid)
}
