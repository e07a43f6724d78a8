# Results of 20 steps: R keeps vectors this size outside its small-vector
# pool, so a write past the end would reach memory that tools can watch.
unit_args <- function(...) {
  modifyList(list(startTime = c(0.5, 3.25), endTime = c(2.5, 9.75),
                  intensity = c(1, 2), stepCount = 20L, pulseCount = 2L,
                  startStep = c(0L, 3L), endStep = c(2L, 9L),
                  firstWholeStep = c(1L, 4L)),
             list(...))
}

scaled_args <- function(...) {
  modifyList(list(startTime = c(2.5, 16), endTime = c(12.5, 48),
                  intensity = c(1, 2), stepCount = 20L, pulseCount = 2L,
                  startStep = c(0L, 3L), endStep = c(2L, 9L),
                  startBoundary = c(5L, 20L), endBoundary = c(10L, 45L),
                  stepLength = 5),
             list(...))
}

test_that("both routines stop on a negative stepCount", {
  for (count in list(-1L, NA_integer_, NA_real_, -1e6)) {
    expect_error(do.call(discretization, unit_args(stepCount = count)),
                 "`stepCount` must be 0 or more, not (-1|NA|-1000000)\\.")
    expect_error(do.call(discretization2, scaled_args(stepCount = count)),
                 "`stepCount` must be 0 or more, not (-1|NA|-1000000)\\.")
  }
})

test_that("both routines stop on a missing pulseCount", {
  for (count in list(NA_integer_, NA_real_)) {
    expect_error(do.call(discretization, unit_args(pulseCount = count)),
                 "`pulseCount` is NA; the number of pulses to process must not be missing.",
                 fixed = TRUE)
    expect_error(do.call(discretization2, scaled_args(pulseCount = count)),
                 "`pulseCount` is NA; the number of pulses to process must not be missing.",
                 fixed = TRUE)
  }
})

test_that("both routines stop when a pulse-table vector is shorter than pulseCount", {
  for (name in c("startTime", "endTime", "intensity", "startStep", "endStep",
                 "firstWholeStep")) {
    args <- unit_args(pulseCount = 2L)
    args[[name]] <- args[[name]][1]
    expect_error(do.call(discretization, args),
                 sprintf("`pulseCount` is 2, but `%s` has only 1 elements.", name),
                 fixed = TRUE)
  }
  for (name in c("startTime", "endTime", "intensity", "startStep", "endStep",
                 "startBoundary", "endBoundary")) {
    args <- scaled_args(pulseCount = 2L)
    args[[name]] <- args[[name]][0]
    expect_error(do.call(discretization2, args),
                 sprintf("`pulseCount` is 2, but `%s` has only 0 elements.", name),
                 fixed = TRUE)
  }
})

test_that("both routines stop on a step index outside the result, naming the pulse", {
  cases <- list(
    list(name = "startStep", value = c(0L, 20L),
         message = "`startStep` is 20 at pulse 2, but the steps of the result are 0 to 19."),
    list(name = "startStep", value = c(-1L, 3L),
         message = "`startStep` is -1 at pulse 1, but the steps of the result are 0 to 19."),
    list(name = "endStep", value = c(2L, 1000000L),
         message = "`endStep` is 1000000 at pulse 2, but the steps of the result are 0 to 19."),
    list(name = "endStep", value = c(20L, 9L),
         message = "`endStep` is 20 at pulse 1, but the steps of the result are 0 to 19."),
    list(name = "startStep", value = c(NA, 3L),
         message = "`startStep` is NA at pulse 1; a step index must not be missing."),
    list(name = "endStep", value = c(2L, NA),
         message = "`endStep` is NA at pulse 2; a step index must not be missing.")
  )
  for (case in cases) {
    unit <- unit_args()
    unit[[case$name]] <- case$value
    expect_error(do.call(discretization, unit), case$message, fixed = TRUE)
    scaled <- scaled_args()
    scaled[[case$name]] <- case$value
    expect_error(do.call(discretization2, scaled), case$message, fixed = TRUE)
  }
  expect_error(
    discretization(0, 1, 1, 0L, 1L, 0L, 0L, 0L),
    "`startStep` is 0 at pulse 1, but the result has no steps (`stepCount` is 0).",
    fixed = TRUE
  )
})

test_that("discretization() stops on a negative first whole step where it is an index", {
  expect_error(
    do.call(discretization, unit_args(firstWholeStep = c(1L, -1L))),
    "`firstWholeStep` is -1 at pulse 2, where it is a step index (below `endStep`) and must be 0 or more.",
    fixed = TRUE
  )
  expect_error(
    do.call(discretization, unit_args(firstWholeStep = c(NA, 4L))),
    "`firstWholeStep` is NA at pulse 1, where it is a step index (below `endStep`).",
    fixed = TRUE
  )
})

test_that("discretization2() stops on a missing boundary where a pulse reads it", {
  for (name in c("startBoundary", "endBoundary")) {
    scaled <- scaled_args()
    scaled[[name]] <- c(scaled[[name]][[1]], NA)
    expect_error(do.call(discretization2, scaled),
                 sprintf("`%s` is NA at pulse 2; a step boundary must not be missing.", name),
                 fixed = TRUE)
  }
})

test_that("values that the routines never read are never checked", {
  # Past pulseCount, for single-step pulses, and a first whole step at or
  # past the end step (a time only, never an index).
  unit <- unit_args(startTime = c(0.5, 3.25, 0), endTime = c(0.75, 9.75, 0),
                    intensity = c(4, 2, 0), startStep = c(0L, 3L, NA),
                    endStep = c(0L, 9L, 99L), firstWholeStep = c(-50L, 12L))
  expected <- numeric(20)
  expected[1] <- 1
  expected[4] <- (12 - 3.25) * 2
  expected[10] <- (9.75 - 9) * 2
  expect_identical(do.call(discretization, unit), expected)
  expect_identical(do.call(reference_discretization, unit), expected)

  scaled <- scaled_args(startStep = c(0L, 3L, -7L), endStep = c(0L, 9L, NA),
                        startTime = c(1, 16), endTime = c(4, 48),
                        startBoundary = c(NA, -5L), endBoundary = c(NA, 1000L),
                        pulseCount = 2L)
  expect_identical(do.call(discretization2, scaled),
                   do.call(reference_discretization2, scaled))
})

test_that("checked input gives the same totals as the plain loop", {
  # The table's pulses touch both ends of the result.
  args <- unit_args(startTime = c(0, 12.5), endTime = c(3.5, 20),
                    startStep = c(0L, 12L), endStep = c(3L, 19L),
                    firstWholeStep = c(0L, 13L))
  expect_identical(do.call(discretization, args), do.call(reference_discretization, args))
})
