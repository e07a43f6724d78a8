# step_totals() on two time scales: steps of the grid by bands of age.

# Day by day: each day of each pulse, with its age and step, and the event
# on the pulse's last day (or on the day of a pulse of length zero).
lexis_by_days <- function(start, end, intensity, born, age_breaks, grid, group, events) {
  rows <- lapply(seq_along(start), function(i) {
    last <- max(as.numeric(start[[i]]), as.numeric(end[[i]]) - 1)
    days <- as.Date(seq(as.numeric(start[[i]]), last), origin = "1970-01-01")
    timed <- if (end[[i]] > start[[i]]) intensity[[i]] else 0
    data.frame(day = days, time = timed, group = group[[i]],
               events = c(rep(0, length(days) - 1), events[[i]]),
               age = years_on_day(days, rep(born[[i]], length(days))))
  })
  days <- do.call(rbind, rows)
  days$band <- findInterval(days$age, age_breaks)
  days$step <- findInterval(as.numeric(days$day), as.numeric(grid))
  days <- days[days$band >= 1 & days$band < length(age_breaks) &
                 days$step >= 1 & days$step < length(grid), ]
  if (nrow(days) == 0L) {
    return(data.frame(step = integer(), band = integer(), group = character(),
                      time = numeric(), events = numeric()))
  }
  cells <- aggregate(cbind(time, events) ~ step + band + group, data = days, FUN = sum)
  cells[order(cells$group, cells$band, cells$step), ]
}

test_that("a birthday on a year boundary and 29 February are counted by the calendar", {
  # Born 1950-01-01: the 50th birthday and the year 2000 begin on the same day.
  one <- step_totals(as.Date("1999-07-01"), as.Date("2001-03-01"), 1, step = "year",
                     age = as.Date("1950-01-01"), age_breaks = c(45, 50, 55), events = TRUE)
  expect_identical(one$from, as.Date(c("1999-01-01", "2000-01-01", "2001-01-01")))
  expect_identical(one$age_from, c(45, 50, 50))
  expect_identical(one$age_to, c(50, 55, 55))
  expect_identical(one$total, c(184, 366, 59))
  expect_identical(one$events, c(0, 0, 1))

  # Born 1948-02-29: 55 on 1 March 2003, 56 on 29 February 2004.
  leap <- step_totals(as.Date("2003-01-01"), as.Date("2005-01-01"), 1, step = "year",
                      age = as.Date("1948-02-29"), age_breaks = c(50, 55, 56, 57))
  expect_identical(leap$age_from, c(50, 55, 55, 56))
  expect_identical(leap$total, c(59, 306, 59, 307))
  expect_identical(sum(leap$total), as.numeric(as.Date("2005-01-01") - as.Date("2003-01-01")))
})

test_that("cells of ages and steps equal a count over days, and add up to the one-scale totals", {
  set.seed(1919)
  for (trial in 1:16) {
    n <- sample(1:25, 1)
    born <- as.Date("1930-01-01") + sample(0:25000, n, replace = TRUE)
    # Births on 29 February and on 1 March, and pulses that start on birthdays.
    born[seq_len(min(n, 3))] <- as.Date(c("1952-02-29", "1960-03-01", "1944-02-29"))[seq_len(min(n, 3))]
    start <- as.Date("1995-06-01") + sample(0:4000, n, replace = TRUE)
    start[[1]] <- as.Date("2000-02-29")
    # One intensity for all (placed from the ends of the pieces, unless a
    # pulse has length zero), and whole intensities of their own.
    uniform <- trial %% 2 == 0
    end <- start + sample(c(if (trial %% 4 != 0) 0, 1, 30, 400, 3000), n, replace = TRUE)
    intensity <- if (uniform) rep(1, n) else sample(1:3, n, replace = TRUE)
    group <- sample(c("f", "m"), n, replace = TRUE)
    events <- sample(0:2, n, replace = TRUE)
    age_breaks <- sort(sample(c(0, 10, 25, 40, 45, 47, 50, 55, 60, 70, 90), sample(2:6, 1)))
    step <- sample(list("year", "month", "quarter"), 1)[[1]]
    label <- sprintf("trial %d: %s, ages %s", trial, step, paste(age_breaks, collapse = " "))
    cells <- quietly_outside(step_totals(start, end, intensity, step = step, by = group,
                                         age = born, age_breaks = age_breaks, events = events))
    grid <- step_breaks(start, end, step = step)
    expected <- lexis_by_days(start, end, intensity, born, age_breaks, grid, group, events)
    expected <- expected[expected$time > 0 | expected$events > 0, ]
    ours <- cells[cells$total > 0 | cells$events > 0, ]
    expect_identical(ours$total, as.double(expected$time), label = label)
    expect_identical(ours$events, as.double(expected$events), label = label)
    expect_identical(match(ours$from, grid), expected$step, label = label)
    expect_identical(match(ours$age_from, age_breaks), expected$band, label = label)
    expect_identical(as.character(ours$group), expected$group, label = label)

    # Over all ages the cells give the one-scale totals, where every pulse
    # lies within the bands.
    wide <- step_totals(start, end, intensity, step = step, by = group, age = born,
                        age_breaks = c(-10, 200), all_cells = TRUE)
    one_scale <- step_totals(start, end, intensity, step = step, by = group)
    expect_identical(wide$total, one_scale$total, label = label)
  }
})

