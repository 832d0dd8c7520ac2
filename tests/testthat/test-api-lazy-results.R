# The `itemset` and `rule` text of a result is made when it is read: the
# table must be the one the engine's rows give, written out in R, and the
# operations users do on a result must make only the strings they show.

strings_made <- function() .Call(vardeck:::vardeck_strings_made)
lazy_text <- function(x) .Call(vardeck:::vardeck_is_lazy_text, x)

# The table of frequent itemsets as R alone makes it from the engine's rows:
# labels sorted in the C locale within an itemset, rows by support, size,
# text.
reference_itemsets <- function(m) {
  raw <- vardeck:::eng_frequent(m$engine, m$params$minsup, FALSE)
  labels <- if (identical(m$kind, "character")) m$labels
  groups <- rep.int(seq_along(raw$count), diff(raw$offsets))
  sets <- unname(split(raw$items, factor(groups, levels = seq_along(raw$count))))
  items <- lapply(sets, function(s) if (is.null(labels)) s else sort(labels[s], method = "radix"))
  text <- vapply(items, function(s) {
    enc2utf8(paste0("{", paste(vardeck:::item_text(s), collapse = ", "), "}"))
  }, "")
  support <- pmin(raw$count / m$total, 1)
  keep <- support >= m$params$minsup
  o <- which(keep)[order(-support[keep], lengths(items)[keep], text[keep], method = "radix")]
  data.frame(items = I(items[o]), itemset = text[o], size = lengths(items)[o],
             count = raw$count[o], error = pmax(raw$error[o], 0), support = support[o],
             stringsAsFactors = FALSE)
}

shapes <- function() {
  latin <- iconv(paste0(c("caf\u00e9", "na\u00efve", "cr\u00e8me"), rep(c("", "s"), each = 3)),
                 "UTF-8", "latin1")
  stream <- drifting_stream(600, n_items = 12, seed = 8)
  list(
    ids = stream,
    labels = lapply(stream, function(t) sprintf("item%02d", t)),
    quoted = lapply(stream, function(t) c("salt, fine", "{x}", "say \"hi\"", " pad",
                                          "a => b", "milk")[(t - 1) %% 6 + 1]),
    latin1 = lapply(stream, function(t) latin[(t - 1) %% 6 + 1]))
}

test_that("results are the engine's rows in table order on every engine and kind of item", {
  for (engine in c("complete", "exact", "reference")) {
    for (shape in names(shapes())) {
      m <- suppressWarnings(feed(stream_miner(minsup = 0.05, decay = 0.99, engine = engine),
                                 shapes()[[shape]]))
      fi <- suppressWarnings(frequent_itemsets(m))
      want <- reference_itemsets(m)
      info <- paste(engine, shape)
      expect_gt(nrow(fi), 10L)
      expect_identical(fi$itemset, want$itemset, info = info)
      expect_identical(unclass(fi$items), unclass(want$items), info = info)
      expect_identical(fi$size, want$size, info = info)
      expect_identical(fi$count, want$count, info = info)
      expect_identical(fi$support, want$support, info = info)
      expect_identical(Encoding(fi$itemset[fi$size == 1L])[1L],
                       if (shape == "latin1") "UTF-8" else "unknown", info = info)
    }
  }
  empty <- frequent_itemsets(stream_miner())
  expect_identical(empty$itemset, character())
  expect_identical(unclass(empty$items), list())
})

