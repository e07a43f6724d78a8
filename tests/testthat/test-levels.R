# Levels within each step: time above and below, quantiles over time, the
# census at each step's start, and the pulses that start and run.

test_that("levels follow the sweep's rules: half-open pulses, changes at one instant together", {
  # Two runs stop at 3 as a third starts (the level goes from 2 to 5, never
  # 7); a pulse of length zero at 2 runs and starts there but adds no level;
  # a negative pulse takes the level below 0 in step 5.
  x <- step_totals(c(0, 1, 3, 2, 4.5), c(3, 3, 4, 2, 5), c(1, 1, 5, 7, -2), n_steps = 6,
                   stats = c("census", "starts", "running"), above = c(1.5, 4), below = 0,
                   probs = c(0, 0.5, 1))
  expect_identical(x$time_above_1.5, c(0, 1, 1, 1, 0, 0))
  expect_identical(x$time_above_4, c(0, 0, 0, 1, 0, 0))
  expect_identical(x$time_below, c(0, 0, 0, 0, 0.5, 0))
  expect_identical(x$q0, c(1, 2, 2, 5, -2, 0))
  expect_identical(x$q50, c(1, 2, 2, 5, -2, 0))
  expect_identical(x$q100, c(1, 2, 2, 5, 0, 0))
  expect_identical(x$census, c(1, 2, 2, 5, 0, 0))
  expect_identical(x$starts, c(1L, 1L, 1L, 1L, 1L, 0L))
  expect_identical(x$running, c(1L, 2L, 3L, 1L, 1L, 0L))
  # Idle time is time at level 0: half a step idle, half at 3, gives a
  # median of 0 (the smallest level reaching the share, one that occurs)
  # and 3 from a share just above a half.
  y <- step_totals(0.5, 1, 3, n_steps = 1, stats = "census", probs = c(0.5, 0.51), below = 1)
  expect_identical(c(y$q50, y$q51, y$census), c(0, 3, 0))
  expect_identical(y$time_below, 0.5)
})

