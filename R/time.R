# Time-stamped streams: half-lives given as durations, the times of a feed,
# and reading the state of a miner at a later time.
#
# A miner's decay counts transactions until it is fed with `time`; from then
# on it counts elapsed time, in the unit of the times given (seconds for
# POSIXct and Date times), and every feed must give times.  `miner$clock` is
# NA before the first feed, then "transactions" or "time"; `miner$time_class`
# is "POSIXct" or "numeric" for a miner fed times.

# A half-life (or a window, `name`) given as a duration: a difftime, or a
# string such as "1 hour", "30 mins", "2.5 days".  Returns the number of
# seconds, or NULL for a plain number (a number of transactions, or of time
# units).
duration_seconds <- function(half_life, name = "half_life") {
  if (inherits(half_life, "difftime")) {
    if (length(half_life) != 1L || is.na(half_life)) {
      stop(sprintf("`%s` must be a single duration", name), call. = FALSE)
    }
    return(checked_seconds(as.numeric(half_life, units = "secs"), format(half_life), name))
  }
  if (!is.character(half_life)) return(NULL)
  units <- c(s = 1, sec = 1, secs = 1, second = 1, seconds = 1, min = 60, mins = 60,
             minute = 60, minutes = 60, h = 3600, hour = 3600, hours = 3600, d = 86400,
             day = 86400, days = 86400, week = 604800, weeks = 604800)
  parts <- if (length(half_life) == 1L && !is.na(half_life)) {
    regmatches(half_life, regexec("^\\s*([0-9]*\\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\\s*([A-Za-z]+)\\s*$",
                                  half_life))[[1L]]
  }
  if (length(parts) != 3L || !(tolower(parts[3L]) %in% names(units))) {
    stop(sprintf(paste0("`%s` must be a number or a duration such as \"1 hour\", ",
                        "\"30 mins\" or \"2 days\", not %s"), name,
                 if (is.character(half_life) && length(half_life) == 1L) dQuote(half_life, FALSE)
                 else describe(half_life)), call. = FALSE)
  }
  checked_seconds(as.numeric(parts[2L]) * units[[tolower(parts[3L])]], dQuote(half_life, FALSE), name)
}

# A duration in seconds: above 0 and finite.  A half-life must also be one
# that a decay per second can stand for: not so long ("1e400 s") or short
# that the decay would be 1 or 0.
checked_seconds <- function(seconds, shown, name = "half_life") {
  if (is.na(seconds) || !(seconds > 0)) {
    stop(sprintf("`%s` must be a positive duration, not %s", name, shown), call. = FALSE)
  }
  if (name != "half_life") {
    if (!is.finite(seconds)) {
      stop(sprintf("`%s` %s is too long: give Inf for no window", name, shown), call. = FALSE)
    }
    return(seconds)
  }
  if (!is.finite(seconds) || 0.5^(1 / seconds) == 1) {
    stop(sprintf(paste0("`half_life` %s is too long: counts would not decay at all. For no ",
                        "decay, give `decay = 1`"), shown), call. = FALSE)
  }
  if (!(0.5^(1 / seconds) > 0)) {
    stop(sprintf(paste0("`half_life` %s is too short: an occurrence would weigh nothing ",
                        "after one second"), shown), call. = FALSE)
  }
  seconds
}

format_duration <- function(seconds) {
  if (!is.finite(seconds)) return("never")
  units <- c(week = 604800, day = 86400, hour = 3600, min = 60, sec = 1)
  unit <- names(units)[which(seconds >= units)[1L]]
  if (is.na(unit)) unit <- "sec"
  value <- signif(seconds / units[[unit]], 4)
  sprintf("%s %s%s", format(value, digits = 4), unit, if (value != 1) "s" else "")
}

