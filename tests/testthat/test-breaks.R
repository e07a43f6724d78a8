test_that("breaks give steps of any lengths", {
  cases <- list(
    "unequal steps" = list(list(0, 10, 1, breaks = c(0, 1, 5, 10)), c(1, 4, 5)),
    "clipped to the breaks" = list(list(c(-3, 8), c(2, 20), c(1, 2), breaks = c(0, 1, 5, 10)),
                                   c(1, 1, 4)),
    "zero-length pulse adds nothing" = list(list(c(1, 0), c(1, 5), c(NA, 1), breaks = c(0, 2, 5)),
                                           c(2, 3)),
    "starts and ends on boundaries" = list(list(1, 5, NA, breaks = c(0, 1, 5, 10)),
                                           c(0, NA, 0)),
    "pulses wholly outside" = list(list(c(-5, 11), c(-1, 12), 1, breaks = c(0, 10)), 0),
    "dates" = list(list(as.Date("2026-01-01"), as.Date("2026-01-11"), 2,
                        breaks = as.Date(c("2025-12-30", "2026-01-05", "2026-01-31"))),
                   c(8, 12))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    if (name == "pulses wholly outside") {
      expect_warning(totals <- do.call(discretize, case[[1]]),
                     class = "velmora_warning_outside_grid")
    } else {
      totals <- do.call(discretize, case[[1]])
    }
    expect_totals(totals, case[[2]])
  }
  # POSIXct breaks may be in another time zone than the pulses.
  start <- as.POSIXct("2026-03-02 10:00", tz = "UTC")
  breaks <- as.POSIXct(c("2026-03-02 11:00", "2026-03-02 11:30", "2026-03-02 13:00"),
                       tz = "Europe/Berlin")
  expect_totals(discretize(start, start + 7200, 1, breaks = breaks), c(1800, 5400))
  # Breaks of equal widths are a regular grid, exactly.
  expect_identical(discretize(c(0.5, 3), c(2.25, 9), c(2, 1), breaks = c(0, 2, 4, 6, 8, 10)),
                   discretize(c(0.5, 3), c(2.25, 9), c(2, 1), step = 2, n_steps = 5))
})

test_that("a breaks grid equal to a regular grid gives the regular totals", {
  set.seed(606)
  for (trial in 1:60) {
    step <- sample(c(1, 5, 0.25, 1 / 3, 3600), 1)
    origin <- sample(c(0, 2, -7.5), 1)
    n_steps <- sample(1:30, 1)
    n <- sample(1:40, 1)
    start <- origin + step * ifelse(runif(n) < 0.3, sample(-2:n_steps, n, replace = TRUE),
                                    runif(n, -2, n_steps))
    end <- start + step * ifelse(runif(n) < 0.3, sample(0:5, n, replace = TRUE), rexp(n, 1 / 3))
    intensity <- ifelse(runif(n) < 0.05, NA, rnorm(n))
    regular <- discretize(start, end, intensity, step = step, origin = origin, n_steps = n_steps)
    breaks <- origin + (0:n_steps) * step
    irregular <- discretize(start, end, intensity, breaks = breaks)
    expect_totals(irregular, regular)
    expect_totals(irregular, overlap_totals(start, end, intensity, step, origin, n_steps))
  }
})

test_that("breaks are checked", {
  cases <- list(
    list(list(0, 1, 1, breaks = c(0, 2, 2, 3)),
         "`breaks` must be increasing, but element 3 is not after element 2."),
    list(list(0, 1, 1, breaks = c(0, NA, 3)), "`breaks` must be finite, but is NA at element 2."),
    list(list(0, 1, 1, breaks = numeric(0)),
         "`breaks` must have at least one element (one boundary is a grid of no steps)."),
    list(list(0, 1, 1, breaks = as.Date(c("2026-01-01", "2026-02-01"))),
         "`breaks` must be of the same kind as `start` (numeric), not Date."),
    list(list(Sys.Date(), Sys.Date() + 1, 1, breaks = c(0, 1)),
         "`breaks` must be of the same kind as `start` (Date), not numeric."),
    list(list(0, 1, 1, step = 2, breaks = c(0, 1)),
         "`breaks` gives the grid, so `step`, `origin` and `n_steps` cannot be given with it."),
    list(list(0, 1, 1, n_steps = 2, breaks = c(0, 1)),
         "`breaks` gives the grid, so `step`, `origin` and `n_steps` cannot be given with it.")
  )
  for (case in cases) expect_error(do.call(discretize, case[[1]]), case[[2]], fixed = TRUE)
})

test_that("the empty grid of step_breaks() round-trips as breaks", {
  for (times in list(numeric(0), as.Date(character(0)), as.POSIXct(character(0), tz = "UTC"))) {
    step <- if (inherits(times, "POSIXct")) "hour" else 1
    breaks <- step_breaks(times, times, step = step)
    expect_length(breaks, 1L)
    expect_identical(discretize(times, times, 1, breaks = breaks),
                     discretize(times, times, 1, step = step))
    expect_identical(nrow(step_totals(times, times, 1, breaks = breaks)), 0L)
  }
  # One boundary is a grid of no steps for any pulses; they are all outside it.
  expect_identical(discretize(c(0, 2), c(1, 3), 1, breaks = 1), numeric(0))
})
