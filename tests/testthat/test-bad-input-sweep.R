# Every argument of every entry point, given each kind of unusual value: the
# call must end in a valid result or in an R error with a message, and R must
# stay healthy afterwards.

unusual_values <- list(
  "NULL" = NULL, "numeric(0)" = numeric(0), "logical NA" = NA, "integer NA" = NA_integer_,
  "double NA" = NA_real_, "character NA" = NA_character_, "character" = c("a", "b"),
  "list" = list(1, 2), "function" = function() 1, "factor" = factor(c("b", "a")),
  "environment" = new.env(), "long vector" = seq(0, 1, length.out = 1e5),
  "Inf" = Inf, "-Inf" = -Inf, "NaN" = NaN, "largest integer" = .Machine$integer.max,
  "smallest integer" = -.Machine$integer.max, "negative zero" = -0
)

expect_result_or_error <- function(call_with, arguments, label, result_length = NULL) {
  for (name in names(arguments)) {
    for (value_name in names(unusual_values)) {
      # A result of 2^31 - 1 steps is a valid request for 16 GB; it is left
      # out so that the sweep stays small.
      if (name %in% c("stepCount", "n_steps") && value_name == "largest integer") next
      args <- arguments
      args[name] <- list(unusual_values[[value_name]])
      # Coercions may warn, as R's own do; only errors and results matter here.
      outcome <- tryCatch(suppressWarnings(call_with(args)), error = identity)
      what <- sprintf("%s with `%s` = %s", label, name, value_name)
      if (inherits(outcome, "error")) {
        expect_true(nzchar(conditionMessage(outcome)), label = what)
      } else {
        expect_true(is.double(outcome) && is.null(attributes(outcome)), label = what)
      }
    }
    # Still healthy: R can allocate and collect.
    expect_length(numeric(1e6), 1e6)
    expect_true(is.matrix(gc()))
  }
}

test_that("discretization() answers every unusual argument with a result or an error", {
  skip_lean_on_cran()
  base <- list(startTime = c(0.5, 3), endTime = c(2.5, 19.5), intensity = c(1, 2),
               stepCount = 20L, pulseCount = 2L, startStep = c(0L, 3L),
               endStep = c(2L, 19L), firstWholeStep = c(1L, 4L))
  expect_result_or_error(function(args) do.call(discretization, args), base,
                         "discretization()")
})

test_that("discretization2() answers every unusual argument with a result or an error", {
  skip_lean_on_cran()
  base <- list(startTime = c(2.5, 15), endTime = c(12.5, 97.5), intensity = c(1, 2),
               stepCount = 20L, pulseCount = 2L, startStep = c(0L, 3L),
               endStep = c(2L, 19L), startBoundary = c(5L, 20L),
               endBoundary = c(10L, 95L), stepLength = 5)
  expect_result_or_error(function(args) do.call(discretization2, args), base,
                         "discretization2()")
})

test_that("discretize() answers every unusual argument with a result or an error", {
  skip_lean_on_cran()
  base <- list(start = c(0.5, 3), end = c(2.5, 19.5), intensity = c(1, 2), step = 1,
               origin = 0, n_steps = 20)
  expect_result_or_error(function(args) do.call(discretize, args), base, "discretize()")
})

test_that("unusual values that the routines define give the defined results", {
  # A NaN or infinite intensity spreads as IEEE arithmetic says.
  expect_identical(is.nan(discretization(0.5, 2.5, NaN, 4L, 1L, 0L, 2L, 1L)),
                   c(TRUE, TRUE, TRUE, FALSE))
  expect_identical(discretization(0.5, 2.5, Inf, 4L, 1L, 0L, 2L, 1L), c(Inf, Inf, Inf, 0))
  # A factor is its integer codes; a logical NA index is a missing index.
  expect_identical(discretization(0.5, 2.5, 1, 4L, 1L, factor("a"), 2L, 1L), c(0, 1.5, 0.5, 0))
  expect_error(discretization(0.5, 2.5, 1, 4L, 1L, NA, 2L, 1L), "`startStep` is NA at pulse 1")
  # A negative zero intensity adds negative zeros, which leave a zero step +0.
  expect_identical(1 / discretization(0.5, 2.5, -0, 4L, 1L, 0L, 2L, 1L), rep(Inf, 4))
  # Coerced doubles are truncated towards zero, as R's as.integer() does.
  expect_identical(discretization(0.5, 2.5, 1, 4.9, 1.9, 0.9, 2.9, 1.9), c(0.5, 1, 0.5, 0))
})
