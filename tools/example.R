# The package's main job on a small pulse table: totals on a grid of unit
# steps and on a grid of 5-unit steps.
library(Velmora)

pulses <- data.frame(
  start     = c(0.5, 1.5, 3.0, 0.25),
  end       = c(2.25, 1.75, 3.5, 0.75),
  intensity = c(2, 4, 1, 4)
)
print(pulses)

# Unit steps: step k covers [k, k + 1).
unit <- discretization(
  pulses$start, pulses$end, pulses$intensity,
  stepCount = 4L, pulseCount = nrow(pulses),
  startStep = as.integer(floor(pulses$start)),
  endStep = as.integer(pmin(floor(pulses$end), 3)),
  firstWholeStep = as.integer(ceiling(pulses$start))
)
cat("\nTotals on unit steps:\n")
print(unit)

# Steps of 5 time units: the same pulses, times scaled by 5.
step_length <- 5
start <- pulses$start * step_length
end <- pulses$end * step_length
start_step <- as.integer(floor(start / step_length))
end_step <- as.integer(floor(end / step_length))
scaled <- discretization2(
  start, end, pulses$intensity,
  stepCount = 4L, pulseCount = nrow(pulses),
  startStep = start_step, endStep = end_step,
  startBoundary = as.integer((start_step + 1L) * step_length),
  endBoundary = as.integer(end_step * step_length),
  stepLength = step_length
)
cat("\nTotals on steps of 5 time units:\n")
print(scaled)
