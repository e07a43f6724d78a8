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
    instants <- sort(unique(c(breaks[[k]], inside(s), inside(e))))
    levels <- vapply(instants, function(t) sum(v[s <= t & t < e]), numeric(1))
    runs <- any(s < e & s < breaks[[k + 1L]] & e > breaks[[k]])
    instant <- any(s == e & s >= breaks[[k]] & s < breaks[[k + 1L]])
    c(max = max(levels), min = min(levels), runs = runs, touched = runs || instant,
      max_at = instants[which(levels == max(levels))[1]])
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
                                        stats = c("max", "min", "max_at")), args))
    breaks <- do.call(step_breaks, c(list(start, end), args[names(args) != "breaks"]))
    if (!is.null(args$breaks)) breaks <- args$breaks
    brute <- peaks_by_brute_force(start, end, intensity, breaks, group)
    expected <- brute[order(match(brute$group, levels(full$group)), brute$step), ]
    if (whole) {
      expect_identical(full$max, expected$max, label = label)
      expect_identical(full$min, expected$min, label = label)
      # The first instant of the largest level, NA where it is NA.
      expect_identical(as.double(full$max_at), as.double(expected$max_at), label = label)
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
               paste0("`stats` must name some of \"total\", \"mean\", \"max\", \"min\", \"max_at\", ",
                      "\"census\", \"starts\" and \"running\", not \"peak\"."), fixed = TRUE)
  expect_error(step_totals(0, 1, 1, stats = character()),
               "`stats` must name some of .*, not a character of length 0.")
  expect_error(step_totals(0, 1, 1, stats = c("max", "max")),
               "`stats` must name some of .*, not \"max, max\".")
  expect_error(step_totals(0, 1, 1, stats = NA), "`stats` must name some of")
  expect_error(step_totals(0, 1, 1, all_cells = NA), "`all_cells` must be TRUE or FALSE, not NA.")
  expect_error(step_totals(0, 1, 1, all_cells = "yes"),
               "`all_cells` must be TRUE or FALSE, not \"yes\".")
})

test_that("peaks, totals and means equal those recorded on random tables, bit for bit", {
  # Recorded by fixtures/make-peaks.R: numbers on whole, clipped and
  # fractional grids and given breaks, date-times in Berlin by quarter hours
  # and calendar days across the fall-back night; whole, fractional and
  # non-finite intensities; one to three groups; every cell or those reached.
  # They were recorded when a NaN intensity made NA levels: now NaN.
  same_bits <- function(x, y) {
    if (!is.double(x)) return(identical(x, y))
    identical(attributes(x), attributes(y)) && identical(is.na(x), is.na(y)) &&
      identical(is.nan(x), is.nan(y)) && identical(x[!is.na(x)], y[!is.na(y)], num.eq = FALSE)
  }
  cases <- readRDS(test_path("fixtures", "peaks.rds"))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    table <- suppressWarnings(do.call(step_totals, case$args))
    now <- as.data.frame(table)
    # Where the default grid ended on an instant at the latest end, it now
    # holds it in one more step: such tables differ by the cells of that step.
    at_latest <- holds_instant_at_latest(list(start = case$args$start, end = case$args$end,
                                              args = case$args))
    if (at_latest && nrow(now) != nrow(case$result)) next
    if (any(is.nan(case$args$intensity))) {
      for (name in intersect(c("max", "min"), names(now))) now[[name]][is.nan(now[[name]])] <- NA
    }
    label <- sprintf("case %d (%s grid)", i, case$grid)
    # A mean now comes with its total, the one column added since.
    if ("mean" %in% names(case$result) && !"total" %in% names(case$result)) {
      expect_identical(names(now)[match("mean", names(now)) - 1L], "total", label = label)
      now$total <- NULL
    }
    expect_identical(names(now), names(case$result), label = label)
    expect_true(all(mapply(same_bits, now, case$result)), label = label)
    # as.data.frame() gives the plain table, without the metadata.
    expect_identical(attr(table, "steps"), attr(case$result, "steps"), label = label)
  }
})