test_that("all_cells gives every step, band and group; the columns keep their kinds", {
  x <- step_totals(as.Date("2010-03-01"), as.Date("2010-05-01"), 2, step = "month",
                   age = as.Date("2000-04-15"), age_breaks = c(0, 5, 10, 20),
                   by = factor("a", levels = c("a", "b")), all_cells = TRUE)
  expect_identical(names(x), c("from", "to", "length", "period", "age_from", "age_to",
                              "age_band", "group", "total", "mean"))
  expect_identical(nrow(x), 2L * 3L * 2L)
  expect_identical(levels(x$group), c("a", "b"))
  # Ten on 15 April: 14 days of April at 9, 16 at 10.
  expect_identical(x$total[x$group == "a" & x$age_from == 5], c(62, 28))
  expect_identical(x$total[x$group == "a" & x$age_from == 10], c(0, 32))
  expect_identical(sum(x$total[x$group == "b"]), 0)
  # Without it, the cells the pulse reaches.
  y <- step_totals(as.Date("2010-03-01"), as.Date("2010-05-01"), 2, step = "month",
                   age = as.Date("2000-04-15"), age_breaks = c(0, 5, 10, 20))
  expect_identical(y$total, c(62, 28, 32))
  expect_identical(y$age_from, c(5, 5, 10))
  empty <- step_totals(as.Date(character()), as.Date(character()), 1, step = "month",
                       age = as.Date(character()), age_breaks = c(0, 5))
  expect_identical(nrow(empty), 0L)
  expect_named(empty, c("from", "to", "length", "period", "age_from", "age_to", "age_band",
                        "total", "mean"))
})

test_that("date-times age at the origin's clock time; numbers in their time unit", {
  # Born at 10:30 in Berlin: the 1st birthday is at 10:30 local time.
  born <- as.POSIXct("2020-06-10 10:30", tz = "Europe/Berlin")
  start <- as.POSIXct("2021-06-10 00:00", tz = "Europe/Berlin")
  x <- step_totals(start, start + 86400, 1, step = "day", age = born, age_breaks = 0:2)
  expect_identical(x$total, c(10.5 * 3600, 13.5 * 3600))
  # A Date as the origin: the birthday begins at local midnight.
  y <- step_totals(start - 3600, start + 3600, 1, step = "hour",
                   age = as.Date("2020-06-10"), age_breaks = 0:2)
  expect_identical(y$age_from, c(0, 1))
  expect_identical(y$total, c(3600, 3600))
  # Numbers: age is time since the origin.
  z <- step_totals(c(0, 3), c(10, 4), 1, step = 5, age = c(-2, 3), age_breaks = c(0, 4, 100))
  expect_identical(z$total, c(2 + 1, 3, 5))
  expect_identical(z$age_from, c(0, 4, 4))
})

test_that("random numeric pulses split exactly at their band starts", {
  set.seed(77)
  for (trial in 1:20) {
    n <- sample(1:30, 1)
    start <- sample(0:60, n, replace = TRUE)
    end <- start + sample(0:25, n, replace = TRUE)
    origin <- sample(-20:40, n, replace = TRUE)
    age_breaks <- sort(sample(-5:40, sample(2:5, 1)))
    cells <- quietly_outside(step_totals(start, end, 1, step = 4, age = origin,
                                         age_breaks = age_breaks, all_cells = TRUE))
    breaks <- step_breaks(start, end, step = 4)
    expected <- unlist(lapply(seq_len(length(age_breaks) - 1L), function(band) {
      low <- pmax(start, origin + age_breaks[[band]])
      high <- pmin(end, origin + age_breaks[[band + 1L]])
      vapply(seq_len(length(breaks) - 1L), function(k) {
        sum(pmax(0, pmin(high, breaks[[k + 1L]]) - pmax(low, breaks[[k]])))
      }, numeric(1))
    }))
    expect_identical(cells$total, expected, label = sprintf("trial %d", trial))
  }
})

