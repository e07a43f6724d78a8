scaled_case <- function(startTime, endTime, intensity, stepCount, startStep,
                        endStep, startBoundary, endBoundary, stepLength = 5,
                        expected) {
  list(
    args = list(startTime = startTime, endTime = endTime, intensity = intensity,
                stepCount = stepCount, pulseCount = length(startTime),
                startStep = startStep, endStep = endStep,
                startBoundary = startBoundary, endBoundary = endBoundary,
                stepLength = stepLength),
    expected = expected
  )
}

test_that("discretization2() gives the totals of its worked cases", {
  cases <- list(
    "pulse over three steps" =
      scaled_case(2.5, 13, 2, 4L, 0L, 2L, 5L, 10L, expected = c(5, 10, 6, 0)),
    "pulse inside one step is not scaled by the step length" =
      scaled_case(1, 4, 3, 2L, 0L, 0L, NA, NA, expected = c(9, 0)),
    "pulse over two adjacent steps" =
      scaled_case(3, 7, 1, 2L, 0L, 1L, 5L, 5L, expected = c(2, 2)),
    "pulse over four steps" =
      scaled_case(2, 18, 1, 4L, 0L, 3L, 5L, 15L, expected = c(3, 5, 5, 3)),
    "equal boundaries skip the whole steps" =
      scaled_case(0, 15, 1, 3L, 0L, 2L, 5L, 5L, expected = c(5, 0, 10)),
    "start on a boundary, start boundary at the start" =
      scaled_case(5, 12, 1, 3L, 1L, 2L, 5L, 10L, expected = c(0, 0, 2)),
    "start on a boundary, start boundary at the end of its step" =
      scaled_case(5, 12, 1, 3L, 1L, 2L, 10L, 10L, expected = c(0, 5, 2)),
    "zero step length" =
      scaled_case(2, 18, 1, 4L, 0L, 3L, 5L, 15L, stepLength = 0, expected = c(3, 0, 0, 3)),
    "negative step length" =
      scaled_case(2, 18, 1, 4L, 0L, 3L, 5L, 15L, stepLength = -5, expected = c(3, -5, -5, 3)),
    "NaN intensity reaches every step it touches" =
      scaled_case(2.5, 10, NaN, 4L, 0L, 2L, 5L, 10L, expected = c(NaN, NaN, NaN, 0)),
    "two pulses that share steps add up" =
      scaled_case(c(2.5, 6), c(13, 9), c(2, 1), 4L, c(0L, 1L), c(2L, 1L),
                  c(5L, 0L), c(10L, 0L), expected = c(5, 13, 6, 0))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(do.call(discretization2, case$args), case$expected, label = name)
  }
})

test_that("discretization2() with no pulses returns zeros whatever the vectors hold", {
  junk <- list(startTime = NaN, endTime = -5, intensity = NA, stepCount = 2L,
               pulseCount = 0L, startStep = 99L, endStep = NA_integer_,
               startBoundary = NA_integer_, endBoundary = -7L, stepLength = NaN)
  expect_identical(do.call(discretization2, junk), c(0, 0))
  expect_identical(do.call(discretization2, modifyList(junk, list(pulseCount = -1L))), c(0, 0))
  empty <- discretization2(numeric(0), numeric(0), numeric(0), 0L, 0L, integer(0),
                           integer(0), integer(0), integer(0), 1)
  expect_identical(empty, double(0))
  expect_null(attributes(empty))
})

test_that("discretization2() reads only the first pulseCount pulses", {
  expect_identical(
    discretization2(c(2.5, 0), c(13, 1), c(2, NA), 4L, 1L, c(0L, -1L), c(2L, 50L),
                    c(5L, NA), c(10L, NA), 5),
    c(5, 10, 6, 0)
  )
})

test_that("discretization2() leaves its inputs alone and repeats itself bit for bit", {
  table <- random_scaled_table(200L, 30L)
  before <- lapply(table, serialize, connection = NULL)
  first <- do.call(discretization2, table)
  expect_identical(do.call(discretization2, table), first)
  expect_identical(lapply(table, serialize, connection = NULL), before)
})
