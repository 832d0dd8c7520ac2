# Decayed supports of every itemset of the stream, by brute force; with
# `times`, decayed by the time elapsed.
brute_supports <- function(stream, decay, times = NULL) {
  counts <- list()
  total <- 0
  last <- NULL
  for (i in seq_along(stream)) {
    t <- sort(unique(stream[[i]]))
    if (!length(t)) next
    f <- if (is.null(times)) decay else if (is.null(last)) 1 else decay^(times[i] - last)
    if (!is.null(times)) last <- times[i]
    counts <- lapply(counts, `*`, f)
    total <- f * total + 1
    for (k in seq_along(t)) {
      for (s in combn(seq_along(t), k, simplify = FALSE)) {
        key <- paste0("{", paste(t[s], collapse = ", "), "}")
        counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + 1
      }
    }
  }
  list(support = unlist(counts) / total, total = total)
}
