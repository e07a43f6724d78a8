# The placement plans against the placement they replaced, bit for bit, on
# random tables of every grid kind; the grid's plan and facts; counting.

placement_table_count <- function(default = 400L) {
  count <- suppressWarnings(as.integer(Sys.getenv("VELMORA_RANDOM_TABLES", default)))
  if (is.na(count) || count < 1L) default else min(count, default)
}

# A random grid of one kind, as the arguments of discretize(), with pulses
# around it: some before and after it, some of length zero, some on its
# boundaries, and times whole or fractional.
random_grid_case <- function(kind) {
  zone <- sample(c("Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"), 1)
  args <- switch(kind,
    whole = list(step = sample(c(1, 2, 5, 3600), 1), origin = sample(c(0, -7, 1, 3, 1e6, -3e9), 1),
                 n_steps = sample(1:30, 1)),
    fractional = list(step = sample(c(0.1, 0.3, 2.5), 1), origin = sample(c(0, 0.25, -3.5), 1),
                      n_steps = sample(1:30, 1)),
    calendar = list(step = sample(c("15 mins", "hour", "day", "week", "month", "year"), 1),
                    tz = zone),
    dates = list(step = sample(list("day", "week", "month", "quarter", "year", 7), 1)[[1]]),
    whole_breaks = {
      widths <- sample(sample(c(1, 2, 3, 28, 31, 365, 366), sample(2:3, 1)), 12, TRUE)
      list(breaks = cumsum(c(sample(-50:50, 1), widths)))
    },
    many_widths = list(breaks = cumsum(c(sample(0:40, 1), sample(1:40, 14)))),
    fractional_breaks = list(breaks = sort(unique(c(0, round(runif(12, 0, 100), 2), 100))))
  )
  n <- sample(c(0:20, 60, 200), 1)
  if (kind %in% c("calendar", "dates")) {
    days <- if (args$step %in% c("month", "quarter", "year")) 900 else 40
    first <- if (kind == "dates") as.double(as.Date(sample(c("1970-01-20", "2026-02-20"), 1))) else
      as.double(as.POSIXct("2026-03-20", tz = zone))
    unit <- if (kind == "dates") 1 else 86400
    start <- first + sample(0:(days * 24), n, TRUE) * unit / 24
    length <- sample(c(0, unit, unit / 24, days * unit / 4), n, TRUE) * runif(n)
  } else {
    boundaries <- if (is.null(args$breaks)) args$origin + (0:args$n_steps) * args$step
                  else args$breaks
    low <- boundaries[[1]]
    span <- boundaries[[length(boundaries)]] - low
    start <- low + runif(n, -0.1, 1.05) * span
    length <- rexp(n, 1 / (span / 5)) * (runif(n) > 0.1)
    on_boundary <- runif(n) < 0.3
    start[on_boundary] <- sample(boundaries, sum(on_boundary), TRUE)
  }
  whole <- runif(1) < 0.6
  if (whole) {
    start <- round(start)
    length <- round(length)
  }
  end <- start + length
  if (kind == "calendar") {
    start <- .POSIXct(start, zone)
    end <- .POSIXct(end, zone)
  } else if (kind == "dates") {
    start <- structure(start, class = "Date")
    end <- structure(end, class = "Date")
  }
  if (!is.null(args$origin) && kind %in% c("calendar", "dates")) args$origin <- NULL
  intensity <- switch(sample(4, 1),
    sample(c(1, 2, -1.5, 1 / 3, NA, NaN, Inf), 1),
    round(rnorm(n), 2),
    ifelse(runif(n) < 0.1, sample(c(NA, NaN, Inf), n, TRUE), runif(n)),
    sample(1:3, n, TRUE) + 0)
  by <- if (runif(1) < 0.5) sample(c("a", "b", "c", "d"), n, TRUE)
  list(start = start, end = end, intensity = intensity, by = by, args = args)
}

test_that("every grid kind gives the previous placement's totals, bit for bit", {
  skip_lean_on_cran()
  set.seed(20261221)
  kinds <- c("whole", "fractional", "calendar", "dates", "whole_breaks", "many_widths",
             "fractional_breaks")
  for (t in seq_len(placement_table_count())) {
    kind <- kinds[[(t - 1L) %% length(kinds) + 1L]]
    case <- random_grid_case(kind)
    call_args <- c(list(case$start, case$end, case$intensity, by = case$by), case$args)
    result <- suppressWarnings(do.call(discretize_on_grid, c(
      list(case$start, case$end, case$intensity, step = case$args$step %||% 1,
           origin = case$args$origin, n_steps = case$args$n_steps, breaks = case$args$breaks,
           by = case$by, tz = case$args$tz, step_missing = is.null(case$args$step)))))
    previous <- previous_grid_totals(case$start, case$end, case$intensity, result$grid, case$by)
    now <- suppressWarnings(do.call(discretize, call_args))
    expect_true(identical(as.vector(now), as.vector(previous), num.eq = FALSE),
                label = sprintf("table %d (%s, plan %s)", t, kind, result$grid$plan))
    expect_true(identical(as.vector(result$totals), as.vector(now), num.eq = FALSE))
  }
})

