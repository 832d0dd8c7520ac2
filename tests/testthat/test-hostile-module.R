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

test_that("items that are NA, NaN, not whole or out of int range are refused and change nothing", {
  refused <- list(c(1, NA), NA_integer_, c(NaN, 2), c(Inf, -Inf, 3), c(1e10, -1e10),
                  c(NA, NA, NA), c(TRUE, NA), c(0.5, -0.5), c(1.5, 2.7), c(2147483648, 1),
                  complex(real = c(1, 2.5), imaginary = 0))
  accepted <- list(c(2147483647, -2147483647), c(3, 1, 2), c(-0, 4))
  res <- run_child(function(refused, accepted) {
    stream <- function(tree) {
      for (tid in 1:8) tree$updateAllSets(c(tid %% 3L, 5L), tid, 0.9, 0.1, tid)
    }
    one <- function(v) {
      tree <- new(vardeck::RTrie)
      stream(tree)
      calls <- list(
        addSet = function() tree$addSet(v), search = function() tree$search(v),
        deleteSet = function() tree$deleteSet(v), addAllSets = function() tree$addAllSets(v),
        updateSet = function() tree$updateSet(v, 1L),
        updateAllSets = function() tree$updateAllSets(v, 9L, 0.9, 0.1, 9))
      outcomes <- lapply(calls, function(f) {
        tryCatch({ f(); "done" }, error = function(e) conditionMessage(e))
      })
      untouched <- new(vardeck::RTrie)
      stream(untouched)
      list(outcomes = outcomes, size = tree$size(v), found = tree$getFrequentItemsets(0),
           untouched = untouched$getFrequentItemsets(0))
    }
    list(refused = lapply(refused, one), accepted = lapply(accepted, function(v) {
      tree <- new(vardeck::RTrie)
      tree$addSet(v)
      list(found = tree$search(v), frequent = tree$getFrequentItemsets(0))
    }))
  }, list(refused = refused, accepted = accepted))
  expect_identical(res$status, 0L, info = paste(tail(res$lines, 5), collapse = "\n"))
  for (i in seq_along(refused)) {
    out <- res$value$refused[[i]]
    info <- deparse(refused[[i]])
    for (method in names(out$outcomes)) {
      expect_match(out$outcomes[[method]], "^item [0-9]+ is .*nothing was changed$",
                   info = paste(method, info))
    }
    expect_identical(out$found, out$untouched, info = info)  # nothing changed
    expect_identical(out$size, length(refused[[i]]), info = info)  # size only counts
  }
  for (i in seq_along(accepted)) {
    out <- res$value$accepted[[i]]
    v <- as.integer(accepted[[i]])
    expect_true(out$found, info = deparse(accepted[[i]]))
    expect_identical(out$frequent[[length(v)]], sort(v))
  }
})

