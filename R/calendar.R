# Calendar steps for date-times and dates, and the local clock of a time
# zone. Steps shorter than a day ("15 mins", "hour") are fixed lengths that
# begin on the local clock, so they make a regular grid. Days, weeks, months
# and years are built from local dates: each boundary is the first instant at
# which the clock of the zone reads that date's midnight (or the origin's time
# of day), whatever the clock does there. Only conversions from instants to
# the local clock are used, which depend on nothing but the zone's rules.

calendar_units <- c("sec", "min", "hour", "day", "week", "month", "quarter", "year")
sub_day_seconds <- c(sec = 1, min = 60, hour = 3600)
# The unit within which a count that divides it aligns the grid.
next_unit_seconds <- c(sec = 60, min = 3600, hour = 86400)

# Reads a step such as "day", "15 mins", "3 months" or "DSTday"; NULL when
# `step` is not a calendar step.
parse_calendar_step <- function(step, call = rlang::caller_env()) {
  if (!is.character(step)) return(NULL)
  pattern <- "^\\s*([0-9]+)?\\s*([A-Za-z]+?)s?\\s*$"
  if (length(step) != 1L || is.na(step) || !grepl(pattern, step)) {
    stop_calendar_step(step, call = call)
  }
  count <- sub(pattern, "\\1", step)
  unit <- sub(pattern, "\\2", step)
  count <- if (nzchar(count)) as.numeric(count) else 1
  # seq()'s name for a day on the clock, which is what "day" is here.
  if (unit == "DSTday") unit <- "day"
  if (!unit %in% calendar_units || count < 1 || count > 1e6) stop_calendar_step(step, call = call)
  # A quarter is three months, on the calendar as in seq().
  if (unit == "quarter") {
    unit <- "month"
    count <- 3 * count
  }
  list(count = as.integer(count), unit = unit, text = step)
}

stop_calendar_step <- function(step, call = rlang::caller_env()) {
  stop_velmora(sprintf(paste0("`step` must be a single positive finite number or a calendar unit ",
                              "such as \"day\", \"15 mins\" or \"3 months\", not %s."),
                       describe_value(step)), "bad_step", argument = "step", call = call)
}

check_calendar_kind <- function(calendar, kind, call = rlang::caller_env()) {
  if (kind == "numeric") {
    stop_velmora("`step` can be a calendar unit only when `start` is POSIXct or Date.",
                 "bad_step", argument = "step", call = call)
  }
  if (kind == "Date" && calendar$unit %in% names(sub_day_seconds)) {
    stop_velmora(sprintf("`step` of \"%s\" is finer than a day, the time unit of Date times.",
                         calendar$text), "bad_step", argument = "step", call = call)
  }
}

# --- The local clock ---------------------------------------------------------

# The reading of the clock of `tz` at the instants `time` (seconds), as
# seconds counted from 1970-01-01 00:00 on that clock.
local_clock <- function(time, tz) {
  clock <- as.POSIXlt(.POSIXct(time, tz), tz = tz)
  civil_days(clock$year + 1900, clock$mon + 1, clock$mday) * 86400 +
    (clock$hour * 3600 + clock$min * 60) + clock$sec
}

# The offset of the clock of `tz` from UTC at the instants `time`, in seconds.
utc_offset <- function(time, tz) round(local_clock(time, tz) - time)

# The first instant at which the clock of `tz` reads `local` or later. A
# clock time that occurs twice gives its first occurrence; one that a clock
# change skips gives the instant of the change.
first_instant <- function(local, tz) {
  # The clocks of UTC and GMT read the instant itself.
  if (tz %in% c("UTC", "GMT")) return(local)
  n <- length(local)
  cycles_from <- rule_cycles_from + calendar_cycle_seconds
  if (n >= min_repeated_clock_times && local[[n]] >= cycles_from && !is.unsorted(local)) {
    earlier <- findInterval(cycles_from, local, left.open = TRUE)
    if (n - earlier >= min_repeated_clock_times) {
      later <- (earlier + 1):n
      repeated <- first_instant_by_cycles(local[later], tz)
      if (!is.null(repeated)) {
        if (earlier == 0) return(repeated)
        return(c(first_instant_read(local[seq_len(earlier)], tz), repeated))
      }
    }
  }
  first_instant_read(local, tz)
}

