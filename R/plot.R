#' Plot pulses and their totals on a grid
#'
#' Draws, with base graphics, the pulses' summed intensity over time as a line
#' and, on the same axes, each step's mean intensity (its total divided by
#' `step`) as a bar, so that the discretization can be seen at a glance.
#' Pulses with a missing intensity are left out of the line; their steps have
#' no bar.
#'
#' @inheritParams discretize
#' @param ... Further graphical parameters for [plot()], such as `main`,
#'   `xlab`, `ylab` or `xlim`.
#'
#' @return The totals of [discretize()], invisibly.
#' @examples
#' plot_pulses(example_pulses$start, example_pulses$end,
#'             example_pulses$intensity, step = 3 * 3600)
#' @export
plot_pulses <- function(start, end, intensity, step = 1, origin = NULL,
                        n_steps = NULL, ...) {
  grid <- check_pulses_and_grid(start, end, intensity, step, origin, n_steps)
  totals <- accumulate_on_grid(grid)
  boundaries <- grid_boundary(0:grid$n_steps, grid$origin, grid$step)
  curve <- summed_intensity(grid$start, grid$end, grid$intensity)
  bars <- totals / grid$step

  x_range <- range(boundaries, curve$time)
  y_range <- range(0, curve$intensity, bars[is.finite(bars)])
  # Headroom for the legend.
  y_range[2] <- y_range[2] + 0.25 * diff(y_range)
  as_time <- time_constructor(start)
  settings <- utils::modifyList(
    list(xlab = "Time", ylab = "Intensity",
         main = "Pulses and the mean intensity of each step"),
    list(...)
  )
  do.call(graphics::plot, c(list(x = as_time(x_range), y = y_range, type = "n"), settings))
  drawn <- is.finite(bars)
  if (any(drawn)) {
    graphics::rect(boundaries[-length(boundaries)][drawn], 0, boundaries[-1][drawn],
                   bars[drawn], col = "grey85", border = "grey55")
  }
  if (length(curve$time) > 1L) {
    graphics::lines(curve$time, curve$intensity, type = "s", col = "firebrick", lwd = 2)
  }
  graphics::legend("topright", c("summed intensity", "mean intensity of the step"),
                   col = c("firebrick", NA), lwd = c(2, NA), fill = c(NA, "grey85"),
                   border = c(NA, "grey55"), bty = "n")
  invisible(totals)
}

# The sum of the intensities of the pulses under way at every time where it
# changes, as a step function from the earliest start to the latest end.
summed_intensity <- function(start, end, intensity) {
  known <- !is.na(intensity)
  if (!any(known)) return(list(time = numeric(0), intensity = numeric(0)))
  time <- c(start[known], end[known])
  change <- c(intensity[known], -intensity[known])
  order <- order(time)
  time <- time[order]
  level <- cumsum(change[order])
  # Keep the level after the last change at each time, and start from 0.
  last <- !duplicated(time, fromLast = TRUE)
  list(time = c(time[1], time[last]), intensity = c(0, level[last]))
}

# Turns numbers in the time unit of `x` back into times of its kind.
time_constructor <- function(x) {
  switch(time_kind(x),
    POSIXct = function(t) as.POSIXct(t, origin = "1970-01-01", tz = attr(x, "tzone") %||% ""),
    Date = function(t) as.Date(t, origin = "1970-01-01"),
    numeric = identity
  )
}

`%||%` <- function(x, y) if (is.null(x)) y else x
