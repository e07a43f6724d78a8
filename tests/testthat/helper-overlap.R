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