# Beyond the clock changes that a zone's rules list, its clock follows a
# rule of the calendar (the last Sunday of March, say), and the calendar
# repeats itself every 400 years, 146097 days, a whole number of weeks: the
# instant at which the clock first reads a time 400 years on is 400 years on
# from the instant at which it first reads that time. So a long grid of
# clock times after `rule_cycles_from` (well after the changes any zone
# lists) reads the clock only within two such cycles, for the distinct
# times that its times fall on there, and takes the rest by whole cycles,
# once the second cycle is found to repeat the first at those very times.
# NULL when they do not repeat, or when too few times repeat to gain.
calendar_cycle_seconds <- 146097 * 86400
rule_cycles_from <- 84006 * 86400  # 2200-01-01 on the clock
min_repeated_clock_times <- 2^16

first_instant_by_cycles <- function(local, tz) {
  # Cycles on from the second one; division may round a time into the cycle
  # before, where the check below covers it just as well.
  cycles <- pmax(1, floor((local - rule_cycles_from) / calendar_cycle_seconds)) - 1
  reduced <- local - cycles * calendar_cycle_seconds
  positions <- positions_in_cycle(reduced, cycles)
  distinct <- positions$distinct
  if (2 * length(distinct) > length(local)) return(NULL)
  at <- first_instant_read(distinct, tz)
  if (!identical(at, first_instant_read(distinct - calendar_cycle_seconds, tz) +
                   calendar_cycle_seconds)) {
    return(NULL)
  }
  at[positions$index] + cycles * calendar_cycle_seconds
}

# The distinct times of `reduced`, the increasing times of a calendar grid
# brought into one cycle (`cycles` is how many were taken off each), and
# where each time is among them. Most often every cycle holds the times of
# the longest one, or the first or last of them where the grid begins or
# ends within a cycle: then the cycles are compared rather than hashed.
positions_in_cycle <- function(reduced, cycles) {
  n <- length(reduced)
  ends <- unique(findInterval(seq(cycles[[1]], cycles[[n]]), cycles))
  starts <- c(1L, ends[-length(ends)] + 1L)
  longest <- which.max(ends - starts)
  distinct <- reduced[starts[[longest]]:ends[[longest]]]
  index <- integer(n)
  if (!is.unsorted(distinct, strictly = TRUE)) {
    for (segment in seq_along(starts)) {
      rows <- starts[[segment]]:ends[[segment]]
      times <- reduced[rows]
      if (length(times) > length(distinct)) break
      first <- seq_along(times)
      last <- length(distinct) - length(times) + first
      if (identical(times, distinct[first])) {
        index[rows] <- first
      } else if (identical(times, distinct[last])) {
        index[rows] <- last
      } else {
        break
      }
      if (segment == length(starts)) return(list(distinct = distinct, index = index))
    }
  }
  distinct <- unique(reduced)
  list(distinct = distinct, index = match(reduced, distinct))
}

# Clock times read in one call of the zone's rules: their broken-down forms
# take some tens of bytes each.
clock_times_read_at_once <- 2^19

