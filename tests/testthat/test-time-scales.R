# Cells on any number of time scales (age, time since entry, since
# diagnosis), open bands and event types, against a count over days on
# every scale at once.

test_that("cells on one, two and three scales equal a count over days", {
  set.seed(2727)
  cases <- list(
    list(label = "age, open top band, yearly", scales = "age",
         breaks = list(age = c(40, 50, 60, 70, Inf)), step = "year", typed = FALSE),
    list(label = "age and time since entry, quarters", scales = c("age", "fu"),
         breaks = list(age = c(30, 45, 50, 55, 200), fu = c(0, 1, 5, 10)), step = "quarter",
         typed = TRUE),
    list(label = "age, since entry and since diagnosis, open bands", scales = c("age", "fu", "dx"),
         breaks = list(age = c(0, 50, 60, Inf), fu = c(0, 1, 2, 5, Inf), dx = c(0, 3, Inf)),
         step = "year", typed = TRUE),
    list(label = "since entry alone, bands of one year, months", scales = "fu",
         breaks = list(fu = c(0, 1, 2, 3)), step = "month", typed = FALSE),
    list(label = "age and time since entry, whole intensities of their own", scales = c("age", "fu"),
         breaks = list(age = c(45, 47, 50, 65), fu = c(0, 2, Inf)), step = "year",
         typed = TRUE, intensity = TRUE)
  )
  # Each case also without pulses of length zero, where one intensity for
  # all on Dates is counted from the days that pulses enter blocks.
  cases <- c(cases, lapply(cases, function(case) {
    case$label <- paste(case$label, "(no length zero)")
    case$timed <- TRUE
    case
  }))
  for (case in cases) {
    n <- 40
    born <- as.Date("1935-01-01") + sample(0:15000, n, TRUE)
    born[1:3] <- as.Date(c("1952-02-29", "1960-03-01", "1944-02-29"))
    entry <- as.Date("1996-01-01") + sample(0:3000, n, TRUE)
    entry[[1]] <- as.Date("2000-02-29")
    exit <- entry + sample(c(if (!isTRUE(case$timed)) 0, 1, 40, 400, 2500), n, TRUE)
    diagnosis <- entry - sample(0:2000, n, TRUE)
    origins <- list(age = born, fu = entry, dx = diagnosis)[case$scales]
    events <- if (case$typed) factor(sample(c("cancer", "other", NA), n, TRUE),
                                     levels = c("other", "cancer"))
              else sample(0:2, n, TRUE)
    intensity <- if (isTRUE(case$intensity)) sample(1:3, n, TRUE) else 1
    group <- sample(c("f", "m"), n, TRUE)
    arguments <- list(entry, exit, intensity, step = case$step, by = group, events = events)
    if ("age" %in% case$scales) {
      arguments$age <- born
      arguments$age_breaks <- case$breaks$age
    }
    others <- setdiff(case$scales, "age")
    if (length(others) > 0L) {
      arguments$time_since <- origins[others]
      arguments$time_since_breaks <- case$breaks[others]
    }
    cells <- quietly_outside(do.call(step_totals, arguments))
    grid <- step_breaks(entry, exit, step = case$step)
    expected <- cells_by_days(entry, exit, intensity, origins, case$breaks, grid, group, events,
                              types = if (case$typed) levels(events))
    counted <- if (case$typed) rowSums(expected[levels(events)]) else expected$events
    expected <- expected[expected$time > 0 | counted > 0, ]
    ours <- cells[cells$total > 0 | cells$events > 0, ]
    label <- case$label
    expect_identical(ours$total, as.double(expected$time), label = label)
    expect_identical(match(ours$from, grid), expected$step, label = label)
    expect_identical(as.character(ours$group), expected$group, label = label)
    for (s in case$scales) {
      expect_identical(match(ours[[paste0(s, "_from")]], case$breaks[[s]]),
                       expected[[paste0("band_", s)]], label = paste(label, s))
      expect_identical(ours[[paste0(s, "_to")]],
                       case$breaks[[s]][expected[[paste0("band_", s)]] + 1L],
                       label = paste(label, s))
      expect_true(is.factor(ours[[paste0(s, "_band")]]))
    }
    if (case$typed) {
      # Each type's events are an exact count, in the levels' order; `events`
      # is their sum.
      expect_identical(grep("^events", names(cells), value = TRUE),
                       c("events", "events_other", "events_cancer"), label = label)
      for (type in levels(events)) {
        expect_identical(ours[[paste0("events_", type)]], as.double(expected[[type]]),
                         label = paste(label, type))
      }
      expect_identical(ours$events, ours$events_other + ours$events_cancer, label = label)
    } else {
      expect_identical(ours$events, as.double(expected$events), label = label)
    }
  }
})

