# step_breaks() gives the grid that discretize() builds, and step_totals()
# the totals with their steps.

random_pulses <- function(n, from, span, mean_length) {
  start <- from + runif(n) * span
  on_second <- runif(n) < 0.5
  start[on_second] <- round(start[on_second])
  list(start = start, end = start + rexp(n, 1 / mean_length),
       intensity = ifelse(runif(n) < 0.05, NA, round(rnorm(n), 3)),
       by = sample(c("a", "b", "c"), n, replace = TRUE))
}

test_that("breaks from step_breaks() give the totals of the grid arguments, bit for bit", {
  set.seed(1010)
  berlin <- as.POSIXct("2026-03-20", tz = "Europe/Berlin")
  havana <- as.POSIXct("2015-10-25", tz = "America/Havana")
  for (trial in 1:40) {
    grid <- switch(sample(6, 1),
      list(from = 0, span = 50, length = 3,
           step = sample(list(1, 2, 0.25, 1 / 3, 7), 1)[[1]],
           origin = sample(list(NULL, -3.5, 2), 1)[[1]]),
      list(from = berlin, span = 20 * 86400, length = 5 * 3600,
           step = sample(list("day", "hour", "15 mins", "week", 3600, 86400), 1)[[1]]),
      list(from = havana, span = 15 * 86400, length = 9 * 3600,
           step = sample(list("day", "DSTday", "6 hours", "month"), 1)[[1]]),
      list(from = berlin, span = 300 * 86400, length = 20 * 86400,
           step = sample(list("month", "quarter", "year"), 1)[[1]],
           origin = sample(list(NULL, berlin - 40000.5), 1)[[1]]),
      list(from = as.Date("2019-03-01"), span = 900, length = 100,
           step = sample(list("month", "year", "week", 1, 7, "2 months"), 1)[[1]]),
      list(from = as.Date("2019-03-01"), span = 90, length = 10,
           step = sample(list("month", "day"), 1)[[1]],
           origin = sample(list(NULL, as.Date("2019-01-31"),
                                structure(17900.5, class = "Date")), 1)[[1]])
    )
    pulses <- random_pulses(sample(1:60, 1), grid$from, grid$span, grid$length)
    grid_args <- list(step = grid$step, origin = grid$origin)
    label <- sprintf("trial %d: step %s", trial, format(grid$step))
    breaks <- do.call(step_breaks, c(pulses[c("start", "end")], grid_args))
    expect_identical(class(breaks), class(pulses$start), label = label)
    direct <- do.call(discretize, c(pulses, grid_args))
    given <- discretize(pulses$start, pulses$end, pulses$intensity, breaks = breaks,
                        by = pulses$by)
    expect_true(identical(direct, given, num.eq = FALSE), label = label)
    expect_identical(nrow(direct), length(breaks) - 1L, label = label)
    group <- colnames(direct)[[1]]
    rows <- pulses$by == group
    expect_totals(as.vector(direct[, group]),
                  overlap_on_breaks(pulses$start[rows], pulses$end[rows],
                                    pulses$intensity[rows], breaks))
  }
})

test_that("step_breaks() has the defaults and checks of discretize()", {
  t0 <- as.POSIXct("2026-03-02 10:20", tz = "UTC")
  expect_identical(step_breaks(0.5, 2.25), c(0, 1, 2, 3))
  expect_identical(step_breaks(as.Date("2026-01-30"), as.Date("2026-02-02")),
                   as.Date(c("2026-01-30", "2026-01-31", "2026-02-01", "2026-02-02")))
  expect_identical(step_breaks(t0, t0 + 3000, step = "hour"),
                   as.POSIXct(c("2026-03-02 10:00", "2026-03-02 11:00", "2026-03-02 12:00"),
                              tz = "UTC"))
  # The grid's zone: that of `start`, or `tz` for calendar steps.
  expect_identical(attr(step_breaks(t0, t0 + 1, step = "day", tz = "Asia/Tokyo"), "tzone"),
                   "Asia/Tokyo")
  expect_identical(step_breaks(5, 10, origin = 20), 20)
  expect_identical(step_breaks(5, 10, origin = 20, n_steps = 2), c(20, 21, 22))
  expect_error(step_breaks(t0, t0 + 1), "`step` is needed for date-time pulses", fixed = TRUE)
  expect_error(step_breaks(0, 1, step = -1), "`step` must be a single positive finite number",
               fixed = TRUE)
})

