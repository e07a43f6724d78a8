# Nothing lost: inputs keep every bit, including those that the frame coerces
# to another type, and results repeat bit for bit in any order of calls.

input_bits <- function(args) lapply(args, serialize, connection = NULL)

stability_calls <- function() {
  set.seed(99)
  unit <- random_unit_table(300L, 50L)
  scaled <- random_scaled_table(300L, 50L)
  list(
    unit = list(discretization, unit),
    unit_coerced = list(discretization, modifyList(unit, list(
      startTime = as.integer(unit$startTime), endTime = as.integer(unit$endTime) + 1L,
      startStep = as.double(unit$startStep), endStep = as.double(unit$endStep) + 0.5,
      firstWholeStep = as.double(unit$firstWholeStep), stepCount = 50.7, pulseCount = TRUE))),
    scaled = list(discretization2, scaled),
    scaled_coerced = list(discretization2, modifyList(scaled, list(
      intensity = as.integer(round(pmin(pmax(scaled$intensity, -1e6), 1e6))), startBoundary = as.double(scaled$startBoundary),
      endBoundary = as.double(scaled$endBoundary), stepLength = 3L))),
    discretize = list(discretize, list(start = unit$startTime[1:100], end = unit$startTime[1:100] + 2.5,
                                      intensity = unit$intensity[1:100], step = 0.5))
  )
}

test_that("calls leave every bit of their inputs alone, coerced inputs included", {
  for (name in names(calls <- stability_calls())) {
    routine <- calls[[name]][[1]]
    args <- calls[[name]][[2]]
    before <- input_bits(args)
    do.call(routine, args)
    expect_identical(input_bits(args), before, label = name)
  }
})

test_that("results repeat bit for bit across runs and in any order of calls", {
  calls <- stability_calls()
  first <- lapply(calls, function(call) do.call(call[[1]], call[[2]]))
  set.seed(7)
  for (round in 1:5) {
    for (name in sample(names(calls))) {
      again <- do.call(calls[[name]][[1]], calls[[name]][[2]])
      expect_true(identical(again, first[[name]], num.eq = FALSE),
                  label = sprintf("%s in round %d", name, round))
    }
  }
})