# The times of the transactions of a feed as numbers (`values`, one per
# transaction of `flat`, the flattened input) and their `class`, checked: no NA, not going back, not before
# the miner's last time.  `time` is a vector, or for a long data frame the
# name of its time column.
feed_times <- function(miner, time, x, flat) {
  check_takes_times(miner)
  n <- length(flat$lengths)
  if (is.character(time) && length(time) == 1L && is.data.frame(x)) {
    if (!(time %in% names(x))) {
      stop(sprintf("the data frame has no time column %s (its columns: %s)", dQuote(time, FALSE),
                   paste(names(x), collapse = ", ")), call. = FALSE)
    }
    by_row <- x[[time]][flat$rows]
    first_rows <- cumsum(c(1L, flat$lengths))[seq_len(n)]
    time <- by_row[first_rows]
  } else if (length(time) != n) {
    stop(sprintf("`time` must give one time per transaction: %d times for %d transactions",
                 length(time), n), call. = FALSE)
  }
  cls <- time_class_of(time)
  if (cls == "numeric" && (!is.numeric(time) || is.object(time))) {
    stop(sprintf("`time` must be numbers, POSIXct or Date times, not %s", describe(time)),
         call. = FALSE)
  }
  if (identical(miner$params$time_unit, "secs") && cls != "POSIXct") {
    stop(paste0("this miner's half-life is a duration: give its times as POSIXct or Date ",
                "times"), call. = FALSE)
  }
  if (!is.na(miner$time_class) && cls != miner$time_class) {
    stop(sprintf("this miner was fed %s times; give %s times again, not %s", miner$time_class,
                 miner$time_class, cls), call. = FALSE)
  }
  values <- time_numbers(time)
  if (anyNA(values) || any(!is.finite(values))) {
    stop(sprintf("the time of transaction %d is missing or not finite; nothing was fed",
                 which(!is.finite(values))[1L]), call. = FALSE)
  }
  last <- miner$last_time
  back <- which(diff(c(if (is.finite(last)) last else values[1L], values)) < 0)
  if (length(back)) {
    k <- back[1L]
    before <- if (k == 1L) last else values[k - 1L]
    stop(sprintf(paste0("the time of transaction %d (%s) is before %s (%s): times must not go ",
                        "back; nothing was fed"), k, show_time(values[k], cls),
                 if (k == 1L) "the last time this miner was fed" else "the time before it",
                 show_time(before, cls)), call. = FALSE)
  }
  list(values = values, class = cls)
}

# Refuses times for a miner that cannot take them: its engine decays per
# transaction, or it was fed without times.
check_takes_times <- function(miner) {
  if (!engine_info(miner$params$engine)$takes_times) {
    stop(paste0("the ", miner$params$engine, " engine decays per transaction: time-stamped ",
                "feeds need ", engine_choice("takes_times")), call. = FALSE)
  }
  if (identical(miner$clock, "transactions")) {
    stop(paste0("this miner was fed without times and decays per transaction; it cannot ",
                "take times now. Feed a new miner with `time` from the start"), call. = FALSE)
  }
}

# "POSIXct" for date-times and dates, which count in seconds; "numeric" else.
time_class_of <- function(x) if (inherits(x, c("POSIXt", "Date"))) "POSIXct" else "numeric"

time_numbers <- function(x) as.numeric(if (inherits(x, c("Date", "POSIXlt"))) as.POSIXct(x) else x)

show_time <- function(value, cls) {
  if (cls == "POSIXct") format(as.POSIXct(value, origin = "1970-01-01"), usetz = TRUE)
  else format(value, digits = 15)
}

# The decay factor from the miner's last time to `at`.
decay_until <- function(miner, at) {
  if (!identical(miner$clock, "time")) {
    stop("`at` needs a miner fed with times (see feed(time = ))", call. = FALSE)
  }
  if (length(at) != 1L || is.na(at)) stop("`at` must be a single time", call. = FALSE)
  cls <- time_class_of(at)
  if (cls != miner$time_class) {
    stop(sprintf("`at` must be a %s time, like the times this miner was fed", miner$time_class),
         call. = FALSE)
  }
  value <- time_numbers(at)
  if (is.nan(value) || (is.infinite(value) && value < 0)) {
    stop("`at` must be a time at or after the last time this miner was fed", call. = FALSE)
  }
  if (value < miner$last_time) {
    stop(sprintf(paste0("`at` (%s) is before the last time this miner was fed (%s): a miner ",
                        "cannot be read as of the past"), show_time(value, cls),
                 show_time(miner$last_time, cls)), call. = FALSE)
  }
  # Far enough ahead (or at an infinite time) the factor underflows to 0:
  # every count has decayed away, which frequent_itemsets() reports as
  # nothing frequent.
  miner$params$decay^(value - miner$last_time)
}

# A miner whose window is a span of time, as of the later time `at`: a copy
# from which what has left the window by then has left (the miner itself
# when its window does not count time).
window_as_of <- function(miner, at) {
  w <- miner$params$window
  if (is.null(w) || !(w < 0)) return(miner)
  out <- copy_miner(miner)
  eng_expire_at(out$engine, time_numbers(at))
  out
}
