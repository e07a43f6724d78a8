# Argument checks shared by the exported functions (times, intensity, step,
# origin, n_steps): each validates and returns the checked value, and takes
# the argument's name so that its message can name it; and how messages
# describe values, classes and counts. Nothing here builds a grid or places a
# pulse; the grid's own checks are in grid.R.

time_kind <- function(x) {
  if (inherits(x, "POSIXct")) return("POSIXct")
  if (inherits(x, "Date")) return("Date")
  if (is.numeric(x) && !is.object(x)) return("numeric")
  NA_character_
}

describe_class <- function(x) {
  if (is.null(x)) return("NULL")
  class(x)[[1]]
}

check_times <- function(start, end) {
  kinds <- c(time_kind(start), time_kind(end))
  for (i in 1:2) {
    if (is.na(kinds[[i]])) {
      name <- c("start", "end")[[i]]
      value <- list(start, end)[[i]]
      stop_velmora(sprintf("`%s` must be numeric, POSIXct or Date, not %s.", name,
                           describe_class(value)), "bad_times", argument = name)
    }
  }
  if (kinds[[1]] != kinds[[2]]) {
    stop_velmora(sprintf("`start` and `end` must be of the same kind, not %s and %s.",
                         kinds[[1]], kinds[[2]]), "bad_times", argument = c("start", "end"))
  }
  if (length(start) != length(end)) {
    stop_velmora(sprintf("`start` and `end` must have the same length, not %d and %d.",
                         length(start), length(end)), "bad_times", argument = c("start", "end"))
  }
  kinds[[1]]
}

# Stops on the first pulse whose time is NA, NaN or infinite.
check_finite_times <- function(x, name) {
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    pulse <- bad[[1]]
    stop_velmora(sprintf("`%s` must be finite, but is %s at pulse %d.", name,
                         format(x[[pulse]]), pulse), "bad_times", argument = name, pulse = pulse)
  }
}

check_intensity <- function(intensity, n) {
  # A bare NA is logical; missing intensities are allowed.
  only_missing <- is.logical(intensity) && all(is.na(intensity))
  if (!only_missing && (!is.numeric(intensity) || is.object(intensity))) {
    stop_velmora(sprintf("`intensity` must be numeric, not %s.", describe_class(intensity)),
                 "bad_argument", argument = "intensity")
  }
  if (length(intensity) != 1L && length(intensity) != n) {
    stop_velmora(sprintf("`intensity` must have length 1 or the length of `start` (%d), not %d.",
                         n, length(intensity)), "bad_argument", argument = "intensity")
  }
}

# `step` in time units: seconds for POSIXct, days for Date.
check_step <- function(step, kind) {
  if (inherits(step, "difftime")) {
    if (kind == "numeric") {
      stop_velmora(paste0("`step` can be a length of time (a difftime, Duration or hms) only ",
                          "when `start` is POSIXct or Date."),
                   "bad_step", argument = "step")
    }
    step <- as.numeric(step, units = if (kind == "POSIXct") "secs" else "days")
  } else if (!is.numeric(step) || is.object(step)) {
    stop_velmora(sprintf("`step` must be a single positive finite number, not %s.",
                         describe_class(step)), "bad_step", argument = "step")
  }
  if (length(step) != 1L || !is.finite(step) || step <= 0) {
    stop_velmora(sprintf("`step` must be a single positive finite number, not %s.",
                         describe_value(step)), "bad_step", argument = "step")
  }
  as.double(step)
}

check_origin <- function(origin, kind) {
  if (inherits(origin, "POSIXlt")) origin <- as.POSIXct(origin)
  if (time_kind(origin) %in% kind && length(origin) == 1L && is.finite(origin)) {
    return(as.double(unclass(origin)))
  }
  message <- sprintf(paste0("`origin` must be a single finite value of the same kind as ",
                            "`start` (%s), not %s."), kind, describe_value(origin))
  stop_velmora(message, "bad_argument", argument = "origin")
}

check_n_steps <- function(n_steps) {
  ok <- is.numeric(n_steps) && !is.object(n_steps) && length(n_steps) == 1L &&
    !is.na(n_steps) && n_steps >= 0 && n_steps <= .Machine$integer.max &&
    n_steps == trunc(n_steps)
  if (!ok) {
    stop_velmora(sprintf("`n_steps` must be a single whole number from 0 to %d, not %s.",
                         .Machine$integer.max, describe_value(n_steps)),
                 "bad_argument", argument = "n_steps")
  }
  as.integer(n_steps)
}

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) {
    return(sprintf("a %s of length %d", describe_class(x), length(x)))
  }
  # A date or date-time is shown with its class, so that a value of the
  # wrong kind is recognised as such.
  if (inherits(x, c("POSIXct", "Date"))) {
    return(sprintf("the %s %s", describe_class(x), format(x, usetz = inherits(x, "POSIXct"))))
  }
  if (is.numeric(x) || is.logical(x)) return(format(unclass(x)))
  if (is.character(x)) return(encodeString(x, quote = "\""))
  describe_class(x)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# A count as a user reads it: with thousands separated, and in words when it
# is beyond what can be written out usefully.
format_count <- function(count) {
  if (!is.finite(count)) return("infinitely many")
  if (count >= 1e15) return(sprintf("about %s", format(signif(count, 2), scientific = TRUE)))
  formatC(count, format = "f", digits = 0, big.mark = ",")
}

# A bound on how many: a whole number of 1 or more, or Inf for none, as an
# integer (Inf as the largest).
check_bound <- function(value, name) {
  ok <- is.numeric(value) && !is.object(value) && length(value) == 1L && !is.na(value) &&
    value >= 1 && value == trunc(value)
  if (!ok) {
    stop_velmora(sprintf("`%s` must be a whole number of 1 or more, or Inf, not %s.", name,
                         describe_value(value)), "bad_argument", argument = name)
  }
  as.integer(min(value, .Machine$integer.max))
}
