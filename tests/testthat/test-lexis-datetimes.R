# Ages of date-time pulses: the cohorts that stopped with internal errors
# (a band entered during follow-up, every age beyond the bands, origins
# after follow-up) against the Date path where both apply and against a
# split at every birthday elsewhere, in zones whose clocks change at
# midnight.

# The local clock of instants, as seconds of a clock that has no changes.
clock_of <- function(t, tz) {
  as.numeric(as.POSIXct(format(t, "%Y-%m-%d %H:%M:%S", tz = tz), tz = "UTC"))
}

# The first instant at which the clock of `tz` reads `local` (seconds of a
# clock without changes) or later: where the clock runs on from an offset,
# `local` less it; in a gap, the instant the clock jumps past `local`.
first_instant_at <- function(local, tz) {
  candidates <- local - seq(-15 * 3600, 15 * 3600, by = 900)
  # The instants where the offset changes near `local`, to the second.
  grid <- seq(local - 16 * 3600, local + 16 * 3600, by = 900)
  offset <- clock_of(.POSIXct(grid, tz = "UTC"), tz) - grid
  for (k in which(diff(offset) != 0)) {
    low <- grid[[k]]
    high <- grid[[k + 1]]
    while (high - low > 1) {
      middle <- floor((low + high) / 2)
      if (clock_of(.POSIXct(middle, tz = "UTC"), tz) - middle == offset[[k]]) low <- middle
      else high <- middle
    }
    candidates <- c(candidates, high)
  }
  reads <- clock_of(.POSIXct(candidates, tz = "UTC"), tz)
  min(candidates[reads >= local])
}

# The `a`-th birthday of an origin (POSIXct, or Date at local midnight) in
# `tz`: the month and day of the origin (1 March for 29 February in other
# years) at its clock time.
birthday_at <- function(origin, a, tz) {
  local <- as.POSIXlt(if (inherits(origin, "Date")) as.POSIXct(format(origin), tz = tz) else origin,
                      tz = tz)
  year <- local$year + 1900 + a
  month <- local$mon + 1
  day <- local$mday
  if (month == 2 && day == 29 && !((year %% 4 == 0 & year %% 100 != 0) | year %% 400 == 0)) {
    month <- 3
    day <- 1
  }
  clock <- as.numeric(as.POSIXct(sprintf("%04d-%02d-%02d", year, month, day), tz = "UTC")) +
    local$hour * 3600 + local$min * 60 + floor(local$sec)
  first_instant_at(clock, tz)
}

# Cells by a split of each pulse at every birthday and every step boundary.
cells_by_birthdays <- function(start, end, intensity, origin, age_breaks, grid, events) {
  tz <- attr(grid, "tzone")
  g <- as.numeric(grid)
  n <- length(start)
  if (length(origin) == 1L) origin <- rep(origin, n)
  if (length(intensity) == 1L) intensity <- rep(intensity, n)
  rows <- list()
  for (i in seq_len(n)) {
    s <- as.numeric(start[[i]])
    e <- as.numeric(end[[i]])
    born_year <- as.POSIXlt(origin[[i]], tz = tz)$year + 1900
    years <- (as.POSIXlt(start[[i]], tz = tz)$year + 1900 - born_year - 2):
      (as.POSIXlt(end[[i]], tz = tz)$year + 1900 - born_year + 2)
    birthdays <- vapply(years, function(a) birthday_at(origin[[i]], a, tz), numeric(1))
    age_at <- function(t, before = FALSE) {
      years[[1]] - 1 + sum(if (before) birthdays < t else birthdays <= t)
    }
    cuts <- sort(unique(c(s, e, birthdays[birthdays > s & birthdays < e], g[g > s & g < e])))
    if (e > s) {
      for (k in seq_len(length(cuts) - 1L)) {
        rows[[length(rows) + 1L]] <- data.frame(
          step = findInterval(cuts[[k]], g), band = findInterval(age_at(cuts[[k]]), age_breaks),
          time = intensity[[i]] * (cuts[[k + 1L]] - cuts[[k]]), events = 0)
      }
    }
    rows[[length(rows) + 1L]] <- data.frame(
      step = if (e > s) findInterval(e, g, left.open = TRUE) else findInterval(s, g),
      band = findInterval(age_at(e, before = e > s), age_breaks), time = 0, events = events[[i]])
  }
  cells <- do.call(rbind, rows)
  cells <- cells[cells$step >= 1 & cells$step < length(g) & cells$band >= 1 &
                   cells$band < length(age_breaks), ]
  cells <- aggregate(cbind(time, events) ~ band + step, data = cells, FUN = sum)
  cells <- cells[order(cells$band, cells$step), ]
  cells[cells$time > 0 | cells$events > 0, ]
}

