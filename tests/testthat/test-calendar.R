berlin <- function(x) as.POSIXct(x, tz = "Europe/Berlin")
utc <- function(x) as.POSIXct(x, tz = "UTC")

test_that("days are calendar days on the clock of the time zone", {
  cases <- list(
    "Berlin, spring forward" = list(berlin("2026-03-28"), berlin("2026-03-31"), NULL,
                                    c(86400, 82800, 86400)),
    "Berlin, fall back" = list(berlin("2026-10-24"), berlin("2026-10-27"), NULL,
                               c(86400, 90000, 86400)),
    "UTC around the same dates" = list(utc("2026-03-28"), utc("2026-03-31"), NULL,
                                       c(86400, 86400, 86400)),
    "UTC pulses on Berlin days" = list(utc("2026-10-24 22:00"), utc("2026-10-26 23:00"),
                                       "Europe/Berlin", c(90000, 86400))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(discretize(case[[1]], case[[2]], 1, step = "day", tz = case[[3]]),
                     case[[4]], label = name)
  }
  # Hours stay an hour long: the short day has 23 of them.
  hourly <- discretize(berlin("2026-03-29"), berlin("2026-03-30"), 1, step = "hour")
  expect_identical(hourly, rep(3600, 23))
})

test_that("weeks begin on Monday at midnight", {
  # Wednesday 4 March to Wednesday 18 March 2026.
  weekly <- discretize(utc("2026-03-04"), utc("2026-03-18"), 1, step = "week")
  expect_identical(weekly, c(5, 7, 2) * 86400)
  # Across the change to summer time in Berlin, one week is an hour short.
  weekly <- discretize(berlin("2026-03-23"), berlin("2026-04-06"), 1 / 3600, step = "week")
  expect_totals(weekly, c(7 * 24 - 1, 7 * 24))
  dates <- discretize(as.Date("2026-03-04"), as.Date("2026-03-18"), 1, step = "week")
  expect_identical(dates, c(5, 7, 2))
})

test_that("months have 28 to 31 days", {
  monthly <- discretize(as.Date("2026-01-01"), as.Date("2027-01-01"), 1, step = "month")
  expect_identical(monthly, c(31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31))
  # Steps of unequal lengths are exact to within rounding only.
  leap <- discretize(as.Date("2028-02-10"), as.Date("2028-03-05"), 1, step = "month")
  expect_totals(leap, c(20, 4))
  # In seconds, in Berlin: March loses the hour that October gains.
  seconds <- discretize(berlin("2026-03-01"), berlin("2026-11-01"), 1, step = "month")
  expect_totals(seconds[c(1, 8)], c(31 * 86400 - 3600, 31 * 86400 + 3600))
  quarters <- discretize(as.Date("2026-02-10"), as.Date("2026-05-01"), 1, step = "quarter")
  expect_totals(quarters, c(50, 30))
  expect_identical(discretize(as.Date("2026-02-10"), as.Date("2026-05-01"), 1,
                              step = "3 months"), quarters)
  yearly <- discretize(as.Date("2027-06-01"), as.Date("2029-01-01"), 1, step = "year")
  expect_totals(yearly, c(214, 366))
})

test_that("a count aligns the grid within the next larger unit", {
  t <- utc("2026-03-02 10:07")
  quarter_hours <- discretize(t, t + 33 * 60, 1, step = "15 mins")
  expect_identical(quarter_hours, c(480, 900, 600))
  # 7 does not divide 60: steps of 7 minutes start on the minute.
  sevens <- discretize(t, t + 10 * 60, 1, step = "7 min")
  expect_identical(sevens, c(420, 180))
  six_hours <- discretize(utc("2026-03-02 07:00"), utc("2026-03-02 13:00"), 1, step = "6 hours")
  expect_identical(six_hours, c(5, 1) * 3600)
})

test_that("calendar grids take origin and n_steps", {
  days <- discretize(berlin("2026-03-28 12:00"), berlin("2026-03-29 12:00"), 1, step = "day",
                     origin = berlin("2026-03-27"), n_steps = 4)
  expect_totals(days, c(0, 43200, 11 * 3600, 0))
  none <- utc(character(0))
  expect_identical(discretize(none, none, 1, step = "day", n_steps = 2), c(0, 0))
  empty <- discretize(as.Date(character(0)), as.Date(character(0)), 1, step = "month")
  expect_identical(empty, numeric(0))
})