test_that("with every band open or wide, any scale gives the one-scale totals", {
  set.seed(5)
  n <- 200
  entry <- as.Date("1990-01-01") + sample(0:5000, n, TRUE)
  exit <- entry + sample(1:3000, n, TRUE)
  born <- entry - sample(0:30000, n, TRUE)
  one <- step_totals(entry, exit, 1, step = "year", events = TRUE, all_cells = TRUE)
  three <- step_totals(entry, exit, 1, step = "year", events = TRUE, all_cells = TRUE,
                       age = born, age_breaks = c(0, Inf),
                       time_since = list(fu = entry, again = entry - 1),
                       time_since_breaks = list(fu = c(0, Inf), again = c(0, Inf)))
  expect_identical(three$total, one$total)
  expect_identical(three$events, one$events)
  expect_identical(levels(three$age_band), "0+")
})

test_that("time since entry takes the table form, bare or as strings, and date-times", {
  cohort <- data.frame(entry = as.Date(c("2000-05-01", "2001-01-01")),
                       exit = as.Date(c("2004-01-01", "2001-06-01")),
                       died = c(TRUE, FALSE))
  bare <- step_totals(cohort, entry, exit, 1, step = "year", events = died,
                      time_since = list(fu = entry), time_since_breaks = list(fu = c(0, 1, Inf)))
  vector_form <- step_totals(cohort$entry, cohort$exit, 1, step = "year", events = cohort$died,
                             time_since = list(fu = cohort$entry),
                             time_since_breaks = list(fu = c(0, 1, Inf)))
  expect_identical(unclass(bare), unclass(vector_form))
  # The columns of `time_since` are named as `start` is.
  column <- "entry"
  origins <- list(fu = "entry")
  forward <- function(d, origin) {
    step_totals(d, entry, exit, 1, step = "year", events = died,
                time_since = list(fu = {{ origin }}), time_since_breaks = list(fu = c(0, 1, Inf)))
  }
  spelt <- list(
    string = step_totals(cohort, entry, exit, 1, step = "year", events = died,
                         time_since = list(fu = "entry"),
                         time_since_breaks = list(fu = c(0, 1, Inf))),
    variable = step_totals(cohort, entry, exit, 1, step = "year", events = died,
                           time_since = list(fu = column),
                           time_since_breaks = list(fu = c(0, 1, Inf))),
    list_in_a_variable = step_totals(cohort, entry, exit, 1, step = "year", events = died,
                                     time_since = origins,
                                     time_since_breaks = list(fu = c(0, 1, Inf))),
    .data = step_totals(cohort, entry, exit, 1, step = "year", events = died,
                        time_since = list(fu = .data[[column]]),
                        time_since_breaks = list(fu = c(0, 1, Inf))),
    forwarded = forward(cohort, entry),
    c = step_totals(cohort, entry, exit, 1, step = "year", events = died,
                    time_since = c(fu = "entry"), time_since_breaks = list(fu = c(0, 1, Inf)))
  )
  for (name in names(spelt)) expect_identical(unclass(spelt[[name]]), unclass(bare), label = name)
  error <- expect_error(step_totals(cohort, entry, exit, 1, step = "year",
                                    time_since = list(fu = "entered"),
                                    time_since_breaks = list(fu = c(0, 1, Inf))),
                        "column `entered` (`time_since$fu`) is not in the data.", fixed = TRUE,
                        class = "velmora_error_column")
  expect_identical(error$argument, "time_since$fu")
  expect_identical(names(bare), c("from", "to", "length", "period", "fu_from", "fu_to",
                                  "fu_band", "total", "mean", "events"))
  # Entered 2000-05-01: a year at 0 to 2001-05-01, then 1+; the second
  # pulse, all at 0, shares the cell of 2001.
  expect_identical(as.character(bare$fu_band), c("0", "0", "1+", "1+", "1+"))
  expect_identical(bare$total, c(245, 120 + 151, 245, 365, 365))
  # Date-times: the anniversaries of entry at its clock time.
  at <- as.POSIXct(c("2020-03-01 12:00", "2022-03-01 12:00"), tz = "Europe/Berlin")
  x <- step_totals(at[[1]], at[[2]], 1, step = "year", time_since = list(fu = at[[1]]),
                   time_since_breaks = list(fu = c(0, 1, Inf)))
  expect_identical(sum(x$total[x$fu_from == 0]),
                   as.numeric(as.POSIXct("2021-03-01 12:00", tz = "Europe/Berlin")) -
                     as.numeric(at[[1]]))
})

