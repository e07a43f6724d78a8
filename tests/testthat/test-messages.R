# The wording of every message a user can see, one list of bad inputs per
# entry point. The times are in UTC and the grids small, so that the text is
# the same on every machine.

t0 <- as.POSIXct("2026-03-01 00:00:00", tz = "UTC")
day0 <- as.Date("2026-03-01")

test_that("discretize() messages", {
  pulses <- data.frame(s = c(0, 1), e = c(2, 3), i = c(1, 2), site = c("a", NA))
  reversed <- data.frame(s = c(0, 4), e = c(2, 3), i = c(1, 2))
  no_reading <- function() stop("the meter has no reading", call. = FALSE)
  expect_snapshot(error = TRUE, {
    # The pulses' times
    discretize("a", 1, 1)
    discretize(0, "b", 1)
    discretize(0, day0, 1)
    discretize(0:1, 2, 1)
    discretize(c(0, NA), c(1, 2), 1)
    discretize(c(0, 1), c(1, Inf), 1)
    discretize(c(0, 5), c(2, 3), 1)
    discretize(0)
    # Intensities and amounts
    discretize(0, 1)
    discretize(0, 1, 1, amount = 1)
    discretize(0, 1, "x")
    discretize(0:2, 1:3, 1:2)
    discretize(0, 1, amount = "x")
    discretize(0:2, 1:3, amount = 1:2)
    # The grid
    discretize(0, 1, 1, step = -1)
    discretize(0, 1, 1, step = "x")
    discretize(0, 1, 1, step = c(1, 2))
    discretize(0, 1, 1, step = "day")
    discretize(0, 1, 1, step = as.difftime(1, units = "hours"))
    discretize(t0, t0 + 3600, 1)
    discretize(day0, day0 + 1, 1, step = "hour")
    discretize(day0, day0 + 1, 1, step = as.difftime(30, units = "mins"))
    discretize(day0, day0 + 3, 1, step = 1.5)
    discretize(0, 1, 1, origin = "a")
    discretize(t0, t0 + 1, 1, step = 1, origin = day0)
    discretize(0, 1, 1, n_steps = -1)
    discretize(0, 1, 1, n_steps = 2.5)
    discretize(c(0, 5), c(1, 2e8), 1)
    discretize(1e308, 1.2e308, 1, step = 1e308, origin = -1.5e308, n_steps = 3)
    discretize(structure(1e12, class = "Date"), structure(1e12 + 10, class = "Date"), 1,
               step = "month")
    discretize(day0, day0 + 1, 1, step = "1000000 years", n_steps = 200)
    # Breaks
    discretize(0, 1, 1, breaks = c(0, 2, 1))
    discretize(0, 1, 1, breaks = c(0, NA, 2))
    discretize(0, 1, 1, breaks = numeric())
    discretize(0, 1, 1, breaks = day0 + 0:1)
    discretize(0, 1, 1, breaks = 0:2, step = 2)
    # Time zones
    discretize(0, 1, 1, tz = "UTC")
    discretize(0, 1, 1, breaks = 0:2, tz = "UTC")
    discretize(t0, t0 + 1, 1, step = "day", tz = "Mars/Olympus")
    discretize(t0, t0 + 1, 1, step = "day", tz = 1)
    discretize(day0, day0 + 1, 1, step = "day", tz = "UTC")
    discretize(structure(t0, tzone = "Mars/Olympus"), t0 + 1, 1, step = "day")
    # Groups
    discretize(0:1, 1:2, 1, by = list(1, 2))
    discretize(0:1, 1:2, 1, by = TRUE)
    discretize(0:1, 1:2, 1, by = 1:3)
    discretize(0:1, 1:2, 1, by = c("a", NA))
    discretize(0:1, 1:2, 1, by = list(site = c("a", "b"), pump = c(1, NA)))
    discretize(0:1, 1:2, 1, by = structure(c(1L, 3L), levels = c("a", "b"), class = "factor"))
    # The time unit of the totals
    discretize(0, 1, 1, per = -1)
    discretize(0, 1, 1, per = "hour")
    discretize(t0, t0 + 1, 1, step = "day", per = "month")
    # A table of pulses: columns for arguments, rows for pulses
    discretize(reversed, s, e, i)
    discretize(reversed, "s", "e", "i")
    discretize(pulses, s, e, watts)
    discretize(pulses, s, e, i * no_reading())
    discretize(pulses)
    discretize(pulses, s, e, i, by = site)
    discretize(pulses, s, e, i, step = -1)
  })
})

