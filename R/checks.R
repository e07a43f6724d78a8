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

# Times as plain numbers, with no class or other attribute.
as_plain_times <- function(x) {
  x <- as.double(unclass(x))
  attributes(x) <- NULL
  x
}

describe_class <- function(x) {
  if (is.null(x)) return("NULL")
  class(x)[[1]]
}

# `columns` names the table form's columns by argument (NULL in the vector
# form), so that a message names the column the user gave; `call` is the
# verb's frame (see CONTRIBUTING.md, "Errors").
check_times <- function(start, end, columns = NULL, call = rlang::caller_env()) {
  kinds <- c(time_kind(start), time_kind(end))
  for (i in 1:2) {
    if (is.na(kinds[[i]])) {
      name <- c("start", "end")[[i]]
      value <- list(start, end)[[i]]
      stop_velmora(sprintf("%s must be numeric, POSIXct or Date, not %s.", arg_words(name, columns),
                           describe_class(value)), "bad_times", argument = name,
                   column = arg_column(name, columns), call = call)
    }
  }
  both <- c("start", "end")
  if (kinds[[1]] != kinds[[2]]) {
    stop_velmora(sprintf("%s and %s must be of the same kind, not %s and %s.",
                         arg_words("start", columns), arg_words("end", columns),
                         kinds[[1]], kinds[[2]]), "bad_times", argument = both,
                 column = arg_column(both, columns), call = call)
  }
  if (length(start) != length(end)) {
    stop_velmora(sprintf("%s and %s must have the same length, not %d and %d.",
                         arg_words("start", columns), arg_words("end", columns),
                         length(start), length(end)), "bad_times", argument = both,
                 column = arg_column(both, columns), call = call)
  }
  kinds[[1]]
}

# Stops on the first pulse whose time is NA, NaN or infinite.
check_finite_times <- function(x, name, columns = NULL, call = rlang::caller_env()) {
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    pulse <- bad[[1]]
    stop_velmora(sprintf("%s must be finite, but is %s at %s %d.", arg_words(name, columns),
                         format(x[[pulse]]), pulse_word(columns), pulse), "bad_times",
                 argument = name, pulse = pulse, column = arg_column(name, columns), call = call)
  }
}

check_intensity <- function(intensity, n, columns = NULL, call = rlang::caller_env()) {
  # A bare NA is logical; missing intensities are allowed.
  only_missing <- is.logical(intensity) && all(is.na(intensity))
  if (!only_missing && (!is.numeric(intensity) || is.object(intensity))) {
    stop_velmora(sprintf("%s must be numeric, not %s.", arg_words("intensity", columns),
                         describe_class(intensity)),
                 "bad_argument", argument = "intensity",
                 column = arg_column("intensity", columns), call = call)
  }
  if (length(intensity) != 1L && length(intensity) != n) {
    stop_velmora(sprintf("%s must have length 1 or the length of %s (%d), not %d.",
                         arg_words("intensity", columns), arg_words("start", columns), n,
                         length(intensity)), "bad_argument",
                 argument = "intensity", column = arg_column("intensity", columns), call = call)
  }
}

# `step` in time units: seconds for POSIXct, days for Date.
# `name` is the argument checked: `step`, or `per`, a length of time too.
check_step <- function(step, kind, name = "step", call = rlang::caller_env()) {
  if (inherits(step, "difftime")) {
    if (kind == "numeric") {
      stop_velmora(sprintf(paste0("`%s` can be a length of time (a difftime, Duration or hms) ",
                                  "only when `start` is POSIXct or Date."), name),
                   "bad_step", argument = name, call = call)
    }
    step <- as.numeric(step, units = if (kind == "POSIXct") "secs" else "days")
  } else if (!is.numeric(step) || is.object(step)) {
    stop_velmora(sprintf("`%s` must be a single positive finite number, not %s.", name,
                         describe_class(step)), "bad_step", argument = name, call = call)
  }
  if (length(step) != 1L || !is.finite(step) || step <= 0) {
    stop_velmora(sprintf("`%s` must be a single positive finite number, not %s.", name,
                         describe_value(step)), "bad_step", argument = name, call = call)
  }
  as.double(step)
}

check_origin <- function(origin, kind, call = rlang::caller_env()) {
  if (inherits(origin, "POSIXlt")) origin <- as.POSIXct(origin)
  if (time_kind(origin) %in% kind && length(origin) == 1L && is.finite(origin)) {
    return(as.double(unclass(origin)))
  }
  message <- sprintf(paste0("`origin` must be a single finite value of the same kind as ",
                            "`start` (%s), not %s."), kind, describe_value(origin))
  stop_velmora(message, "bad_argument", argument = "origin", call = call)
}

check_n_steps <- function(n_steps, call = rlang::caller_env()) {
  ok <- is.numeric(n_steps) && !is.object(n_steps) && length(n_steps) == 1L &&
    !is.na(n_steps) && n_steps >= 0 && n_steps <= .Machine$integer.max &&
    n_steps == trunc(n_steps)
  if (!ok) {
    stop_velmora(sprintf("`n_steps` must be a single whole number from 0 to %d, not %s.",
                         .Machine$integer.max, describe_value(n_steps)),
                 "bad_argument", argument = "n_steps", call = call)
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

# A count as a user reads it: with thousands separated, and in words when it
# is beyond what can be written out usefully.
format_count <- function(count) {
  if (!is.finite(count)) return("infinitely many")
  if (count >= 1e15) return(sprintf("about %s", format(signif(count, 2), scientific = TRUE)))
  formatC(count, format = "f", digits = 0, big.mark = ",")
}

# A bound on how many: a whole number of 1 or more, or Inf for none, as an
# integer (Inf as the largest).
check_bound <- function(value, name, call = rlang::caller_env()) {
  ok <- is.numeric(value) && !is.object(value) && length(value) == 1L && !is.na(value) &&
    value >= 1 && value == trunc(value)
  if (!ok) {
    stop_velmora(sprintf("`%s` must be a whole number of 1 or more, or Inf, not %s.", name,
                         describe_value(value)), "bad_argument", argument = name,
                 call = call)
  }
  as.integer(min(value, .Machine$integer.max))
}

# One of `choices`, the first when the argument was left at its default
# (all of them), as match.arg() takes it, with a message that lists them.
check_choice <- function(value, choices, name, call = rlang::caller_env()) {
  if (identical(value, choices)) return(choices[[1L]])
  if (is.character(value) && length(value) == 1L && !is.na(value) && value %in% choices) {
    return(value)
  }
  stop_velmora(sprintf("`%s` must be one of %s, not %s.", name,
                       paste0("\"", choices, "\"", collapse = ", "), describe_value(value)),
               "bad_argument", argument = name, call = call)
}

# The zone of a date-time, NULL for other times.
time_zone_of <- function(x) {
  if (!inherits(x, "POSIXt")) return(NULL)
  zone <- attr(as.POSIXct(x), "tzone")
  if (is.null(zone)) "" else zone[[1]]
}