test_that("levels equal a plain-R sweep on random tables, with groups, grids and clock changes", {
  skip_lean_on_cran()
  set.seed(35)
  berlin <- as.POSIXct(c("2026-03-28 20:00", "2026-10-24 20:00"), tz = "Europe/Berlin")
  lord_howe <- as.POSIXct(c("2026-04-04 18:00", "2026-10-03 18:00"), tz = "Australia/Lord_Howe")
  above <- c(0, 2, 5)
  below <- c(1, 3)
  probs <- c(0, 0.25, 0.5, 0.95, 1)
  for (trial in 1:40) {
    n <- sample(1:30, 1)
    case <- sample(5, 1)
    if (case == 1) {
      start <- sample(0:40, n, replace = TRUE) / sample(c(1, 2), 1)
      end <- start + sample(0:8, n, replace = TRUE)
      args <- list(step = sample(list(1, 2.5, 4), 1)[[1]])
    } else if (case == 2) {
      start <- sample(0:30, n, replace = TRUE)
      end <- start + sample(0:6, n, replace = TRUE)
      args <- list(breaks = c(-1, 0, 3, 4, 10, 11, 25, 40))
    } else if (case == 3) {
      start <- sample(berlin, 1) + round(runif(n, 0, 86400))
      end <- start + round(rexp(n, 1 / 5400)) * (runif(n) > 0.1)
      args <- list(step = sample(list("15 mins", "hour", "day"), 1)[[1]])
    } else if (case == 4) {
      start <- sample(lord_howe, 1) + 60 * round(runif(n, 0, 1440))
      end <- start + 60 * round(rexp(n, 1 / 300))
      args <- list(step = sample(list("hour", "day"), 1)[[1]])
    } else {
      start <- as.Date("2026-01-01") + sample(0:120, n, replace = TRUE)
      end <- start + sample(0:40, n, replace = TRUE)
      args <- list(step = sample(list("week", "month"), 1)[[1]])
    }
    intensity <- sample(-2:5, n, replace = TRUE)
    group <- sample(c("a", "b"), n, replace = TRUE)
    all_cells <- runif(1) < 0.5
    label <- sprintf("trial %d, case %d", trial, case)
    x <- do.call(step_totals, c(list(start, end, intensity, by = group, all_cells = all_cells,
                                     stats = c("max", "min", "census", "starts", "running"),
                                     above = above, below = below, probs = probs), args))
    expected <- levels_by_brute_force(x, start, end, intensity, group, above, below, probs)
    for (k in seq_along(above)) {
      expect_identical(plain(x[[paste0("time_above_", above[[k]])]]),
                       in_unit_of_length(expected[[paste0("above", k)]], x), label = label)
    }
    for (k in seq_along(below)) {
      expect_identical(plain(x[[paste0("time_below_", below[[k]])]]),
                       in_unit_of_length(expected[[paste0("below", k)]], x), label = label)
    }
    for (k in seq_along(probs)) {
      expect_identical(x[[paste0("q", 100 * probs[[k]])]], expected[[paste0("p", k)]],
                       label = label)
    }
    # The extreme shares are the extremes.
    expect_identical(x$q0, x$min, label = label)
    expect_identical(x$q100, x$max, label = label)
    expect_identical(x$census, expected$census, label = label)
    expect_identical(x$starts, as.integer(expected$starts), label = label)
    expect_identical(x$running, as.integer(expected$running), label = label)
    if (!all_cells) {
      # Without the extremes, the cells reached come from the spans of the
      # levels or from the pulses' steps: the same cells, the same values.
      for (asked in list(list(stats = c("starts", "running")),
                         list(stats = "census", probs = 0.5),
                         list(stats = NULL, above = 2))) {
        y <- do.call(step_totals, c(list(start, end, intensity, by = group, all_cells = FALSE),
                                    asked, args))
        expect_identical(as.double(y$from), as.double(x$from), label = label)
        expect_identical(y$group, x$group, label = label)
        for (name in intersect(c("starts", "running", "census", "q50"), names(y))) {
          expect_identical(y[[name]], x[[name]], label = label)
        }
        if (!is.null(y$time_above)) {
          expect_identical(y$time_above, x$time_above_2, label = label)
        }
      }
    }
  }
})

test_that("NA and NaN intensities make the levels of their cells NA and NaN, as max() does", {
  x <- step_totals(c(0, 1.5, 0, 2.5), c(4, 2, 1, 3), c(1, NA, 2, NaN),
                   stats = c("max", "census", "running"), above = 1.5, probs = 0.5)
  expect_identical(x$max, c(3, NA, NaN, 1))
  expect_identical(x$time_above, c(1, NA, NaN, 0))
  expect_identical(x$q50, c(3, NA, NaN, 1))
  # The census reads the level at the start alone; counts take no intensity.
  expect_identical(x$census, c(3, 1, 1, 1))
  expect_identical(x$running, c(2L, 2L, 2L, 1L))
  # Over several steps, NA beats NaN in each, the steps between included.
  y <- step_totals(c(0.5, 0), c(3.5, 2), c(NaN, NA), n_steps = 4, above = 0, below = 1,
                   probs = 0.5)
  for (name in c("time_above", "time_below", "q50")) {
    expect_identical(y[[name]], c(NA, NA, NaN, NaN), label = name)
  }
})

