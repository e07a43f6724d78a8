# The grid derived from the pulses when no `n_steps` or `breaks` is given.

test_that("the default grid holds an instant at the latest end, with its amount or event", {
  utc <- function(x) as.POSIXct(x, tz = "UTC")
  cases <- list(
    list(start = c(0, 5), end = c(3, 5), amount = c(3, 7), args = list()),
    list(start = 5, end = 5, amount = 7, args = list()),
    list(start = 0, end = 0, amount = 2, args = list()),
    list(start = utc(c("2026-01-01 00:00", "2026-01-01 05:00")),
         end = utc(c("2026-01-01 02:30", "2026-01-01 05:00")), amount = c(1, 5),
         args = list(step = "hour")),
    list(start = utc(c("2026-03-01", "2026-03-29")), end = utc(c("2026-03-03", "2026-03-29")),
         amount = c(1, 5), args = list(step = "day", tz = "Europe/Berlin")),
    list(start = as.Date(c("2026-01-01", "2026-03-01")),
         end = as.Date(c("2026-01-05", "2026-03-01")), amount = c(1, 5),
         args = list(step = "month")),
    list(start = as.Date(c("2026-01-01", "2026-03-01")),
         end = as.Date(c("2026-01-05", "2026-03-01")), amount = c(1, 5), args = list())
  )
  for (case in cases) {
    table <- do.call(step_totals, c(list(case$start, case$end, amount = case$amount), case$args))
    expect_identical(sum(table$total), sum(case$amount))
    # The instant is in the grid's last step, which begins on it.
    last <- table[nrow(table), ]
    latest <- as.double(max(case$end))
    expect_true(as.double(last$from) <= latest && latest < as.double(last$to))
    # step_breaks() and discretize() build the same grid.
    breaks <- do.call(step_breaks, c(list(case$start, case$end), case$args))
    expect_identical(length(breaks), nrow(table) + 1L)
    expect_length(do.call(discretize, c(list(case$start, case$end, 1), case$args)), nrow(table))
  }
  events <- step_totals(c(0, 3), c(3, 3), 1, events = c(1, 1))
  expect_identical(sum(events$events), 2)
  expect_identical(events$events, c(0, 0, 1, 1))
  expect_identical(events$total, c(1, 1, 1, 0))
})

test_that("a grid that ends on the latest end is unchanged when no instant sits there", {
  # Pulses that end on the latest boundary touch no step after it, and an
  # instant before the latest end needs no extra step.
  expect_length(discretize(c(0, 1), c(3, 1), 1), 3L)
  expect_length(discretize(as.Date("2026-01-01"), as.Date("2026-01-04"), 1), 3L)
  expect_identical(nrow(step_totals(c(0, 2), c(4, 2), amount = c(4, 1))), 4L)
  # With `n_steps` the grid is as asked: the instant at its end is after it.
  w <- expect_warning(x <- step_totals(c(0, 5), c(3, 5), amount = c(3, 7), n_steps = 5),
                      class = "velmora_warning_left_out")
  expect_identical(sum(x$total), 3)
  expect_identical(w$left_out$total, 7)
})

test_that("the default step of Dates is held to the limit of calendar days", {
  typo <- as.Date(36e6, origin = "1970-01-01")
  for (call in list(
    quote(discretize(as.Date("2020-01-01"), typo, 1)),
    quote(step_totals(as.Date("2020-01-01"), typo, 1)),
    quote(step_totals(as.Date("2020-01-01"), typo, 1, events = TRUE))
  )) {
    expect_error(eval(call), class = "velmora_error_grid_too_large")
    expect_error(eval(call), "steps, more than 10,000,000", fixed = TRUE)
  }
  # A step given as a number keeps the limit of cells, and n_steps confirms.
  expect_length(discretize(as.Date("2020-01-01"), typo, 1, step = 7), 5140250L)
  expect_length(discretize(as.Date("2020-01-01"), as.Date("2050-01-01"), 1), 10958L)
})
