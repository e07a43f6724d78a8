# Calendar grids around clock changes, against boundaries found by reading
# the zone's clock minute by minute.

clock_cases <- list(
  list(tz = "Europe/Berlin", start = "2026-03-28 13:20", end = "2026-03-31 02:00"),
  list(tz = "Europe/Berlin", start = "2026-10-24 18:00", end = "2026-10-26 09:10"),
  list(tz = "America/Sao_Paulo", start = "2018-11-03 12:00", end = "2018-11-06 01:00"),
  list(tz = "America/Havana", start = "2015-10-31 07:00", end = "2015-11-02 03:00"),
  list(tz = "Asia/Tehran", start = "2020-03-20 12:00", end = "2020-03-23 12:00"),
  list(tz = "Australia/Lord_Howe", start = "2026-04-04 20:10", end = "2026-04-06 03:00"),
  list(tz = "Pacific/Apia", start = "2011-12-28 12:00", end = "2012-01-02 12:00"),
  list(tz = "Asia/Kathmandu", start = "2026-01-10 22:50", end = "2026-01-12 01:00"),
  list(tz = "America/New_York", start = "2026-10-31 23:00", end = "2026-11-02 02:00")
)

local_time <- function(x, tz) as.POSIXct(x, tz = tz, format = "%Y-%m-%d %H:%M")

test_that("days and months begin at the first instant the clock reads their midnight", {
  for (case in clock_cases) {
    start <- local_time(case$start, case$tz)
    end <- local_time(case$end, case$tz)
    for (unit in c("day", "month")) {
      breaks <- step_breaks(start, end, step = unit)
      label <- sprintf("%s in %s from %s", unit, case$tz, case$start)
      first_day <- as.Date(format(start, "%Y-%m-%d"))
      if (unit == "month") first_day <- as.Date(format(start, "%Y-%m-01"))
      days <- seq(first_day, by = unit, length.out = length(breaks) + 2)
      expected <- unique(vapply(paste(days, "00:00"), clock_reads, numeric(1), tz = case$tz))
      expected <- expected[seq_along(breaks)]
      expect_identical(as.numeric(breaks), expected, label = label)
      expect_identical(attr(breaks, "tzone"), case$tz, label = label)
      expect_true(breaks[[1]] <= start && breaks[[length(breaks)]] >= end, label = label)
      expect_totals(discretize(start, end, 1, step = unit),
                    overlap_on_breaks(start, end, 1, breaks))
    }
  }
})

test_that("hours and quarter hours keep their length from the local clock's floor", {
  for (case in clock_cases) {
    start <- local_time(case$start, case$tz) + 7
    end <- local_time(case$end, case$tz)
    for (unit in list(list("hour", 0, 3600), list("15 mins", c(0, 15, 30, 45), 900))) {
      label <- sprintf("%s in %s from %s", unit[[1]], case$tz, case$start)
      breaks <- step_breaks(start, end, step = unit[[1]])
      first <- latest_clock_minute(start, case$tz, unit[[2]])
      expect_identical(as.numeric(breaks), first + unit[[3]] * (seq_along(breaks) - 1),
                       label = label)
      expect_true(breaks[[length(breaks)]] >= end && breaks[[length(breaks) - 1]] < end,
                  label = label)
    }
  }
})

test_that("a start in a repeated hour gets the grid of its own pass", {
  first_pass <- .POSIXct(1792888200, "Europe/Berlin")  # 2026-10-25 02:30 CEST
  second_pass <- first_pass + 3600                      # 02:30 CET
  expect_identical(discretize(first_pass, first_pass + 60, 1, step = "min"), 60)
  expect_identical(discretize(first_pass, first_pass + 3600, 1, step = "hour"), c(1800, 1800))
  expect_identical(discretize(second_pass, second_pass + 600, 1, step = "hour", n_steps = 1), 600)
  expect_identical(as.numeric(step_breaks(second_pass, second_pass + 1, step = "hour")),
                   as.numeric(second_pass) - c(1800, -1800))
  # Midnight itself repeats in Havana.
  havana <- .POSIXct(as.POSIXct("2015-11-01 04:30", tz = "UTC"), "America/Havana")
  expect_identical(discretize(havana, havana + 60, 1, step = "month"), 60)
  expect_identical(discretize(havana, havana + 60, 1, step = "day"), 60)
})

test_that("a grid whose first midnight the clock skips keeps its later midnights", {
  sao_paulo <- discretize(as.POSIXct("2018-11-04 12:00", tz = "America/Sao_Paulo"),
                          as.POSIXct("2018-11-08", tz = "America/Sao_Paulo"), 1, step = "day")
  expect_identical(sao_paulo / 3600, c(12, 24, 24, 24))
  tehran <- discretize(as.POSIXct("2020-03-21 12:00", tz = "Asia/Tehran"),
                       as.POSIXct("2020-03-24", tz = "Asia/Tehran"), 1, step = "day")
  expect_identical(tehran / 3600, c(12, 24, 24))
  # The day that Samoa skipped is no step: 29 December is followed by the 31st.
  apia <- step_breaks(as.POSIXct("2011-12-29 06:00", tz = "Pacific/Apia"),
                      as.POSIXct("2011-12-31 12:00", tz = "Pacific/Apia"), step = "day")
  expect_identical(format(apia), c("2011-12-29", "2011-12-31", "2012-01-01"))
  expect_length(step_breaks(as.POSIXct("2011-12-29 06:00", tz = "Pacific/Apia"),
                            as.POSIXct("2011-12-29 07:00", tz = "Pacific/Apia"),
                            step = "day", n_steps = 3), 4)
})

