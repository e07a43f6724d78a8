# Steps and times of other packages give what their base R equivalents give.

# lubridate asks the system for its zone when it loads, which warns on
# machines without one; that is no concern of these tests.
suppressWarnings(requireNamespace("lubridate", quietly = TRUE))

amsterdam_pulses <- function() {
  start <- as.POSIXct("2026-10-24 21:10:30", tz = "Europe/Amsterdam") + c(0, 5000, 40000)
  list(start = start, end = start + c(9000, 86400 * 40, 700), intensity = c(1, 2.5, 4))
}

expect_same_steps <- function(cases, pulses) {
  for (case in cases) {
    label <- paste(deparse(case[[1]]), collapse = "")
    expect_true(identical(discretize(pulses$start, pulses$end, pulses$intensity,
                                     step = eval(case[[1]])),
                          discretize(pulses$start, pulses$end, pulses$intensity,
                                     step = case[[2]]), num.eq = FALSE), label = label)
  }
}

test_that("spellings of units with and without plurals are the short ones", {
  pulses <- amsterdam_pulses()
  expect_same_steps(list(
    list("15 minutes", "15 mins"), list("1 minute", "min"), list("30 seconds", "30 secs"),
    list("2 weeks", "2 week"), list("1 month", "month"), list("6 hrs", "6 hours"),
    list(as.difftime(15, units = "mins"), 900)
  ), pulses)
  expect_error(discretize(pulses$start, pulses$end, 1, step = "15 fortnights"),
               "`step` must be a single positive finite number or a calendar unit",
               fixed = TRUE)
})

test_that("lubridate Periods are calendar steps and Durations fixed lengths", {
  skip_if_not_installed("lubridate")
  pulses <- amsterdam_pulses()
  expect_same_steps(list(
    list(quote(lubridate::minutes(15)), "15 mins"), list(quote(lubridate::hours(6)), "6 hours"),
    list(quote(lubridate::hours(1) + lubridate::minutes(30)), "90 mins"),
    list(quote(lubridate::days(1)), "day"), list(quote(lubridate::weeks(1)), "week"),
    list(quote(lubridate::period(3, "months")), "quarter"),
    list(quote(lubridate::years(1)), "year"),
    list(quote(lubridate::seconds(1.5)), 1.5),
    list(quote(lubridate::dminutes(15)), 900), list(quote(lubridate::ddays(1)), 86400)
  ), pulses)
  expect_identical(discretize(as.Date("2026-01-30"), as.Date("2026-03-02"), 1,
                              step = lubridate::period(1, "months")),
                   discretize(as.Date("2026-01-30"), as.Date("2026-03-02"), 1, step = "month"))
  expect_error(discretize(pulses$start, pulses$end, 1, step = lubridate::period(1, "months") +
                            lubridate::days(2)),
               "`step` must be a Period of one calendar unit", fixed = TRUE)
})

test_that("clock durations are steps of their precision, and clock times instants", {
  skip_if_not_installed("clock")
  pulses <- amsterdam_pulses()
  expect_same_steps(list(
    list(quote(clock::duration_minutes(15)), "15 mins"),
    list(quote(clock::duration_hours(2)), "2 hours"), list(quote(clock::duration_days(1)), "day"),
    list(quote(clock::duration_weeks(1)), "week"),
    list(quote(clock::duration_months(1)), "month"),
    list(quote(clock::duration_milliseconds(1500)), 1.5)
  ), pulses)
  # The repeated hour, read at its second pass, is the second hour of 02:00.
  local <- clock::as_naive_time(clock::year_month_day(2026, 10, 25, c(2, 4), 30))
  zoned <- clock::as_zoned_time(local, "Europe/Amsterdam", ambiguous = "latest")
  posix <- as.POSIXct(c("2026-10-25 01:30", "2026-10-25 03:30"), tz = "UTC")
  attr(posix, "tzone") <- "Europe/Amsterdam"
  expect_identical(step_totals(zoned[1], zoned[2], 1, step = "hour"),
                   step_totals(posix[1], posix[2], 1, step = "hour"))
  sys <- clock::as_sys_time(zoned)
  expect_identical(step_breaks(sys[1], sys[2], step = "hour"),
                   step_breaks(.POSIXct(unclass(posix), "UTC")[1],
                               .POSIXct(unclass(posix), "UTC")[2], step = "hour"))
  expect_error(discretize(local[1], local[2], 1, step = "hour"),
               "clock::as_zoned_time(x, zone, nonexistent = , ambiguous = )", fixed = TRUE)
  # Chunks take breaks of clock's times as discretize() does.
  breaks <- step_breaks(posix[1], posix[2], step = "hour")
  chunks <- list(data.frame(start = posix[1], end = posix[2], intensity = 2))
  expect_identical(discretize_chunks(chunks, clock::as_zoned_time(breaks)),
                   discretize_chunks(chunks, breaks))
})