test_that("the TZ variable that is no zone is named", {
  withr::local_envvar(TZ = "Nowhere/Land")
  local <- structure(t0, tzone = "")
  expect_snapshot(error = TRUE, discretize(local, local + 7200, 1, step = "day"))
})

test_that("step_totals() messages", {
  pulses <- data.frame(s = c(0, 4), e = c(2, 3), i = c(1, 2), site = c("a", "b"))
  in_order <- data.frame(s = c(0, 1), e = c(2, 3), i = c(1, 2), site = c("a", "b"))
  expect_snapshot(error = TRUE, {
    step_totals(c(0, 5), c(2, 3), 1)
    step_totals(0, 1, 1, unit = 1)
    step_totals(0, 1, 1, unit = c("kWh", "MWh"))
    step_totals(0, 1)
    step_totals(0, 1, amount = 1, per = "day")
    step_totals(t0, t0 + 1, amount = 1, step = "hour", per = "quarter")
    step_totals(t0, t0 + 1, amount = 1, step = "hour", per = 0)
    step_totals(pulses, s, e, i)
    step_totals(pulses, s, e, i, by = c(site, pump))
    step_totals(in_order, s, e, i, by = site, breaks = 3:1)
    step_totals(in_order, s, e, i, by = list(site, 1))
    step_totals(in_order, s, e, i, by = starts_with("zz"))
    step_totals(data = 1:2, s, e, i)
    step_totals(data.frame(s = 0, e = 1, i = 1, i = 2, check.names = FALSE), s, e, i)
    step_totals(in_order, s, e, .data$watts)
    # Two time scales, events and statistics of the steps
    step_totals(day0, day0 + 10, 1, age = day0)
    step_totals(day0, day0 + 10, 1, age_breaks = c(0, 5))
    step_totals(day0, day0 + 10, 1, age = 3, age_breaks = c(0, 5))
    step_totals(day0 + 0:1, day0 + 10:11, 1, age = day0 + 0:2, age_breaks = c(0, 5))
    step_totals(day0 + 0:1, day0 + 10:11, 1, age = day0 + c(0, NA), age_breaks = c(0, 5))
    step_totals(day0, day0 + 10, 1, age = day0, age_breaks = 5)
    step_totals(day0, day0 + 10, 1, age = day0, age_breaks = c(0, 5, 5))
    step_totals(day0, day0 + 10, 1, age = day0, age_breaks = c(0, NA))
    step_totals(day0, day0 + 10, 1, age = day0, age_breaks = c(0, 2.5))
    step_totals(day0, day0 + 10, amount = 1, age = day0, age_breaks = c(0, 5))
    step_totals(in_order, s, e, i, age = s, age_breaks = c(0, NA))
    step_totals(0:1, 1:2, 1, events = list(1, 0))
    step_totals(0:1, 1:2, 1, events = c(1, 0, 1))
    step_totals(0:1, 1:2, 1, events = c(1, -1))
    step_totals(in_order, s, e, i, events = c(0.5, 1))
    step_totals(0, 1, 1, stats = "peak")
    step_totals(0, 1, 1, stats = c("max", "max"))
    step_totals(0, 1, 1, all_cells = NA)
  })
})

test_that("step_breaks() messages", {
  pulses <- data.frame(s = c(0, 4), e = c(2, 3))
  expect_snapshot(error = TRUE, {
    step_breaks("a", 1)
    step_breaks(0)
    step_breaks(c(0, 5), c(2, 3))
    step_breaks(c(0, NaN), c(1, 2))
    step_breaks(0, 1, step = 0)
    step_breaks(t0, t0 + 1)
    step_breaks(t0, t0 + 1, step = "fortnight")
    step_breaks(0, 1, origin = c(0, 1))
    step_breaks(0, 1, n_steps = NA)
    step_breaks(0, 1, tz = "UTC")
    step_breaks(0, 1e9)
    step_breaks(pulses, s, e)
    step_breaks(pulses, s, finish)
  })
})

