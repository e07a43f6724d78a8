# A NaN intensity takes a path of its own through the whole steps of its
# pulse. These tables put runs of every length at both ends of the result,
# over steps that already hold NA, NaN, -0 and numbers, and compare bit for
# bit with the plain loops.

run_table <- function(step_count, run_length, at_end, earlier, later) {
  # A first pulse over every step leaves `earlier` in each; then a pulse
  # whose whole steps form a run of `run_length` steps.
  first <- if (at_end) step_count - run_length - 2L else 0L
  list(
    startTime = c(0, first + 0.5),
    endTime = c(step_count, first + run_length + 1.25),
    intensity = c(earlier, later),
    stepCount = step_count,
    pulseCount = 2L,
    startStep = c(0L, first),
    endStep = c(step_count - 1L, first + run_length + 1L),
    firstWholeStep = c(0L, first + 1L)
  )
}

as_scaled <- function(table, stepLength = 2) {
  list(
    startTime = table$startTime * stepLength, endTime = table$endTime * stepLength,
    intensity = table$intensity, stepCount = table$stepCount,
    pulseCount = table$pulseCount, startStep = table$startStep,
    endStep = table$endStep,
    startBoundary = as.integer((table$startStep + 1L) * stepLength),
    endBoundary = as.integer(table$endStep * stepLength),
    stepLength = stepLength
  )
}

test_that("whole-step runs of every length give the plain loops' bits", {
  values <- c(NA, NaN, -0, 1.5, -2.25)
  for (run_length in 0:9) for (at_end in c(FALSE, TRUE)) {
    for (earlier in values) for (later in values) {
      table <- run_table(20L, run_length, at_end, earlier, later)
      label <- sprintf("run of %d %s, %s then %s", run_length,
                       if (at_end) "at the end" else "at the start", earlier, later)
      expect_identical(do.call(discretization, table),
                       do.call(reference_discretization, table), label = label)
      scaled <- as_scaled(table)
      expect_identical(do.call(discretization2, scaled),
                       do.call(reference_discretization2, scaled), label = label)
    }
  }
})

test_that("long and single-step pulses mixed give the plain loops' bits", {
  set.seed(20261223)
  for (trial in 1:40) {
    step_count <- sample(c(17L, 64L, 257L), 1)
    n <- sample(50:400, 1)
    a <- sample.int(step_count, n, replace = TRUE) - 1L
    length <- sample(c(0L, 0L, 1L, 2L, 3L, 4L, 5L, 31L, step_count), n, replace = TRUE)
    b <- pmin(a + length, step_count - 1L)
    a[1] <- 0L
    b[n] <- step_count - 1L
    table <- list(
      startTime = a + sample(c(0, 0.5, 0.999), n, replace = TRUE),
      endTime = b + sample(c(0.001, 0.5, 1), n, replace = TRUE),
      intensity = sample(c(NA, NaN, -0, 0, 1, -1, 0.1, 3e10), n, replace = TRUE,
                         prob = c(1, 1, 1, 1, 4, 4, 4, 1)),
      stepCount = step_count, pulseCount = n, startStep = a, endStep = b,
      firstWholeStep = a + sample(c(0L, 1L, 1L, 1L), n, replace = TRUE)
    )
    label <- sprintf("trial %d of seed 20261223", trial)
    expect_identical(do.call(discretization, table),
                     do.call(reference_discretization, table), label = label)
    scaled <- as_scaled(table, stepLength = sample(c(1, 3, 60), 1))
    expect_identical(do.call(discretization2, scaled),
                     do.call(reference_discretization2, scaled), label = label)
  }
})
