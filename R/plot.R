#' Plot pulses and their totals on a grid
#'
#' Draws, with base graphics, the pulses' summed intensity over time as a line
#' and, on the same axes, each step's mean intensity (its total divided by its
#' length) as a bar, so that the discretization can be seen at a glance.
#' Steps of unequal length are drawn as bars of their own widths. Pulses with
#' a missing intensity are left out of the line; their steps have no bar.
#'
#' With `by`, one panel is drawn per group, up to `max_panels`; a message says
#' how many groups were left out.
#'
#' @inheritParams discretize
#' @param max_panels The largest number of groups to draw, one panel each.
#' @param ... Further graphical parameters for [plot()], such as `main`,
#'   `xlab`, `ylab` or `xlim`.
#'
#' @return The totals of [discretize()], invisibly: a vector, or with `by` a
#'   matrix with one column per group.
#' @examples
#' plot_pulses(example_pulses$start, example_pulses$end,
#'             example_pulses$intensity, step = 3 * 3600)
#'
#' # Steps of unequal length
#' plot_pulses(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10))
#'
#' # One panel per group
#' pump <- rep(c("north", "south"), length.out = nrow(example_pulses))
#' plot_pulses(example_pulses$start, example_pulses$end,
#'             example_pulses$intensity, step = "6 hours", by = pump)
#' @export
plot_pulses <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                        breaks = NULL, by = NULL, tz = NULL, max_panels = 6, ...) {
  pulses <- check_pulses(start, end, intensity)
  grid <- make_grid(pulses, step, origin, n_steps, breaks, tz,
                    grid_given = !missing(step) || !is.null(origin) || !is.null(n_steps))
  boundaries <- grid_boundaries(grid)
  settings <- utils::modifyList(
    list(xlab = "Time", ylab = "Intensity",
         main = "Pulses and the mean intensity of each step"),
    list(...)
  )
  as_time <- time_constructor(start)
  if (is.null(by)) {
    totals <- accumulate_on_grid(pulses, grid)
    draw_panel(as.double(pulses$start), as.double(pulses$end), pulses$intensity,
               boundaries, totals, as_time, settings)
    return(invisible(totals))
  }

  by <- check_by(by, length(start))
  totals <- accumulate_by_group(pulses, grid, by)
  groups <- levels(by)
  shown <- groups[seq_len(min(length(groups), max_panels))]
  if (length(shown) < length(groups)) {
    message(sprintf("plot_pulses() drew %d of %d groups; %d left out (see `max_panels`).",
                    length(shown), length(groups), length(groups) - length(shown)))
  }
  old <- graphics::par(mfrow = c(length(shown), 1), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (group in shown) {
    rows <- which(by == group)
    draw_panel(as.double(pulses$start[rows]), as.double(pulses$end[rows]),
               pulses$intensity[rows], boundaries, totals[, group], as_time,
               utils::modifyList(settings, list(main = group)))
  }
  invisible(totals)
}

draw_panel <- function(start, end, intensity, boundaries, totals, as_time, settings) {
  curve <- summed_intensity(start, end, intensity)
  bars <- totals / diff(boundaries)
  x_range <- range(boundaries, curve$time)
  y_range <- range(0, curve$intensity, bars[is.finite(bars)])
  # Headroom for the legend.
  y_range[2] <- y_range[2] + 0.25 * diff(y_range)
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