test_that("time scales, open bands and event types are checked", {
  d <- as.Date("2020-01-01")
  cases <- list(
    list(quote(step_totals(d, d + 9, 1, time_since = list(fu = d))), "`time_since` needs `time_since_breaks`"),
    list(quote(step_totals(d, d + 9, 1, time_since_breaks = list(fu = 0:1))),
         "`time_since_breaks` needs `time_since`"),
    list(quote(step_totals(d, d + 9, 1, time_since = d, time_since_breaks = list(fu = 0:1))),
         "`time_since` must be a list with a distinct name for each time scale"),
    list(quote(step_totals(d, d + 9, 1, time_since = list(fu = d), time_since_breaks = list(dx = 0:1))),
         "`time_since_breaks` has no bands for the scale `fu` of `time_since`."),
    list(quote(step_totals(d, d + 9, 1, time_since = list(fu = 3), time_since_breaks = list(fu = 0:1))),
         "`time_since$fu` must be Date like `start`, not numeric."),
    list(quote(step_totals(d, d + 9, 1, time_since = list(fu = d), time_since_breaks = list(fu = c(0, 0.5)))),
         "`time_since_breaks$fu` must be whole years from -1000 to 1000"),
    list(quote(step_totals(d, d + 9, 1, age = d, age_breaks = 0:1, time_since = list(age = d),
                           time_since_breaks = list(age = 0:1))),
         "`time_since` has a scale `age`, and `age` is given too"),
    list(quote(step_totals(d, d + 9, 1, events = TRUE, drop_zero = NA)),
         "`drop_zero` must be TRUE or FALSE, not NA.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "velmora_error")
  }
})

test_that("bands and periods are labelled for models, levels in band order", {
  labels <- list(
    list(c(0, 5, 10, 85, Inf), c("0-4", "5-9", "10-84", "85+")),
    list(c(60, 61, 62), c("60", "61")),
    list(c(0, 0.5, 2.5), c("0-0.5", "0.5-2.5")),
    list(c(-5, 0, Inf), c("-5--1", "0+"))
  )
  for (case in labels) {
    x <- quietly_outside(step_totals(0, 1, 1, age = 0, age_breaks = case[[1]], all_cells = TRUE))
    expect_identical(levels(x$age_band), case[[2]])
    expect_identical(as.integer(x$age_band), seq_along(case[[2]]))
  }
  d <- as.Date(c("1990-01-01", "1999-06-01"))
  periods <- list(
    list(list(step = "year"), c("1990", "1991")),
    list(list(breaks = as.Date(c("1990-01-01", "1995-01-01", "2000-01-01"))), c("1990-1994", "1995-1999")),
    list(list(step = "month"), c("1990-01", "1990-02")),
    list(list(step = 10), NULL)
  )
  for (case in periods) {
    x <- do.call(step_totals, c(list(d[[1]], d[[2]], 1, age = d[[1]] - 10000,
                                     age_breaks = c(0, Inf), all_cells = TRUE), case[[1]]))
    expect_identical(levels(x$period)[1:2], case[[2]] %||% format(unique(x$from)[1:2]))
    expect_false(is.unsorted(as.integer(x$period)))
  }
  # Numbers: the steps as bands are labelled.
  x <- step_totals(0, 10, 1, step = 5, age = 0, age_breaks = c(0, Inf), all_cells = TRUE)
  expect_identical(levels(x$period), c("0-4", "5-9"))
})

test_that("bands of two scales entered on one day, and 29 February, count as a count over days", {
  # Entered on birthdays: age and time since entry change band together.
  born <- as.Date(c("1950-03-01", "1952-02-29", "1948-02-29", "1960-07-15"))
  entry <- as.Date(c("2000-03-01", "2002-02-28", "2000-02-29", "2001-07-15"))
  exit <- as.Date(c("2006-01-01", "2009-03-02", "2003-03-01", "2012-01-01"))
  breaks <- list(age = c(40, 50, 51, 53, 55, Inf), fu = c(0, 1, 3, Inf))
  for (step in c("year", "month")) {
    x <- step_totals(entry, exit, 1, step = step, age = born, age_breaks = breaks$age,
                     time_since = list(fu = entry), time_since_breaks = list(fu = breaks$fu),
                     events = TRUE)
    grid <- step_breaks(entry, exit, step = step)
    expected <- cells_by_days(entry, exit, 1, list(age = born, fu = entry), breaks, grid,
                              rep("a", 4), rep(1, 4))
    expected <- expected[expected$time > 0 | expected$events > 0, ]
    ours <- x[x$total > 0 | x$events > 0, ]
    expect_identical(ours$total, as.double(expected$time), label = step)
    expect_identical(ours$events, as.double(expected$events), label = step)
    expect_identical(match(ours$age_from, breaks$age), expected$band_age, label = step)
    expect_identical(match(ours$fu_from, breaks$fu), expected$band_fu, label = step)
  }
})

test_that("entries into bands keyed by steps, by a table or one by one give the pieces' totals", {
  # The totals from the days where pulses enter blocks against those of the
  # pieces (peaks make the pieces): cohorts that enter at ages close
  # together, with bands of age of one width or not, key the entries into
  # bands of time since entry from a table of their ages; ages far apart,
  # and more steps than the sums of a step at a time serve, one by one.
  set.seed(3131)
  n <- 300
  entry <- as.Date("1995-01-01") + sample(0:1500, n, TRUE)
  # (Entered on the 41st birthday of one born on 29 February.)
  entry[1:3] <- as.Date(c("1996-02-29", "2000-02-29", "1997-03-01"))
  exit <- entry + sample(c(1, 200, 800, 2000, 4000), n, TRUE)
  close_ages <- entry - (41 * 365 + sample(0:120, n, TRUE))
  close_ages[[3]] <- as.Date("1956-02-29")
  far_ages <- entry - sample(0:25000, n, TRUE)
  cases <- list(
    list(label = "ages close together, bands of age of one width", born = close_ages,
         age_breaks = c(seq(40, 60, by = 2), Inf), step = "year"),
    list(label = "ages close together, bands of age of several widths", born = close_ages,
         age_breaks = c(40, 42, 44, 47, Inf), step = "quarter"),
    list(label = "ages far apart, and since diagnosis, by day", born = far_ages,
         age_breaks = c(0, 30, 45, 50, 70, Inf), step = "day",
         dx = list(dx = entry - sample(0:900, n, TRUE)), dx_breaks = list(dx = c(0, 1, 2, 4, Inf)))
  )
  for (case in cases) {
    arguments <- list(entry, exit, 1, step = case$step, by = sample(c("f", "m"), n, TRUE),
                      age = case$born, age_breaks = case$age_breaks,
                      time_since = c(list(fu = entry), case$dx),
                      time_since_breaks = c(list(fu = c(0, 1, 3, 7, Inf)), case$dx_breaks),
                      events = factor(sample(c("a", "b", NA), n, TRUE)))
    fast <- quietly_outside(do.call(step_totals, arguments))
    pieces <- quietly_outside(do.call(step_totals, c(arguments, list(stats = c("total", "max")))))
    pieces$max <- NULL
    expect_identical(fast[names(pieces)], pieces, label = case$label)
  }
})

test_that("whole numbers key their cells as days do, and give the pieces' totals", {
  # Numbers of whole units on whole bands take the keyed paths (peaks make
  # the pieces): pulses within the bands, pulses that start below the first
  # band or reach past the last (their crossings counted from the pulses
  # kept), and what the keyed paths leave to the pieces (a fractional
  # origin, a fractional end).
  set.seed(3132)
  n <- 40
  entry <- sample(-30:400, n, TRUE)
  exit <- entry + sample(c(1, 7, 60, 250), n, TRUE)
  born <- entry - sample(0:120, n, TRUE)
  cases <- list(
    list(label = "one scale, every pulse within the bands", age_breaks = c(0, 50, 100, Inf)),
    list(label = "one scale, pulses below and above the bands", age_breaks = c(20, 60, 90)),
    list(label = "one scale, a fractional origin", age_breaks = c(20, 60, 90),
         born = born + c(0.5, rep(0, n - 1))),
    list(label = "three scales, within the bands", age_breaks = c(0, 40, 80, Inf),
         fu = c(0, 5, 30, Inf), dx = c(0, 10, 100, Inf)),
    list(label = "three scales, below and above the bands", age_breaks = c(10, 40, 80, 200),
         fu = c(0, 5, 30, 120), dx = c(3, 10, 100, Inf)),
    list(label = "three scales, a fractional end", age_breaks = c(0, 40, 80, Inf),
         fu = c(0, 5, Inf), dx = c(0, 10, Inf), exit = exit + c(0.25, rep(0, n - 1)))
  )
  for (case in cases) {
    arguments <- list(entry, case$exit %||% exit, 1, breaks = c(-20, 0, 90, 300, 500),
                      by = rep(c("f", "m"), length.out = n), age = case$born %||% born,
                      age_breaks = case$age_breaks, events = rep(c(TRUE, FALSE, FALSE), length.out = n),
                      per = 7)
    if (!is.null(case$fu)) {
      arguments$time_since <- list(fu = entry, dx = entry - 15)
      arguments$time_since_breaks <- list(fu = case$fu, dx = case$dx)
    }
    keyed <- quietly_outside(do.call(step_totals, arguments))
    pieces <- quietly_outside(do.call(step_totals, c(arguments, list(stats = c("total", "mean", "max")))))
    pieces$max <- NULL
    expect_identical(keyed, pieces, label = case$label)
    expect_gt(sum(keyed$total), 0)
  }
})

test_that("date-times on midnights of UTC key their cells by days, as Dates do", {
  # Date-times of whole days in UTC give the Dates' cells in seconds, and
  # the pieces' totals; an origin at another time of day and a zone with
  # clock changes are left to the pieces.
  set.seed(3133)
  n <- 40
  entry <- as.Date("2001-01-01") + sample(0:2000, n, TRUE)
  exit <- entry + sample(c(1, 30, 400, 1500), n, TRUE)
  born <- entry - sample(15000:25000, n, TRUE)
  at_midnight <- function(d, tz = "UTC") as.POSIXct(format(d), tz = tz)
  cases <- list(
    list(label = "three scales, origins as date-times", age = at_midnight(born),
         time_since = list(fu = at_midnight(entry), dx = at_midnight(entry - 40)),
         time_since_breaks = list(fu = c(0, 1, 2, Inf), dx = c(0, 1, 5, Inf))),
    list(label = "one scale, origins as Dates, pulses beyond the bands", age = born,
         age_breaks = c(45, 50, 55)),
    list(label = "an origin at noon", age = at_midnight(born) + c(43200, rep(0, n - 1))),
    list(label = "a zone with clock changes", age = at_midnight(born, "Europe/Berlin"),
         tz = "Europe/Berlin")
  )
  for (case in cases) {
    tz <- case$tz %||% "UTC"
    arguments <- list(at_midnight(entry, tz), at_midnight(exit, tz), 1, step = "year", tz = tz,
                      by = rep(c("f", "m"), length.out = n), age = case$age,
                      age_breaks = case$age_breaks %||% c(0, 45, 55, Inf),
                      time_since = case$time_since, time_since_breaks = case$time_since_breaks,
                      events = rep(c(TRUE, FALSE), length.out = n))
    keyed <- quietly_outside(do.call(step_totals, arguments))
    pieces <- quietly_outside(do.call(step_totals, c(arguments, list(stats = c("total", "mean", "max")))))
    pieces$max <- NULL
    expect_identical(keyed, pieces, label = case$label)
    if (tz == "UTC") {
      dates <- arguments
      dates[1:2] <- list(entry, exit)
      dates$tz <- NULL
      if (inherits(dates$age, "POSIXct")) dates$age <- as.Date(dates$age)
      if (!is.null(dates$time_since)) dates$time_since <- lapply(dates$time_since, as.Date)
      in_days <- quietly_outside(do.call(step_totals, dates))
      expect_identical(keyed$total, in_days$total * 86400, label = case$label)
      expect_identical(keyed$events, in_days$events, label = case$label)
    }
  }
})
