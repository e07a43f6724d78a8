# Amounts spread evenly over their pulses, and `per`, the time unit of the
# totals.

test_that("whole amounts are conserved exactly, in every group, on random tables and grids", {
  set.seed(1812)
  amsterdam <- as.POSIXct("2026-10-20", tz = "Europe/Amsterdam")
  for (trial in 1:30) {
    n <- sample(c(1:20, 500, 3000), 1)
    grid <- switch(sample(4, 1),
      list(from = 0, span = 100, length = 7, args = list(step = sample(c(1, 0.3, 5), 1))),
      list(from = amsterdam, span = 10 * 86400, length = 30000,
           args = list(step = sample(c("15 mins", "hour", "day", "week"), 1))),
      list(from = amsterdam, span = 10 * 86400, length = 9000,
           args = list(breaks = amsterdam + sort(c(-1e6, runif(8) * 11 * 86400, 2e6)))),
      list(from = as.Date("2026-01-01"), span = 700, length = 40,
           args = list(step = sample(c("month", "day", "year"), 1)))
    )
    start <- grid$from + runif(n) * grid$span
    end <- start + rexp(n, 1 / grid$length) * (runif(n) > 0.1)
    amount <- round(rexp(n, 1 / 10^sample(0:6, 1)))
    by <- factor(sample(c("a", "b", "c"), n, replace = TRUE), levels = c("a", "b", "c"))
    label <- sprintf("trial %d", trial)
    totals <- do.call(discretize, c(list(start, end, amount = amount, by = by), grid$args))
    expect_identical(colSums(totals), c(a = sum(amount[by == "a"]), b = sum(amount[by == "b"]),
                                        c = sum(amount[by == "c"])), label = label)
    # Each group as it is alone, bit for bit.
    breaks <- grid$args$breaks %||% do.call(step_breaks, c(list(start, end), grid$args))
    alone <- discretize(start[by == "b"], end[by == "b"], amount = amount[by == "b"],
                        breaks = breaks)
    expect_true(identical(totals[, "b"], alone, num.eq = FALSE), label = label)
    # Against the intensity of each pulse times its share of each step.
    positive <- end > start
    duration <- as.double(end[positive]) - as.double(start[positive])
    shares <- discretize(start[positive], end[positive], amount[positive] / duration,
                         breaks = breaks)
    instants <- discretize(start[!positive], end[!positive], amount = amount[!positive],
                           breaks = breaks)
    expect_equal(rowSums(totals), shares + instants, tolerance = 1e-12, label = label)
  }
})

test_that("amounts inside the grid are kept where pulses are clipped, and instants are placed", {
  # A pulse of 10 over [0, 4) on steps of 1 from 1 to 3: 2.5 in each of two steps.
  expect_identical(discretize(0, 4, amount = 10, breaks = c(1, 2, 3)), c(2.5, 2.5))
  # An instant on a boundary belongs to the step that begins there; one at the
  # grid's end is outside it; one inside a step is in that step.
  cases <- list(list(at = 2, expected = c(0, 7)), list(at = 1, expected = c(7, 0)),
                list(at = 3, expected = c(0, 0)), list(at = 2.5, expected = c(0, 7)),
                list(at = 0, expected = c(0, 0)))
  for (case in cases) {
    outside <- all(case$expected == 0)
    if (outside) {
      expect_warning(totals <- discretize(case$at, case$at, amount = 7, breaks = c(1, 2, 3)),
                     class = "velmora_warning_outside_grid")
    } else {
      totals <- discretize(case$at, case$at, amount = 7, breaks = c(1, 2, 3))
    }
    expect_identical(totals, case$expected, label = format(case$at))
  }
  t0 <- as.POSIXct("2026-10-25 01:30", tz = "Europe/Amsterdam")
  steps <- step_totals(c(t0, t0 + 3600), c(t0 + 7200, t0 + 3600), amount = c(30, 5),
                       step = "hour", per = "hour")
  expect_identical(steps$total, c(7.5, 15 + 5, 7.5))
  expect_identical(steps$mean, c(7.5, 20, 7.5))
  # Missing and infinite amounts fill the steps they cover.
  expect_identical(discretize(c(0, 1), c(2, 2), amount = c(NA, 3)), c(NA_real_, NA_real_))
  expect_identical(discretize(c(0, 1), c(2, 2), amount = c(Inf, 3)), c(Inf, Inf))
  # A constant amount, and negative ones.
  expect_identical(discretize(c(0, 0), c(1, 2), amount = -4), c(-6, -2))
})