test_that("discretize_chunks() messages", {
  grid <- c(0, 2, 4)
  good <- data.frame(start = 0, end = 1, intensity = 1, by = "a")
  expect_snapshot(error = TRUE, {
    # The call
    discretize_chunks(good, grid)
    discretize_chunks(list(good), NULL)
    discretize_chunks(list(good), "a")
    discretize_chunks(list(good), c(0, 4, 2))
    discretize_chunks(list(good), grid, levels = c("a", "a"))
    discretize_chunks(list(good), grid, start = 1)
    discretize_chunks(list(good), grid, in_flight = 0)
    discretize_chunks(list(good), grid, levels = "a", by = starts_with("zz"))
    discretize_chunks(list(function() good), grid, levels = "a", by = starts_with("b"))
    discretize_chunks(list(good), grid, by = by)
    # The chunks
    discretize_chunks(list(good, 1), grid)
    discretize_chunks(list(good, good[-2]), grid)
    discretize_chunks(list(good, transform(good, end = -1)), grid)
    discretize_chunks(list(transform(good, start = t0, end = t0 + 1)), grid)
    discretize_chunks(list(good, transform(good, by = "z")), grid, levels = "a")
    discretize_chunks(list(good, function() stop("cursor closed", call. = FALSE)), grid)
    discretize_chunks(function() stop("cursor closed", call. = FALSE), grid)
    discretize_chunks(list(good, cbind(good, intensity = 2)), grid)
    discretize_chunks(list(good), grid, intensity = intensity * watts)
    # Events, ages and levels
    discretize_chunks(list(good), grid, stats = c("total", "max"))
    discretize_chunks(list(good, good), grid, levels = "a", stats = "max", partition = TRUE)
    discretize_chunks(list(good), grid, partition = NA)
  })
})

test_that("plot_pulses() messages", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_snapshot(error = TRUE, {
    plot_pulses(c(0, 5), c(2, 3), 1)
    plot_pulses(0, 1, 1, max_panels = 0)
    plot_pulses(0, 1, 1, legend = "flow")
    plot_pulses(0, 1, 1, marks = day0)
    plot_pulses(0, 1, 1, step = -1)
  })
})

test_that("autoplot() messages", {
  skip_if_not_installed("ggplot2")
  steps <- step_totals(c(0, 1), c(2, 3), 1, by = c("a", "b"))
  # Tables changed in place, as data.table changes them, keep the class
  # whatever they lose; `[` and `$<-` would drop it.
  in_place <- function(table) structure(table, class = class(steps), steps = attr(steps, "steps"))
  no_values <- in_place(steps[c("from", "to", "group")])
  no_group <- in_place(steps[c("from", "to", "mean")])
  expect_snapshot(error = TRUE, {
    ggplot2::autoplot(no_values)
    ggplot2::autoplot(steps[c("from", "to", "group", "mean")], value = "total")
    ggplot2::autoplot(no_group)
  })
})

test_that("messages of columns of one name", {
  d <- data.frame(site = c("a", "b"), s = c(0, 1), e = c(3, 4), born = c(-30, -40))
  expect_snapshot(error = TRUE, {
    step_totals(d, s, e, 1, by = c(total = site))
    step_totals(d, s, e, 1, by = c(age_band = site), age = born, age_breaks = c(0, 35, 50))
    step_totals(0, 1, 1, events = "from", time_since = list(events = 0),
                time_since_breaks = list(events = c(0, Inf)))
  })
})

test_that("what a table leaves out is said once, in its units", {
  expect_snapshot({
    # Past the grid and outside the bands, each piece under one reason
    x <- step_totals(0, 20, 1, breaks = c(5, 10, 15), age = 0, age_breaks = c(8, 12),
                     events = 2)
    # Amounts in kWh, an instant at the last break, every pulse outside
    x <- step_totals(c(0, 5), c(3, 8), amount = c(3, 6), breaks = c(0, 6), unit = "kWh")
    x <- step_totals(c(20, 30), c(25, 30), 1, breaks = c(0, 10), events = 1)
    x <- step_totals(t0, t0 + 7 * 3600, 2, per = "hour", unit = "kWh",
                     breaks = t0 + c(0, 3600), stats = "total")
    # Over chunks, once for the call
    x <- discretize_chunks(list(data.frame(start = -2, end = 1, intensity = 1),
                                data.frame(start = 3, end = 4, intensity = 1)),
                           breaks = c(0, 1, 2))
  })
})

