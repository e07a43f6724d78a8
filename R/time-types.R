# Steps and times of other packages, turned into what the grid and the
# placement take: calendar spellings, difftimes, numbers, POSIXct and Date.
# Each type is recognised by its class, so nothing here loads a package that
# the user's data did not bring; the converters of those packages are called
# only for their own objects.

# Other spellings of the calendar units, as lubridate and clock write them.
step_unit_synonyms <- c(second = "sec", minute = "min", hr = "hour")

# A step as build_grid() takes it: lubridate Periods and clock durations of
# one unit become calendar steps ("15 mins", "3 months"), Durations and hms
# become plain difftimes in seconds (fixed lengths; an hms keeps seconds
# whatever unit it is asked for), and the longer spellings of units ("15
# minutes", "30 seconds") their short forms. Anything else is returned as it
# is, for build_grid() to check.
as_velmora_step <- function(step, kind, call = rlang::caller_env()) {
  if (inherits(step, "Period")) return(period_step(step, call = call))
  if (inherits(step, c("Duration", "hms"))) {
    return(as.difftime(as.double(unclass(step)), units = "secs"))
  }
  if (inherits(step, "clock_duration")) return(clock_duration_step(step, call = call))
  if (is.character(step) && length(step) == 1L && !is.na(step)) {
    pattern <- "^(\\s*[0-9]*\\s*)([A-Za-z]+?)(s?\\s*)$"
    unit <- sub(pattern, "\\2", step)
    if (grepl(pattern, step) && unit %in% names(step_unit_synonyms)) {
      step <- paste0(sub(pattern, "\\1", step), step_unit_synonyms[[unit]],
                     sub(pattern, "\\3", step))
    }
  }
  step
}

# A lubridate Period: one unit of the calendar, or a mixture of hours,
# minutes and seconds (a fixed length on the local clock, in seconds or in
# the largest unit that divides it). Whole weeks are calendar weeks.
period_step <- function(step, call = rlang::caller_env()) {
  if (length(step) != 1L) stop_step_type(step, "a single Period", call = call)
  parts <- c(year = attr(step, "year"), month = attr(step, "month"), day = attr(step, "day"),
             hour = attr(step, "hour"), min = attr(step, "minute"),
             sec = as.double(unclass(step)))
  if (anyNA(parts) || any(parts < 0) || all(parts == 0)) {
    stop_step_type(step, "a positive Period", call = call)
  }
  used <- names(parts)[parts != 0]
  calendar <- c("year", "month", "day")
  if (any(used %in% calendar)) {
    if (length(used) > 1L || parts[[used]] != trunc(parts[[used]])) {
      message <- sprintf("`step` must be a Period of one calendar unit (such as months(3)), not %s.",
                         format(step))
      stop_velmora(message, "bad_step", argument = "step", call = call)
    }
    count <- parts[[used]]
    if (used == "day" && count %% 7 == 0) return(sprintf("%d weeks", as.integer(count / 7)))
    return(sprintf("%d %ss", as.integer(count), used))
  }
  seconds <- sum(parts[c("hour", "min", "sec")] * c(3600, 60, 1))
  sub_day_step(seconds)
}

# A clock duration: its precision is its unit.
clock_duration_step <- function(step, call = rlang::caller_env()) {
  if (length(step) != 1L) stop_step_type(step, "a single duration", call = call)
  count <- as.double(step)
  if (is.na(count) || count <= 0) stop_step_type(step, "a positive duration", call = call)
  precision <- clock::duration_precision(step)
  unit <- switch(precision, year = "year", quarter = "quarter", month = "month", week = "week",
                 day = "day", hour = "hour", minute = "min", second = "sec", NA_character_)
  if (is.na(unit)) {
    # Finer than a second: a fixed length in seconds.
    per_second <- c(millisecond = 1e3, microsecond = 1e6, nanosecond = 1e9)[[precision]]
    return(as.difftime(count / per_second, units = "secs"))
  }
  sprintf("%d %ss", as.integer(count), unit)
}

# Seconds as the calendar step of the largest unit that divides them, which
# keeps the grid on the local clock; a fraction of a second is a length.
sub_day_step <- function(seconds) {
  if (seconds != trunc(seconds)) return(as.difftime(seconds, units = "secs"))
  for (unit in c("hour", "min", "sec")) {
    size <- sub_day_seconds[[unit]]
    if (seconds %% size == 0) return(sprintf("%d %ss", as.integer(seconds / size), unit))
  }
}

stop_step_type <- function(step, what, call = rlang::caller_env()) {
  stop_velmora(sprintf("`step` must be %s, not %s.", what, describe_value(step)),
               "bad_step", argument = "step", call = call)
}

# --- Times --------------------------------------------------------------------

# Is `x` a set of intervals, a start and an end in one object?
is_interval <- function(x) inherits(x, c("Interval", "ivs_iv"))

# Times as the placement takes them: clock's sys_time and zoned_time as
# POSIXct (in UTC and in their zone), naive_time refused (it is no instant);
# anything else unchanged, for check_times() to judge.
as_velmora_time <- function(x, name, call = rlang::caller_env()) {
  if (inherits(x, "clock_naive_time")) {
    stop_velmora(sprintf(paste0("`%s` is a naive time, a reading of a clock in no zone: make it ",
                                "instants with clock::as_zoned_time(x, zone, nonexistent = , ",
                                "ambiguous = ), which says what to do with the times that a clock ",
                                "change skips or repeats."), name), "bad_times", argument = name,
                 call = call)
  }
  if (inherits(x, "clock_zoned_time")) {
    return(as.POSIXct(x))
  }
  if (inherits(x, "clock_sys_time")) {
    return(as.POSIXct(x, tz = "UTC"))
  }
  x
}

# The starts and ends of pulses given as intervals (a lubridate Interval or
# an ivs iv) or as two vectors. With intervals `end` is left out.
pulse_times <- function(start, end, call = rlang::caller_env()) {
  if (is_interval(start)) {
    if (!is.null(end)) {
      stop_velmora("`start` holds intervals, which have their ends: leave `end` out.",
                   "bad_argument", argument = "end", call = call)
    }
    if (inherits(start, "Interval")) {
      # An Interval is its length in seconds, with its start and zone as
      # attributes (read as such, which loads nothing).
      from <- attr(start, "start")
      attr(from, "tzone") <- attr(start, "tzone")
      times <- list(start = from, end = from + as.double(unclass(start)))
    } else {
      times <- list(start = ivs::iv_start(start), end = ivs::iv_end(start))
    }
    return(lapply(times, as_velmora_time, name = "start"))
  }
  if (is.null(end)) stop_velmora("`end` is missing: give the end of each pulse.",
                                 "bad_argument", argument = "end", call = call)
  list(start = as_velmora_time(start, "start", call = call),
       end = as_velmora_time(end, "end", call = call))
}
