# The help pages as installed render as written: a formula or code span that
# roxygen's markdown split across lines (a line that starts with "- 1" or
# "* k" becomes a list item) shows as a stray backtick in the page's text or
# as a list item that starts in the middle of an expression.

`%||%` <- function(a, b) if (is.null(a)) b else a

rd_text_nodes <- function(rd) {
  # Code, examples and other verbatim parts may hold backticks of their own.
  verbatim <- c("\\code", "\\preformatted", "\\examples", "\\verb", "\\eqn", "\\deqn",
                "\\samp", "\\usage", "\\alias", "\\keyword", "\\name", "\\href", "\\url",
                "\\kbd", "\\file", "\\link", "\\env", "\\option", "\\command")
  found <- character()
  walk <- list(rd)
  while (length(walk)) {
    node <- walk[[1]]
    walk <- walk[-1]
    tag <- attr(node, "Rd_tag")
    if (!is.null(tag) && tag %in% verbatim) next
    if (identical(tag, "TEXT")) {
      found <- c(found, paste(node, collapse = ""))
    } else if (is.list(node)) {
      walk <- c(unclass(node), walk)
    }
  }
  found
}

# The text each list item starts with, or the tag it starts with (as
# "\\code") when it starts with markup.
list_item_starts <- function(rd) {
  starts <- character()
  walk <- list(rd)
  while (length(walk)) {
    node <- walk[[1]]
    walk <- walk[-1]
    tag <- attr(node, "Rd_tag") %||% ""
    if (tag %in% c("\\itemize", "\\enumerate")) {
      parts <- unclass(node)
      tags <- vapply(parts, function(p) attr(p, "Rd_tag") %||% "", "")
      for (i in which(tags == "\\item")) {
        first <- Find(function(j) tags[[j]] != "TEXT" || !grepl("^\\s*$", paste(parts[[j]], collapse = "")),
                      seq_along(parts)[seq_along(parts) > i])
        if (is.null(first) || tags[[first]] == "\\item") next
        starts <- c(starts, if (tags[[first]] == "TEXT") trimws(paste(parts[[first]], collapse = "")) else tags[[first]])
      }
    }
    if (is.list(node)) walk <- c(unclass(node), walk)
  }
  starts
}

test_that("no help page shows a code span or a formula broken into a list item", {
  db <- tools::Rd_db("vardeck")
  expect_gt(length(db), 10)
  for (page in names(db)) {
    text <- rd_text_nodes(db[[page]])
    expect_false(any(grepl("`", text, fixed = TRUE)),
                 info = paste(page, "has a stray backtick:", paste(grep("`", text, value = TRUE, fixed = TRUE), collapse = " | ")))
    starts <- list_item_starts(db[[page]])
    bad <- starts[grepl("^([0-9]|[-+*/=<>)])", starts)]
    expect_identical(bad, character(), info = paste(page, "has a list item that starts mid-expression"))
  }
})

test_that("the checks find a formula split the way roxygen splits it", {
  broken <- tools::parse_Rd(textConnection(c(
    "\\name{x}\\alias{x}\\title{x}\\description{",
    "weakens the condition `(minsup - ins_sup) * total >= k",
    "\\itemize{", "\\item 1`.", "}", "}")))
  expect_true(any(grepl("`", rd_text_nodes(broken), fixed = TRUE)))
  expect_true(any(grepl("^1", list_item_starts(broken))))
})
