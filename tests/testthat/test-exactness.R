# Totals on whole grids are exact where the contributions are whole numbers;
# other grids keep the precision of the times and boundaries themselves.

# Totals of the first placement (fixtures/make-previous-totals.R).
previous <- readRDS(test_path("fixtures", "previous-totals.rds"))

test_that("whole regular grids give the previous release's totals, bit for bit", {
  for (trial in seq_along(previous$regular)) {
    case <- previous$regular[[trial]]
    expect_true(identical(
      discretize(case$start, case$end, case$intensity, step = case$step, origin = case$origin,
                 n_steps = case$n_steps),
      case$totals, num.eq = FALSE),
      label = sprintf("trial %d", trial))
  }
})

test_that("person-days per calendar year from whole dates are whole and exact", {
  set.seed(2020)
  n <- 20000
  entry <- as.Date("1990-01-01") + sample(0:10000, n, replace = TRUE)
  exit <- entry + sample(1:4000, n, replace = TRUE)
  sex <- sample(c("f", "m"), n, replace = TRUE)
  yearly <- discretize(entry, exit, 1, step = "year", by = sex)
  expect_identical(yearly, round(yearly))
  expect_identical(sum(yearly), as.double(sum(exit - entry)))
  breaks <- step_breaks(entry, exit, step = "year")
  expect_identical(discretize(entry, exit, 1, breaks = breaks, by = sex), yearly)
  # One intensity that is not whole multiplies the exact day counts: one
  # rounding, where the previous release summed errors of step units.
  rate <- 1 / 365.25
  # Whole day counts, exact in any precision, times the rate: one rounding
  # (sums of the products would depend on the precision of sum()).
  exact <- overlap_on_breaks(entry, exit, 1, breaks) * rate
  now <- discretize(entry, exit, rate, breaks = breaks)
  before <- previous$person_days
  expect_lte(max(abs(now - exact) / exact), 1e-15)
  expect_gt(max(abs(before - exact) / exact), 10 * max(abs(now - exact) / exact))
  expect_identical(now, discretize(entry, exit, 1, breaks = breaks) * rate)
  # POSIXct entry and exit on calendar years: whole seconds.
  seconds <- discretize(as.POSIXct(entry), as.POSIXct(exit), 1, step = "year")
  expect_identical(seconds, round(seconds))
  expect_identical(sum(seconds), as.double(sum(exit - entry)) * 86400)
})

test_that("whole grids give each step its contributions rounded once, in pulse order", {
  set.seed(77)
  for (trial in 1:60) {
    widths <- sample(c(28, 29, 30, 31, 365, 366), sample(1:3, 1), replace = TRUE)
    breaks <- cumsum(c(sample(-50:50, 1), widths[sample.int(length(widths), 12, replace = TRUE)]))
    n <- sample(1:30, 1)
    start <- sample((breaks[[1]] - 10):breaks[[13]], n, replace = TRUE) +
      ifelse(runif(n) < 0.5, 0, runif(n))
    end <- start + sample(0:200, n, replace = TRUE)
    intensity <- sample(c(-3, 0.5, 2, 1 / 3, NA), n, replace = TRUE, prob = c(3, 3, 3, 3, 1))
    actual <- discretize(start, end, intensity, breaks = breaks)
    # Each contribution rounded once, added in pulse order.
    expected <- numeric(12)
    for (i in seq_len(n)) {
      overlap <- pmin(end[[i]], breaks[-1]) - pmax(start[[i]], breaks[-13])
      for (k in which(overlap > 0)) expected[[k]] <- intensity[[i]] * overlap[[k]] + expected[[k]]
    }
    expect_identical(actual, expected, label = sprintf("trial %d", trial))
  }
})

test_that("numeric edges keep the precision of the inputs", {
  cases <- list(
    "breaks wider than a double" = list(
      quote(discretize(0, 1, 1, breaks = c(-1.5e308, 1.5e308))), 1),
    "infinite intensity, piece rounded to 0 in step units" = list(
      quote(discretize(1.7, 1.75, Inf, step = 0.1, n_steps = 18)[17:18]), c(Inf, Inf)),
    "minus infinity just before a boundary" = list(
      quote(discretize(1 - 2^-53, 1.5, -Inf, breaks = c(-10, 1, 2))), c(-Inf, -Inf)),
    "NA just before a boundary below a negative origin" = list(
      quote(discretize(1 - 2^-53, 2, NA, origin = -3, n_steps = 6)[4:5]), c(NA_real_, NA_real_)),
    "narrow pulse on a wide step" = list(
      quote(discretize(-0.3, 0.2, 1, breaks = c(-1e15, 0, 1))), c(0.3, 0.2)),
    "steps of 2^1000" = list(
      quote(discretize(0, 1, 1, step = 2^1000, origin = -2^1000, n_steps = 2)), c(0, 1)),
    "a short pulse far from a negative origin" = list(
      quote(sum(discretize(-1e-9, 1e-9, 1, step = 1e6, origin = -1e9, n_steps = 2000))), 2e-9)
  )
  for (name in names(cases)) {
    expect_identical(eval(cases[[name]][[1]]), cases[[name]][[2]], label = name)
  }
})

test_that("fractional grids agree with exact arithmetic to the rounding of their pieces", {
  set.seed(31)
  for (trial in 1:80) {
    scale <- 10^sample(-6:12, 1)
    breaks <- cumsum(c(runif(1, -1, 1), rexp(sample(2:20, 1)))) * scale
    n <- sample(1:20, 1)
    start <- runif(n, breaks[[1]] - scale, breaks[[length(breaks)]])
    end <- start + rexp(n) * scale * sample(c(0.001, 1), n, replace = TRUE)
    intensity <- sample(c(-2, 1, 1e-3, 7.5), n, replace = TRUE)
    actual <- discretize(start, end, intensity, breaks = breaks)
    expected <- overlap_on_breaks(start, end, intensity, breaks)
    # Each piece is rounded once from times and boundaries as they are, so
    # the error is a few units in the last place of the largest term.
    bound <- 8 * .Machine$double.eps * (n + 2) *
      vapply(seq_along(expected), function(k) {
        overlap <- pmax(0, pmin(end, breaks[[k + 1]]) - pmax(start, breaks[[k]]))
        sum(abs(intensity) * pmax(overlap, abs(breaks[[k]]) * (overlap > 0)))
      }, numeric(1))
    expect_true(all(abs(actual - expected) <= bound), label = sprintf("trial %d", trial))
  }
})
