# Hostile input to every RTrie method.  Each group runs in its own child R
# process (run_child), so a crash shows as a non-zero status instead of taking
# the test runner down; inside the child every case is caught and reported.

# Evaluates each quoted call of `calls` with `tree` in scope and returns, per
# case, its value or its error message, and its warnings.
hostile_outcomes <- function(tree, calls) {
  lapply(calls, function(call) {
    warnings <- character()
    outcome <- withCallingHandlers(
      tryCatch(list(value = eval(call, list(tree = tree))),
               error = function(e) list(error = conditionMessage(e))),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    c(outcome, list(warnings = warnings))
  })
}

# The frequent itemsets as the tree reports them at total 0 (every node with a
# positive count) must describe a well-formed tree: N itemsets then N counts
# and N errors, each itemset sorted, none twice, each one's prefix reported.
expect_well_formed <- function(found, info = NULL) {
  n <- length(found) - 2L
  expect_gte(n, 0L)
  sets <- found[seq_len(n)]
  expect_type(found[[n + 1L]], "integer")
  expect_length(found[[n + 1L]], n)
  expect_length(found[[n + 2L]], n)
  keys <- vapply(sets, paste, "", collapse = " ")
  expect_false(any(duplicated(keys)), info = info)
  as_stored <- function(s) replace(as.numeric(s), is.na(s), -2^31)  # NA is INT_MIN
  expect_false(any(vapply(sets, function(s) is.unsorted(as_stored(s)), NA)), info = info)
  prefixes <- vapply(sets, function(s) paste(s[-length(s)], collapse = " "), "")
  expect_true(all(prefixes[lengths(sets) > 1L] %in% keys), info = info)
}

# The lines of a child's output after each "--" line it printed.
blocks_after_marks <- function(lines) {
  blocks <- split(lines, cumsum(lines == "--"))
  unname(blocks[names(blocks) != "0"])
}

# Every method with a valid call; a bad argument (an expression, evaluated in
# the child) is put in each position in turn.
valid_calls <- list(
  addSet = list(1:3), updateSet = list(1:3, 1L), addAllSets = list(1:3),
  updateAllSets = list(1:3, 1L, 0.9, 0.1, 1), search = list(1:3),
  deleteSet = list(1:3), size = list(1:3), printAll = list(1L),
  getFrequentItemsets = list(1), updateParameters = list(0.9, 0.1, 0.08, 0.07))
item_methods <- c("addSet", "updateSet", "addAllSets", "updateAllSets", "search",
                  "deleteSet", "size")

# Calls with `bad` in each position, each with whether that position takes a
# vector of items (rather than one value).
calls_with <- function(bad) {
  unlist(lapply(names(valid_calls), function(method) {
    args <- valid_calls[[method]]
    lapply(seq_along(args), function(i) {
      cl <- as.call(c(list(call("$", quote(tree), as.name(method))), args))
      cl[i + 1L] <- list(bad)  # keeps a NULL argument, which [[<- would drop
      list(call = cl, items = method %in% item_methods && i == 1L)
    })
  }), recursive = FALSE)
}

test_that("arguments of the wrong type are refused with an R error and change nothing", {
  bad_values <- list("a", quote(list(1L)), NULL, quote(quote(x)), quote(mean),
                     quote(new.env()), NA_character_)
  calls <- lapply(unlist(lapply(bad_values, calls_with), recursive = FALSE), `[[`, "call")
  res <- run_child(function(calls, outcomes) {
    tree <- new(vardeck::RTrie)
    for (i in 1:20) tree$updateAllSets(c(i %% 4L, 5L, 7L), i, 0.9, 0.1, i)
    before <- tree$getFrequentItemsets(1)
    list(outcomes = outcomes(tree, calls), before = before,
         after = tree$getFrequentItemsets(1))
  }, list(calls = calls, outcomes = hostile_outcomes))
  expect_identical(res$status, 0L)
  for (i in seq_along(calls)) {
    expect_match(res$value$outcomes[[i]]$error,
                 "not compatible with requested type|expecting a single value",
                 ignore.case = TRUE, info = deparse(calls[[i]]))
  }
  expect_identical(res$value$after, res$value$before)
})

test_that("numbers of other kinds are converted as as.integer() converts them", {
  inputs <- list(as.raw(c(9, 3)), c(2 + 5i, 7 + 0i), factor(c("b", "a", "b")), c(TRUE, FALSE),
                 matrix(4:1, 2), c(a = 6L, b = 8L), structure(3:4, class = "other"))
  res <- run_child(function(inputs) {
    lapply(inputs, function(v) {
      tree <- new(vardeck::RTrie)
      suppressWarnings(tree$addSet(v))
      mapped <- suppressWarnings(as.integer(unclass(v)))
      list(found = tree$search(mapped), frequent = tree$getFrequentItemsets(0),
           size = suppressWarnings(tree$size(v)))
    })
  }, list(inputs = inputs))
  expect_identical(res$status, 0L)
  for (i in seq_along(inputs)) {
    out <- res$value[[i]]
    mapped <- suppressWarnings(as.integer(unclass(inputs[[i]])))
    expect_true(out$found, info = deparse(inputs[[i]]))
    expect_identical(out$size, length(mapped))
    expect_identical(out$frequent[[length(mapped)]], sort(mapped))  # the whole path, last
  }
})

test_that("several values where one is due, and calls with too few or too many arguments, are refused", {
  cases <- c(calls_with(integer()), calls_with(c(1, 2)), calls_with(quote(seq_len(1e7))))
  wrong_length <- lapply(Filter(function(case) !case$items, cases), `[[`, "call")
  arity <- unlist(lapply(names(valid_calls), function(method) {
    args <- valid_calls[[method]]
    fun <- call("$", quote(tree), as.name(method))
    list(as.call(c(list(fun), args[-1])), as.call(c(list(fun), args, list(1L))))
  }), recursive = FALSE)
  calls <- c(wrong_length, arity)
  res <- run_child(function(calls, outcomes) {
    tree <- new(vardeck::RTrie)
    tree$addSet(c(2L, 4L))
    list(outcomes = outcomes(tree, calls), still = tree$search(c(4L, 2L)))
  }, list(calls = calls, outcomes = hostile_outcomes))
  expect_identical(res$status, 0L)
  expected <- c(rep("expecting a single value", length(wrong_length)),
                rep("could not find valid method", length(arity)))
  for (i in seq_along(calls)) {
    expect_match(res$value$outcomes[[i]]$error, expected[i], ignore.case = TRUE,
                 info = deparse(calls[[i]]))
  }
  expect_true(res$value$still)
})

test_that("items that are NA, NaN, infinite or out of int range become the NA item, with a warning", {
  itemsets <- list(c(1, NA), NA_integer_, c(NaN, 2), c(Inf, -Inf, 3), c(1e10, -1e10),
                   c(2147483647, -2147483647), c(NA, NA, NA), c(TRUE, NA), c(0.5, -0.5))
  res <- run_child(function(itemsets) {
    lapply(itemsets, function(v) {
      tree <- new(vardeck::RTrie)
      warned <- character()
      keep <- function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
      withCallingHandlers({
        tree$addSet(v)
        mapped <- suppressWarnings(as.integer(v))
        out <- list(
          size = tree$size(v),
          found = tree$search(v),
          found_mapped = tree$search(rev(mapped)),
          found_longer = tree$search(c(mapped, 99L)),
          frequent = tree$getFrequentItemsets(0),
          deleted = tree$deleteSet(v),
          gone = tree$search(v),
          streamed = tree$updateAllSets(v, 1L, 0.9, 0.1, 1),
          singles = vapply(unique(mapped), function(i) tree$search(i), NA))
      }, warning = keep)
      c(out, list(mapped = mapped, warned = unique(warned)))
    })
  }, list(itemsets = itemsets))
  expect_identical(res$status, 0L)
  for (i in seq_along(itemsets)) {
    v <- itemsets[[i]]
    out <- res$value[[i]]
    info <- deparse(v)
    expect_identical(out$size, length(v), info = info)
    expect_true(out$found, info = info)
    expect_true(out$found_mapped, info = info)
    expect_false(out$found_longer, info = info)
    expect_true(out$deleted, info = info)
    expect_false(out$gone, info = info)
    expect_true(out$streamed, info = info)
    expect_true(all(out$singles), info = info)  # each item of a transaction goes in
    expect_well_formed(out$frequent, info = info)
    reported <- out$frequent[seq_len(length(out$frequent) - 2L)]
    expect_true(list(sort(out$mapped, na.last = FALSE)) %in%
                  lapply(reported, sort, na.last = FALSE), info = info)
    out_of_range <- is.double(v) && any(!is.na(v) & (!is.finite(v) | abs(v) > 2147483647))
    if (out_of_range) {
      expect_match(out$warned, "NAs introduced by coercion", all = FALSE, info = info)
    } else {
      expect_length(out$warned, 0L)
    }
  }
})

test_that("non-finite, zero and negative numbers in the stream keep the tree well formed", {
  odd <- c(NA, NaN, Inf, -Inf, 0, -0.5, -1e300, 1e300, 5e-324)
  grid <- expand.grid(which = c("tid", "decay", "upper", "total"), value = seq_along(odd),
                      stringsAsFactors = FALSE)
  res <- run_child(function(grid, odd) {
    lapply(seq_len(nrow(grid)), function(r) {
      tree <- new(vardeck::RTrie)
      tree$updateParameters(0.9, 0.05, 0.04, 0.03)
      total <- 0
      returned <- logical()
      for (tid in 1:60) {
        total <- 0.9 * total + 1
        args <- list(set = c(tid %% 3L, 3L + tid %% 2L, 6L), tid = tid, decay = 0.9,
                     upper = 0.04, total = total)
        if (tid %% 7L == 0L) args[[grid$which[r]]] <- odd[grid$value[r]]
        returned <- c(returned, suppressWarnings(
          tree$updateAllSets(args$set, args$tid, args$decay, args$upper, args$total)))
      }
      list(returned = returned,
           at_zero = tree$getFrequentItemsets(0),
           at_odd = lapply(odd, function(t) tree$getFrequentItemsets(t)))
    })
  }, list(grid = grid, odd = odd))
  expect_identical(res$status, 0L)
  for (r in seq_len(nrow(grid))) {
    out <- res$value[[r]]
    info <- paste(grid$which[r], odd[grid$value[r]])
    expect_true(all(out$returned), info = info)
    expect_well_formed(out$at_zero, info = info)
    for (found in out$at_odd) expect_well_formed(found, info = info)
  }
  # Unless the decay itself was odd, counts stay positive or infinite, so a
  # total that is not a number or is negative reports nothing.
  for (r in which(grid$which != "decay")) {
    at_odd <- res$value[[r]]$at_odd
    for (k in which(is.na(odd) | odd < 0)) {
      expect_identical(at_odd[[k]], list(integer(), integer()))
    }
  }
})

test_that("parameters are stored only when greater than zero, whatever the value", {
  values <- c(NA, NaN, Inf, -Inf, 0, -1, 1e-300)
  res <- run_child(function(values) {
    tree <- new(vardeck::RTrie)
    cat("--\n"); flush(stdout())
    for (v in values) {
      tree$updateParameters(v, v, v, v)
      cat("--\n"); flush(stdout())
    }
    tree$updateAllSets(1:3, 1L, 0.9, 0.1, 1)
    tree$getFrequentItemsets(1)
  }, list(values = values))
  expect_identical(res$status, 0L)
  printed <- lapply(blocks_after_marks(res$lines), tree_lines)
  shown <- function(x) if (is.infinite(x)) "inf" else sprintf("%g", x)  # as C++ streams print
  expected <- list(minsup = 0.001, insSup = 0.0008, pruningSup = 0.0007, decayRate = 0.999)
  for (k in seq_along(values)) {
    v <- values[k]
    if (!is.na(v) && v > 0) expected[] <- v
    want <- sprintf("%s: %s", names(expected),
                    vapply(expected, shown, ""))
    expect_identical(printed[[k]], want, info = paste("after", v))
  }
  expect_type(res$value, "list")
})

test_that("printAll takes any depth, NA and out-of-range values included", {
  depths <- list(NA, NaN, Inf, -Inf, -1L, .Machine$integer.max, 1e10, -1e10, TRUE, 0.9)
  res <- run_child(function(depths) {
    tree <- new(vardeck::RTrie)
    tree$addSet(c(1L, 2L, 3L))
    tree$addSet(4L)
    for (d in depths) {
      cat("--\n"); flush(stdout())
      tree$printAll(d)
    }
    NULL
  }, list(depths = depths))
  expect_identical(res$status, 0L)
  blocks <- lapply(blocks_after_marks(res$lines), tree_lines)
  expect_length(blocks, length(depths))
  everything <- c("1 : count :1, err: 0", "2 : count :1, err: 0", "3 : count :1, err: 0",
                  "4 : count :1, err: 0")
  first_level <- everything[c(1, 4)]
  # A depth that converts to NA (INT_MIN) or below 0 lists everything; a depth
  # that truncates to 0 lists nothing.
  expected <- list(everything, everything, everything, everything, everything, everything,
                   everything, everything, first_level, character())
  for (k in seq_along(depths)) {
    expect_identical(blocks[[k]], expected[[k]], info = deparse(depths[[k]]))
  }
})