test_that("the census of Dates and calendar days is the level at midnight on the zone's clock", {
  # Stays of a ward: admitted on the 1st and 2nd, discharged on the 3rd; a
  # stay within the 2nd (admitted and discharged that day) counts as an
  # admission and as present, but not at midnight.
  stays <- data.frame(admitted = as.Date(c("2026-05-01", "2026-05-02", "2026-05-02")),
                      discharged = as.Date(c("2026-05-03", "2026-05-03", "2026-05-02")))
  x <- step_totals(stays, admitted, discharged, 1, step = "day",
                   stats = c("census", "starts", "running"))
  expect_identical(x$census, c(1, 2))
  expect_identical(x$starts, c(1L, 2L))
  expect_identical(x$running, c(1L, 3L))
  # Across the spring-forward night in Berlin: midnight of each day, and a
  # day of 23 hours whose time above is counted in the table's hours.
  start <- as.POSIXct(c("2026-03-28 23:00", "2026-03-29 00:00", "2026-03-29 12:00"),
                      tz = "Europe/Berlin")
  end <- as.POSIXct(c("2026-03-29 06:00", "2026-03-30 00:00", "2026-03-29 13:30"),
                    tz = "Europe/Berlin")
  y <- step_totals(start, end, c(1, 1, 1), step = "day", stats = "census", above = 1.5,
                   below = 1)
  expect_identical(y$census, c(0, 2))
  expect_identical(attr(y$time_above, "units"), "hours")
  expect_identical(plain(y$time_above), c(0, 5 + 1.5))
  expect_identical(plain(y$time_below), c(23, 0))
})

test_that("with a further time scale, a pulse starts once, in the band of its start", {
  # Born 1950-07-01, followed from 1999-03-01 to 2001-01-01: in 2000 she
  # runs in both bands of age but starts in neither.
  x <- step_totals(as.Date("1999-03-01"), as.Date("2001-01-01"), 1, step = "year",
                   age = as.Date("1950-07-01"), age_breaks = c(45, 50, 55),
                   stats = c("total", "starts", "running", "census"))
  expect_identical(x$starts, c(1L, 0L, 0L))
  expect_identical(x$running, c(1L, 1L, 1L))
  expect_identical(x$census, c(0, 1, 0))
})

test_that("several levels and shares name a column each; the table form takes them", {
  x <- step_totals(data.frame(s = 0, e = 2, kw = 22), s, e, kw, n_steps = 2,
                   above = c(11, 22), below = 7.5, probs = c(0.5, 0.999))
  expect_identical(names(x)[-(1:3)],
                   c("total", "mean", "time_above_11", "time_above_22", "time_below",
                     "q50", "q99.9"))
  expect_identical(x$time_above_11, c(1, 1))
  expect_identical(x$time_above_22, c(0, 0))
  # A table of levels alone is a table of steps, changed or not.
  y <- step_totals(0, 2, 22, n_steps = 2, stats = NULL, above = 11)
  y$site <- "north"
  expect_s3_class(y, "velmora_steps")
})

test_that("step_totals() checks `above`, `below` and `probs`", {
  cases <- list(
    list(args = list(above = "150"), arg = "above"),
    list(args = list(above = c(1, 1)), arg = "above"),
    list(args = list(below = Inf), arg = "below"),
    list(args = list(below = numeric()), arg = "below"),
    list(args = list(probs = 1.5), arg = "probs"),
    list(args = list(probs = c(0.5, NA)), arg = "probs")
  )
  for (case in cases) {
    err <- expect_error(do.call(step_totals, c(list(0, 1, 1), case$args)),
                        class = "velmora_error_bad_argument")
    expect_identical(err$argument, case$arg)
    expect_match(conditionMessage(err), sprintf("`%s` must be", case$arg), fixed = TRUE)
  }
  expect_snapshot(error = TRUE, {
    step_totals(0, 1, 1, above = "150")
    step_totals(0, 1, 1, probs = c(0.5, 95))
  })
})