# first_instant() by reading the clock at every time.
first_instant_read <- function(local, tz) {
  # Each instant depends on its own clock time alone: a long grid goes in
  # pieces, which keeps the broken-down times and the vectors below small.
  piece <- clock_times_read_at_once
  if (length(local) > piece) {
    instant <- numeric(length(local))
    for (from in seq(1, length(local), by = piece)) {
      at <- from:min(length(local), from + piece - 1)
      instant[at] <- first_instant_read(local[at], tz)
    }
    return(instant)
  }
  # Every instant whose clock reads `local` is `local` minus the offset in
  # force then, and the offsets a day either side cover any change near it.
  n <- length(local)
  day_before <- local - 86400
  day_after <- local + 86400
  if (n >= 3L && identical(day_after[seq_len(n - 2L)], day_before[3:n])) {
    # Consecutive days: the day after one boundary is the day before the
    # next but one, so one conversion reads both.
    offsets <- utc_offset(c(day_before, day_after[c(n - 1L, n)]), tz)
    offset_before <- offsets[seq_len(n)]
    offset_after <- offsets[3:(n + 2L)]
  } else {
    offsets <- utc_offset(c(day_before, day_after), tz)
    offset_before <- offsets[seq_len(n)]
    offset_after <- offsets[n + seq_len(n)]
  }
  rm(offsets, day_before, day_after)
  at_before <- local - offset_before
  at_after <- local - offset_after
  # Away from clock changes both offsets agree and name one instant, read once.
  differ <- which(offset_before != offset_after)
  ok_before <- utc_offset(at_before, tz) == offset_before
  ok_after <- ok_before
  ok_after[differ] <- utc_offset(at_after[differ], tz) == offset_after[differ]
  # The earlier of the instants whose clock reads `local`.
  instant <- at_after
  take_before <- which(ok_before & (!ok_after | at_before < at_after))
  instant[take_before] <- at_before[take_before]
  skipped <- which(!(ok_before | ok_after))
  if (length(skipped) > 0L) {
    low <- pmin(at_before[skipped], at_after[skipped])
    high <- pmax(at_before[skipped], at_after[skipped])
    instant[skipped] <- clock_change(low, high, local[skipped], tz)
  }
  instant
}

# The first whole second in [low, high] at which the clock reads `local` or
# later, by bisection: the clock reads less than `local` at `low` and at
# least `local` at `high`, and zones change their clocks on whole seconds.
clock_change <- function(low, high, local, tz) {
  low <- floor(low)
  high <- ceiling(high)
  while (any(high - low > 1)) {
    middle <- floor((low + high) / 2)
    reached <- local_clock(middle, tz) >= local
    high[reached] <- middle[reached]
    low[!reached] <- middle[!reached]
  }
  high
}

# --- Calendar grids ----------------------------------------------------------

# Where a grid of sub-day steps begins by default: the start of the unit (or
# of the aligned group of units) that holds the earliest start, on the local
# clock. Returns an instant at or before `earliest`.
sub_day_origin <- function(calendar, earliest, tz) {
  unit <- sub_day_seconds[[calendar$unit]]
  aligned <- (next_unit_seconds[[calendar$unit]] / unit) %% calendar$count == 0
  size <- if (aligned) unit * calendar$count else unit
  local <- local_clock(earliest, tz)
  floored <- floor(local / size) * size
  # The same offset as at the earliest start, unless the clock changed in
  # between; then the first instant at which the clock reads the floor.
  candidate <- earliest - (local - floored)
  if (utc_offset(candidate, tz) == utc_offset(earliest, tz)) return(candidate)
  first_instant(floored, tz)
}

