# Benchmark of the native routines, discretize() and what an R user would
# write instead, on a million pulses over a million steps.
# Usage, from the package root with the package installed:
#   Rscript bench/bench.R            # the full run (a few minutes)
#   Rscript bench/bench.R --quick    # a smaller, faster run
# Absolute times move by about 30 % from run to run on shared machines; the
# ratios between rows of one run are what to compare.
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
n_pulses <- if (quick) 1e5 else 1e6
n_steps <- if (quick) 1e5L else 1e6L
iterations <- if (quick) 5 else 15
peer_iterations <- if (quick) 3 else 5

Rcpp::sourceCpp("bench/touch.cpp")
source("bench/peers.R")
source("bench/timing.R")
has_data_table <- requireNamespace("data.table", quietly = TRUE)

# Pulses with exponential lengths of the given mean (in steps), starts uniform
# over the grid, clipped to it, placed on unit steps.
make_pulses <- function(mean_length, shuffled, seed = 1) {
  set.seed(seed)
  start <- runif(n_pulses, 0, n_steps)
  end <- pmin(start + rexp(n_pulses, 1 / mean_length), n_steps)
  intensity <- round(runif(n_pulses, 0.5, 2), 3)
  o <- if (shuffled) sample.int(n_pulses) else order(start)
  start <- start[o]
  end <- end[o]
  intensity <- intensity[o]
  a <- as.integer(floor(start))
  b <- pmax(as.integer(ceiling(end)) - 1L, a)
  list(start = start, end = end, intensity = intensity, a = a, b = b, c = a + 1L)
}


scenario <- function(mean_length, shuffled) {
  p <- make_pulses(mean_length, shuffled)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  seconds <- 60
  start_s <- p$start * seconds
  end_s <- p$end * seconds
  start_t <- t0 + start_s
  end_t <- t0 + end_s
  start_boundary <- (p$a + 1L) * 60L
  end_boundary <- p$b * 60L
  native <- list(
    discretization = quote(discretization(p$start, p$end, p$intensity, n_steps, n_pulses,
                                          p$a, p$b, p$c)),
    discretization2 = quote(discretization2(start_s, end_s, p$intensity, n_steps, n_pulses,
                                            p$a, p$b, start_boundary, end_boundary,
                                            seconds)),
    touch = quote(touch_pulse_table(p$start, p$end, p$intensity, n_steps, n_pulses,
                                    p$a, p$b, p$c)),
    discretize_numeric = quote(discretize(p$start, p$end, p$intensity, origin = 0,
                                          n_steps = n_steps)),
    discretize_posixct = quote(discretize(start_t, end_t, p$intensity, step = seconds,
                                          origin = t0, n_steps = n_steps))
  )
  peers <- list(
    base_running_sums = quote(peer_running_sums(p$start, p$end, p$intensity, n_steps)),
    base_sorted_cumsum = quote(peer_sorted_cumsum(p$start, p$end, p$intensity, n_steps))
  )
  if (has_data_table) {
    peers$data_table = quote(peer_data_table(p$start, p$end, p$intensity, n_steps))
  }
  here <- environment()
  times <- rbind(time_of(native, iterations, here), time_of(peers, peer_iterations, here))

  # How far the peers are from the exact totals, and on how many steps that
  # no pulse touches they leave a residue.
  exact <- eval(native$discretization)
  untouched <- exact == 0
  accuracy <- vapply(peers, function(e) {
    x <- eval(e)
    c(max_error = max(abs(x - exact)), residue_steps = sum(x[untouched] != 0))
  }, numeric(2))

  ms <- setNames(times$median_ms, times$what)
  mb <- setNames(times$mem_mb, times$what)
  best_peer <- names(peers)[which.min(ms[names(peers)])]
  data.frame(
    mean = mean_length,
    order = if (shuffled) "shuffled" else "sorted",
    unit_ms = ms[["discretization"]],
    scaled_ms = ms[["discretization2"]],
    touch_ms = ms[["touch"]],
    peer_ms = ms[[best_peer]],
    best_peer = best_peer,
    dt_ms = if (has_data_table) ms[["data_table"]] else NA,
    discretize_ms = ms[["discretize_numeric"]],
    discretize_ct_ms = ms[["discretize_posixct"]],
    peer_over_unit = ms[[best_peer]] / ms[["discretization"]],
    peer_over_scaled = ms[[best_peer]] / ms[["discretization2"]],
    unit_over_touch = ms[["discretization"]] / ms[["touch"]],
    scaled_over_touch = ms[["discretization2"]] / ms[["touch"]],
    discretize_over_unit = ms[["discretize_numeric"]] / ms[["discretization"]],
    discretize_ct_over_scaled = ms[["discretize_posixct"]] / ms[["discretization2"]],
    native_mb = mb[["discretization"]],
    discretize_mb = mb[["discretize_numeric"]],
    discretize_ct_mb = mb[["discretize_posixct"]],
    peer_mb = mb[[best_peer]],
    peer_max_error = max(accuracy["max_error", ]),
    peer_residue_steps = max(accuracy["residue_steps", ]),
    row.names = NULL
  )
}