test_that("the failing cohorts of date-times give their cells", {
  P <- function(s, tz = "UTC") as.POSIXct(s, tz = tz)
  cases <- list(
    list(label = "turns 18 during follow-up", start = P("2016-01-01"), end = P("2020-01-01"),
         intensity = 1, step = "year", age = as.Date("2000-06-01"), age_breaks = c(18, 65),
         total = c(as.numeric(P("2019-01-01") - P("2018-06-01"), units = "secs"), 365 * 86400)),
    list(label = "every age beyond the bands", start = P("2002-01-01"), end = P("2002-03-01"),
         intensity = 1, step = "month", age = P("1960-01-01"), age_breaks = c(30, 37),
         total = numeric()),
    list(label = "two origins, every age beyond the bands",
         start = P(c("2002-01-01", "2002-01-01")), end = P(c("2002-03-01", "2002-03-01")),
         intensity = c(1, 2), step = "month", age = P(c("1990-01-01", "1995-01-01")),
         age_breaks = c(46, 49), total = numeric()),
    list(label = "a birth after entry, in Berlin",
         start = P("2020-01-01", "Europe/Berlin"), end = P("2020-03-01", "Europe/Berlin"),
         intensity = 1, step = "month", age = P("2020-02-10 06:00", "Europe/Berlin"),
         age_breaks = c(0, 1),
         total = c(as.numeric(P("2020-03-01", "Europe/Berlin") -
                                P("2020-02-10 06:00", "Europe/Berlin"), units = "secs"))),
    list(label = "a birth after follow-up beside a pulse within a band",
         start = P(c("2010-01-01", "2010-01-01")), end = P(c("2010-02-01", "2010-02-01")),
         intensity = 1, step = "month", age = P(c("2011-01-01", "1980-01-01")),
         age_breaks = c(0, 40), total = 31 * 86400)
  )
  for (case in cases) {
    for (form in c("vector", "chunks")) {
      x <- if (form == "vector") {
        quietly_outside(step_totals(case$start, case$end, case$intensity, step = case$step,
                                    age = case$age, age_breaks = case$age_breaks, events = TRUE))
      } else {
        pulses <- data.frame(start = case$start, end = case$end, intensity = case$intensity,
                             born = case$age, died = TRUE)
        breaks <- step_breaks(case$start, case$end, step = case$step)
        quietly_outside(discretize_chunks(list(pulses), breaks, age = born,
                                          age_breaks = case$age_breaks, events = died))
      }
      reached <- x[x$total > 0, ]
      expect_identical(reached$total, case$total, label = paste(case$label, form))
    }
  }
})

