# Grids that begin before 1970 and span decades: whole grids across 0 count
# their units in doubles, and grids beyond R's integers take the other
# placement; both are exact for whole times and intensities.

long_grid_cases <- list(
  list(name = "years 1900-2100 UTC", from = "1900-01-01", to = "2100-01-01", tz = "UTC",
       step = "year"),
  list(name = "years 1950-2030 Berlin", from = "1950-06-01", to = "2030-06-01",
       tz = "Europe/Berlin", step = "year"),
  list(name = "months 1950-2030 UTC", from = "1950-01-01", to = "2030-01-01", tz = "UTC",
       step = "month"),
  list(name = "months 1955-2024 Berlin", from = "1955-01-01", to = "2024-01-01",
       tz = "Europe/Berlin", step = "month"),
  list(name = "days 1902-2037 New York", from = "1902-01-01", to = "2037-12-31",
       tz = "America/New_York", step = "day"),
  list(name = "days 1900-2100 Tokyo", from = "1900-01-01", to = "2100-01-01",
       tz = "Asia/Tokyo", step = "day"),
  list(name = "hours 1950-2030 UTC", from = "1950-01-01", to = "2030-01-01", tz = "UTC",
       step = "hour"),
  list(name = "15 mins 1960-2030 Kolkata", from = "1960-01-01", to = "2030-01-01",
       tz = "Asia/Kolkata", step = "15 mins"),
  list(name = "seconds of 1e7 1900-2100", from = "1900-01-01", to = "2100-01-01", tz = "UTC",
       step = 1e7)
)

test_that("long grids from before 1970 give exact totals", {
  set.seed(1950)
  for (case in long_grid_cases) {
    first <- as.numeric(as.POSIXct(case$from, tz = case$tz))
    last <- as.numeric(as.POSIXct(case$to, tz = case$tz))
    # Whole seconds: pulses at both ends of the grid, across it, and short
    # ones anywhere.
    start <- c(first, first - 5e8, round(runif(4, first, last)), last - 100)
    end <- c(first + 86400 * 400, last + 1e6, start[3:6] + round(rexp(4, 1 / 5e7)), last)
    start <- .POSIXct(start, case$tz)
    end <- .POSIXct(end, case$tz)
    intensity <- sample(1:5, length(start), replace = TRUE)
    origin <- .POSIXct(first, case$tz)
    n_steps <- length(step_breaks(start[[1]], .POSIXct(last, case$tz), step = case$step,
                                  origin = origin)) - 1L
    breaks <- step_breaks(start, end, step = case$step, origin = origin, n_steps = n_steps)
    totals <- discretize(start, end, intensity, step = case$step, origin = origin,
                         n_steps = n_steps)
    expect_identical(totals, overlap_on_long_breaks(start, end, intensity, breaks),
                     label = case$name)
    expect_identical(discretize(start, end, intensity, breaks = breaks), totals,
                     label = paste(case$name, "as breaks"))
  }
})

test_that("long numeric grids and breaks across 0 give exact totals", {
  expect_identical(discretize(2e9, 2e9 + 1, 1, step = 1e8, origin = -2e9),
                   c(numeric(40), 1))
  expect_identical(discretize(-2e9, 2.1e9, 3, step = 1e8, origin = -2e9),
                   c(rep(3e8, 41)))
  breaks <- c(-2e9, -1e9, 0, 1.5e9, 2.1e9)
  start <- c(-2e9, -1.5e9 + 0.25, 1e9)
  end <- c(2.1e9, 1.7e9, 2e9)
  expect_identical(discretize(start, end, c(1, 2, 4), breaks = breaks),
                   overlap_on_long_breaks(start, end, c(1, 2, 4), breaks))
  # The cohort case: person-seconds over yearly breaks since 1955.
  years <- seq(as.POSIXct("1955-01-01", tz = "UTC"), as.POSIXct("2024-01-01", tz = "UTC"),
               by = "year")
  entry <- as.POSIXct(c("1955-03-01", "1969-12-31", "2001-07-01"), tz = "UTC")
  exit <- as.POSIXct(c("2023-12-31", "1970-01-02", "2030-01-01"), tz = "UTC")
  expect_identical(discretize(entry, exit, 1, breaks = years),
                   overlap_on_long_breaks(entry, exit, 1, years))
})