test_that("NA and NaN intensities keep apart in peaks as in R's max()", {
  kind <- function(x) ifelse(is.nan(x), "NaN", ifelse(is.na(x), "NA", as.character(x)))
  # Pulses, then the largest and smallest level of each of two unit steps.
  cases <- list(
    list(start = c(0, 2), end = c(1, 4), intensity = c(NaN, 2), max = c("NaN", "0"), min = c("NaN", "0")),
    list(start = 0, end = 2, intensity = NA, max = c("NA", "NA"), min = c("NA", "NA")),
    # NA wins over NaN at one instant and across the instants of a step,
    # whichever comes first.
    list(start = c(0, 0), end = c(2, 2), intensity = c(NaN, NA), max = c("NA", "NA"), min = c("NA", "NA")),
    list(start = c(0, 0), end = c(2, 2), intensity = c(NA, NaN), max = c("NA", "NA"), min = c("NA", "NA")),
    list(start = c(0, 0.5), end = c(0.5, 2), intensity = c(NaN, NA), max = c("NA", "NA"), min = c("NA", "NA")),
    list(start = c(0, 0.5), end = c(0.5, 2), intensity = c(NA, NaN), max = c("NA", "NaN"), min = c("NA", "NaN")),
    # NaN wins over numbers and infinities; Inf and -Inf together are NaN.
    list(start = c(0, 0.5), end = c(2, 1.5), intensity = c(3, NaN), max = c("NaN", "NaN"), min = c("NaN", "NaN")),
    list(start = c(0, 0), end = c(1, 2), intensity = c(NaN, Inf), max = c("NaN", "Inf"), min = c("NaN", "Inf")),
    list(start = c(0, 0), end = c(1, 2), intensity = c(-Inf, Inf), max = c("NaN", "Inf"), min = c("NaN", "Inf")),
    list(start = c(0, 0.5), end = c(0.5, 2), intensity = c(Inf, -Inf), max = c("Inf", "-Inf"), min = c("-Inf", "-Inf")),
    # A pulse of no time runs never, whatever its intensity.
    list(start = c(0, 1), end = c(2, 1), intensity = c(1, NaN), max = c("1", "1"), min = c("1", "1"))
  )
  for (case in cases) {
    x <- suppressWarnings(step_totals(case$start, case$end, case$intensity, n_steps = 2,
                                      origin = 0, stats = c("total", "max", "min")),
                          classes = "velmora_warning_outside_grid")
    label <- sprintf("intensities %s from %s", paste(case$intensity, collapse = ", "),
                     paste(case$start, collapse = ", "))
    expect_identical(kind(x$max), case$max, label = label)
    expect_identical(kind(x$min), case$min, label = label)
    # Where one kind of missing value runs, the totals say it too.
    one_kind <- sum(is.na(case$intensity)) == 1L
    if (one_kind) {
      touched <- x$max != "0" & is.na(x$max)
      expect_identical(is.nan(x$total)[touched], is.nan(x$max)[touched], label = label)
    }
  }
  # The same on groups, date-times and the reached cells.
  P <- function(s) as.POSIXct(s, tz = "Europe/Berlin")
  y <- step_totals(P(c("2026-10-25 01:30", "2026-10-25 00:10", "2026-10-25 02:10")),
                   P(c("2026-10-25 04:00", "2026-10-25 01:00", "2026-10-25 03:00")), c(NaN, NA, 2),
                   step = "hour", by = c("a", "b", "a"), stats = c("max", "min"), all_cells = FALSE)
  expect_identical(kind(y$max), c("NaN", "NaN", "NaN", "NaN", "NA"))
  expect_identical(as.character(y$group), c("a", "a", "a", "a", "b"))
})

test_that("max_at is the first instant at which each step reaches its largest level", {
  # Pulses on unit steps from 0; the largest level of each step and its instant.
  cases <- list(
    # Held from the step's start, reached inside it, reached twice (the
    # first counts), after a dip.
    list(start = c(0, 1.5, 2.2, 2.6), end = c(4, 1.75, 2.4, 2.8), intensity = c(1, 1, 1, 1),
         max = c(1, 2, 2, 1), max_at = c(0, 1.5, 2.2, 3)),
    # The level before the first instant is the largest, or ties with a later one.
    list(start = c(0, 0, 1.5), end = c(1.25, 3, 2), intensity = c(2, 1, 2),
         max = c(3, 3, 1), max_at = c(0, 1, 2)),
    # A step that no pulse covers holds 0 from its start; a pulse of no time
    # reaches no level.
    list(start = c(0.5, 2.5), end = c(1, 2.5), intensity = c(-1, 5),
         max = c(0, 0, 0), max_at = c(0, 1, 2)),
    # Negative levels: the largest is the 0 before the first instant, or later.
    list(start = c(0.5, 1, 1.5), end = c(3, 1.5, 3), intensity = c(-2, 1, 1),
         max = c(0, -1, -1), max_at = c(0, 1, 2))
  )
  for (case in cases) {
    n <- length(case$max)
    x <- step_totals(case$start, case$end, case$intensity, origin = 0, n_steps = n,
                     stats = c("max", "max_at"))
    label <- paste("pulses from", paste(case$start, collapse = ", "))
    expect_identical(x$max, case$max, label = label)
    expect_identical(x$max_at, case$max_at, label = label)
    # The level at max_at is the largest: checked by brute force.
    levels <- vapply(x$max_at, function(t) {
      sum(case$intensity[case$start <= t & t < case$end])
    }, numeric(1))
    expect_identical(levels, x$max, label = label)
  }
  expect_identical(names(step_totals(0, 1, 1, stats = c("min", "max_at", "mean", "max"))),
                   c("from", "to", "length", "total", "mean", "max", "max_at", "min"))
  # An NA level gives no instant.
  expect_identical(step_totals(c(0, 0.5), c(2, 1), c(1, NA), n_steps = 2,
                               stats = "max_at")$max_at, c(NA_real_, 1))
})