test_that("`per` gives the time unit of the totals and of the means", {
  start <- as.POSIXct("2026-03-02 00:20", tz = "UTC")
  end <- start + c(5400, 600)
  seconds <- step_totals(c(start, start), end, c(11, 2), step = "hour")
  hours <- step_totals(c(start, start), end, c(11, 2), step = "hour", per = "hour")
  expect_identical(hours$total, seconds$total / 3600)
  expect_equal(hours$mean, seconds$mean)
  for (per in list("hour", "60 mins", 3600, as.difftime(1, units = "hours"))) {
    expect_identical(discretize(c(start, start), end, c(11, 2), step = "hour", per = per),
                     seconds$total / 3600)
  }
  expect_equal(step_totals(start, end[[1]], amount = 3, step = "hour", per = "min")$mean,
               c(3 * 40 / 90, 3 * 50 / 90) / 60)
  daily <- step_totals(as.Date("2026-01-30"), as.Date("2026-02-03"), 2, step = "day",
                       per = "week")
  expect_identical(daily$total, rep(2 / 7, 4))
  # A year is 365.25 days, however it is spelt, on Dates and date-times.
  days <- discretize(as.Date("2004-01-01"), as.Date("2006-01-01"), 1, step = "year")
  instants <- discretize(start, start + 86400 * 800, 1, step = "year")
  for (per in list("year", "365.25 days", "2 years", "0.5 year")) {
    years <- if (per == "2 years") 2 * 365.25 else if (per == "0.5 year") 365.25 / 2 else 365.25
    expect_identical(discretize(as.Date("2004-01-01"), as.Date("2006-01-01"), 1, step = "year",
                                per = per), days / years, label = per)
    expect_identical(discretize(start, start + 86400 * 800, 1, step = "year", per = per),
                     instants / (years * 86400), label = per)
  }
  expect_error(discretize(start, end[[1]], 1, step = "hour", per = "month"),
               "`per` must be a fixed length of time", fixed = TRUE)
  expect_error(discretize(0, 1, 1, per = "hour"),
               "`per` must be a number of time units for numeric times", fixed = TRUE)
  expect_error(discretize(0, 1, 1, per = -1), "`per` must be a single positive finite number",
               fixed = TRUE)
  expect_error(discretize(0, 1, 1, amount = 2), "Give `intensity` or `amount`, not both.",
               fixed = TRUE)
  expect_error(discretize(0, 1, amount = "2"), "`amount` must be numeric, not character.",
               fixed = TRUE)
})

test_that("amounts give their totals alone, or with means, and nothing else", {
  start <- c(0, 1.5, 2.25)
  end <- c(2, 3, 2.25)
  amount <- c(4, 3, 5)
  both <- step_totals(start, end, amount = amount, per = 2, breaks = c(0, 1, 2.5, 4))
  totals <- step_totals(start, end, amount = amount, per = 2, breaks = c(0, 1, 2.5, 4),
                        stats = "total")
  expect_named(totals, c("from", "to", "length", "total"))
  expect_identical(totals$total, both$total)
  expect_identical(both$total, discretize(start, end, amount = amount, breaks = c(0, 1, 2.5, 4)))
  for (stats in list("max", c("total", "census"), NULL)) {
    expect_error(step_totals(start, end, amount = amount, stats = stats),
                 class = "velmora_error_bad_argument", label = paste(stats, collapse = ", "))
  }
})
