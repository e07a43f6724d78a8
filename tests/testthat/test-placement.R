# The placement plans against the released totals, bit for bit, on random
# tables of every grid kind; the grid's plan and facts; counting.

test_that("every grid kind gives the released totals, bit for bit", {
  skip_lean_on_cran()
  released <- release_outputs()$placement
  cases <- placement_cases(length(released))
  for (t in seq_len(placement_table_count())) {
    case <- cases[[t]]
    now <- suppressWarnings(do.call(discretize, case_arguments(case)))
    before <- released[[t]]
    label <- sprintf("table %d (%s)", t, case$kind)
    if (holds_instant_at_latest(case) && NROW(now) == NROW(before) + 1L) {
      # The default grid now holds the instant at the latest end in one more
      # step (where the grid ended on it), which a pulse of length zero
      # leaves at 0.
      steps <- NROW(before)
      expect_true(all(as.matrix(now)[steps + 1L, ] == 0), label = label)
      now <- if (is.matrix(now)) now[seq_len(steps), , drop = FALSE] else now[seq_len(steps)]
    }
    expect_true(identical(now, before, num.eq = FALSE), label = label)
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
  # same bits, which the random tables above check against the released
  # totals; here the counted totals meet plain arithmetic.
  entry <- as.Date(c("2020-12-30", "2021-01-01", "2021-03-01", "2021-03-01", "2019-06-01"))
  exit <- as.Date(c("2021-01-02", "2021-01-01", "2022-01-01", "2021-03-02", "2020-01-01"))
  years <- as.Date(c("2020-01-01", "2021-01-01", "2022-01-01"))
  expect_identical(discretize(entry, exit, 1, breaks = years), c(2 + 0, 1 + 306 + 1))
  expect_identical(discretize(entry, exit, 2, breaks = years, by = c(1, 1, 2, 2, 1)),
                   matrix(c(4, 2, 0, 614), 2, dimnames = list(NULL, c("1", "2"))))
  expect_identical(discretize(entry + 0.5, exit + 0.5, 1, breaks = years),
                   c(1.5 + 0.5, 1.5 + 305.5 + 1))
  # Dates soon after 1970 are counted as they are, without a subtraction.
  released <- release_outputs()$counted
  cases <- counted_cases(length(released))
  for (t in seq_along(cases)) {
    now <- do.call(discretize, case_arguments(cases[[t]]))
    expect_true(identical(now, released[[t]], num.eq = FALSE), label = sprintf("table %d", t))
  }
})

test_that("a grid built once gives the totals of its breaks", {
  breaks <- as.POSIXct("2026-03-28", tz = "Europe/Berlin") + c(0, 86400, 169200, 255600)
  grid <- fixed_breaks_grid(breaks)
  start <- breaks[[1]] + c(0, 3600, 90000)
  end <- start + c(86400, 200000, 3600)
  expect_identical(pulse_totals(new_pulse_table(start, end, c(1, 2, 3)), grid,
                                new_groups(c("a", "b", "a"))),
                   discretize(start, end, c(1, 2, 3), breaks = breaks, by = c("a", "b", "a")))
  expect_error(check_grid_kind(grid, new_pulse_table(1, 2, 1)$kind),
               class = "velmora_error_bad_breaks")
  expect_error(fixed_breaks_grid("a"), class = "velmora_error_bad_breaks")
})
