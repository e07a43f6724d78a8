# The largest and smallest summed intensity within each step.

# The level at every instant where a level can begin within each step: its
# first boundary and the pulse boundaries inside it.
peaks_by_brute_force <- function(start, end, intensity, breaks, group = rep(1, length(start))) {
  start <- as.numeric(start)
  end <- as.numeric(end)
  breaks <- as.numeric(breaks)
  groups <- sort(unique(group))
  cells <- expand.grid(step = seq_len(length(breaks) - 1L), group = groups)
  extremes <- t(mapply(function(k, g) {
    rows <- group == g
    s <- start[rows]
    e <- end[rows]
    v <- intensity[rows]
    inside <- function(t) t[t > breaks[[k]] & t < breaks[[k + 1L]]]
    instants <- c(breaks[[k]], inside(s), inside(e))
    levels <- vapply(instants, function(t) sum(v[s <= t & t < e]), numeric(1))
    runs <- any(s < e & s < breaks[[k + 1L]] & e > breaks[[k]])
    instant <- any(s == e & s >= breaks[[k]] & s < breaks[[k + 1L]])
    c(max = max(levels), min = min(levels), runs = runs, touched = runs || instant)
  }, cells$step, cells$group))
  cbind(cells, extremes)
}

test_that("runs that stop as others start never overlap, and a level of no time is no peak", {
  # Two runs stop at 3 as a third starts: the level goes from 2 to 5 at 3,
  # never 7.
  x <- step_totals(c(0, 1, 3), c(3, 3, 4), c(1, 1, 5), n_steps = 5,
                   stats = c("total", "mean", "max", "min"))
  expect_identical(x$max, c(1, 2, 2, 5, 0))
  expect_identical(x$min, c(1, 2, 2, 5, 0))
  expect_identical(x$total, c(1, 2, 2, 5, 0))
  # Ends and starts at one instant inside a step; a pulse of length zero.
  y <- step_totals(c(0, 0, 2, 2, 1), c(2, 2, 4, 3, 1), c(1, 1, 1, 1, 100), step = 4,
                   stats = c("max", "min"))
  expect_identical(y$max, 2)
  expect_identical(y$min, 1)
  # A step that a pulse covers in part sees nothing running too; negative
  # intensities go below 0.
  z <- step_totals(c(0.5, 1), c(1.5, 1.25), c(-2, 3), n_steps = 2, stats = c("max", "min"))
  expect_identical(z$max, c(0, 1))
  expect_identical(z$min, c(-2, -2))
})

test_that("peaks equal the brute force on random tables, with groups and grids", {
  set.seed(2026)
  berlin <- as.POSIXct("2026-03-28 20:00", tz = "Europe/Berlin")
  for (trial in 1:30) {
    n <- sample(1:40, 1)
    case <- sample(3, 1)
    if (case == 1) {
      start <- round(runif(n, 0, 20), sample(0:1, 1))
      end <- start + round(rexp(n, 1 / 3), sample(0:1, 1))
      args <- list(step = sample(list(1, 2.5, 4), 1)[[1]])
    } else if (case == 2) {
      start <- berlin + round(runif(n, 0, 86400))
      end <- start + round(rexp(n, 1 / 5400))
      args <- list(step = sample(list("15 mins", "hour", "day"), 1)[[1]])
    } else {
      start <- sample(0:30, n, replace = TRUE)
      end <- start + sample(0:6, n, replace = TRUE)
      args <- list(breaks = c(-1, 0, 3, 4, 10, 11, 25, 40))
    }
    whole <- runif(1) < 0.5
    intensity <- if (whole) sample(-2:5, n, replace = TRUE) else sample(c(0.1, 0.7, 1 / 3, 2.2), n, TRUE)
    if (runif(1) < 0.2) intensity[sample(n, 1)] <- NA
    group <- sample(c("a", "b"), n, replace = TRUE)
    label <- sprintf("trial %d, case %d", trial, case)
    full <- do.call(step_totals, c(list(start, end, intensity, by = group,
                                        stats = c("max", "min")), args))
    breaks <- do.call(step_breaks, c(list(start, end), args[names(args) != "breaks"]))
    if (!is.null(args$breaks)) breaks <- args$breaks
    brute <- peaks_by_brute_force(start, end, intensity, breaks, group)
    expected <- brute[order(match(brute$group, levels(full$group)), brute$step), ]
    if (whole) {
      expect_identical(full$max, expected$max, label = label)
      expect_identical(full$min, expected$min, label = label)
    } else {
      expect_equal(full$max, expected$max, tolerance = 1e-13, label = label)
      expect_equal(full$min, expected$min, tolerance = 1e-13, label = label)
    }
    # Where nothing runs, exactly 0: no residue of fractional intensities.
    idle <- expected$runs == 0
    expect_true(all(full$max[idle] == 0 & full$min[idle] == 0), label = label)
    # Only the cells that pulses reach (for a time, or at the instant of a
    # pulse of length zero), with the same extremes.
    reached <- do.call(step_totals, c(list(start, end, intensity, by = group,
                                           stats = c("total", "max"), all_cells = FALSE), args))
    touched <- expected$touched == 1
    expect_identical(nrow(reached), sum(touched), label = label)
    expect_identical(reached$max, full$max[touched], label = label)
  }
})