cases <- expand.grid(mean = c(0.5, 3, 30), shuffled = c(FALSE, TRUE))
results <- do.call(rbind, Map(scenario, cases$mean, cases$shuffled))

cat(sprintf("%g pulses, %d steps; medians in ms, memory in MB (input: %.0f MB)\n",
            n_pulses, n_steps, n_pulses * (3 * 8 + 3 * 4) / 2^20))
cat(sprintf("data.table: %s\n\n", if (has_data_table) "installed" else "not installed, skipped"))
show <- function(columns, digits = 2) {
  print(format(results[, columns], digits = digits, nsmall = 1), row.names = FALSE)
  cat("\n")
}
show(c("mean", "order", "unit_ms", "scaled_ms", "touch_ms", "peer_ms", "best_peer", "dt_ms",
       "discretize_ms", "discretize_ct_ms"))
show(c("mean", "order", "peer_over_unit", "peer_over_scaled", "unit_over_touch",
       "scaled_over_touch", "discretize_over_unit", "discretize_ct_over_scaled"))
show(c("mean", "order", "native_mb", "discretize_mb", "discretize_ct_mb", "peer_mb",
       "peer_max_error", "peer_residue_steps"))

# Grouped series and irregular grids, on sorted pulses of mean length 3: one
# grouped call in 1,000 groups against one ungrouped call of the same pulses
# (on 1,000 and on 10,000 steps, so that the 1,000 columns fit in memory),
# and a grid given by breaks of unequal widths against a regular grid of as
# many steps, on sorted and on shuffled pulses.
grouped_row <- function(steps) {
  set.seed(2)
  start <- sort(runif(n_pulses, 0, steps))
  end <- pmin(start + rexp(n_pulses, 1 / 3), steps)
  intensity <- runif(n_pulses)
  group <- sample.int(1000L, n_pulses, replace = TRUE)
  group_factor <- factor(group)
  times <- time_of(list(
    ungrouped = quote(discretize(start, end, intensity, n_steps = steps)),
    integer_groups = quote(discretize(start, end, intensity, n_steps = steps, by = group)),
    factor_groups = quote(discretize(start, end, intensity, n_steps = steps, by = group_factor))
  ), iterations, environment())
  ms <- times$median_ms
  data.frame(steps = steps, ungrouped_ms = ms[1], integer_ms = ms[2], factor_ms = ms[3],
             integer_ratio = ms[2] / ms[1], factor_ratio = ms[3] / ms[1],
             grouped_mb = times$mem_mb[2])
}
breaks_row <- function(shuffled) {
  set.seed(3)
  breaks <- unique(sort(c(0, runif(n_steps - 1L, 0, n_steps), n_steps)))
  start <- runif(n_pulses, 0, n_steps)
  if (!shuffled) start <- sort(start)
  end <- pmin(start + rexp(n_pulses, 1 / 3), n_steps)
  intensity <- runif(n_pulses)
  a <- as.integer(floor(start))
  b <- pmax(as.integer(ceiling(end)) - 1L, a)
  times <- time_of(list(
    native = quote(discretization(start, end, intensity, n_steps, n_pulses, a, b, a + 1L)),
    regular = quote(discretize(start, end, intensity, n_steps = n_steps)),
    breaks = quote(discretize(start, end, intensity, breaks = breaks))
  ), iterations, environment())
  ms <- times$median_ms
  data.frame(order = if (shuffled) "shuffled" else "sorted", native_ms = ms[1],
             regular_ms = ms[2], breaks_ms = ms[3], breaks_over_regular = ms[3] / ms[2],
             placement_ratio = (ms[3] - ms[1]) / (ms[2] - ms[1]))
}
cat("Grouped calls, 1,000 groups:\n")
print(format(do.call(rbind, lapply(c(1000L, 10000L), grouped_row)), digits = 2, nsmall = 1),
      row.names = FALSE)
cat("\nBreaks of unequal widths against a regular grid (placement = call - native):\n")
print(format(do.call(rbind, lapply(c(FALSE, TRUE), breaks_row)), digits = 2, nsmall = 1),
      row.names = FALSE)
