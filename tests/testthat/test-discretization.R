unit_case <- function(startTime, endTime, intensity, stepCount, startStep,
                      endStep, firstWholeStep = startStep, expected) {
  list(
    args = list(startTime = startTime, endTime = endTime, intensity = intensity,
                stepCount = stepCount, pulseCount = length(startTime),
                startStep = startStep, endStep = endStep,
                firstWholeStep = firstWholeStep),
    expected = expected
  )
}

test_that("discretization() gives the totals of its worked cases", {
  cases <- list(
    "pulse inside one step" =
      unit_case(0.25, 0.75, 4, 2L, 0L, 0L, expected = c(2, 0)),
    "pulse over three steps" =
      unit_case(0.5, 2.25, 2, 4L, 0L, 2L, 1L, expected = c(1, 2, 0.5, 0)),
    "start on a boundary, first whole step at the start" =
      unit_case(1, 3.5, 1, 4L, 1L, 3L, 1L, expected = c(0, 1, 1, 0.5)),
    "start on a boundary, first whole step after the start" =
      unit_case(1, 3.5, 1, 4L, 1L, 3L, 2L, expected = c(0, 1, 1, 0.5)),
    "end on a boundary gives the end step a piece of 0" =
      unit_case(0.5, 3, 2, 4L, 0L, 3L, 1L, expected = c(1, 2, 2, 0)),
    "two pulses that share a step add up" =
      unit_case(c(0.5, 1.5), c(2.25, 1.75), c(2, 4), 4L, c(0L, 1L), c(2L, 1L),
                c(1L, 0L), expected = c(1, 3, 0.5, 0)),
    "first whole step past the end step adds only the pieces" =
      unit_case(0.5, 2.25, 2, 4L, 0L, 2L, 3L, expected = c(5, 0, 0.5, 0)),
    "NaN intensity reaches every step it touches, pieces of 0 included" =
      unit_case(0.5, 2, NaN, 4L, 0L, 2L, 1L, expected = c(NaN, NaN, NaN, 0)),
    "negative and zero intensities" =
      unit_case(c(0, 1.5), c(1.5, 3), c(-2, 0), 3L, c(0L, 1L), c(1L, 2L),
                c(1L, 2L), expected = c(-2, -1, 0))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(do.call(discretization, case$args), case$expected, label = name)
  }
})

test_that("discretization() with no pulses returns zeros whatever the vectors hold", {
  junk <- list(startTime = c(NaN, 1), endTime = c(-5, 1), intensity = c(NA, 1),
               stepCount = 3L, pulseCount = 0L, startStep = c(99L, NA),
               endStep = c(-4L, NA), firstWholeStep = c(NA, -7L))
  expect_identical(do.call(discretization, junk), c(0, 0, 0))
  expect_identical(do.call(discretization, modifyList(junk, list(pulseCount = -3L))),
                   c(0, 0, 0))
  empty <- discretization(numeric(0), numeric(0), numeric(0), 0L, 0L,
                          integer(0), integer(0), integer(0))
  expect_identical(empty, double(0))
  expect_null(attributes(empty))
})

test_that("discretization() reads only the first pulseCount pulses", {
  long <- list(startTime = c(0.5, 0, 100), endTime = c(2.25, 3, -1),
               intensity = c(2, 1e10, NA), stepCount = 4L, pulseCount = 1L,
               startStep = c(0L, 0L, -5L), endStep = c(2L, 3L, 1e6L),
               firstWholeStep = c(1L, 0L, NA))
  expect_identical(do.call(discretization, long), c(1, 2, 0.5, 0))
})

test_that("discretization() reads firstWholeStep only for pulses over several steps", {
  # The first pulse lies in one step, so its first whole step is never used,
  # even as a time.
  expect_identical(
    discretization(c(0.25, 0.5), c(0.75, 2.25), c(4, 2), 4L, 2L, c(0L, 0L),
                   c(0L, 2L), c(NA, 1L)),
    c(3, 2, 0.5, 0)
  )
  # At or past the end step it is only a time: even a huge value is fine.
  expect_identical(
    discretization(0.5, 2.25, 2, 4L, 1L, 0L, 2L, .Machine$integer.max),
    c((.Machine$integer.max - 0.5) * 2, 0, 0.5, 0)
  )
})

test_that("discretization() leaves its inputs alone and repeats itself bit for bit", {
  table <- random_unit_table(200L, 30L)
  before <- lapply(table, serialize, connection = NULL)
  first <- do.call(discretization, table)
  second <- do.call(discretization, table)
  expect_identical(first, second)
  expect_identical(lapply(table, serialize, connection = NULL), before)
})