test_that("over chunks, census and counts add up; times above and quantiles need whole groups", {
  set.seed(8)
  n <- 120
  x <- data.frame(start = sample(0:50, n, replace = TRUE), by = sample(c("a", "b", "c"), n, TRUE))
  x$end <- x$start + sample(0:6, n, replace = TRUE)
  x$intensity <- sample(-1:3, n, replace = TRUE)
  breaks <- step_breaks(0, 60, step = 2.5)
  stats <- c("total", "census", "starts", "running")
  whole <- step_totals(x, start, end, intensity, breaks = breaks, by = by, stats = stats,
                       above = c(0, 2), probs = c(0.5, 0.95))
  # Chunks across the groups: the sums are those of the whole table.
  mixed <- discretize_chunks(split(x, rep(1:4, length.out = n)), breaks,
                             levels = c("a", "b", "c"), stats = stats)
  for (name in c("census", "starts", "running")) {
    expect_identical(mixed[[name]], whole[[name]], label = name)
  }
  # Chunks of whole groups: every level as one call gives it.
  parted <- discretize_chunks(split(x, x$by), breaks, levels = c("a", "b", "c"), stats = stats,
                              above = c(0, 2), probs = c(0.5, 0.95), partition = TRUE)
  kept <- names(parted)[-(1:4)]
  expect_identical(unclass(parted)[kept], unclass(whole)[kept])
  for (arg in list(list(above = 1), list(below = 1), list(probs = 0.5))) {
    err <- expect_error(do.call(discretize_chunks, c(list(split(x, x$by), breaks,
                                                          levels = c("a", "b", "c")), arg)),
                        "needs `partition = TRUE`", class = "velmora_error_bad_argument")
    expect_identical(err$argument, c(names(arg), "partition"))
  }
})

test_that("autoplot() draws the levels: a band of quantiles, the limits, times and counts", {
  skip_if_not_installed("ggplot2")
  x <- step_totals(c(0, 1, 2.5), c(3, 2, 4), c(100, 80, 60), n_steps = 4, unit = "kWh",
                   per = 1, stats = c("census", "starts", "running"), above = 150,
                   probs = c(0.05, 0.5, 0.95))
  plot <- ggplot2::autoplot(x, "quantiles")
  layers <- unname(vapply(plot$layers, function(l) class(l$geom)[[1]], character(1)))
  expect_identical(layers[1:3], c("GeomRect", "GeomPath", "GeomHline"))
  expect_identical(plot$layers[[3]]$data$yintercept, 150)
  expect_match(plot$labels$y, "5% to 95% of the time")
  expect_identical(ggplot2::autoplot(x, "time_above", unit = "kW")$labels$y,
                   "Time above 150 kW per step")
  expect_identical(ggplot2::autoplot(x, "running", unit = "sessions")$labels$y,
                   "Pulses that run in the step (sessions)")
  err <- expect_error(ggplot2::autoplot(x, "time_below"), "with `below`",
                      class = "velmora_error_bad_argument")
  # Without `per` nor `unit`, date-times in a zone, grouped.
  start <- as.POSIXct("2026-03-29 00:00", tz = "Europe/Berlin") + c(0, 3600)
  y <- step_totals(start, start + 5400, c(2, 3), step = "hour", by = c("a", "b"),
                   stats = "census", above = 2, probs = c(0.5, 0.95))
  for (value in c("quantiles", "census", "time_above")) {
    expect_s3_class(ggplot2::autoplot(y, value), "ggplot")
  }
})

test_that("cells that only a pulse of length zero reaches, or none, take levels of nothing", {
  # Each path to the cells reached: from the extremes, the spans of the
  # levels, the pulses' steps; and no pulse at all on a given grid.
  for (stats in list(c("max", "starts", "running"), c("census", "starts"), "running")) {
    x <- step_totals(c(2, 2.5), c(2, 2.5), c(5, 1), n_steps = 3, all_cells = FALSE,
                     stats = stats, above = 1, probs = 0.5)
    expect_identical(x$from, 2, label = stats[[1]])
    expect_identical(c(x$time_above, x$q50), c(0, 0), label = stats[[1]])
    if (!is.null(x$running)) expect_identical(x$running, 2L, label = stats[[1]])
    if (!is.null(x$starts)) expect_identical(x$starts, 2L, label = stats[[1]])
  }
  none <- step_totals(numeric(), numeric(), numeric(), origin = 0, n_steps = 2,
                      stats = c("census", "running"), below = 1, probs = 0.5)
  expect_identical(none$time_below, c(1, 1))
  expect_identical(none$q50, c(0, 0))
  expect_identical(none$running, c(0L, 0L))
})