test_that("a stream with NA, NaN or out-of-range numbers is refused call by call, the rest kept well formed", {
  odd <- c(NA, NaN, Inf, -Inf, 0, -0.5, -1e300, 1e300, 5e-324)
  grid <- expand.grid(which = c("tid", "decay", "upper", "total"), value = seq_along(odd),
                      stringsAsFactors = FALSE)
  # NA and NaN are no numbers; a tid must also convert to an int.
  refusal <- is.na(odd[grid$value]) |
    (grid$which == "tid" & !(abs(odd[grid$value]) <= .Machine$integer.max))
  res <- run_child(function(grid, odd) {
    run <- function(r, skip_odd) {
      tree <- new(vardeck::RTrie)
      tree$updateParameters(0.9, 0.05, 0.04, 0.03)
      total <- 0
      returned <- logical()
      errors <- character()
      for (tid in 1:60) {
        total <- 0.9 * total + 1
        args <- list(set = c(tid %% 3L, 3L + tid %% 2L, 6L), tid = tid, decay = 0.9,
                     upper = 0.04, total = total)
        if (tid %% 7L == 0L) {
          if (skip_odd) next
          args[[grid$which[r]]] <- odd[grid$value[r]]
        }
        got <- tryCatch(suppressWarnings(
          tree$updateAllSets(args$set, args$tid, args$decay, args$upper, args$total)),
          error = function(e) conditionMessage(e))
        if (is.character(got)) errors <- c(errors, got) else returned <- c(returned, got)
      }
      list(returned = returned, errors = errors,
           at_zero = tree$getFrequentItemsets(0),
           at_odd = lapply(odd, function(t) tree$getFrequentItemsets(t)))
    }
    list(without = run(1L, TRUE)$at_zero,
         runs = lapply(seq_len(nrow(grid)), function(r) run(r, FALSE)))
  }, list(grid = grid, odd = odd))
  expect_identical(res$status, 0L)
  for (r in seq_len(nrow(grid))) {
    out <- res$value$runs[[r]]
    info <- paste(grid$which[r], odd[grid$value[r]])
    expect_true(all(out$returned), info = info)
    if (refusal[r]) {
      expect_length(out$errors, 8L)
      expect_match(out$errors, "nothing was changed", info = info)
      expect_identical(out$at_zero, res$value$without, info = info)  # as if never called
    } else {
      expect_length(out$errors, 0L)
    }
    expect_well_formed(out$at_zero, info = info)
    for (found in out$at_odd) expect_well_formed(found, info = info)
  }
  # Unless the decay itself was odd, counts stay positive or infinite, so a
  # total that is not a number or is negative reports nothing.
  for (r in which(grid$which != "decay")) {
    at_odd <- res$value$runs[[r]]$at_odd
    for (k in which(is.na(odd) | odd < 0)) {
      expect_identical(at_odd[[k]], list(integer(), integer()))
    }
  }
})

test_that("parameters above 0 are stored and 0 or below keeps them; NA, NaN and above 1 refuse all four", {
  calls <- list(c(NA, NA, NA, NA), c(NaN, NaN, NaN, NaN), c(Inf, Inf, Inf, Inf),
                c(-Inf, -Inf, -Inf, -Inf), c(0, 0, 0, 0), c(-1, -1, -1, -1),
                c(1e-300, 1e-300, 1e-300, 1e-300), c(NaN, -1, 5, 9), c(0.5, 0.2, 0.1, 2),
                c(0.99, 0.01, 0.008, 0.007), c(0.9, NA, 0.002, 0.001), c(0, 0.3, 0, 0.1))
  res <- run_child(function(calls) {
    tree <- new(vardeck::RTrie)
    outcomes <- character()
    cat("--\n"); flush(stdout())
    for (v in calls) {
      outcomes <- c(outcomes, tryCatch({ tree$updateParameters(v[1], v[2], v[3], v[4]); "done" },
                                       error = function(e) conditionMessage(e)))
      cat("--\n"); flush(stdout())
    }
    tree$updateAllSets(1:3, 1L, 0.9, 0.1, 1)
    list(outcomes = outcomes, found = tree$getFrequentItemsets(1))
  }, list(calls = calls))
  expect_identical(res$status, 0L)
  printed <- lapply(blocks_after_marks(res$lines), tree_lines)
  shown <- function(x) sprintf("%g", x)  # as C++ streams print
  # In the order of the tree's listing: minsup, insSup, pruningSup, decayRate.
  current <- c(minsup = 0.001, insSup = 0.0008, pruningSup = 0.0007, decayRate = 0.999)
  for (k in seq_along(calls)) {
    v <- calls[[k]]
    given <- c(minsup = v[2], insSup = v[3], pruningSup = v[4], decayRate = v[1])
    info <- paste(v, collapse = ", ")
    if (anyNA(given) || any(given > 1)) {
      expect_match(res$value$outcomes[k], "nothing was changed|no parameter was changed",
                   info = info)
      expect_length(printed[[k]], 0L)
    } else {
      expect_identical(res$value$outcomes[k], "done", info = info)
      current[given > 0] <- given[given > 0]
      expect_identical(printed[[k]], sprintf("%s: %s", names(current),
                                             vapply(current, shown, "")), info = info)
    }
  }
  expect_type(res$value$found, "list")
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
