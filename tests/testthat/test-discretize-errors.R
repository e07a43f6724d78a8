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
  # A length of time of any package, on numbers that carry no unit.
  length_of_time <- list(base = quote(as.difftime(1, units = "hours")),
                         hms = quote(hms::hms(hours = 1)), lubridate = quote(lubridate::dhours(1)))
  for (package in names(length_of_time)) {
    spelling <- length_of_time[[package]]
    if (!requireNamespace(package, quietly = TRUE)) next
    expect_error(discretize(0, 1, 1, step = eval(spelling)),
                 paste0("`step` can be a length of time (a difftime, Duration or hms) only when ",
                        "`start` is POSIXct or Date."), fixed = TRUE,
                 class = "velmora_error_bad_step", label = deparse(spelling))
  }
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
         sprintf(message, "numeric", "the POSIXct 2026-03-02 UTC")),
    list(quote(discretize(t0, t0 + 1, 1, step = 1, origin = as.Date("2026-03-02"))),
         sprintf(message, "POSIXct", "the Date 2026-03-02")),
    list(quote(discretize(t0, t0 + 1, 1, step = 1, origin = 0)), sprintf(message, "POSIXct", "0")),
    list(quote(discretize(t0, t0 + 1, 1, step = 1, origin = "2026-03-02")),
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
  expect_identical(discretize(0, 1e10, 1, n_steps = 2), c(1, 1))
  expect_error(discretize(1e308, 1.2e308, 1, step = 1e308, origin = -1.5e308, n_steps = 3),
               paste0("The grid's last boundary, `origin` plus 3 steps of 1e+308, is beyond the ",
                      "range of double-precision numbers."), fixed = TRUE)
})

test_that("a grid derived from the data is refused beyond 1e8 totals, naming the latest end", {
  expect_error(discretize(c(0, 5), c(1, 2e8), 1),
               paste0("The grid from `origin` to the latest `end` would give 200,000,000 steps, ",
                      "more than 100,000,000. The latest `end` is 200000000, at pulse 2: check that ",
                      "time, use a longer `step`, or set `n_steps` to confirm a grid that large."),
               fixed = TRUE)
  # Steps times groups, and counts too large to write out are said in words.
  start <- t0 + c(0, 60)
  end <- start + c(600, 3 * 365 * 86400)
  expect_error(discretize(start, end, 1, step = "sec", by = c("a", "b")),
               paste0("would give 189,216,120 cells (94,608,060 steps times 2 groups), more ",
                      "than 100,000,000. The latest `end` is 2029-03-01 00:01:00, at pulse 2"),
               fixed = TRUE)
  expect_error(discretize(start, end, 1, step = "day", by = c("a", "b"), origin = t0 - 1e13),
               "would give about 231,483,672 cells (115,741,836 steps times 2 groups)",
               fixed = TRUE)
  expect_error(discretize(0, 1e300, 1, step = 1e-300), "would give infinitely many steps",
               fixed = TRUE)
  expect_error(discretize(0, 1e300, 1), "would give about 1e+300 steps", fixed = TRUE)
  # An explicit n_steps or breaks is taken as asked.
  expect_length(discretize(start, end, 1, step = "sec", by = c("a", "b"), n_steps = 10), 20)
})

test_that("time zones that are no zone, and zones given to Dates, are refused", {
  local <- as.POSIXct("2026-03-29 12:00", tz = "")
  attr(local, "tzone") <- ""
  withr::local_envvar(TZ = "Nowhere/Land")
  message <- paste0("The date-times have no time zone, so they are on the session's clock, ",
                    "but the `TZ` environment variable, \"Nowhere/Land\", is not the name of a ",
                    "time zone (R would read it as UTC).")
  for (step in list("day", "hour", 3600)) {
    expect_error(discretize(local, local + 7200, 1, step = step), message, fixed = TRUE)
  }
  # A zone on the times, or `tz`, settles it.
  expect_identical(discretize(local, local + 7200, 1, step = "day", tz = "UTC"), 7200)
  withr::local_envvar(TZ = "Europe/Berlin")
  expect_identical(discretize(local, local + 7200, 1, step = "day"), 7200)
  day <- as.Date("2026-03-29")
  expect_error(discretize(day, day + 2, 1, step = "day", tz = "Europe/Berlin"),
               "`tz` is used only with date-time pulses: Dates have no time zone.", fixed = TRUE)
})

test_that("a result too large to allocate fails at once with its size", {
  skip_if(nzchar(Sys.getenv("VELMORA_MEMORY_TOOL")), "memory tools abort huge allocations")
  start <- seq(0, 1, length.out = 5000)
  groups <- factor(sprintf("g%04d", 1:5000))
  for (n_steps in c(1e9, .Machine$integer.max)) {
    expect_error(discretize(start, start + 1, 1, n_steps = n_steps, by = groups),
                 sprintf("The result needs %s totals (%s steps times 5,000 groups)",
                         Velmora:::format_count(n_steps * 5000), Velmora:::format_count(n_steps)),
                 fixed = TRUE)
  }
})
