#' Feed a stream and follow its top itemsets over time
#'
#' Feeds `x` to the miner as [feed()] does, and every `every` transactions
#' (and after the last one) takes a snapshot of the frequent itemsets. The
#' itemsets followed are those among the `top` of a snapshot (of at least
#' `min_size` items) at one snapshot or more, ranked by `by`: `support`, the
#' upper end of an itemset's interval with the complete and exact engines,
#' or `support_low`, its lower end, which ranks first the itemsets that are
#' surely frequent. The result gives the support of each of them, with its
#' lower bound, at every snapshot, so that itemsets can be seen rising and
#' fading as the stream drifts. A warning of a read (a read that may miss
#' itemsets, or counts whose error is a large share of minsup) is given once
#' for the track, with the number of snapshots it concerns.
#'
#' Tracks of consecutive feeds of the same miner can be bound with [rbind()]:
#' the `transactions` column counts from the miner's first transaction.
#'
#' @inheritParams feed
#' @param every Number of transactions between two snapshots.
#' @param top Number of top itemsets taken from each snapshot.
#' @param min_size Smallest itemset size followed.
#' @param by The measure that ranks the itemsets of a snapshot: `"support"`
#'   or `"support_low"`.
#' @return A data frame of class `vardeck_track`, one row per snapshot and
#'   followed itemset, with the columns `transactions` (transactions fed when
#'   the snapshot was taken), `itemset`, `size`, `support`, `support_low` (its
#'   lower bound, as [frequent_itemsets()] gives it) and `count`; with
#'   `time`, a `time` column after `transactions` (the time of the snapshot's
#'   last transaction).
#'   `support`, `support_low` and `count` are `NA` where the itemset was not
#'   frequent.
#' @seealso [plot.vardeck_track()]
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.1, decay = 0.99)
#' tr <- track(m, drifting_stream(1500), every = 100, top = 3, min_size = 2)
#' head(tr)
#' plot(tr)
track <- function(miner, x, every = 1000L, top = 5L, min_size = 1L, ..., time = NULL,
                  dedup = TRUE, progress = getOption("vardeck.progress", interactive()),
                  by = c("support", "support_low")) {
  check_miner(miner)
  by <- match.arg(by)
  check_number(every, "every")
  check_number(top, "top")
  check_number(min_size, "min_size")
  if (every < 1) stop("`every` must be at least 1 transaction", call. = FALSE)
  if (top < 1) stop("`top` must be at least 1", call. = FALSE)
  check_flag(dedup, "dedup")
  check_flag(progress, "progress")
  parts <- feed_parts(miner, x, ..., every = every, time = time, dedup = dedup,
                      progress = progress)
  on.exit(parts$close(), add = TRUE)
  times <- if (parts$timed) TRUE
  snapshots <- list()
  held <- list()
  hold <- function(w) {
    kind <- class(w)[1L]
    held[[kind]] <<- list(message = conditionMessage(w), times = 1L + if (is.null(held[[kind]])) 0L
                          else held[[kind]]$times)
    invokeRestart("muffleWarning")
  }
  while (parts$next_part()) {
    # A read's warnings (recall, error) are kept and given once for the track.
    found <- withCallingHandlers(frequent_itemsets(miner, min_size = min_size),
                                 vardeck_recall_warning = hold, vardeck_error_warning = hold)
    ranked <- order(-found[[by]], method = "radix")
    snapshots[[length(snapshots) + 1L]] <- data.frame(
      transactions = rep(miner$tid, nrow(found)),
      time = rep(if (is.null(times)) NA_real_ else miner$last_time, nrow(found)),
      itemset = as.character(found$itemset), size = found$size, support = found$support,
      support_low = found$support_low, count = found$count, rank = order(ranked),
      stringsAsFactors = FALSE)
  }
  if (!length(snapshots)) {
    stop("`x` holds no transactions with items: there is nothing to track", call. = FALSE)
  }
  for (w in held) {
    warning(sprintf("at %d of the %d snapshots: %s", w$times, length(snapshots), w$message),
            call. = FALSE)
  }
  all <- do.call(rbind, c(list(empty_track()), snapshots))
  followed <- unique(all$itemset[all$rank <= top])
  all <- all[all$itemset %in% followed, ]
  grid <- expand.grid(itemset = followed, transactions = unique(all$transactions),
                      stringsAsFactors = FALSE)
  out <- merge(grid, all[c("transactions", "itemset", "size", "support", "support_low", "count")],
               by = c("transactions", "itemset"), all.x = TRUE, sort = FALSE)
  out$size <- all$size[match(out$itemset, all$itemset)]
  columns <- c("transactions", "itemset", "size", "support", "support_low", "count")
  if (!is.null(times)) {
    # A miner fed times: the time of each snapshot's last transaction too.
    out$time <- all$time[match(out$transactions, all$transactions)]
    if (identical(miner$time_class, "POSIXct")) {
      out$time <- as.POSIXct(out$time, origin = "1970-01-01", tz = "UTC")
    }
    columns <- c("transactions", "time", columns[-1L])
  }
  out <- out[order(out$transactions, match(out$itemset, followed)), columns]
  rownames(out) <- NULL
  attr(out, "minsup") <- miner$params$minsup
  class(out) <- c("vardeck_track", "data.frame")
  out
}

empty_track <- function() {
  data.frame(transactions = integer(), time = numeric(), itemset = character(), size = integer(),
             support = numeric(), support_low = numeric(), count = integer(), rank = integer(),
             stringsAsFactors = FALSE)
}