test_that("the grid carries its plan, widths and frame, built once", {
  cases <- list(
    list(grid = breaks_grid(c(0, 2, 4, 6)), plan = "whole_regular", type = "regular",
         distinct = 2),
    list(grid = regular_grid(0.5, 0, 4L), plan = "in_parts", type = "regular", distinct = 0.5),
    list(grid = breaks_grid(c(0, 31, 59, 90, 120)), plan = "whole_breaks", type = "breaks",
         distinct = c(31, 28, 30)),
    list(grid = breaks_grid(cumsum(c(0, 1:9))), plan = "in_parts", type = "breaks",
         distinct = 1:9),
    list(grid = breaks_grid(c(0, 0.5, 2)), plan = "in_parts", type = "breaks",
         distinct = c(0.5, 1.5))
  )
  for (case in cases) {
    expect_identical(case$grid$plan, case$plan)
    expect_identical(case$grid$type, case$type)
    expect_equal(case$grid$distinct_widths, case$distinct)
  }
  # Breaks proven regular stay the grid's boundaries.
  breaks <- c(10, 20, 30)
  expect_identical(grid_boundaries(breaks_grid(breaks)), breaks)
  months <- breaks_grid(c(0, 31, 59, 90, 120))
  expect_identical(months$main_width, 31)
  expect_identical(months$unit, 1)
  expect_identical(months$frame, 0)
  # A grid across 0 beyond R's integers is not whole; one after 0 is counted
  # from its first boundary.
  expect_identical(regular_grid(1, -3e9, 2L)$plan, "in_parts")
  expect_identical(regular_grid(1, 3e9, 2L)$frame, 3e9)
})

test_that("one intensity on whole times is counted, with or without groups", {
  # Whole dates and whole numbers with one intensity take the counting way;
  # a fractional time, or intensities per pulse, the routines. Both give the
  # same bits, which the random tables above check against the previous
  # placement; here the counted totals meet plain arithmetic.
  entry <- as.Date(c("2020-12-30", "2021-01-01", "2021-03-01", "2021-03-01", "2019-06-01"))
  exit <- as.Date(c("2021-01-02", "2021-01-01", "2022-01-01", "2021-03-02", "2020-01-01"))
  years <- as.Date(c("2020-01-01", "2021-01-01", "2022-01-01"))
  expect_identical(discretize(entry, exit, 1, breaks = years), c(2 + 0, 1 + 306 + 1))
  expect_identical(discretize(entry, exit, 2, breaks = years, by = c(1, 1, 2, 2, 1)),
                   matrix(c(4, 2, 0, 614), 2, dimnames = list(NULL, c("1", "2"))))
  expect_identical(discretize(entry + 0.5, exit + 0.5, 1, breaks = years),
                   c(1.5 + 0.5, 1.5 + 305.5 + 1))
  # Dates soon after 1970 are counted as they are, without a subtraction.
  set.seed(3)
  for (t in 1:60) {
    n <- sample(1:300, 1)
    entry <- as.Date("1970-01-02") + sample(0:2000, n, TRUE)
    exit <- entry + sample(0:900, n, TRUE)
    by <- if (t %% 2 == 0) sample(c("a", "b", "c"), n, TRUE)
    result <- discretize_on_grid(entry, exit, 2.5, sample(c("year", "month", "week"), 1), NULL,
                                 NULL, NULL, by, NULL, step_missing = FALSE)
    expect_true(identical(as.vector(result$totals),
                          as.vector(previous_grid_totals(entry, exit, 2.5, result$grid, by)),
                          num.eq = FALSE), label = sprintf("table %d", t))
  }
})

test_that("a grid built once gives the totals of its breaks", {
  breaks <- as.POSIXct("2026-03-28", tz = "Europe/Berlin") + c(0, 86400, 169200, 255600)
  grid <- fixed_breaks_grid(breaks)
  start <- breaks[[1]] + c(0, 3600, 90000)
  end <- start + c(86400, 200000, 3600)
  expect_identical(discretize_on_fixed_grid(start, end, c(1, 2, 3), grid, by = c("a", "b", "a")),
                   discretize(start, end, c(1, 2, 3), breaks = breaks, by = c("a", "b", "a")))
  expect_error(discretize_on_fixed_grid(1, 2, 1, grid), class = "velmora_error_bad_breaks")
  expect_error(fixed_breaks_grid("a"), class = "velmora_error_bad_breaks")
})
