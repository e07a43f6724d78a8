test_that("plot_pulses() draws and returns the totals invisibly", {
  pdf(NULL)
  on.exit(dev.off())
  x <- example_pulses
  expect_invisible(totals <- plot_pulses(x$start, x$end, x$intensity, step = 3600))
  expect_identical(totals, discretize(x$start, x$end, x$intensity, step = 3600))
  numeric_totals <- plot_pulses(c(0, 1.5), c(2, 3), c(1, NA), step = 0.5, main = "pulses",
                                col = "blue", lwd = 3)
  expect_identical(numeric_totals, discretize(c(0, 1.5), c(2, 3), c(1, NA), step = 0.5))
  dates <- as.Date("2026-01-01") + 0:2
  expect_identical(plot_pulses(dates, dates + 2, 1), c(1, 2, 2, 1))
  expect_identical(plot_pulses(numeric(0), numeric(0), 1, n_steps = 2), c(0, 0))
  # Infinite intensities draw the finite part.
  expect_identical(plot_pulses(0, 2, Inf), c(Inf, Inf))
})

test_that("plot_pulses() checks its arguments as discretize() does", {
  expect_error(plot_pulses(example_pulses, start, end, intensity),
               "`start` must be the pulses' starts, not a table.", fixed = TRUE,
               class = "velmora_error_bad_argument")
  expect_error(plot_pulses(0, 1, 1, step = -1), "`step` must be a single positive finite number")
  for (bad in list(list(0, "0"), list(-1, "-1"), list(2.5, "2.5"), list("3", "\"3\""),
                   list(NA, "NA"))) {
    expect_error(plot_pulses(0, 1, 1, max_panels = bad[[1]]),
                 sprintf("`max_panels` must be a whole number of 1 or more, not %s.", bad[[2]]),
                 fixed = TRUE)
  }
})

test_that("panels fit small devices, and groups left out are said", {
  x <- example_pulses
  many <- rep(letters[1:9], length.out = nrow(x))
  for (size in list(c(700, 450), c(1400, 900), c(400, 300))) {
    file <- tempfile(fileext = ".png")
    png(file, size[[1]], size[[2]])
    drawn <- tryCatch(
      withCallingHandlers(plot_pulses(x$start, x$end, x$intensity, step = "hour", by = many,
                                      max_panels = 6),
                          message = function(m) invokeRestart("muffleMessage")),
      error = identity)
    dev.off()
    unlink(file)
    expect_false(inherits(drawn, "error"), label = paste(size, collapse = " x "))
  }
  pdf(NULL)
  on.exit(dev.off())
  expect_message(plot_pulses(x$start, x$end, x$intensity, step = "day", by = many),
                 "plot_pulses() drew 6 of 9 groups; 3 left out (see `max_panels`).", fixed = TRUE)
  expect_message(plot_pulses(x$start, x$end, x$intensity, step = "day", by = many, max_panels = 2),
                 "drew 2 of 9 groups", fixed = TRUE)
  totals <- plot_pulses(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10))
  expect_identical(totals, discretize(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10)))
  pump <- rep(c("north", "south"), length.out = nrow(x))
  expect_silent(grouped <- plot_pulses(x$start, x$end, x$intensity, step = "6 hours", by = pump))
  expect_identical(colnames(grouped), c("north", "south"))
})

test_that("the line has a gap where an intensity is missing or infinite", {
  curve <- Velmora:::summed_intensity(c(0, 1, 3), c(2, 4, 5), c(2, NA, 1))
  expect_identical(curve$time, c(0, 0, 1, 2, 3, 4, 5))
  expect_identical(curve$intensity, c(0, 2, NA, NA, NA, 1, 0))
  curve <- Velmora:::summed_intensity(c(0, 1), c(2, 3), c(Inf, 1))
  expect_identical(curve$intensity, c(0, NA, NA, 1, 0))
})

test_that("plot_pulses() draws the legend's labels and the marks it is given", {
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  seen <- new.env()
  suppressMessages({
    trace("legend", where = asNamespace("graphics"), print = FALSE,
          tracer = bquote(assign("labels", legend, envir = .(seen))))
    trace("abline", where = asNamespace("graphics"), print = FALSE,
          tracer = bquote(assign("marks", c(get0("marks", .(seen)), list(v)), envir = .(seen))))
  })
  on.exit(suppressMessages({
    untrace("legend", where = asNamespace("graphics"))
    untrace("abline", where = asNamespace("graphics"))
  }), add = TRUE)

  x <- example_pulses
  plot_pulses(x$start, x$end, x$intensity, step = "hour")
  expect_identical(seen$labels, c("summed intensity", "mean intensity of the step"))
  expect_null(seen$marks)

  # One mark per panel, as numbers of the panels' time axis.
  midnights <- step_breaks(x$start, x$end, step = "day")
  pump <- rep(c("north", "south"), length.out = nrow(x))
  plot_pulses(x$start, x$end, x$intensity, step = "hour", by = pump,
              legend = c("flow", "mean flow of the hour"), marks = as.POSIXlt(midnights))
  expect_identical(seen$labels, c("flow", "mean flow of the hour"))
  expect_identical(seen$marks, rep(list(as.double(midnights)), 2))

  rm("marks", envir = seen)
  plot_pulses(as.Date("2026-01-01"), as.Date("2026-01-05"), 1, marks = as.Date("2026-01-03"))
  expect_identical(seen$marks, list(as.double(as.Date("2026-01-03"))))
})

test_that("plot_pulses() checks `legend` and `marks`", {
  for (bad in list(list("kW", "\"kW\""), list(c("a", NA), "a character of length 2"),
                   list(1:2, "a integer of length 2"), list(NULL, "NULL"))) {
    expect_error(plot_pulses(0, 1, 1, legend = bad[[1]]),
                 sprintf("`legend` must be two strings, the labels of the line and of the bars, not %s.",
                         bad[[2]]), fixed = TRUE)
  }
  expect_error(plot_pulses(0, 1, 1, marks = as.Date("2026-01-01")),
               "`marks` must be of the same kind as `start` (numeric), not Date.", fixed = TRUE)
  expect_error(plot_pulses(as.Date("2026-01-01"), as.Date("2026-01-03"), 1, marks = 1),
               "`marks` must be of the same kind as `start` (Date), not numeric.", fixed = TRUE)
})
