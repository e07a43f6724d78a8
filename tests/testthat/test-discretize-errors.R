t0 <- as.POSIXct("2026-03-02", tz = "UTC")

test_that("discretize() checks `start` and `end`", {
  cases <- list(
    list(quote(discretize(c(0, 1), 2, 1)),
         "`start` and `end` must have the same length, not 2 and 1."),
    list(quote(discretize("0", "1", 1)), "`start` must be numeric, POSIXct or Date, not character."),
    list(quote(discretize(0, factor(1), 1)), "`end` must be numeric, POSIXct or Date, not factor."),
    list(quote(discretize(NULL, 1, 1)), "`start` must be numeric, POSIXct or Date, not NULL."),
    list(quote(discretize(t0, as.Date(t0) + 1, 1)),
         "`start` and `end` must be of the same kind, not POSIXct and Date."),
    list(quote(discretize(0, t0, 1)),
         "`start` and `end` must be of the same kind, not numeric and POSIXct."),
    list(quote(discretize(c(0, NA), c(1, 2), 1)), "`start` must be finite, but is NA at pulse 2."),
    list(quote(discretize(c(0, 1, NaN), c(1, 2, 3), 1)),
         "`start` must be finite, but is NaN at pulse 3."),
    list(quote(discretize(c(0, 1), c(Inf, 2), 1)), "`end` must be finite, but is Inf at pulse 1."),
    list(quote(discretize(c(-Inf, 1), c(1, 2), 1)), "`start` must be finite, but is -Inf at pulse 1."),
    list(quote(discretize(c(0, 1, 2), c(1, 0.5, 1), 1)), "`end` is before `start` at pulse 2."),
    list(quote(discretize(t0 + 0:1, t0 + c(5, NA), 1)), "`end` must be finite, but is NA at pulse 2.")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("discretize() checks `intensity`", {
  expect_error(discretize(0:2, 1:3, 1:2),
               "`intensity` must have length 1 or the length of `start` (3), not 2.", fixed = TRUE)
  expect_error(discretize(0, 1, "2"), "`intensity` must be numeric, not character.", fixed = TRUE)
  expect_error(discretize(0, 1, TRUE), "`intensity` must be numeric, not logical.", fixed = TRUE)
  expect_error(discretize(0, 1, factor(2)), "`intensity` must be numeric, not factor.", fixed = TRUE)
  expect_error(discretize(0, 1, numeric(0)),
               "`intensity` must have length 1 or the length of `start` (1), not 0.", fixed = TRUE)
})

test_that("discretize() checks `step`", {
  message <- "`step` must be a single positive finite number, not %s."
  for (bad in list(list(-1, "-1"), list(0, "0"), list(Inf, "Inf"), list(NA_real_, "NA"),
                   list(NaN, "NaN"), list(c(1, 2), "a numeric of length 2"),
                   list(NULL, "NULL"), list(TRUE, "logical"))) {
    expect_error(discretize(0, 1, 1, step = bad[[1]]), sprintf(message, bad[[2]]), fixed = TRUE)
  }
  expect_error(discretize(0, 1, 1, step = as.difftime(1, units = "hours")),
               "`step` can be a difftime only when `start` is POSIXct or Date.", fixed = TRUE)
  expect_error(discretize(t0, t0 + 1, 1, step = as.difftime(-1, units = "hours")),
               sprintf(message, "-3600"), fixed = TRUE)
})

test_that("discretize() checks `origin`", {
  message <- "`origin` must be a single finite value of the same kind as `start` (%s), not %s."
  cases <- list(
    list(quote(discretize(0, 1, 1, origin = NA)), sprintf(message, "numeric", "NA")),
    list(quote(discretize(0, 1, 1, origin = Inf)), sprintf(message, "numeric", "Inf")),
    list(quote(discretize(0, 1, 1, origin = c(0, 1))),
         sprintf(message, "numeric", "a numeric of length 2")),
    list(quote(discretize(0, 1, 1, origin = t0)),
         sprintf(message, "numeric", "2026-03-02")),
    list(quote(discretize(t0, t0 + 1, 1, origin = 0)), sprintf(message, "POSIXct", "0")),
    list(quote(discretize(t0, t0 + 1, 1, origin = "2026-03-02")),
         sprintf(message, "POSIXct", "\"2026-03-02\""))
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("discretize() checks `n_steps` and the length of the grid", {
  message <- "`n_steps` must be a single whole number from 0 to 2147483647, not %s."
  for (bad in list(list(-1, "-1"), list(2.5, "2.5"), list(NA, "NA"), list(2^31, "2147483648"),
                   list("3", "\"3\""), list(c(1, 2), "a numeric of length 2"),
                   list(Inf, "Inf"))) {
    expect_error(discretize(0, 1, 1, n_steps = bad[[1]]), sprintf(message, bad[[2]]), fixed = TRUE)
  }
  expect_error(discretize(0, 1e10, 1),
               "The grid from `origin` to the latest `end` needs 10000000000 steps", fixed = TRUE)
  expect_identical(discretize(0, 1e10, 1, n_steps = 2), c(1, 1))
})