test_that("showing, sorting and subsetting a result make only the strings shown", {
  m <- feed(stream_miner(minsup = 0.02, decay = 0.999, engine = "exact"),
            drifting_stream(3000, seed = 5))
  fi <- frequent_itemsets(m)
  expect_gt(nrow(fi), 500L)
  plain <- as.data.frame(fi)
  before <- strings_made()
  views <- list(head = head(fi), sort = sort(fi, by = "count"), rows = fi[fi$size > 1, ],
                subset = subset(fi, has_items(items, 3L)), columns = fi[, c("itemset", "count")],
                unclassed = unclass(fi), plain = plain)
  expect_identical(strings_made(), before)
  for (name in names(views)) expect_true(lazy_text(views[[name]]$itemset), info = name)
  out <- capture.output(print(views$sort, n = 7))
  expect_lte(strings_made() - before, 2 * 7)
  expect_true(lazy_text(fi$itemset))
  # What a subset shows is what the whole vector holds there.
  whole <- as.vector(unclass(fi$itemset))
  o <- order(-fi$count, method = "radix")
  expect_identical(views$sort$itemset[1:7], fi$itemset[o][1:7])
  expect_match(out[3], fi$itemset[o][1L], fixed = TRUE)
  expect_identical(views$subset$itemset, whole[has_items(fi$items, 3L)])
  # Writing the whole vector or saving the table sees ordinary strings.
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fi, file)
  back <- readRDS(file)
  expect_identical(back, fi)
  expect_false(lazy_text(back$itemset))
  expect_identical(nchar(fi$itemset), nchar(whole))
  copy <- fi$itemset
  copy[2] <- "changed"
  expect_identical(copy[1:2], c(whole[1], "changed"))
  expect_identical(fi$itemset[2], whole[2])
})

test_that("a saved result reads back in a new R process", {
  m <- feed(stream_miner(minsup = 0.1, decay = 0.99), lapply(drifting_stream(300), function(t) letters[(t - 1) %% 26 + 1]))
  fi <- frequent_itemsets(m)
  rules <- frequent_rules(m, 0.3)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(list(fi, rules), file)
  back <- callr::r(function(file) {
    x <- readRDS(file)
    list(x[[1]], x[[2]], rows = c(nrow(x[[1]]), nrow(x[[2]])),
         loaded = "vardeck" %in% loadedNamespaces())
  }, list(file))
  expect_identical(back[[1]], fi)
  expect_identical(back[[2]], rules)
  expect_identical(back$rows, c(nrow(fi), nrow(rules)))
  expect_false(back$loaded)
})

# The rules of a table of itemsets as R alone makes them: X => y for every
# item y of every itemset of two or more, when X and {y} are rows too.
reference_rules <- function(fi, min_confidence) {
  sets <- unclass(fi$items)
  text <- function(s) enc2utf8(paste0("{", paste(vardeck:::item_text(s), collapse = ", "), "}"))
  whole <- rep.int(which(fi$size >= 2L), fi$size[fi$size >= 2L])
  pos <- sequence(fi$size[fi$size >= 2L])
  lhs <- match(mapply(function(w, p) text(sets[[w]][-p]), whole, pos), fi$itemset)
  rhs <- match(mapply(function(w, p) text(sets[[w]][p]), whole, pos), fi$itemset)
  confidence <- pmin(fi$support[whole] / fi$support[lhs], 1)
  lift <- confidence / fi$support[rhs]
  keep <- which(!is.na(lhs) & !is.na(rhs) & confidence >= min_confidence)
  o <- keep[order(-lift[keep], -confidence[keep], -fi$support[whole[keep]], fi$itemset[whole[keep]],
                  method = "radix")]
  list(rule = paste(fi$itemset[lhs[o]], "=>", fi$itemset[rhs[o]]), lift = lift[o],
       confidence = confidence[o], lhs = unname(lapply(o, function(k) sets[[whole[k]]][-pos[k]])))
}

test_that("rules are those of the itemsets, in order, with their text made when read", {
  for (engine in c("complete", "exact", "reference")) {
    for (shape in c("ids", "quoted", "latin1")) {
      m <- suppressWarnings(feed(stream_miner(minsup = 0.05, decay = 1, engine = engine),
                                 shapes()[[shape]]))
      fi <- suppressWarnings(frequent_itemsets(m))
      before <- strings_made()
      rules <- suppressWarnings(frequent_rules(m, min_confidence = 0.2))
      expect_identical(strings_made(), before)
      want <- reference_rules(fi, 0.2)
      info <- paste(engine, shape)
      expect_gt(nrow(rules), 10L)
      expect_identical(rules$rule, want$rule, info = info)
      expect_identical(rules$lift, want$lift, info = info)
      expect_identical(rules$confidence, want$confidence, info = info)
      expect_identical(unclass(rules$lhs), want$lhs, info = info)
    }
  }
  before <- strings_made()
  top <- head(sort(rules, by = "confidence"), 4)
  expect_true(lazy_text(top$rule))
  invisible(capture.output(print(top)))
  expect_lte(strings_made() - before, 2 * 4)
})
