# The builder of calendar boundaries as it was before it worked in whole
# vectors: every boundary read the zone's clock through several conversions
# of its own. Kept as the reference that the faster builder must match bit
# for bit, in every zone and for every calendar unit.

# The reading of the clock of `tz` at the instants `time` (seconds), as
# seconds counted from 1970-01-01 00:00 on that clock.
previous_local_clock <- function(time, tz) {
  clock <- as.POSIXlt(.POSIXct(time, tz), tz = tz)
  as.double(as.Date(clock)) * 86400 + (clock$hour * 3600 + clock$min * 60) + clock$sec
}

# The offset of the clock of `tz` from UTC at the instants `time`, in seconds.
previous_utc_offset <- function(time, tz) round(previous_local_clock(time, tz) - time)

# The first instant at which the clock of `tz` reads `local` or later. A
# clock time that occurs twice gives its first occurrence; one that a clock
# change skips gives the instant of the change.
previous_first_instant <- function(local, tz) {
  # Every instant whose clock reads `local` is `local` minus the offset in
  # force then, and the offsets a day either side cover any change near it.
  offset_before <- previous_utc_offset(local - 86400, tz)
  offset_after <- previous_utc_offset(local + 86400, tz)
  at_before <- local - offset_before
  at_after <- local - offset_after
  ok_before <- previous_utc_offset(at_before, tz) == offset_before
  ok_after <- previous_utc_offset(at_after, tz) == offset_after
  instant <- ifelse(ok_before & ok_after, pmin(at_before, at_after),
                    ifelse(ok_before, at_before, at_after))
  skipped <- !(ok_before | ok_after)
  if (any(skipped)) {
    instant[skipped] <- previous_clock_change(pmin(at_before, at_after)[skipped],
                                     pmax(at_before, at_after)[skipped], local[skipped], tz)
  }
  instant
}

# The first whole second in [low, high] at which the clock reads `local` or
# later, by bisection: the clock reads less than `local` at `low` and at
# least `local` at `high`, and zones change their clocks on whole seconds.
previous_clock_change <- function(low, high, local, tz) {
  low <- floor(low)
  high <- ceiling(high)
  while (any(high - low > 1)) {
    middle <- floor((low + high) / 2)
    reached <- previous_local_clock(middle, tz) >= local
    high[reached] <- middle[reached]
    low[!reached] <- middle[!reached]
  }
  high
}

# The boundaries of a grid of days, weeks, months or years, as numbers in the
# time unit of `kind`: `count` boundaries from the origin (the start of the
# unit that holds the earliest start, or `origin`), or by default just enough
# to reach the latest end. Steps that a clock change skips (a day that a zone
# left out) are dropped, since they have no length.
previous_calendar_breaks <- function(calendar, kind, tz, earliest, latest, origin, n_steps) {
  per_day <- if (kind == "POSIXct") 86400 else 1
  clock <- function(t) if (kind == "POSIXct") previous_local_clock(t, tz) else t
  instant <- function(local) if (kind == "POSIXct") previous_first_instant(local, tz) else local
  if (is.null(origin)) {
    day <- floor(clock(earliest) / per_day)
    time_of_day <- 0
    day <- previous_calendar_floor_day(day, calendar)
  } else {
    # Later boundaries keep the time of day of a date-time origin; dates
    # count whole days, so the steps after a fractional Date origin begin on
    # whole days.
    local <- clock(origin)
    day <- floor(local / per_day)
    time_of_day <- if (kind == "POSIXct") local - day * per_day else 0
  }
  boundary <- function(k) {
    local <- previous_calendar_days(day, k, calendar) * per_day + time_of_day
    at <- instant(local)
    # The origin stands as given, also in the second pass of a repeated hour.
    if (!is.null(origin)) at[k == 0] <- origin
    at
  }
  if (!is.null(n_steps)) {
    # As many steps as asked, also where a skipped day drops one.
    count <- n_steps
    repeat {
      breaks <- unique(boundary(0:count))
      if (length(breaks) >= n_steps + 1) return(breaks[seq_len(n_steps + 1)])
      count <- count + (n_steps + 1 - length(breaks))
    }
  }
  first <- boundary(0)
  if (latest <= first) return(first)
  nominal <- calendar$count * c(day = 1, week = 7, month = 28, year = 365)[[calendar$unit]]
  count <- ceiling((latest - first) / (nominal * per_day)) + 1
  repeat {
    breaks <- boundary(0:count)
    if (breaks[[length(breaks)]] >= latest) break
    count <- 2 * count
  }
  breaks <- unique(breaks)
  breaks[seq_len(findInterval(latest, breaks, left.open = TRUE) + 1L)]
}

# The first day of the unit that holds `day` (days since 1970-01-01): Monday
# for weeks, the first of the month, the first of January; a count that
# divides twelve aligns months within the year.
previous_calendar_floor_day <- function(day, calendar) {
  switch(calendar$unit,
    day = day,
    # 1970-01-01 was a Thursday, three days after a Monday.
    week = day - (day + 3) %% 7,
    month = {
      date <- as.POSIXlt(as.Date(day, origin = "1970-01-01"))
      month <- date$mon
      if (12 %% calendar$count == 0) month <- month %/% calendar$count * calendar$count
      previous_civil_days(date$year + 1900, month + 1, 1)
    },
    year = previous_civil_days(as.POSIXlt(as.Date(day, origin = "1970-01-01"))$year + 1900, 1, 1)
  )
}

# Day k of a calendar grid whose first day is `day`. Months and years keep
# the first day's day of the month where the month has it and otherwise take
# its last day: from 31 January, the steps begin on 28 (or 29) February, 31
# March, 30 April, ...
previous_calendar_days <- function(day, k, calendar) {
  count <- calendar$count
  switch(calendar$unit,
    day = day + k * count,
    week = day + 7 * k * count,
    {
      date <- as.POSIXlt(as.Date(day, origin = "1970-01-01"))
      months <- if (calendar$unit == "month") k * count else 12 * k * count
      month <- (date$year + 1900) * 12 + date$mon + months
      year <- month %/% 12
      month <- month %% 12 + 1
      month_length <- previous_civil_days(year + (month == 12), month %% 12 + 1, 1) -
        previous_civil_days(year, month, 1)
      previous_civil_days(year, month, pmin(date$mday, month_length))
    }
  )
}

# Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
previous_civil_days <- function(year, month, day) {
  year <- year - (month <= 2)
  era <- year %/% 400
  year_of_era <- year - era * 400
  day_of_year <- (153 * ((month + 9) %% 12) + 2) %/% 5 + day - 1
  day_of_era <- year_of_era * 365 + year_of_era %/% 4 - year_of_era %/% 100 + day_of_year
  era * 146097 + day_of_era - 719468
}