test_that("calendar steps are checked", {
  expect_error(discretize(0, 1, 1, step = "day"),
               "`step` can be a calendar unit only when `start` is POSIXct or Date.", fixed = TRUE)
  expect_error(discretize(as.Date("2026-01-01"), as.Date("2026-01-02"), 1, step = "hour"),
               "`step` of \"hour\" is finer than a day, the time unit of Date times.", fixed = TRUE)
  for (bad in c("fortnight", "0 days", "1.5 days", "days 2", "")) {
    expect_error(discretize(utc("2026-01-01"), utc("2026-01-02"), 1, step = bad),
                 "a calendar unit such as \"day\"", fixed = TRUE, label = bad)
  }
  expect_error(discretize(utc("2026-01-01"), utc("2026-01-02"), 1, step = c("day", "week")),
               "not a character of length 2.", fixed = TRUE)
  expect_error(discretize(utc("2026-01-01"), utc("2026-01-02"), 1, step = "day", tz = "Mars/Base"),
               "`tz` must be the name of a time zone, such as \"Europe/Berlin\", not \"Mars/Base\".",
               fixed = TRUE)
  expect_error(discretize(utc("2026-01-01"), utc("2026-01-02"), 1, step = 3600, tz = "UTC"),
               "`tz` is used only with a calendar `step`.", fixed = TRUE)
})

test_that("derived calendar grids stop beyond 10,000,000 steps, naming the latest end", {
  start <- utc("2026-03-02 10:00")
  # An end typed in milliseconds.
  end <- .POSIXct(as.numeric(utc("2026-03-05")) * 1000, "UTC")
  expect_error(discretize(c(start, start), c(start + 3600, end), 1, step = "day"),
               paste0("The grid from `origin` to the latest `end` would give about 20,496,486 ",
                      "steps, more than 10,000,000. The latest `end` is 58143-08-22, at pulse 2: ",
                      "check that time, use a longer `step`, or set `n_steps` to confirm a grid ",
                      "that large."), fixed = TRUE)
  # The limit is on steps, whatever the groups; beyond 1e8 cells they are named.
  expect_error(discretize(c(start, start), c(start + 3600, start + 1.2e7 * 86400), 1,
                          step = "day", by = c("a", "b")),
               "would give about 12,000,000 steps, more than 10,000,000.", fixed = TRUE)
  expect_error(discretize(structure(0, class = "Date"), structure(1e7 + 1, class = "Date"), 1,
                          step = "day"),
               "would give about 10,000,001 steps, more than 10,000,000.", fixed = TRUE)
  # n_steps confirms a grid, and weeks reach as far in fewer steps.
  expect_length(step_breaks(start, end, step = "day", n_steps = 3), 4)
  expect_length(step_breaks(structure(0, class = "Date"), structure(2e7, class = "Date"),
                            step = "week"), 2857145)
})

test_that("calendar steps name a time beyond the years they handle", {
  day <- function(x) structure(x, class = "Date")
  limits <- "outside the years that calendar steps handle (-99,999,999 to 99,999,999)."
  cases <- list(
    list(day(1e12), day(1e12 + 10), list(step = "month"),
         paste("`start` at pulse 1 is 1e+12 days from 1970-01-01,", limits)),
    list(day(c(0, 5)), day(c(1, 1e12)), list(step = "month"),
         paste("`end` at pulse 2 is 1e+12 days from 1970-01-01,", limits)),
    list(day(0), day(1), list(step = "year", origin = day(-1e12), n_steps = 2),
         paste("`origin` is -1e+12 days from 1970-01-01,", limits)),
    list(.POSIXct(1e16, "UTC"), .POSIXct(1e16 + 1, "UTC"), list(step = "day", n_steps = 1),
         paste("`start` at pulse 1 is 1e+16 seconds from 1970-01-01,", limits)),
    list(.POSIXct(1e17, "UTC"), .POSIXct(1e17 + 1, "UTC"), list(step = "hour"),
         paste("`start` at pulse 1 is 1e+17 seconds from 1970-01-01,", limits)),
    list(day(0), day(1), list(step = "1000000 years", n_steps = 200),
         paste0("The grid's last boundary, 200 steps of \"1000000 years\" after its first, is ",
                "beyond the years that calendar steps handle (-99,999,999 to 99,999,999)."))
  )
  for (case in cases) {
    expect_error(do.call(discretize, c(list(case[[1]], case[[2]], 1), case[[3]])), case[[4]],
                 fixed = TRUE, label = case[[4]])
  }
  # Inside the limit the calendar holds: June and July of year 99,999,998.
  june <- day(Velmora:::civil_days(99999998, 6, 1))
  expect_identical(diff(as.numeric(step_breaks(june, june + 1, step = "month", n_steps = 2))),
                   c(30, 31))
  new_year <- day(Velmora:::civil_days(99999998, 1, 1))
  expect_identical(discretize(new_year, june, 1, step = "year"), 151)
})
