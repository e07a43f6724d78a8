test_that("discretize() gives the totals of worked cases", {
  cases <- list(
    "one pulse on unit steps" = list(
      args = list(0.5, 2.25, 2), expected = c(1, 2, 0.5)),
    "steps of 5" = list(
      args = list(2.5, 13, 2, step = 5), expected = c(5, 10, 6)),
    "start on a boundary gives the first step its full share" = list(
      args = list(c(1, 10), c(3.5, 12.5), 1, step = 1, origin = 0),
      expected = c(0, 1, 1, 0.5, 0, 0, 0, 0, 0, 0, 1, 1, 0.5)),
    "two pulses share steps" = list(
      args = list(c(0.5, 1.5), c(2.25, 1.75), c(2, 4)), expected = c(1, 3, 0.5)),
    "intensity recycled from length 1" = list(
      args = list(c(0, 1), c(1, 3), 2), expected = c(2, 2, 2)),
    "zero-length pulse adds nothing, not even NA" = list(
      args = list(c(1, 0), c(1, 2), c(NA, 1)), expected = c(1, 1)),
    "pulses clipped to the grid" = list(
      args = list(c(-2, 3.5, 9), c(1.5, 12, 10), c(1, 2, 5), step = 2, origin = 0, n_steps = 3),
      expected = c(1.5, 1, 4)),
    "pulses wholly outside the grid count nowhere" = list(
      args = list(c(-5, 20), c(-1, 30), c(NA, NaN), origin = 0, n_steps = 4),
      expected = c(0, 0, 0, 0)),
    "origin moves the grid" = list(
      args = list(10.5, 12, 1, origin = 10), expected = c(0.5, 1)),
    "origin past R's integers" = list(
      args = list(3e9 + 0.5, 3e9 + 2.25, 2, origin = 3e9), expected = c(1, 2, 0.5)),
    "grid that ends past R's integers" = list(
      args = list(2147483640.5, 2147483650, 1, origin = 2147483640, step = 5),
      expected = c(4.5, 5)),
    "negative origin" = list(
      args = list(-2.5, -0.25, 2, origin = -3), expected = c(1, 2, 1.5)),
    "integer times and intensities" = list(
      args = list(1L, 4L, 3L, step = 2L), expected = c(3, 6)),
    "no pulses" = list(
      args = list(numeric(0), numeric(0), numeric(0)), expected = numeric(0)),
    "no pulses on a given grid" = list(
      args = list(numeric(0), numeric(0), 1, n_steps = 3), expected = c(0, 0, 0))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(do.call(discretize, case$args), case$expected, label = name)
  }
})

test_that("discretize() gives the totals of worked cases on grids of fractional steps", {
  cases <- list(
    "steps of 0.25" = list(args = list(0.1, 0.6, 4, step = 0.25), expected = c(0.6, 1, 0.4)),
    "start on a boundary" = list(args = list(0.5, 1.25, 1, step = 0.5),
                                 expected = c(0, 0.5, 0.25)),
    "non-whole origin" = list(args = list(0.75, 2.75, 1, origin = 0.25),
                              expected = c(0.5, 1, 0.5)),
    "steps of a third" = list(args = list(0, 1, 3, step = 1 / 3), expected = c(1, 1, 1))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_totals(do.call(discretize, case$args), case$expected)
  }
})

test_that("a pulse that ends on a boundary touches no step after it, not even with NA", {
  for (step in c(1, 2, 0.5, 0.1, 1 / 3)) {
    boundary <- 0 + 3 * step
    totals <- discretize(0, boundary, NA_real_, step = step, n_steps = 5)
    expect_identical(is.na(totals), c(TRUE, TRUE, TRUE, FALSE, FALSE), label = format(step))
    totals <- discretize(boundary, 5 * step, NA_real_, step = step, n_steps = 5)
    expect_identical(is.na(totals), c(FALSE, FALSE, FALSE, TRUE, TRUE), label = format(step))
  }
})

test_that("a pulse far from a negative origin keeps about its own amount", {
  # Counted from the origin, both times round to the boundary at 1e9.
  totals <- discretize(-1e-9, 1e-9, 1, step = 1e6, origin = -1e9, n_steps = 2000)
  expect_lt(sum(abs(totals)), 1e-6)
})

test_that("NA and NaN intensities make the steps that their pulse covers NA and NaN", {
  totals <- discretize(c(0.5, 2.5), c(1.5, 3), c(NA, NaN), n_steps = 4)
  expect_identical(is.na(totals), c(TRUE, TRUE, TRUE, FALSE))
  expect_identical(is.nan(totals), c(FALSE, FALSE, TRUE, FALSE))
  fractional <- discretize(0.1, 0.3, NA, step = 0.1, n_steps = 4)
  expect_identical(is.na(fractional), c(FALSE, TRUE, TRUE, FALSE))
})