#' Plot the support of itemsets over the stream
#'
#' Draws one line per followed itemset: its support at each snapshot of a
#' [track()], with gaps where it was not frequent, and the miner's minimum
#' support as a dashed line. A snapshot where an itemset was frequent while
#' it was not at the snapshots on either side is drawn as a point, so that
#' every itemset of the legend shows. Lines take eight colours, then the
#' same colours in the next line type, so that every line of the legend is
#' told apart (one colour given as `col` gives one line type per itemset).
#' With `log = "y"` the axis runs from the smallest support drawn. Base
#' graphics only.
#'
#' @param x A `vardeck_track` data frame from [track()].
#' @param main,xlab,ylab Title and axis labels.
#' @param legend Draw a legend of the itemsets: `TRUE` (at the top right),
#'   `FALSE`, or a position of [graphics::legend()] such as `"bottomleft"`.
#' @param bounds Draw each itemset's lower bound (`support_low`) too, as a
#'   thin dotted line of its colour: where it lies well below the line, the
#'   support drawn is an upper end only.
#' @param ... Passed on to [graphics::matplot()]; they replace the defaults
#'   (`col`, `lty`, `lwd`, `pch`, `ylim`, `type`, ...), and the legend and the
#'   points follow `col`, `lty`, `lwd` and `pch`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' m <- stream_miner(minsup = 0.1, decay = 0.99)
#' tr <- track(m, drifting_stream(1500), every = 50, top = 3, min_size = 2)
#' plot(tr)
#' plot(tr, lwd = 1, lty = 2, ylim = c(0, 1))
plot.vardeck_track <- function(x, main = "Support of the top itemsets over the stream",
                               xlab = if (is.null(x$time)) "transactions" else "time",
                               ylab = "support", legend = TRUE, bounds = FALSE, ...) {
  check_flag(bounds, "bounds")
  if (!(isTRUE(legend) || isFALSE(legend) || (is.character(legend) && length(legend) == 1L &&
                                               !is.na(legend)))) {
    stop("`legend` must be TRUE, FALSE or a position such as \"bottomleft\"", call. = FALSE)
  }
  d <- as.data.frame(x)
  # A track of a miner fed times is drawn over its times.
  if (!is.null(d$time)) d$transactions <- d$time
  if (!nrow(d)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no itemsets followed")
    return(invisible(x))
  }
  at <- sort(unique(d$transactions))
  sets <- unique(d$itemset)
  wide <- matrix(NA_real_, length(at), length(sets))
  wide[cbind(match(d$transactions, at), match(d$itemset, sets))] <- d$support
  minsup <- attr(x, "minsup")
  is_time <- inherits(at, "POSIXct")
  user <- list(...)
  log_y <- grepl("y", if (is.null(user$log)) "" else user$log, fixed = TRUE)
  # With a legend inside the plot, room for it above the lines: on a log
  # axis, by a factor rather than a share.
  top <- max(c(wide, minsup), na.rm = TRUE)
  ylim <- if (log_y) {
    low <- min(c(wide[wide > 0], minsup), na.rm = TRUE)
    c(low, top * if (!isFALSE(legend)) (top / low)^0.3 else 1.05)
  } else {
    c(0, top * if (!isFALSE(legend)) 1.3 else 1.05)
  }
  # Eight colours, then the same colours again in another line type, so that
  # every line of the legend is told apart; a single colour given by the
  # user gets one line type per itemset.
  col <- if (is.null(user$col)) grDevices::hcl.colors(8, "Dark 3") else user$col
  colours <- length(unique(col))
  args <- utils::modifyList(list(
    type = "l", lty = (seq_along(sets) - 1L) %/% colours %% 6L + 1L, lwd = 2, pch = 19,
    col = rep_len(col, length(sets)), ylim = ylim,
    main = main, xlab = xlab, ylab = ylab, xaxt = if (is_time) "n" else "s"), user)
  do.call(graphics::matplot, c(list(as.numeric(at), wide), args))
  # A value with no value on either side is on no segment of a line.
  before <- rbind(NA, wide[-nrow(wide), , drop = FALSE])
  after <- rbind(wide[-1L, , drop = FALSE], NA)
  lonely <- !is.na(wide) & is.na(before) & is.na(after)
  if (any(lonely) && !all(args$type %in% c("p", "b", "o"))) {
    alone <- wide
    alone[!lonely] <- NA
    graphics::matpoints(as.numeric(at), alone, pch = args$pch, col = args$col,
                        cex = if (is.null(args$cex)) 1 else args$cex)
  }
  if (bounds && !is.null(d$support_low)) {
    # Each itemset's lower bound: a thin dotted line of its colour.
    low <- matrix(NA_real_, length(at), length(sets))
    low[cbind(match(d$transactions, at), match(d$itemset, sets))] <- d$support_low
    if (log_y) low[!(low > 0)] <- NA
    graphics::matlines(as.numeric(at), low, col = args$col, lty = 3, lwd = 1)
  }
  if (is_time && is.null(user$xaxt)) graphics::axis.POSIXct(1, at)
  if (!is.null(minsup)) graphics::abline(h = minsup, lty = 2, col = "grey40")
  if (!isFALSE(legend)) {
    recycle <- function(v) rep_len(v, length(sets))
    graphics::legend(if (isTRUE(legend)) "topright" else legend, legend = sets,
                     col = recycle(args$col), lty = recycle(args$lty), lwd = recycle(args$lwd),
                     cex = 0.7, bg = "white", ncol = ceiling(length(sets) / 6))
  }
  invisible(x)
}

#' @rdname track
#' @param row.names,optional Ignored; present for the generic.
#' @export
as.data.frame.vardeck_track <- function(x, row.names = NULL, optional = FALSE, ...) {
  minsup <- attr(x, "minsup")
  class(x) <- "data.frame"
  attr(x, "minsup") <- minsup
  x
}