test_that("NA intensity is NA where it runs; the totals stay those of the one-scale table", {
  x <- step_totals(c(0, 1.5, 0), c(4, 2, 1), c(1, NA, 2), stats = c("total", "mean", "max", "min"))
  expect_identical(x$max, c(3, NA, 1, 1))
  expect_identical(x$min, c(3, NA, 1, 1))
  plain <- step_totals(c(0, 1.5, 0), c(4, 2, 1), c(1, NA, 2))
  expect_identical(unclass(x)[names(plain)], unclass(plain)[names(plain)])
  by_hour <- step_totals(example_pulses$start, example_pulses$end, example_pulses$intensity,
                         step = "hour", stats = c("total", "mean", "max"))
  plain <- step_totals(example_pulses$start, example_pulses$end, example_pulses$intensity,
                       step = "hour")
  expect_identical(unclass(by_hour)[names(plain)], unclass(plain)[names(plain)])
  expect_true(all(by_hour$max >= by_hour$mean - 1e-12))
})

test_that("step_totals() checks `stats` and `all_cells`", {
  expect_error(step_totals(0, 1, 1, stats = "peak"),
               "`stats` must name some of \"total\", \"mean\", \"max\" and \"min\", not \"peak\".")
  expect_error(step_totals(0, 1, 1, stats = character()),
               "`stats` must name some of .*, not a character of length 0.")
  expect_error(step_totals(0, 1, 1, stats = c("max", "max")),
               "`stats` must name some of .*, not \"max, max\".")
  expect_error(step_totals(0, 1, 1, stats = NA), "`stats` must name some of")
  expect_error(step_totals(0, 1, 1, all_cells = NA), "`all_cells` must be TRUE or FALSE, not NA.")
  expect_error(step_totals(0, 1, 1, all_cells = "yes"),
               "`all_cells` must be TRUE or FALSE, not \"yes\".")
})

test_that("the sweep gives, bit for bit, the extremes of the sweep it replaced", {
  skip_lean_on_cran()
  # Whole times on whole regular grids go through integer offsets; others,
  # fractional steps, given breaks and calendar days, through the search.
  set.seed(11)
  berlin <- as.POSIXct("2026-10-24 20:00", tz = "Europe/Berlin")
  grids <- list(
    whole = list(step = 2, origin = -3, n_steps = 20),
    clipped = list(step = 3, origin = 4, n_steps = 5),
    fractional = list(step = 2.5),
    breaks = list(breaks = c(-1, 0, 3, 4, 10, 11, 25, 40)),
    quarters = list(step = "15 mins"),
    days = list(step = "day")
  )
  intensities <- list(whole = -2:5, fractional = c(0.1, 0.7, 1 / 3, 2.2),
                      non_finite = c(1, NA, NaN, Inf, -Inf, 2.5))
  for (trial in seq_len(previous_trial_count(150, least = length(grids)))) {
    grid_name <- names(grids)[[(trial - 1L) %% length(grids) + 1L]]
    n <- sample(c(1:6, 30, 120), 1)
    if (grid_name %in% c("quarters", "days")) {
      start <- berlin + round(runif(n, -3600, 2 * 86400))
      end <- start + round(rexp(n, 1 / 5400)) * (runif(n) < 0.9)
    } else if (runif(1) < 0.6) {
      start <- as.double(sample(-8:42, n, replace = TRUE))
      end <- start + sample(0:8, n, replace = TRUE)
    } else {
      start <- round(runif(n, -8, 42), 1)
      end <- start + round(rexp(n, 1 / 3), 1)
    }
    values <- intensities[[sample(length(intensities), 1)]]
    intensity <- as.double(values[sample(length(values), n, replace = TRUE)])
    n_blocks <- sample(3, 1)
    block <- sample(n_blocks, n, replace = TRUE) - 1L
    pulses <- new_pulse_table(start, end, intensity)
    args <- grids[[grid_name]]
    grid <- make_grid(pulses, args$step %||% 1, args$origin, args$n_steps, args$breaks, NULL,
                      step_missing = is.null(args$step), n_groups = n_blocks)
    times <- list(as_plain_times(pulses$start), as_plain_times(pulses$end))
    for (sparse in c(TRUE, FALSE)) {
      for (lowest in c(TRUE, FALSE)) {
        now <- step_peaks(times[[1]], times[[2]], pulses$intensity, block, n_blocks, grid,
                          sparse, lowest)
        before <- previous_step_peaks(times[[1]], times[[2]], pulses$intensity, block,
                                      n_blocks, grid, sparse, lowest)
        expect_true(identical(now, before, num.eq = FALSE),
                    label = sprintf("trial %d (%s grid, sparse %s, lowest %s)", trial,
                                    grid_name, sparse, lowest))
      }
    }
  }
})
