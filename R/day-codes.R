# Codes of days on the calendar of ages: a year times 366 plus the day in
# the year as a leap year counts it (see age_scale()).

# The code of each day (see age_scale()), looked up in a table of the days
# from the earliest to the latest.
day_codes <- function(day) {
  if (length(day) == 0L) return(integer())
  low <- floor(min(day))
  tabled <- max(day) - low <= 1e7
  if (!tabled) day <- floor(day)
  days <- if (tabled) seq(low, max(day)) else day
  year <- as.integer(civil_date(days)$year)
  day_of_year <- as.integer(days - civil_days(year, 1, 1))
  # After February a year without 29 February skips day 59.
  skipped <- day_of_year >= 59L & !is_leap_year(year)
  codes <- year * 366L + day_of_year + skipped
  if (tabled) codes[as.integer(day - (low - 1))] else codes
}

# The day of each code from `low` to `high`: a code of 29 February in a year
# without it is 1 March.
code_days <- function(low, high) {
  code <- seq(low, high)
  year <- code %/% 366L
  day_of_year <- code - year * 366L
  day_of_year <- day_of_year - (day_of_year >= 60L & !is_leap_year(year))
  civil_days(year, 1, 1) + day_of_year
}

is_leap_year <- function(year) year %% 4L == 0L & (year %% 100L != 0L | year %% 400L == 0L)

# The codes of the days from `low` to `high` (see age_scale()), year by
# year: the days of a year are its code base plus their days in it, and
# after February a year without 29 February skips day 59.
code_table <- function(low, high) {
  first_year <- civil_date(low)$year
  years <- seq.int(as.integer(first_year), as.integer(civil_date(high)$year))
  leap <- is_leap_year(years)
  year_days <- 365L + leap
  day_of_year <- sequence(year_days) - 1L
  codes <- rep.int(366L * years, year_days) + day_of_year +
    (day_of_year >= 59L & rep.int(!leap, year_days))
  codes[seq.int(low - civil_days(first_year, 1, 1) + 1, length.out = high - low + 1)]
}

# Year, month and day of days counted from 1970-01-01 on the proleptic
# Gregorian calendar (the inverse of civil_days()).
civil_date <- function(day) {
  day <- day + 719468
  era <- day %/% 146097
  day_of_era <- day - era * 146097
  year_of_era <- (day_of_era - day_of_era %/% 1460 + day_of_era %/% 36524 -
                    day_of_era %/% 146096) %/% 365
  day_of_year <- day_of_era - (365 * year_of_era + year_of_era %/% 4 - year_of_era %/% 100)
  month_index <- (5 * day_of_year + 2) %/% 153
  mday <- day_of_year - (153 * month_index + 2) %/% 5 + 1
  month <- month_index + ifelse(month_index < 10, 3, -9)
  list(year = year_of_era + era * 400 + (month <= 2), month = month, day = mday)
}