test_that("a lubridate Interval or an ivs iv holds the starts and ends", {
  pulses <- amsterdam_pulses()
  expected <- step_totals(pulses$start, pulses$end, pulses$intensity, step = "day")
  intervals <- list()
  if (requireNamespace("lubridate", quietly = TRUE)) {
    intervals$Interval <- lubridate::interval(pulses$start, pulses$end)
  }
  if (requireNamespace("ivs", quietly = TRUE)) intervals$iv <- ivs::iv(pulses$start, pulses$end)
  skip_if(length(intervals) == 0L, "neither lubridate nor ivs is installed")
  for (name in names(intervals)) {
    span <- intervals[[name]]
    expect_identical(step_totals(span, pulses$intensity, step = "day"), expected, label = name)
    expect_identical(step_totals(span, intensity = pulses$intensity, step = "day"), expected,
                     label = name)
    expect_identical(step_breaks(span, step = "day"),
                     step_breaks(pulses$start, pulses$end, step = "day"), label = name)
    table <- data.frame(id = 1:3)
    table$span <- span
    expect_identical(as.data.frame(step_totals(table, span, amount = 5,
                                               step = "day", by = id)),
                     as.data.frame(step_totals(pulses$start, pulses$end, amount = 5,
                                               step = "day", by = list(id = 1:3))),
                     label = name)
    expect_error(discretize(span, pulses$end, pulses$intensity, step = "day"),
                 "`start` holds intervals, which have their ends: leave `end` out.",
                 fixed = TRUE)
  }
})

test_that("a step of any spelling is read in days on Dates, and none finer than a day", {
  start <- as.Date(c("2026-01-01", "2026-01-02"))
  end <- as.Date(c("2026-01-06", "2026-01-04"))
  two_days <- step_totals(start, end, c(1, 10), step = 2)
  same <- list(quote(as.difftime(2, units = "days")), quote(as.difftime(48, units = "hours")),
               quote(hms::hms(hours = 48)), quote(lubridate::ddays(2)))
  finer <- list(list(0.5, "`step` of 0.5 is finer than a day"),
                list(quote(as.difftime(30, units = "mins")), "`step` of 30 mins is finer"),
                list(quote(hms::hms(hours = 12)), "`step` of 12:00:00 is finer"),
                list(quote(lubridate::dminutes(30)), "`step` of 1800s (~30 minutes) is finer"),
                list(quote(lubridate::minutes(30)), "`step` of \"30 mins\" is finer"),
                list(quote(lubridate::seconds(1.5)), "`step` of 1.5S is finer"),
                list(quote(clock::duration_milliseconds(10)), "`step` of 10 millisecond is finer"),
                list("30 mins", "`step` of \"30 mins\" is finer"),
                list(1.5, "`step` must be a whole number of days for Date times, not 1.5."),
                list(quote(hms::hms(hours = 36)),
                     "whole number of days for Date times, not 36:00:00"))
  packages <- function(expr) intersect(all.names(expr), c("hms", "lubridate", "clock"))
  for (spelling in same) {
    if (!all(vapply(packages(spelling), requireNamespace, logical(1), quietly = TRUE))) next
    label <- paste(deparse(spelling), collapse = "")
    expect_identical(step_totals(start, end, c(1, 10), step = eval(spelling)), two_days,
                     label = label)
    expect_identical(step_breaks(start, end, step = eval(spelling)),
                     as.Date(c("2026-01-01", "2026-01-03", "2026-01-05", "2026-01-07")),
                     label = label)
  }
  for (case in finer) {
    if (!all(vapply(packages(case[[1]]), requireNamespace, logical(1), quietly = TRUE))) next
    error <- expect_error(step_breaks(start, end, step = eval(case[[1]])), case[[2]],
                          fixed = TRUE, class = "velmora_error_bad_step",
                          label = paste(deparse(case[[1]]), collapse = ""))
    expect_identical(error$argument, "step")
  }
  # On date-times an hms is its length in seconds.
  skip_if_not_installed("hms")
  t0 <- as.POSIXct("2026-01-01 10:00", tz = "UTC")
  expect_identical(step_breaks(t0, t0 + 3600, step = hms::hms(minutes = 30)),
                   step_breaks(t0, t0 + 3600, step = 1800))
})