test_that("equal input gives equal grids whatever ran before", {
  x <- .POSIXct(1793511001, "America/New_York")
  before <- discretize(x, x + 30, 1, step = "min")
  for (other in c(1772950200, 1793508000, 1762063200)) {
    m <- .POSIXct(other, "America/New_York")
    discretize(m, m + 30, 1, step = "min")
    as.POSIXlt(m)
    as.POSIXct(format(m), tz = "America/New_York")
    expect_identical(discretize(x, x + 30, 1, step = "min"), before)
  }
  expect_identical(before, 30)
})

test_that("numeric steps on date-times begin on the local clock", {
  cases <- list(
    list(tz = "UTC", minutes = 0), list(tz = "Europe/Berlin", minutes = 0),
    list(tz = "Asia/Kolkata", minutes = 0), list(tz = "Asia/Kathmandu", minutes = 0)
  )
  for (case in cases) {
    start <- as.POSIXct("2026-07-02 10:50:10", tz = case$tz)
    hourly <- step_breaks(start, start + 7200, step = 3600)
    expect_identical(format(hourly[[1]], "%H:%M:%S"), "10:00:00", label = case$tz)
    quarters <- step_breaks(start, start + 7200, step = as.difftime(15, units = "mins"))
    expect_identical(format(quarters[[1]], "%H:%M:%S"), "10:45:00", label = case$tz)
    daily <- step_breaks(start, start + 3 * 86400, step = 86400)
    expect_identical(format(daily[[1]], "%H:%M:%S"), "00:00:00", label = case$tz)
    expect_identical(diff(as.numeric(daily)), rep(86400, 4), label = case$tz)
  }
  # Fixed lengths drift off midnight after a clock change; calendar days do not.
  start <- as.POSIXct("2026-03-28 12:00", tz = "Europe/Berlin")
  fixed <- step_breaks(start, start + 2 * 86400, step = 86400)
  expect_identical(format(fixed, "%H:%M"), c("00:00", "00:00", "01:00", "01:00"))
  expect_identical(format(step_breaks(start, start + 2 * 86400, step = "DSTday"), "%H:%M"),
                   c("00:00", "00:00", "00:00", "00:00"))
})

test_that("calendar boundaries are those of the release in every zone", {
  skip_lean_on_cran()
  released <- release_outputs()$calendar
  for (case in released) {
    # A zone that this machine's database lacks cannot be compared.
    if (!case$tz %in% c(OlsonNames(), "UTC", "GMT")) next
    calendar <- Velmora:::parse_calendar_step(case$step)
    expect_identical(Velmora:::calendar_breaks(calendar, "POSIXct", case$tz, case$earliest,
                                               case$latest, case$origin, case$n_steps),
                     case$breaks, label = case$label)
    days <- floor(c(case$earliest, case$latest) / 86400)
    expect_identical(Velmora:::calendar_breaks(calendar, "Date", NULL, days[[1]], days[[2]],
                                               case$date_origin, case$n_steps),
                     case$date_breaks, label = paste("Date:", case$label))
  }
})

test_that("a grid built in pieces keeps its midnights where the pieces meet", {
  start <- as.POSIXct("1990-03-20 12:00", tz = "Europe/Berlin")
  breaks <- step_breaks(start, start + 60, step = "day", n_steps = 2^19 + 10)
  seam <- 2^19 + (-3:3)
  expect_identical(format(breaks[seam], "%H:%M:%S"), rep("00:00:00", 7))
  expect_identical(diff(as.Date(format(breaks[seam]))), as.difftime(rep(1, 6), units = "days"))
  expect_identical(as.numeric(breaks[seam]),
                   vapply(format(breaks[seam], "%Y-%m-%d 00:00"), clock_reads, numeric(1),
                          tz = "Europe/Berlin", USE.NAMES = FALSE))
})

test_that("long grids far in the future take later cycles of 400 years from the clock", {
  skip_lean_on_cran()
  first_instant <- Velmora:::first_instant
  first_instant_read <- Velmora:::first_instant_read
  # Weeks from 2590, across many 400-year cycles, at midnight and at a time
  # of day with a fraction of a second, against reading the clock each time.
  monday <- 227705  # days from 1970-01-01 to 2593-06-04, a Monday
  for (tz in c("Europe/Berlin", "America/Santiago", "Australia/Lord_Howe",
               "America/Havana", "Africa/Casablanca")) {
    for (time_of_day in c(0, 2.5 * 3600 + 0.25)) {
      local <- (monday + 7 * (0:70000)) * 86400 + time_of_day
      expect_identical(first_instant(local, tz), first_instant_read(local, tz),
                       label = sprintf("weeks in %s at %s", tz, time_of_day))
    }
  }
  # Months on the calendar builder, against the release.
  calendar <- Velmora:::parse_calendar_step("month")
  origin <- as.numeric(as.POSIXct("2590-01-31 01:30", tz = "Europe/London"))
  expect_identical(
    Velmora:::calendar_breaks(calendar, "POSIXct", "Europe/London", origin, origin, origin,
                              70000L),
    release_outputs()$far_months)
})