test_that("step_totals() checks `age` and `age_breaks`", {
  d <- as.Date("2020-01-01")
  expect_error(step_totals(d, d + 10, 1, age = d), "`age` needs `age_breaks`")
  expect_error(step_totals(d, d + 10, 1, age_breaks = c(0, 5)), "`age_breaks` needs `age`")
  expect_error(step_totals(d, d + 10, 1, age = 3, age_breaks = c(0, 5)),
               "`age` must be Date like `start`, not numeric.")
  expect_error(step_totals(0, 1, 1, age = d, age_breaks = c(0, 5)),
               "`age` must be numeric like `start`, not Date.")
  expect_error(step_totals(c(d, d), c(d, d) + 10, 1, age = c(d, d, d), age_breaks = c(0, 5)),
               "`age` must have length 1 or the length of `start` \\(2\\), not 3.")
  expect_error(step_totals(c(d, d), c(d, d) + 10, 1, age = c(d, NA), age_breaks = c(0, 5)),
               "`age` must be finite, but is NA at pulse 2.")
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = 5),
               "`age_breaks` must be at least two increasing numbers \\(years\\), not 5.")
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = c(0, 5, 5)),
               "`age_breaks` must be increasing, but element 3 is not after element 2.")
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = c(0, NA)),
               "`age_breaks` must be finite, but is NA at element 2.")
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = c(0, Inf, Inf)),
               "`age_breaks` must be finite, but is Inf at element 2 (only the last may be `Inf`",
               fixed = TRUE)
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = c(-Inf, 0)),
               "`age_breaks` must be finite, but is -Inf at element 1", fixed = TRUE)
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = c(0, 2.5)),
               "`age_breaks` must be whole years of age from -1000 to 1000 for Date times")
  expect_error(step_totals(d, d + 10, 1, age = d, age_breaks = "5"),
               "`age_breaks` must be at least two increasing numbers")
})

test_that("two time scales, events and peaks take a table of pulses and several groupings", {
  set.seed(77)
  n <- 300
  entry <- as.Date("2000-01-01") + sample(0:3000, n, replace = TRUE)
  cohort <- data.frame(entry = entry, exit = entry + sample(1:2000, n, replace = TRUE),
                       birth = as.Date("1950-01-01") + sample(0:9000, n, replace = TRUE),
                       died = runif(n) < 0.2,
                       sex = factor(sample(c("f", "m"), n, replace = TRUE)),
                       region = sample(c("north", "south"), n, replace = TRUE))
  cells <- step_totals(cohort, entry, exit, 1, step = "year", by = c(sex, region),
                       age = birth, age_breaks = c(0, 40, 50, 80), events = died)
  expect_true(all(c("age_from", "age_to", "sex", "region", "total", "events") %in% names(cells)))
  expect_identical(levels(cells$sex), c("f", "m"))
  vector_form <- step_totals(cohort$entry, cohort$exit, 1, step = "year",
                             by = cohort[c("sex", "region")], age = cohort$birth,
                             age_breaks = c(0, 40, 50, 80), events = cohort$died)
  expect_identical(unclass(cells)[names(cells)], unclass(vector_form)[names(cells)])
  # Each grouping's cells are those of its pulses alone.
  alone <- cohort$sex == "f" & cohort$region == "south"
  one <- step_totals(cohort[alone, ], entry, exit, 1,
                     breaks = step_breaks(cohort, entry, exit, step = "year"),
                     age = birth, age_breaks = c(0, 40, 50, 80), events = died)
  mine <- cells[cells$sex == "f" & cells$region == "south", ]
  expect_identical(mine$total, one$total)
  expect_identical(mine$events, one$events)
  expect_equal(sum(cells$events), sum(cohort$died[cohort$exit > min(cells$from) &
                                                        cohort$exit <= max(cells$to)]))
  # `per` gives the totals in person-years; `amount` is for one time scale.
  years <- step_totals(cohort, entry, exit, 1, step = "year", age = birth,
                       age_breaks = c(0, 40, 50, 80), per = 365.25)
  days <- step_totals(cohort, entry, exit, 1, step = "year", age = birth,
                      age_breaks = c(0, 40, 50, 80))
  expect_identical(years$total, days$total / 365.25)
  # The mean is the total over the length in units of `per`, as on one scale.
  expect_identical(years$mean, years$total / (as.numeric(years$length) / 365.25))
  expect_equal(years$mean, days$mean, tolerance = 1e-14)
  expect_error(step_totals(cohort, entry, exit, amount = 1, step = "year", age = birth,
                           age_breaks = c(0, 50)),
               "`amount` gives the totals of one time scale only", fixed = TRUE)
})