# What a user reads when a call fails: the verb that was called, and the
# message once (no second copy of it beneath, no internal function), for
# every verb and each kind of argument, in the vector and the table form.
test_that("each error names the verb called and prints its message once", {
  skip_if_not_installed("ggplot2")
  d <- data.frame(s = 0:1, e = 2:3, kw = c(1, 2), grp = c("a", "b"))
  steps <- step_totals(c(0, 1), c(2, 3), 1)
  rates <- data.frame(rate = 1, sex = "f")
  cases <- list(
    # Times, intensities and columns
    quote(discretize(d, s, e, "x")),
    quote(discretize(d, e, s, kw)),
    quote(step_totals(d, s, e, kw, by = grp2)),
    quote(step_totals(d, s, e, kw, by = grp, events = c(1, -1))),
    quote(step_totals(d, s, e, kw, age = grp, age_breaks = 0:1)),
    quote(step_totals(as.matrix(d), s, e, kw)),
    quote(step_totals(c(0, 5), c(2, 3), 1)),
    # The grid
    quote(step_totals(d, s, e, 1, step = -1)),
    quote(step_totals(d, s, e, 1, origin = "a")),
    quote(step_totals(d, s, e, 1, n_steps = 2.5)),
    quote(step_totals(d, s, e, 1, breaks = c(0, 2, 1))),
    quote(step_totals(d, s, e, 1, step = "day")),
    quote(step_totals(t0 + 0:1, t0 + 2:3, 1, step = "day", tz = "")),
    quote(step_totals(t0 + 0:1, t0 + 2:3, 1, step = "day", tz = "Mars/Olympus")),
    quote(step_breaks(d, s, e, step = -1)),
    quote(step_breaks(d, s, e, kw)),
    # Statistics, units and rates
    quote(step_totals(d, s, e, kw, per = -1)),
    quote(step_totals(d, s, e, kw, stats = "peak")),
    quote(step_totals(d, s, e, kw, expected = rates)),
    # Arguments a verb does not take, or that are missing
    quote(discretize(0, 1, 1, age = 3)),
    quote(step_breaks(0, 1, stats = "max")),
    quote(step_breaks(0, 1, 1, 0, 2, NULL, "UTC", 9)),
    quote(discretize_chunks(list(d))),
    quote(discretize_chunks(list(d), 0:4, start = s, end = e, intensity = kw, levels = 1)),
    quote(plot_pulses(0, 1, 1, max_panels = 0)),
    quote(ggplot2::autoplot(steps, value = "median"))
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  printed <- character()
  for (case in cases) {
    error <- tryCatch(eval(case), error = identity)
    verb <- deparse(case[[1L]])
    expect_s3_class(error, "velmora_error")
    text <- rlang::cnd_message(error, prefix = TRUE)
    expect_true(startsWith(text, sprintf("Error in `%s()`:\n! ", verb)), label = deparse(case))
    expect_false(grepl("Caused by", text, fixed = TRUE), label = deparse(case))
    printed <- c(printed, paste0("> ", deparse(case, width.cutoff = 500L)),
                 sprintf("<%s>", class(error)[[1L]]), text)
  }
  expect_snapshot(writeLines(printed))
})

test_that("errors inside a dplyr verb name the Velmora verb, not its internals", {
  skip_if_not_installed("dplyr")
  d <- data.frame(s = c(0, 1), e = c(2, 3), kw = c(1, 2), grp = c("a", "b"))
  cases <- list(
    quote(dplyr::summarise(d, x = list(step_totals(s, e, kw, step = -1)))),
    quote(dplyr::summarise(d, x = list(step_totals(s, e, "a")))),
    quote(dplyr::summarise(d, x = list(step_totals(s, e)))),
    quote(dplyr::summarise(d, x = list(step_totals(d, s, e, kw, by = nothing))))
  )
  for (case in cases) {
    error <- expect_error(eval(case))
    expect_s3_class(error$parent, "velmora_error")
    text <- rlang::cnd_message(error)
    expect_match(text, "Caused by error in `step_totals()`:", fixed = TRUE)
    # dplyr's chain and the one Velmora error beneath it, nothing more.
    expect_identical(lengths(regmatches(text, gregexpr("Caused by", text, fixed = TRUE))), 1L)
  }
})

test_that("a chunk's error says its chunk, then the chunk's error, once", {
  good <- data.frame(start = 0, end = 1, intensity = 1)
  error <- expect_error(discretize_chunks(list(good, transform(good, end = -1)), c(0, 2, 4)),
                        class = "velmora_error_chunk")
  expect_identical(rlang::cnd_message(error, prefix = TRUE),
                   paste0("Error in `discretize_chunks()`:\n! In chunk 2:\nCaused by error:\n",
                          "! column `end` is before column `start` at row 1."))
  # Its message, for code that reads it, still says both.
  expect_identical(conditionMessage(error),
                   "In chunk 2: column `end` is before column `start` at row 1.")
})