# The boundaries of a grid of days, weeks, months or years, as numbers in the
# time unit of `kind`: `count` boundaries from the origin (the start of the
# unit that holds the earliest start, or `origin`), or by default just enough
# to reach the latest end. Steps that a clock change skips (a day that a zone
# left out) are dropped, since they have no length.
calendar_breaks <- function(calendar, kind, tz, earliest, latest, origin, n_steps,
                            hold_latest = FALSE) {
  per_day <- if (kind == "POSIXct") 86400 else 1
  clock <- function(t) if (kind == "POSIXct") local_clock(t, tz) else t
  instant <- function(local) if (kind == "POSIXct") first_instant(local, tz) else local
  if (is.null(origin)) {
    day <- floor(clock(earliest) / per_day)
    time_of_day <- 0
    day <- calendar_floor_day(day, calendar)
  } else {
    # Later boundaries keep the time of day of a date-time origin; dates
    # count whole days, so the steps after a fractional Date origin begin on
    # whole days.
    local <- clock(origin)
    day <- floor(local / per_day)
    time_of_day <- if (kind == "POSIXct") local - day * per_day else 0
  }
  # Boundaries `from` to `to` (counted from 0): each depends on its own
  # count alone, so a grid is extended by building only the boundaries after
  # its last.
  boundaries <- function(from, to) {
    k <- seq(from, to)
    local <- calendar_days(day, k, calendar) * per_day + time_of_day
    at <- instant(local)
    # The origin stands as given, also in the second pass of a repeated hour.
    if (!is.null(origin) && from == 0) at[[1]] <- origin
    at
  }
  if (!is.null(n_steps)) {
    # As many steps as asked, also where a skipped day drops one.
    breaks <- without_repeats(boundaries(0, n_steps))
    built <- n_steps
    while (length(breaks) < n_steps + 1) {
      more <- n_steps + 1 - length(breaks)
      breaks <- without_repeats(c(breaks, boundaries(built + 1, built + more)))
      built <- built + more
    }
    return(breaks[seq_len(n_steps + 1)])
  }
  first <- boundaries(0, 0)
  # With `hold_latest`, a step must hold the latest end as an instant.
  if (latest < first || (latest == first && !hold_latest)) return(first)
  # Steps of the mean length to the latest end, and more while they fall
  # short of it.
  mean_days <- calendar$count * c(day = 1, week = 7, month = 30.436875, year = 365.2425)
  step_length <- mean_days[[calendar$unit]] * per_day
  built <- ceiling((latest - first) / step_length) + 1
  breaks <- boundaries(0, built)
  while (breaks[[length(breaks)]] < latest ||
         (hold_latest && breaks[[length(breaks)]] == latest)) {
    more <- ceiling((latest - breaks[[length(breaks)]]) / step_length) + 1
    breaks <- c(breaks, boundaries(built + 1, built + more))
    built <- built + more
  }
  breaks <- without_repeats(breaks)
  breaks[seq_len(locate_times(latest, breaks, if (hold_latest) "start" else "end") + 1L)]
}

# unique() of boundaries, which are increasing but for the repeats of a
# skipped day: then only neighbours need comparing.
without_repeats <- function(breaks) {
  n <- length(breaks)
  if (n < 2L || is.unsorted(breaks)) return(unique(breaks))
  repeated <- which(breaks[-1L] == breaks[-n]) + 1L
  if (length(repeated) == 0L) breaks else breaks[-repeated]
}

# The first day of the unit that holds `day` (days since 1970-01-01): Monday
# for weeks, the first of the month, the first of January; a count that
# divides twelve aligns months within the year.
calendar_floor_day <- function(day, calendar) {
  switch(calendar$unit,
    day = day,
    # 1970-01-01 was a Thursday, three days after a Monday.
    week = day - (day + 3) %% 7,
    month = {
      date <- as.POSIXlt(as.Date(day, origin = "1970-01-01"))
      month <- date$mon
      if (12 %% calendar$count == 0) month <- month %/% calendar$count * calendar$count
      civil_days(date$year + 1900, month + 1, 1)
    },
    year = civil_days(as.POSIXlt(as.Date(day, origin = "1970-01-01"))$year + 1900, 1, 1)
  )
}

