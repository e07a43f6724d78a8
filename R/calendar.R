# Calendar steps for date-times and dates: breaks built with seq() in a time
# zone, from the start of the unit before the earliest start.

calendar_units <- c("sec", "min", "hour", "day", "week", "month", "quarter", "year")

# Reads a step such as "day", "15 mins" or "3 months"; NULL when `step` is
# not a calendar step.
parse_calendar_step <- function(step) {
  if (!is.character(step)) return(NULL)
  pattern <- "^\\s*([0-9]+)?\\s*([a-z]+?)s?\\s*$"
  if (length(step) != 1L || is.na(step) || !grepl(pattern, step)) {
    stop_calendar_step(step)
  }
  count <- sub(pattern, "\\1", step)
  unit <- sub(pattern, "\\2", step)
  count <- if (nzchar(count)) as.numeric(count) else 1
  if (!unit %in% calendar_units || count < 1 || count > 1e6) stop_calendar_step(step)
  # A quarter is three months, on the calendar as in seq().
  if (unit == "quarter") {
    unit <- "month"
    count <- 3 * count
  }
  list(count = as.integer(count), unit = unit, text = step)
}

stop_calendar_step <- function(step) {
  stop(sprintf(paste0("`step` must be a single positive finite number or a calendar unit ",
                      "such as \"day\", \"15 mins\" or \"3 months\", not %s."),
               describe_value(step)), call. = FALSE)
}

# The breaks of a calendar grid, as numbers in the time unit of `kind`.
calendar_breaks <- function(calendar, kind, tz, earliest, latest, origin, n_steps) {
  if (kind == "numeric") {
    stop("`step` can be a calendar unit only when `start` is POSIXct or Date.", call. = FALSE)
  }
  if (kind == "Date" && calendar$unit %in% c("sec", "min", "hour")) {
    stop(sprintf("`step` of \"%s\" is finer than a day, the time unit of Date times.",
                 calendar$text), call. = FALSE)
  }
  if (is.null(origin)) {
    if (!is.finite(earliest)) earliest <- 0
    first <- calendar_floor(earliest, calendar, kind, tz)
  } else {
    first <- origin
  }
  by <- calendar_by(calendar, kind)
  make <- function(count) {
    if (kind == "POSIXct") {
      as.double(seq(as.POSIXct(first, origin = "1970-01-01", tz = tz), by = by,
                    length.out = count))
    } else {
      as.double(seq(as.Date(first, origin = "1970-01-01"), by = by, length.out = count))
    }
  }
  if (!is.null(n_steps)) return(make(n_steps + 1))
  if (!is.finite(latest) || latest <= first) return(first)
  # Enough steps of the shortest length the unit can have, then trimmed.
  shortest <- calendar$count * switch(calendar$unit, sec = 1, min = 60, hour = 3600,
                                      day = 82800, week = 7 * 82800, month = 28 * 86400,
                                      year = 365 * 86400)
  if (kind == "Date") shortest <- shortest / 86400
  count <- ceiling((latest - first) / shortest) + 2
  if (count > .Machine$integer.max) stop_grid_too_long(count)
  breaks <- make(count)
  breaks[seq_len(findInterval(latest, breaks, left.open = TRUE) + 1L)]
}

# seq()'s `by` for a calendar step: "day" and "week" are days on the clock of
# the time zone, which seq() calls "DSTday" for date-times.
calendar_by <- function(calendar, kind) {
  unit <- calendar$unit
  count <- calendar$count
  if (unit == "week") {
    unit <- "day"
    count <- 7L * count
  }
  if (kind == "POSIXct" && unit == "day") unit <- "DSTday"
  paste(count, unit)
}

# The start of the unit that holds `time`, on the clock of `tz`. A count that
# divides the next larger unit also aligns the start within it, so that
# "15 mins" begin on the quarter hour and "3 months" on the quarter.
calendar_floor <- function(time, calendar, kind, tz) {
  count <- calendar$count
  aligned <- function(value, per) if (per %% count == 0) value %/% count * count else value
  if (kind == "Date") {
    day <- as.POSIXlt(as.Date(floor(time), origin = "1970-01-01"))
  } else {
    day <- as.POSIXlt(as.POSIXct(time, origin = "1970-01-01", tz = tz), tz = tz)
  }
  unit <- calendar$unit
  if (unit == "sec") {
    day$sec <- aligned(floor(day$sec), 60)
  } else {
    day$sec <- 0
    if (unit == "min") {
      day$min <- aligned(day$min, 60)
    } else {
      day$min <- 0
      if (unit == "hour") {
        day$hour <- aligned(day$hour, 24)
      } else {
        day$hour <- 0
        if (unit == "week") day$mday <- day$mday - (day$wday + 6L) %% 7L
        if (unit %in% c("month", "year")) day$mday <- 1L
        if (unit == "month") day$mon <- aligned(day$mon, 12)
        if (unit == "year") day$mon <- 0L
      }
    }
  }
  day$isdst <- -1L
  if (kind == "Date") as.double(as.Date(day)) else as.double(as.POSIXct(day, tz = tz))
}
