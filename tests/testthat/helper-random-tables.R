# Random tables of pulses on grids of every kind, and the outputs that the
# released version gave on them (fixtures/release-outputs.rds, written by
# tools/record-release-outputs.R), so that tests compare behaviour with what
# was released, whatever the code inside has become.

placement_table_count <- function(default = 400L) {
  count <- suppressWarnings(as.integer(Sys.getenv("VELMORA_RANDOM_TABLES", default)))
  if (is.na(count) || count < 1L) default else min(count, default)
}

# A random grid of one kind, as the arguments of discretize(), with pulses
# around it: some before and after it, some of length zero, some on its
# boundaries, and times whole or fractional.
random_grid_case <- function(kind) {
  zone <- sample(c("Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "UTC"), 1)
  args <- switch(kind,
    whole = list(step = sample(c(1, 2, 5, 3600), 1), origin = sample(c(0, -7, 1, 3, 1e6, -3e9), 1),
                 n_steps = sample(1:30, 1)),
    fractional = list(step = sample(c(0.1, 0.3, 2.5), 1), origin = sample(c(0, 0.25, -3.5), 1),
                      n_steps = sample(1:30, 1)),
    calendar = list(step = sample(c("15 mins", "hour", "day", "week", "month", "year"), 1),
                    tz = zone),
    dates = list(step = sample(list("day", "week", "month", "quarter", "year", 7), 1)[[1]]),
    whole_breaks = {
      widths <- sample(sample(c(1, 2, 3, 28, 31, 365, 366), sample(2:3, 1)), 12, TRUE)
      list(breaks = cumsum(c(sample(-50:50, 1), widths)))
    },
    many_widths = list(breaks = cumsum(c(sample(0:40, 1), sample(1:40, 14)))),
    fractional_breaks = list(breaks = sort(unique(c(0, round(runif(12, 0, 100), 2), 100))))
  )
  n <- sample(c(0:20, 60, 200), 1)
  if (kind %in% c("calendar", "dates")) {
    days <- if (args$step %in% c("month", "quarter", "year")) 900 else 40
    first <- if (kind == "dates") as.double(as.Date(sample(c("1970-01-20", "2026-02-20"), 1))) else
      as.double(as.POSIXct("2026-03-20", tz = zone))
    unit <- if (kind == "dates") 1 else 86400
    start <- first + sample(0:(days * 24), n, TRUE) * unit / 24
    length <- sample(c(0, unit, unit / 24, days * unit / 4), n, TRUE) * runif(n)
  } else {
    boundaries <- if (is.null(args$breaks)) args$origin + (0:args$n_steps) * args$step
                  else args$breaks
    low <- boundaries[[1]]
    span <- boundaries[[length(boundaries)]] - low
    start <- low + runif(n, -0.1, 1.05) * span
    length <- rexp(n, 1 / (span / 5)) * (runif(n) > 0.1)
    on_boundary <- runif(n) < 0.3
    start[on_boundary] <- sample(boundaries, sum(on_boundary), TRUE)
  }
  whole <- runif(1) < 0.6
  if (whole) {
    start <- round(start)
    length <- round(length)
  }
  end <- start + length
  if (kind == "calendar") {
    start <- .POSIXct(start, zone)
    end <- .POSIXct(end, zone)
  } else if (kind == "dates") {
    start <- structure(start, class = "Date")
    end <- structure(end, class = "Date")
  }
  if (!is.null(args$origin) && kind %in% c("calendar", "dates")) args$origin <- NULL
  intensity <- switch(sample(4, 1),
    sample(c(1, 2, -1.5, 1 / 3, NA, NaN, Inf), 1),
    round(rnorm(n), 2),
    ifelse(runif(n) < 0.1, sample(c(NA, NaN, Inf), n, TRUE), runif(n)),
    sample(1:3, n, TRUE) + 0)
  by <- if (runif(1) < 0.5) sample(c("a", "b", "c", "d"), n, TRUE)
  list(start = start, end = end, intensity = intensity, by = by, args = args)
}

# The random tables of the placement tests, as the arguments of discretize().
placement_cases <- function(count = 400L) {
  set.seed(20261221)
  kinds <- c("whole", "fractional", "calendar", "dates", "whole_breaks", "many_widths",
             "fractional_breaks")
  lapply(seq_len(count), function(t) {
    case <- random_grid_case(kinds[[(t - 1L) %% length(kinds) + 1L]])
    case$kind <- kinds[[(t - 1L) %% length(kinds) + 1L]]
    case
  })
}

# Whole Dates from soon after 1970, one intensity, on calendar grids: the
# tables that are counted rather than placed.
counted_cases <- function(count = 60L) {
  set.seed(3)
  lapply(seq_len(count), function(t) {
    n <- sample(1:300, 1)
    entry <- as.Date("1970-01-02") + sample(0:2000, n, TRUE)
    exit <- entry + sample(0:900, n, TRUE)
    by <- if (t %% 2 == 0) sample(c("a", "b", "c"), n, TRUE)
    list(start = entry, end = exit, intensity = 2.5, by = by,
         args = list(step = sample(c("year", "month", "week"), 1)))
  })
}

# Tables of steps on one time scale: groups as one vector, several, a factor
# with unused levels; `per`, `unit`, amounts; numbers, Dates and date-times.
steps_cases <- function(count = 120L) {
  set.seed(20261226)
  lapply(seq_len(count), function(t) {
    case <- random_grid_case(c("whole", "calendar", "dates", "whole_breaks",
                               "fractional_breaks")[[(t - 1L) %% 5L + 1L]])
    n <- length(case$start)
    groups <- sample(4, 1)
    case$by <- switch(groups,
      NULL,
      sample(c("north", "south"), n, TRUE),
      list(site = sample(c("b", "a"), n, TRUE), pump = sample(1:2, n, TRUE)),
      factor(sample(c("x", "y"), n, TRUE), levels = c("y", "x", "unused")))
    kind <- if (inherits(case$start, "POSIXct")) "POSIXct" else
      if (inherits(case$start, "Date")) "Date" else "numeric"
    if (runif(1) < 0.4) {
      case$args$per <- switch(kind, POSIXct = sample(c("hour", "15 mins"), 1),
                              Date = sample(c("day", "week"), 1), sample(c(2, 0.5), 1))
    }
    if (runif(1) < 0.3) case$args$unit <- "kWh"
    if (runif(1) < 0.3) {
      case$amount <- round(runif(n, 0, 10), sample(0:2, 1))
      case$intensity <- NULL
    }
    case
  })
}

# The arguments of a case for discretize() or step_totals().
case_arguments <- function(case) {
  first <- list(case$start, case$end)
  values <- if (is.null(case$amount)) list(case$intensity) else list(amount = case$amount)
  c(first, values, list(by = case$by), case$args)
}

# The outputs of the released version, read once.
release_outputs <- local({
  outputs <- NULL
  function() {
    if (is.null(outputs)) {
      outputs <<- readRDS(test_path("fixtures", "release-outputs.rds"))
    }
    outputs
  }
})

# The pulses of length zero at the latest end of a case: the released
# version's default grid ended on that instant, and now holds it in one more
# step.
holds_instant_at_latest <- function(case) {
  if (length(case$start) == 0L || !is.null(case$args$n_steps) || !is.null(case$args$breaks)) {
    return(FALSE)
  }
  latest <- max(as.double(case$end))
  any(as.double(case$end) == as.double(case$start) & as.double(case$start) >= latest)
}

# Calendar grids around the clock changes of many zones (the odd ones, and
# the next change after a random day in a sample of all zones), as the
# arguments of the calendar builder; `clock_cases` are the odd changes of
# test-clock-changes.R.
calendar_grid_cases <- function(clock_cases) {
  set.seed(20261221)
  odd_zones <- c("Europe/Berlin", "America/Sao_Paulo", "America/Havana", "Asia/Tehran",
                 "Australia/Lord_Howe", "Pacific/Apia", "Asia/Kathmandu", "America/New_York",
                 "Pacific/Kiritimati", "Pacific/Chatham", "Antarctica/Troll", "Africa/Casablanca",
                 "Europe/Dublin", "Europe/Moscow", "Asia/Gaza", "America/St_Johns",
                 "Pacific/Kwajalein", "America/Caracas", "Europe/London", "UTC", "GMT")
  zones <- c(intersect(odd_zones, c(OlsonNames(), "UTC", "GMT")), sample(OlsonNames(), 40))
  steps <- c("day", "week", "month", "3 months", "year", "2 days")
  lengths <- c(day = 1, week = 7, month = 30, "3 months" = 91, year = 365, "2 days" = 2) * 86400
  offset <- function(time, tz) {
    clock <- as.POSIXlt(.POSIXct(time, tz), tz = tz)
    round(as.double(as.Date(clock)) * 86400 + (clock$hour * 3600 + clock$min * 60) +
            clock$sec - time)
  }
  next_change <- function(tz, from) {
    days <- from + 86400 * (0:400)
    change <- which(diff(offset(days, tz)) != 0)
    if (length(change) == 0L) from else days[[change[[1]]]]
  }
  changes <- list()
  for (case in clock_cases) {
    at <- as.numeric(as.POSIXct(case$start, tz = case$tz, format = "%Y-%m-%d %H:%M"))
    for (step in rep(steps, 3)) changes[[length(changes) + 1]] <- list(tz = case$tz, at = at,
                                                                       step = step)
  }
  for (i in seq_len(8 * length(zones))) {
    tz <- zones[[(i - 1) %% length(zones) + 1]]
    from <- as.numeric(as.POSIXct("1900-01-01", tz = "UTC")) + runif(1, 0, 200 * 365.25 * 86400)
    changes[[length(changes) + 1]] <- list(tz = tz, at = next_change(tz, from),
                                           step = sample(steps, 1))
  }
  lapply(changes, function(change) {
    step <- change$step
    steps_held <- sample(1:40, 1)
    position <- if (runif(1) < 0.3) steps_held - runif(1) else runif(1, -1, steps_held)
    earliest <- round(change$at - position * lengths[[step]], sample(c(0, 0, 3), 1))
    latest <- earliest + runif(1, steps_held - 1, steps_held) * lengths[[step]]
    origin <- NULL
    if (runif(1) < 0.5) {
      # An origin with a time of day, at times in fractions of a second.
      origin <- earliest - runif(1, 0, 2) * lengths[[step]]
      origin <- round(origin, sample(c(0, 0, 0, 2), 1))
    }
    n_steps <- if (runif(1) < 0.5) steps_held else NULL
    days <- floor(c(earliest, latest, origin) / 86400)
    date_origin <- if (is.null(origin)) NULL else days[[3]] + sample(c(0, 0.25), 1)
    label <- sprintf("%s in %s from %s, origin %s, n_steps %s", step, change$tz,
                     format(.POSIXct(earliest, change$tz)),
                     if (is.null(origin)) "none" else format(.POSIXct(origin, change$tz)),
                     if (is.null(n_steps)) "none" else n_steps)
    list(step = step, tz = change$tz, earliest = earliest, latest = latest, origin = origin,
         n_steps = n_steps, date_origin = date_origin, label = label)
  })
}
