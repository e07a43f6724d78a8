# Where two NaNs meet in one step, the operand order of the addition decides
# whether R sees NA or NaN: on x86 the first operand's payload is kept. The
# pieces add the new contribution first (so it wins); the unit-step routine's
# whole steps add the intensity last (so the step's current value wins), and
# the scaled routine's whole steps add the new product first.
#
# Each case fills step 1 with `earlier` from a first pulse that lies inside
# step 1, then lets a second pulse add `later` to step 1 through one kind of
# contribution.
unit_meetings <- list(
  "single-step pulse" = list(s = 1.5, e = 2, a = 1L, b = 1L, c = 0L, winner = "later"),
  "start piece" = list(s = 1.5, e = 3.5, a = 1L, b = 3L, c = 2L, winner = "later"),
  "end piece" = list(s = 0.5, e = 1.5, a = 0L, b = 1L, c = 1L, winner = "later"),
  "whole step" = list(s = 0.5, e = 2.5, a = 0L, b = 2L, c = 1L, winner = "earlier")
)

scaled_meetings <- list(
  "single-step pulse" = list(s = 7.5, e = 10, a = 1L, b = 1L, c = 0L, d = 0L),
  "start piece" = list(s = 7.5, e = 17.5, a = 1L, b = 3L, c = 10L, d = 15L),
  "end piece" = list(s = 2.5, e = 7.5, a = 0L, b = 1L, c = 5L, d = 5L),
  "whole step" = list(s = 2.5, e = 12.5, a = 0L, b = 2L, c = 5L, d = 10L)
)

meet_unit <- function(case, earlier, later) {
  discretization(c(1, case$s), c(1.5, case$e), c(earlier, later), 4L, 2L,
                 c(1L, case$a), c(1L, case$b), c(0L, case$c))[2]
}

meet_scaled <- function(case, earlier, later, stepLength = 5) {
  discretization2(c(5, case$s), c(7.5, case$e), c(earlier, later), 4L, 2L,
                  c(1L, case$a), c(1L, case$b), c(0L, case$c), c(0L, case$d),
                  stepLength)[2]
}

test_that("NA and NaN meet in the order of the unit-step routine's additions", {
  skip_if_not(first_nan_operand_wins(), "NaN payloads do not follow operand order here")
  for (name in names(unit_meetings)) {
    case <- unit_meetings[[name]]
    for (pair in list(c(NaN, NA), c(NA, NaN))) {
      expected <- nan_kind(if (case$winner == "later") pair[2] else pair[1])
      expect_identical(nan_kind(meet_unit(case, pair[1], pair[2])), expected,
                       label = sprintf("%s, %s then %s", name, pair[1], pair[2]))
    }
  }
})

test_that("NA and NaN meet in the order of the scaled routine's additions", {
  skip_if_not(first_nan_operand_wins(), "NaN payloads do not follow operand order here")
  for (name in names(scaled_meetings)) {
    case <- scaled_meetings[[name]]
    for (pair in list(c(NaN, NA), c(NA, NaN))) {
      expect_identical(nan_kind(meet_scaled(case, pair[1], pair[2])), nan_kind(pair[2]),
                       label = sprintf("%s, %s then %s", name, pair[1], pair[2]))
    }
  }
})

test_that("an NA intensity alone gives NA, not NaN, in every step it touches", {
  expect_identical(
    nan_kind(discretization(0.5, 2, NA, 4L, 1L, 0L, 2L, 1L)),
    c("NA", "NA", "NA", "number")
  )
  expect_identical(
    nan_kind(discretization2(2.5, 15, NA, 4L, 1L, 0L, 3L, 5L, 15L, 5)),
    c("NA", "NA", "NA", "NA")
  )
})

test_that("every product is rounded before it is added", {
  # 0.75 * w needs 54 bits, so a fused multiply-add of it onto -(0.75 * w)
  # leaves the rounding error instead of 0.
  w <- 1 + 2^-52
  minus_product <- -(0.75 * w)
  expect_false(0.75 * w - 0.75 == 0.75 * 2^-52)
  products <- c(
    unit_single = discretization(c(1, 1), c(2, 1.75), c(minus_product, w), 4L, 2L,
                                 c(1L, 1L), c(1L, 1L), c(0L, 0L))[2],
    unit_start = discretization(c(1, 1.25), c(2, 3.5), c(minus_product, w), 4L, 2L,
                                c(1L, 1L), c(1L, 3L), c(0L, 2L))[2],
    unit_end = discretization(c(1, 0.5), c(2, 1.75), c(minus_product, w), 4L, 2L,
                              c(1L, 0L), c(1L, 1L), c(0L, 1L))[2],
    scaled_single = discretization2(c(1, 1), c(2, 1.75), c(minus_product, w), 4L, 2L,
                                    c(1L, 1L), c(1L, 1L), c(0L, 0L), c(0L, 0L), 1)[2],
    scaled_start = discretization2(c(1, 1.25), c(2, 3.5), c(minus_product, w), 4L, 2L,
                                   c(1L, 1L), c(1L, 3L), c(0L, 2L), c(0L, 3L), 1)[2],
    scaled_end = discretization2(c(1, 0.5), c(2, 1.75), c(minus_product, w), 4L, 2L,
                                 c(1L, 0L), c(1L, 1L), c(0L, 1L), c(0L, 1L), 1)[2],
    scaled_whole = discretization2(c(1, 0.5), c(2, 2.5), c(minus_product, w), 4L, 2L,
                                   c(1L, 0L), c(1L, 2L), c(0L, 1L), c(0L, 2L), 0.75)[2]
  )
  expect_identical(products, c(unit_single = 0, unit_start = 0, unit_end = 0,
                               scaled_single = 0, scaled_start = 0, scaled_end = 0,
                               scaled_whole = 0))
})
