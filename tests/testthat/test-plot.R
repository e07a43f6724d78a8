test_that("plot_pulses() draws and returns the totals invisibly", {
  pdf(NULL)
  on.exit(dev.off())
  x <- example_pulses
  expect_invisible(totals <- plot_pulses(x$start, x$end, x$intensity, step = 3600))
  expect_identical(totals, discretize(x$start, x$end, x$intensity, step = 3600))
  numeric_totals <- plot_pulses(c(0, 1.5), c(2, 3), c(1, NA), step = 0.5, main = "pulses")
  expect_identical(numeric_totals, discretize(c(0, 1.5), c(2, 3), c(1, NA), step = 0.5))
  dates <- as.Date("2026-01-01") + 0:2
  expect_identical(plot_pulses(dates, dates + 2, 1), c(1, 2, 2, 1))
  expect_identical(plot_pulses(numeric(0), numeric(0), 1, n_steps = 2), c(0, 0))
})

test_that("plot_pulses() checks its arguments as discretize() does", {
  expect_error(plot_pulses(0, 1, 1, step = -1), "`step` must be a single positive finite number")
})

test_that("plot_pulses() draws steps of unequal widths and one panel per group", {
  pdf(NULL)
  on.exit(dev.off())
  totals <- plot_pulses(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10))
  expect_identical(totals, discretize(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10)))
  x <- example_pulses
  pump <- rep(c("north", "south"), length.out = nrow(x))
  expect_silent(grouped <- plot_pulses(x$start, x$end, x$intensity, step = "6 hours", by = pump))
  expect_identical(colnames(grouped), c("north", "south"))
  many <- rep(letters[1:9], length.out = nrow(x))
  expect_message(plot_pulses(x$start, x$end, x$intensity, step = "day", by = many),
                 "plot_pulses() drew 6 of 9 groups; 3 left out (see `max_panels`).", fixed = TRUE)
  expect_message(plot_pulses(x$start, x$end, x$intensity, step = "day", by = many, max_panels = 2),
                 "drew 2 of 9 groups", fixed = TRUE)
})
