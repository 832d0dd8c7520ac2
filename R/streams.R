#' A drifting stream of transactions
#'
#' Generates a reproducible stream of market-basket-like transactions whose
#' popular itemsets change over time: the stream moves through `phases`
#' regimes, each with its own few "hot" itemsets planted into random baskets,
#' so that itemsets frequent early fade out and new ones rise. It is the
#' package's embedded default data for demonstrations and tests.
#'
#' @param n Number of transactions.
#' @param n_items Size of the item universe; items are the integers `1:n_items`.
#' @param phases Number of regimes the stream drifts through.
#' @param seed Random seed, so the same arguments give the same stream.
#' @return A list of `n` integer vectors, each sorted and free of duplicates.
#' @export
#' @importFrom stats runif
#' @examples
#' s <- drifting_stream(1000)
#' length(s)
#' head(s, 3)
drifting_stream <- function(n = 3000L, n_items = 50L, phases = 3L, seed = 1L) {
  stopifnot(is.numeric(n), length(n) == 1L, n >= 0,
            is.numeric(n_items), length(n_items) == 1L, n_items >= 10,
            is.numeric(phases), length(phases) == 1L, phases >= 1)
  n <- as.integer(n)
  n_items <- as.integer(n_items)
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  hot <- lapply(seq_len(phases), function(p) {
    lapply(1:3, function(i) sort(sample.int(n_items, sample(2:4, 1))))
  })
  phase_of <- pmin(phases, 1L + ((seq_len(n) - 1L) * phases) %/% max(n, 1L))
  lapply(seq_len(n), function(i) {
    basket <- sample.int(n_items, sample(1:5, 1))
    planted <- hot[[phase_of[i]]]
    for (set in planted) if (runif(1) < 0.3) basket <- c(basket, set)
    sort(unique(basket))
  })
}