test_that("months from the 29th to the 31st take the month's last day where it is shorter", {
  breaks <- step_breaks(as.Date("2026-01-31"), as.Date("2026-06-01"), step = "month",
                        origin = as.Date("2026-01-31"))
  expect_identical(format(breaks),
                   c("2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30", "2026-05-31",
                     "2026-06-30"))
  leap <- step_breaks(as.Date("2028-02-29"), as.Date("2030-01-01"), step = "year",
                      origin = as.Date("2028-02-29"))
  expect_identical(format(leap), c("2028-02-29", "2029-02-28", "2030-02-28"))
  # A date-time origin keeps its time of day; a Date origin's later steps
  # begin on whole days.
  t0 <- as.POSIXct("2026-03-28 06:00", tz = "Europe/Berlin")
  expect_identical(format(step_breaks(t0, t0 + 86400, step = "day", origin = t0), "%d %H:%M"),
                   c("28 06:00", "29 06:00", "30 06:00"))
  D <- function(x) structure(x, class = "Date")
  expect_identical(discretize(D(20000), D(20100), 1, step = "month", origin = D(20000.5))[1],
                   30.5)
})

test_that("step_totals() gives the totals with their steps and means", {
  start <- as.POSIXct(c("2026-03-29 00:30", "2026-03-29 01:00"), tz = "Europe/Berlin")
  end <- start + c(5400, 1800)
  steps <- step_totals(start, end, c(2, 4), step = "hour")
  expect_s3_class(steps, "data.frame")
  expect_s3_class(steps, "velmora_steps")
  expect_identical(names(steps), c("from", "to", "offset", "length", "total", "mean"))
  # The hour after 01:00 ends at 03:00: the clock skips 02:00.
  expect_identical(format(steps$from, "%H:%M"), c("00:00", "01:00"))
  expect_identical(format(steps$to, "%H:%M"), c("01:00", "03:00"))
  expect_identical(steps$offset, c("+01:00", "+01:00"))
  expect_identical(steps$length, as.difftime(c(1, 1), units = "hours"))
  expect_identical(attr(steps$to, "tzone"), "Europe/Berlin")
  expect_identical(steps$total, c(1800 * 2, 3600 * 2 + 1800 * 4))
  expect_identical(steps$mean, c(1, 4))
  expect_identical(steps$total, discretize(start, end, c(2, 4), step = "hour"))
  expect_lt(.row_names_info(steps), 0)

  # Grouped: all steps of the first group first; the group a factor with every level.
  by <- factor(c("q", "q"), levels = c("p", "q"))
  grouped <- step_totals(as.Date("2026-01-30") + 0:1, as.Date("2026-02-02") + 0:1, c(1, 0.5),
                         step = "month", by = by)
  expect_identical(names(grouped), c("from", "to", "length", "group", "total", "mean"))
  expect_identical(grouped$length, as.difftime(c(31, 28, 31, 28), units = "days"))
  expect_identical(grouped$group, factor(c("p", "p", "q", "q"), levels = c("p", "q")))
  expect_identical(grouped$total, as.vector(discretize(as.Date("2026-01-30") + 0:1,
                                                       as.Date("2026-02-02") + 0:1, c(1, 0.5),
                                                       step = "month", by = by)))
  expect_identical(grouped$total, c(0, 0, 2 + 0.5, 1 + 1))
  expect_identical(grouped$mean, c(0, 0, 2.5 / 31, 2 / 28))
  expect_identical(format(grouped$from), rep(c("2026-01-01", "2026-02-01"), 2))
  expect_identical(nrow(step_totals(numeric(0), numeric(0), 1)), 0L)
})

test_that("date-times come as POSIXlt and in two zones", {
  lt <- strptime(c("2026-03-02 10:00", "2026-03-02 11:00"), "%Y-%m-%d %H:%M", tz = "UTC")
  expect_identical(discretize(lt[1], lt[2], 1, step = "15 mins"), rep(900, 4))
  expect_identical(step_breaks(lt[1], lt[2], step = "hour", origin = lt[1]),
                   as.POSIXct(lt))
  expect_identical(discretize(lt[1], lt[2], 1, breaks = lt), 3600)
  # The grid takes the zone of `start`, silently.
  start <- as.POSIXct("2026-03-02 10:00", tz = "UTC")
  end <- as.POSIXct("2026-03-02 13:00", tz = "Europe/Berlin")
  expect_silent(totals <- discretize(start, end, 1, step = "hour"))
  expect_identical(totals, c(3600, 3600))
  expect_error(discretize(.POSIXct(0, "Mars/Phobos"), .POSIXct(10, "Mars/Phobos"), 1,
                          step = "day"),
               "The time zone of `start`, \"Mars/Phobos\", is not the name of a time zone",
               fixed = TRUE)
})

