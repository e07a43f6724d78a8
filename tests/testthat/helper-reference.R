# Plain R versions of the two accumulation loops, written operation by
# operation in the same order as the native code, so that results can be
# compared bit for bit (NA versus NaN included, since R's `+` also keeps the
# payload of its first operand on x86).

reference_discretization <- function(startTime, endTime, intensity, stepCount,
                                     pulseCount, startStep, endStep,
                                     firstWholeStep) {
  total <- numeric(stepCount)
  for (i in seq_len(max(pulseCount, 0))) {
    s <- startTime[[i]]
    e <- endTime[[i]]
    v <- intensity[[i]]
    a <- startStep[[i]] + 1L
    b <- endStep[[i]] + 1L
    if (a == b) {
      total[b] <- (e - s) * v + total[b]
      next
    }
    c <- firstWholeStep[[i]]
    total[a] <- (as.double(c) - s) * v + total[a]
    total[b] <- (e - as.double(b - 1L)) * v + total[b]
    k <- c
    while (k < b - 1L) {
      total[k + 1L] <- total[k + 1L] + v
      k <- k + 1L
    }
  }
  total
}

reference_discretization2 <- function(startTime, endTime, intensity, stepCount,
                                      pulseCount, startStep, endStep,
                                      startBoundary, endBoundary, stepLength) {
  total <- numeric(stepCount)
  for (i in seq_len(max(pulseCount, 0))) {
    s <- startTime[[i]]
    e <- endTime[[i]]
    v <- intensity[[i]]
    a <- startStep[[i]] + 1L
    b <- endStep[[i]] + 1L
    if (a == b) {
      total[b] <- (e - s) * v + total[b]
      next
    }
    c <- startBoundary[[i]]
    d <- endBoundary[[i]]
    total[a] <- (as.double(c) - s) * v + total[a]
    total[b] <- (e - as.double(d)) * v + total[b]
    if (c != d) {
      k <- a + 1L
      while (k < b) {
        total[k] <- stepLength * v + total[k]
        k <- k + 1L
      }
    }
  }
  total
}

# Calls a routine with a named argument list, so that case tables can hold
# the arguments as lists.
call_routine <- function(routine, args) {
  do.call(routine, args)
}

# "NA", "NaN" or "number" for each element: tells R's missing value from
# other NaNs.
nan_kind <- function(x) {
  ifelse(is.nan(x), "NaN", ifelse(is.na(x), "NA", "number"))
}

# True on processors whose NaN results carry the first operand's payload,
# which is what decides between NA and NaN where two NaNs meet.
first_nan_operand_wins <- function() {
  identical(nan_kind(c(NA_real_ + NaN, NaN + NA_real_)), c("NA", "NaN"))
}

# Random pulse tables that respect the routines' limits but are otherwise
# free: consistent placements mixed with odd ones (first whole step at or
# before the start step or past the end step, equal boundaries, starts after
# ends), quarter-step times that land on boundaries, and NA/NaN intensities.
random_intensity <- function(n) {
  if (n == 0) return(numeric(0))
  v <- round(rnorm(n, sd = 3), sample(0:12, n, replace = TRUE))
  special <- runif(n) < 0.15
  v[special] <- sample(c(NA, NaN, 0, -0, Inf, -Inf, 1e300, 5e-324),
                       sum(special), replace = TRUE)
  v
}

random_times <- function(step, n) {
  fraction <- ifelse(runif(n) < 0.3, sample(0:4, n, replace = TRUE) / 4, runif(n))
  step + fraction
}

random_unit_table <- function(pulseCount, stepCount, extra = 0L) {
  n <- pulseCount + extra
  startStep <- sample.int(stepCount, n, replace = TRUE) - 1L
  span <- sample(c(0L, 0L, 1L, 2L, 5L, stepCount), n, replace = TRUE)
  endStep <- pmin(startStep + span, stepCount - 1L)
  odd <- runif(n) < 0.1
  endStep[odd] <- sample.int(stepCount, sum(odd), replace = TRUE) - 1L
  firstWholeStep <- startStep + sample(c(0L, 1L, 1L, 1L, 2L), n, replace = TRUE)
  odd <- runif(n) < 0.1
  firstWholeStep[odd] <- sample(0:(stepCount + 3L), sum(odd), replace = TRUE)
  list(
    startTime = random_times(startStep, n),
    endTime = random_times(endStep, n),
    intensity = random_intensity(n),
    stepCount = stepCount,
    pulseCount = pulseCount,
    startStep = startStep,
    endStep = endStep,
    firstWholeStep = firstWholeStep
  )
}

random_scaled_table <- function(pulseCount, stepCount, extra = 0L) {
  n <- pulseCount + extra
  stepLength <- sample(c(1, 2, 5, 60, 0.5, 0, -3), 1)
  startStep <- sample.int(stepCount, n, replace = TRUE) - 1L
  span <- sample(c(0L, 0L, 1L, 2L, 5L, stepCount), n, replace = TRUE)
  endStep <- pmin(startStep + span, stepCount - 1L)
  odd <- runif(n) < 0.1
  endStep[odd] <- sample.int(stepCount, sum(odd), replace = TRUE) - 1L
  width <- max(abs(stepLength), 1)
  startBoundary <- as.integer(round((startStep + 1L) * width))
  endBoundary <- as.integer(round(endStep * width))
  odd <- runif(n) < 0.15
  startBoundary[odd] <- endBoundary[odd]
  list(
    startTime = random_times(startStep, n) * width,
    endTime = random_times(endStep, n) * width,
    intensity = random_intensity(n),
    stepCount = stepCount,
    pulseCount = pulseCount,
    startStep = startStep,
    endStep = endStep,
    startBoundary = startBoundary,
    endBoundary = endBoundary,
    stepLength = stepLength
  )
}