# Day k of a calendar grid whose first day is `day`. Months and years keep
# the first day's day of the month where the month has it and otherwise take
# its last day: from 31 January, the steps begin on 28 (or 29) February, 31
# March, 30 April, ...
calendar_days <- function(day, k, calendar) {
  count <- as.double(calendar$count)
  switch(calendar$unit,
    day = day + k * count,
    week = day + 7 * k * count,
    {
      date <- as.POSIXlt(as.Date(day, origin = "1970-01-01"))
      months <- if (calendar$unit == "month") k * count else 12 * k * count
      month <- (date$year + 1900) * 12 + date$mon + months
      year <- month %/% 12
      month <- month %% 12 + 1
      month_length <- civil_days(year + (month == 12), month %% 12 + 1, 1) -
        civil_days(year, month, 1)
      civil_days(year, month, pmin(date$mday, month_length))
    }
  )
}

# Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
civil_days <- function(year, month, day) {
  year <- year - (month <= 2)
  era <- year %/% 400
  year_of_era <- year - era * 400
  day_of_year <- (153 * ((month + 9) %% 12) + 2) %/% 5 + day - 1
  day_of_era <- year_of_era * 365 + year_of_era %/% 4 - year_of_era %/% 100 + day_of_year
  era * 146097 + day_of_era - 719468
}

# --- The years that calendar steps handle ------------------------------------

# Calendar steps take times apart into years, months and days on R's
# broken-down times, whose years are integers, and build date-time
# boundaries in whole seconds, which doubles hold exactly only below 2^53
# (about year 285 million): times from year -99,999,999 to 99,999,999 leave
# room for the steps beyond them.
calendar_year_limit <- 1e8

check_calendar_range <- function(calendar, kind, pulses, origin, n_steps,
                                 call = rlang::caller_env()) {
  per_day <- if (kind == "POSIXct") 86400 else 1
  low <- civil_days(1 - calendar_year_limit, 1, 1)
  high <- civil_days(calendar_year_limit, 1, 1)
  inside <- function(time) time / per_day >= low && time / per_day < high
  # Written only when a time is outside: formatting costs more than the
  # checks of a small table.
  delayedAssign("limits", sprintf("%s to %s", format_count(1 - calendar_year_limit),
                                  format_count(calendar_year_limit - 1)))
  stop_outside <- function(what, time, argument, pulse = NULL) {
    unit <- if (kind == "POSIXct") "seconds" else "days"
    stop_velmora(sprintf(paste0("%s is %s %s from 1970-01-01, outside the years that calendar ",
                                "steps handle (%s)."), what, format(time), unit, limits),
                 "grid_too_large", argument = argument, pulse = pulse, call = call)
  }
  if (!is.null(origin)) {
    if (calendar$unit %in% names(sub_day_seconds)) return(invisible())
    if (!inside(origin)) stop_outside("`origin`", origin, "origin")
    first <- origin
  } else if (is.finite(pulses$earliest)) {
    if (!inside(pulses$earliest)) {
      pulse <- which.min(as.double(pulses$start))
      stop_outside(sprintf("`start` at pulse %d", pulse), pulses$earliest, "start", pulse)
    }
    first <- pulses$earliest
  } else {
    first <- 0
  }
  # Steps shorter than a day read the clock only where their grid begins.
  if (calendar$unit %in% names(sub_day_seconds)) return(invisible())
  if (is.null(n_steps)) {
    if (is.finite(pulses$latest) && !inside(pulses$latest)) {
      pulse <- which.max(as.double(pulses$end))
      stop_outside(sprintf("`end` at pulse %d", pulse), pulses$latest, "end", pulse)
    }
    return(invisible())
  }
  # The longest steps that the count can make.
  longest_days <- calendar$count * c(day = 1, week = 7, month = 31, year = 366)[[calendar$unit]]
  if (!inside(first + n_steps * longest_days * per_day)) {
    stop_velmora(sprintf(paste0("The grid's last boundary, %s steps of \"%s\" after its first, is ",
                                "beyond the years that calendar steps handle (%s)."),
                         format_count(n_steps), calendar$text, limits),
                 "grid_too_large", argument = "n_steps", call = call)
  }
  invisible()
}