test_that("the table of steps converts as it is", {
  skip_if_not_installed("data.table")
  steps <- step_totals(example_pulses$start, example_pulses$end, example_pulses$intensity,
                       step = "day", by = rep(c("n", "s"), 20))
  converted <- data.table::setDT(data.table::copy(steps))
  # setDT() works in place: it keeps the metadata without the class, and
  # nothing reads them there.
  expect_false(inherits(converted, "velmora_steps"))
  plain <- as.data.frame(converted)
  attr(plain, "steps") <- NULL
  expect_identical(plain, as.data.frame(steps))
  expect_s3_class(converted, "data.table")
  expect_identical(lapply(converted, class), lapply(steps, class))
})

test_that("steps through a clock change show their lengths and offsets", {
  # The fall-back night in Amsterdam: 02:00 twice, told apart by the offset,
  # and a day of 25 hours.
  start <- as.POSIXct("2026-10-25 00:00", tz = "Europe/Amsterdam")
  hourly <- step_totals(start, start + 5 * 3600, 1, step = "hour")
  expect_identical(format(hourly$from, "%H:%M"), c("00:00", "01:00", "02:00", "02:00", "03:00"))
  expect_identical(hourly$offset, c("+02:00", "+02:00", "+02:00", "+01:00", "+01:00"))
  daily <- step_totals(start - 86400, start + 2 * 86400, 1, step = "day")
  expect_identical(daily$length, as.difftime(c(24, 25, 24), units = "hours"))
  expect_identical(step_totals(start, start + 600, 1, step = "5 mins")$length,
                   as.difftime(c(5, 5), units = "mins"))
  expect_identical(step_totals(start, start + 40 * 86400, 1, step = "month")$length,
                   as.difftime(c(31 + 1 / 24, 30, 31), units = "days"))
  expect_identical(step_totals(0, 2, 1, step = 0.5)$length, rep(0.5, 4))
  expect_identical(format_utc_offset(c(-12600, 0, 19800)), c("-03:30", "+00:00", "+05:30"))
  # Long grids read the clock at a sample of steps, and in full around changes.
  for (zone in c("Australia/Lord_Howe", "America/Havana")) {
    first <- as.POSIXct("2025-01-01", tz = zone)
    long <- step_totals(first, first + 400 * 86400, 1, step = "10 mins")
    expect_identical(long$offset, format_utc_offset(utc_offset(as.double(long$from), zone)),
                     label = zone)
  }
})

test_that("given breaks that miss every pulse warn; clipping within them does not", {
  outside <- list(
    list(c(-5, 11), c(-1, 12), c(0, 10)), list(5, 5, c(0, 5)),
    list(as.Date("2025-01-01"), as.Date("2025-03-01"), as.Date(c("2026-01-01", "2026-02-01")))
  )
  for (case in outside) {
    expect_warning(totals <- discretize(case[[1]], case[[2]], 1, breaks = case[[3]]),
                   "Every pulse lies outside `breaks`", class = "velmora_warning_outside_grid")
    expect_true(all(totals == 0))
  }
  expect_warning(step_totals(100, 200, amount = 1, breaks = c(0, 1)),
                 class = "velmora_warning_outside_grid")
  # A pulse on the grid, one clipped, an instant at the first boundary: no warning.
  expect_silent(discretize(c(-5, 3), c(1, 20), 1, breaks = c(0, 10)))
  expect_silent(discretize(c(-5, 0), c(-1, 0), 1, breaks = c(0, 10)))
  # Grids from `step` never warn; chunks say what they leave out of the grid
  # in one warning for the call, not every chunk outside it.
  expect_silent(discretize(0, 1, 1, origin = 5, n_steps = 2))
  chunks <- list(data.frame(start = 0, end = 1, intensity = 1),
                 data.frame(start = 50, end = 60, intensity = 1))
  w <- expect_warning(totals <- discretize_chunks(chunks, breaks = c(0, 1, 2)),
                      "a total of 10 after the grid", class = "velmora_warning_left_out")
  expect_false(grepl("Every pulse", conditionMessage(w)))
  expect_identical(totals, c(1, 0))
})

test_that("the statistics computed do not depend on the order they are asked in", {
  for (stats in list(c("total", "mean"), c("max", "total"), c("min", "mean", "max"))) {
    for (shuffled in list(rev(stats), stats)) {
      expect_identical(step_totals(c(0, 2), c(1, 4), c(1, 2), n_steps = 4, stats = shuffled,
                                   per = 2),
                       step_totals(c(0, 2), c(1, 4), c(1, 2), n_steps = 4, stats = stats,
                                   per = 2))
    }
  }
})