test_that("date-time cohorts at midnight in UTC equal the Date path", {
  set.seed(251)
  for (trial in 1:6) {
    n <- 30
    entry <- as.Date("1998-01-01") + sample(0:4000, n, TRUE)
    exit <- entry + sample(c(0, 1, 100, 800, 3000), n, TRUE)
    born <- as.Date("1940-01-01") + sample(0:20000, n, TRUE)
    born[[1]] <- as.Date("1960-02-29")
    breaks <- sort(sample(c(0, 20, 40, 45, 50, 60, 70, Inf), 4))
    step <- c("year", "month", "quarter")[[trial %% 3 + 1]]
    events <- sample(0:2, n, TRUE)
    dates <- quietly_outside(step_totals(entry, exit, 1, step = step, age = born,
                                         age_breaks = breaks, events = events))
    at <- function(d) as.POSIXct(format(d), tz = "UTC")
    for (origin in list(born, at(born))) {
      times <- quietly_outside(step_totals(at(entry), at(exit), 1, step = step, age = origin,
                                           age_breaks = breaks, events = events))
      expect_identical(times$total, dates$total * 86400)
      expect_identical(times$events, dates$events)
      expect_identical(times$age_from, dates$age_from)
      expect_identical(as.numeric(times$from), as.numeric(dates$from) * 86400)
    }
  }
})

test_that("date-time cohorts in zones that change their clocks at midnight equal a split at every birthday", {
  skip_lean_on_cran()
  set.seed(252)
  zones <- c("America/Sao_Paulo", "America/Havana", "Asia/Tehran", "Pacific/Apia",
             "America/Santiago")
  for (tz in zones) {
    n <- 12
    # Births at midnight and at clock times, on the days the clocks change
    # and on 29 February; follow-up in the years the zones changed at midnight.
    # Local clock times, as seconds of a clock without changes, made instants.
    local <- function(day, seconds) {
      clock <- as.numeric(as.POSIXct(day, tz = "UTC")) + seconds
      .POSIXct(vapply(clock, first_instant_at, numeric(1), tz = tz), tz = tz)
    }
    born <- local("1950-01-01", sample(0:(60 * 365), n, TRUE) * 86400 +
                                  sample(c(0, 0, 1800, 37800), n, TRUE))
    born[[1]] <- local("1960-02-29", 0)
    entry <- local("2008-01-01", sample(0:(8 * 365), n, TRUE) * 86400 +
                                   sample(c(0, 3600 * 5), n, TRUE))
    exit <- entry + sample(c(0, 86400 * 40, 86400 * 500, 86400 * 2000), n, TRUE)
    # Births on the month and day of clock changes in the years followed:
    # those birthdays begin at a midnight that the clock skips or repeats.
    days <- seq(as.Date("2008-01-01"), as.Date("2016-12-31"), by = "day")
    noon <- as.numeric(as.POSIXct(paste(days, "12:00"), tz = "UTC"))
    offset <- clock_of(.POSIXct(noon, tz = "UTC"), tz) - noon
    changed <- as.Date(format(.POSIXct(noon[-1][diff(offset) != 0], tz = tz), "%Y-%m-%d"))
    for (k in seq_len(min(4L, length(changed)))) {
      born[[k + 1L]] <- local(sprintf("1961-%s", format(changed[[k]], "%m-%d")), 0)
      entry[[k + 1L]] <- local("2008-01-01", 0)
      exit[[k + 1L]] <- local("2017-01-01", 0)
    }
    age_breaks <- sort(sample(c(0, 40, 45, 50, 55, 60, 65, Inf), 4))
    origin <- if (tz == "Asia/Tehran") as.Date(format(born, tz = tz)) else born
    events <- sample(0:2, n, TRUE)
    step <- if (tz == "Pacific/Apia") "month" else "year"
    x <- quietly_outside(step_totals(entry, exit, 1, step = step, age = origin,
                                     age_breaks = age_breaks, events = events))
    grid <- step_breaks(entry, exit, step = step)
    expected <- cells_by_birthdays(entry, exit, 1, origin, age_breaks, grid, events)
    ours <- x[x$total > 0 | x$events > 0, ]
    expect_identical(ours$total, expected$time, label = tz)
    expect_identical(ours$events, expected$events, label = tz)
    expect_identical(match(ours$age_from, age_breaks), expected$band, label = tz)
    expect_identical(match(as.numeric(ours$from), as.numeric(grid)), expected$step, label = tz)
  }
})