test_that("n_steps by default just holds the latest end", {
  expect_length(discretize(0, 3, 1), 3)
  expect_length(discretize(0, 3.01, 1), 4)
  expect_length(discretize(0, 0.3, 1, step = 0.1), 3)
  expect_length(discretize(c(0, 1), c(0.5, 7), 1, step = 2), 4)
  expect_length(discretize(5, 10, 1, origin = 20), 0)
  expect_length(discretize(numeric(0), numeric(0), 1), 0)
})

test_that("discretize() places POSIXct pulses on a grid that starts on a whole step", {
  t0 <- as.POSIXct("2026-03-02 10:20:00", tz = "UTC")
  start <- t0 + c(0, 1800)
  end <- t0 + c(5400, 2400)
  # Hourly steps begin on the hour: 10:00, 11:00, 12:00.
  hourly <- discretize(start, end, c(1, 2), step = 3600)
  expect_identical(hourly, c(2400 + 1200, 3000))
  expect_identical(discretize(start, end, c(1, 2), step = as.difftime(1, units = "hours")), hourly)
  expect_identical(discretize(start, end, c(1, 2), step = as.difftime(60, units = "mins")), hourly)
  # An origin in another time zone is the same instant.
  origin <- as.POSIXct("2026-03-02 11:00:00", tz = "Europe/Berlin")
  expect_identical(discretize(start, end, c(1, 2), step = 3600, origin = origin, n_steps = 3),
                   c(2400 + 1200, 3000, 0))
  # Quarter hours from a given origin, with the first pulse clipped.
  origin <- as.POSIXct("2026-03-02 11:00:00", tz = "UTC")
  expect_identical(discretize(start, end, 1, step = 900, origin = origin, n_steps = 2),
                   c(900, 900))
  # Fractions of a second are whole-number time on no grid but still add up.
  expect_totals(discretize(t0 + 0.25, t0 + 2.75, 1, step = 0.5),
                overlap_totals(t0 + 0.25, t0 + 2.75, 1, 0.5,
                               as.double(t0), 6))
})

test_that("discretize() places Date pulses in days", {
  start <- as.Date(c("2026-01-01", "2026-01-03"))
  end <- as.Date(c("2026-01-04", "2026-01-05"))
  expect_identical(discretize(start, end, c(1, 10)), c(1, 1, 11, 10))
  expect_identical(discretize(start, end, c(1, 10), step = as.difftime(2, units = "days")),
                   c(2, 21))
  # Weeks counted from the epoch, a Thursday, as 2026-01-01 is.
  expect_identical(discretize(start, end, 1, step = 7), 5)
  expect_identical(discretize(start + 1, end, 1, step = 7), 3)
  expect_identical(
    discretize(start, end, 1, origin = as.Date("2026-01-02"), n_steps = 2),
    c(1, 2)
  )
})

test_that("discretize() agrees with exact overlap arithmetic on random pulses", {
  set.seed(5)
  for (trial in 1:150) {
    n <- sample(0:30, 1)
    step <- sample(c(1, 2, 5, 60, 0.5, 0.1, 1 / 3, 2.75), 1)
    origin <- sample(c(0, -3, 7, 0.3, 1e6), 1)
    n_steps <- sample(1:25, 1)
    span <- n_steps * step
    start <- origin + sample(c(-0.2, 0, 0.5, 1), n, replace = TRUE) * span +
      ifelse(runif(n) < 0.3, sample(0:n_steps, n, replace = TRUE) * step, runif(n) * span)
    end <- start + ifelse(runif(n) < 0.3, sample(0:4, n, replace = TRUE) * step,
                          rexp(n, 1 / (2 * step)))
    intensity <- ifelse(runif(n) < 0.05, NA, round(rnorm(n), 3))
    label <- sprintf("trial %d of seed 5", trial)
    actual <- discretize(start, end, intensity, step = step, origin = origin, n_steps = n_steps)
    expected <- overlap_totals(start, end, intensity, step, origin, n_steps)
    expect_totals(actual, expected)
  }
})

test_that("discretize() returns a plain vector and leaves its inputs alone", {
  start <- as.POSIXct("2026-03-02", tz = "UTC") + c(0, 60)
  end <- start + 600
  intensity <- c(a = 1, b = 2)
  copies <- list(start, end, intensity)
  totals <- discretize(start, end, intensity, step = 300)
  expect_null(attributes(totals))
  expect_identical(list(start, end, intensity), copies)
})
