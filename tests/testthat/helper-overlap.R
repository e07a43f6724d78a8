# Exact overlap arithmetic in plain R: every step's total is the sum over the
# pulses that cover it of the intensity times the overlap. A pulse covers a
# step where the overlap has positive length.
overlap_totals <- function(start, end, intensity, step, origin, n_steps) {
  start <- as.double(unclass(start))
  end <- as.double(unclass(end))
  intensity <- rep_len(as.double(intensity), length(start))
  vapply(seq_len(n_steps), function(k) {
    low <- origin + (k - 1) * step
    high <- origin + k * step
    overlap <- pmin(end, high) - pmax(start, low)
    covers <- overlap > 0
    sum(intensity[covers] * overlap[covers])
  }, numeric(1))
}

# Equal to within rounding, with missing values in the same places.
expect_totals <- function(actual, expected, tolerance = 1e-9) {
  expect_identical(is.na(actual), is.na(expected))
  scale <- max(1, abs(expected), na.rm = TRUE)
  known <- !is.na(expected)
  expect_lte(max(0, abs(actual[known] - expected[known])) / scale, tolerance)
}

# The first instant, to the minute, at which the clock of `tz` reads `local`
# ("YYYY-MM-DD HH:MM") or later, found by reading the clock minute by minute
# over the hours where that instant can lie.
clock_reads <- function(local, tz) {
  guess <- as.numeric(as.POSIXct(local, tz = "UTC", format = "%Y-%m-%d %H:%M"))
  minutes <- guess + seq(-16 * 3600, 16 * 3600, by = 60)
  readings <- format(.POSIXct(minutes, tz), "%Y-%m-%d %H:%M")
  minutes[which(readings >= local)[[1]]]
}

# The latest instant at or before `time` at which the clock of `tz` shows
# one of the minutes `at_minutes` with 0 seconds.
latest_clock_minute <- function(time, tz, at_minutes) {
  candidates <- floor(as.numeric(time) / 60) * 60 - seq(0, 26 * 3600, by = 60)
  minute <- as.integer(format(.POSIXct(candidates, tz), "%M"))
  candidates[which(minute %in% at_minutes)[[1]]]
}

# Exact overlap totals on any boundaries.
overlap_on_breaks <- function(start, end, intensity, breaks) {
  start <- as.double(unclass(start))
  end <- as.double(unclass(end))
  breaks <- as.double(unclass(breaks))
  intensity <- rep_len(as.double(intensity), length(start))
  vapply(seq_len(length(breaks) - 1L), function(k) {
    overlap <- pmin(end, breaks[[k + 1L]]) - pmax(start, breaks[[k]])
    covers <- overlap > 0
    sum(intensity[covers] * overlap[covers])
  }, numeric(1))
}

# Exact overlap totals on long grids with few pulses: one pass over the
# steps per pulse.
overlap_on_long_breaks <- function(start, end, intensity, breaks) {
  start <- as.double(unclass(start))
  end <- as.double(unclass(end))
  breaks <- as.double(unclass(breaks))
  intensity <- rep_len(as.double(intensity), length(start))
  low <- breaks[-length(breaks)]
  high <- breaks[-1L]
  totals <- numeric(length(low))
  for (i in seq_along(start)) {
    overlap <- pmin(end[[i]], high) - pmax(start[[i]], low)
    covers <- overlap > 0
    totals[covers] <- totals[covers] + intensity[[i]] * overlap[covers]
  }
  totals
}