test_that("max_at keeps the times' class and zone, on groups and the reached cells", {
  P <- function(s) as.POSIXct(s, tz = "America/New_York")
  # Flights of two carriers. A has two in the air from 09:10 and again from
  # 09:40: the first counts. B's second takes off as its first lands, so it
  # never has two at once.
  takeoff <- P(c("2013-06-03 08:50", "2013-06-03 09:10", "2013-06-03 09:40",
                 "2013-06-03 09:20", "2013-06-03 09:40"))
  landing <- P(c("2013-06-03 09:30", "2013-06-03 09:50", "2013-06-03 10:20",
                 "2013-06-03 09:40", "2013-06-03 10:30"))
  carrier <- c("A", "A", "A", "B", "B")
  x <- step_totals(takeoff, landing, 1, step = "hour", by = carrier, stats = c("max", "max_at"),
                   all_cells = FALSE)
  expect_s3_class(x$max_at, "POSIXct")
  expect_identical(attr(x$max_at, "tzone"), "America/New_York")
  expect_identical(as.character(x$group), c("A", "A", "A", "B", "B"))
  expect_identical(format(x$max_at, "%H:%M"), c("08:50", "09:10", "10:00", "09:20", "10:00"))
  expect_identical(x$max, c(1, 2, 1, 1, 1))
  # Every cell: the same, and the start of each step that nothing reaches.
  all <- step_totals(takeoff, landing, 1, step = "hour", by = carrier,
                     stats = c("max", "max_at"))
  reached <- match(paste(x$group, x$from), paste(all$group, all$from))
  expect_identical(all$max_at[reached], x$max_at)
  expect_identical(all$max_at[-reached], all$from[-reached])
  # The repeated hour of a fall-back night: the instant tells its offset.
  utc <- function(s) .POSIXct(as.numeric(as.POSIXct(s, tz = "UTC")), tz = "America/New_York")
  y <- step_totals(utc(c("2013-11-03 05:20", "2013-11-03 06:20")),
                   utc(c("2013-11-03 06:50", "2013-11-03 06:50")), 1, step = "hour",
                   stats = c("max", "max_at"))
  expect_identical(format(y$max_at, "%H:%M %Z"), c("01:20 EDT", "01:20 EST"))
  expect_identical(y$max, c(1, 2))
  # Dates; a cell that only a pulse of length zero reaches holds 0 from its start.
  d <- as.Date("2026-01-01")
  z <- step_totals(d + c(0, 3, 4), d + c(2, 3, 5), c(1, 4, 1), step = "day", all_cells = FALSE,
                   stats = c("max", "max_at"))
  expect_identical(z$max_at, d + c(0, 1, 3, 4))
  expect_identical(z$max, c(1, 1, 0, 1))
})

test_that("max_at comes from step_totals() only", {
  expect_error(step_totals(0, 1, 1, stats = "peak"),
               "must name some of \"total\", \"mean\", \"max\", \"min\", \"max_at\", \"census\", \"starts\" and \"running\", not \"peak\"",
               class = "velmora_error_bad_argument")
  skip_if_not_installed("data.table")
  grid <- step_breaks(0, 4)
  expect_error(discretize_chunks(list(data.frame(start = 0, end = 1, intensity = 1)), grid,
                                 stats = "max_at", partition = TRUE),
               "must name some of \"total\", \"mean\", \"max\", \"min\", \"census\", \"starts\" and \"running\", not \"max_at\"")
})

test_that("instants before and after given breaks leave the peaks of the grid alone", {
  # One instant in each step of the grid, several in the cells before and
  # after it, which no table holds.
  start <- c(-3, -2, seq(0.5, 19.5))
  end <- c(41.5, 43, seq(20.5, 39.5))
  intensity <- c(2, 5, rep_len(c(1, -1, 3), 20))
  full <- suppressWarnings(step_totals(start, end, intensity, breaks = 0:40,
                                       stats = c("max", "min", "max_at")),
                           classes = "velmora_warning_outside_grid")
  expected <- peaks_by_brute_force(start, end, intensity, 0:40)
  expect_identical(full$max, expected$max)
  expect_identical(full$min, expected$min)
  expect_identical(as.double(full$max_at), expected$max_at)
  reached <- suppressWarnings(step_totals(start, end, intensity, breaks = 0:40, stats = "max",
                                          all_cells = FALSE),
                              classes = "velmora_warning_outside_grid")
  expect_identical(reached$max, full$max)
})
