# plot_pulses(): the totals of one_scale_values() drawn as each step's mean
# beside the pulses' summed intensity, in base graphics, one panel per group.

#' Plot pulses and their totals on a grid
#'
#' Draws, with base graphics, each step's mean intensity (its total divided
#' by its length) as a bar and, beneath the bars, the pulses' summed
#' intensity over time as a line, so that the discretization can be seen at a
#' glance. Steps of unequal length are drawn as bars of their own widths. The
#' bars are drawn translucent over the line where the device can, so both
#' stay visible on dense data; narrow bars have no border. While a pulse with
#' a missing intensity is under way the line has a gap, and a step with a
#' missing total has no bar.
#'
#' With `by`, one panel is drawn per group, up to `max_panels`, one above
#' the other with one time axis and one legend; a message says how many
#' groups were left out, also when the device has no room for more panels.
#'
#' @inheritParams discretize
#' @param max_panels The largest number of groups to draw, one panel each: a
#'   whole number of 1 or more.
#' @param col,lwd,lty Colour, width and type of the line of the summed
#'   intensity.
#' @param bar_col Fill colour of the bars.
#' @param legend The legend's labels of the line and of the bars: two
#'   strings, which can name what the intensity is (kW, machines running).
#' @param marks Times at which to draw a dotted vertical line in every panel,
#'   of the same kind as `start`, such as the days of [step_breaks()]; `NULL`
#'   (the default) for none.
#' @param ... Further graphical parameters for [plot()], such as `main`,
#'   `xlab`, `ylab` or `xlim`.
#'
#' @return The totals of [discretize()], invisibly: a vector, or with `by` a
#'   matrix with one column per group.
#' @examples
#' plot_pulses(example_pulses$start, example_pulses$end,
#'             example_pulses$intensity, step = "3 hours")
#'
#' # Steps of unequal length
#' plot_pulses(c(0, 2), c(6, 9), c(1, 2), breaks = c(0, 1, 3, 7, 10))
#'
#' # One panel per group, with lines at midnight and labels that say what
#' # is drawn
#' pump <- rep(c("north", "south"), length.out = nrow(example_pulses))
#' midnights <- step_breaks(example_pulses$start, example_pulses$end,
#'                          step = "day")
#' plot_pulses(example_pulses$start, example_pulses$end,
#'             example_pulses$intensity, step = "6 hours", by = pump,
#'             legend = c("summed flow", "mean flow of 6 hours"),
#'             marks = midnights, ylab = "amount per second")
#' @seealso [discretize()] for the totals it draws.
#' @family figures
#' @export
plot_pulses <- function(start, end, intensity, step = 1, origin = NULL, n_steps = NULL,
                        breaks = NULL, by = NULL, tz = NULL, max_panels = 6,
                        col = "firebrick", lwd = 1.5, lty = 1, bar_col = "steelblue",
                        legend = c("summed intensity", "mean intensity of the step"),
                        marks = NULL, ...) {
  # The pulses come as vectors; a table first would shift every argument.
  if (is.data.frame(start)) {
    stop_velmora(c("`start` must be the pulses' starts, not a table.",
                   i = paste0("Give the columns, as in `plot_pulses(x$start, x$end, x$intensity)`, ",
                              "or draw a table's totals with `autoplot(step_totals(x, ...))`.")),
                 "bad_argument", argument = "start", call = environment())
  }
  ok <- is.numeric(max_panels) && !is.object(max_panels) && length(max_panels) == 1L &&
    !is.na(max_panels) && max_panels >= 1 && max_panels == trunc(max_panels)
  if (!ok) {
    stop_velmora(sprintf("`max_panels` must be a whole number of 1 or more, not %s.",
                         describe_value(max_panels)), "bad_argument", argument = "max_panels",
                 call = environment())
  }
  if (!is.character(legend) || length(legend) != 2L || anyNA(legend)) {
    message <- sprintf("`legend` must be two strings, the labels of the line and of the bars, not %s.",
                       describe_value(legend))
    stop_velmora(message, "bad_argument", argument = "legend", call = environment())
  }
  call <- environment()
  settings <- grid_settings(step, origin, n_steps, breaks, tz, step_missing = missing(step),
                            call = call)
  found <- one_scale_values(list(start = start, end = end, intensity = intensity), settings, by,
                            call = call)
  marks <- check_marks(marks, found$grid$kind)
  pulses <- found$pulses
  grid <- found$grid
  totals <- found$totals
  style <- list(col = col, lwd = lwd, lty = lty, bar_col = bar_col, legend = legend,
                translucent = isTRUE(grDevices::dev.capabilities("semiTransparency")$semiTransparency))
  settings <- utils::modifyList(
    list(xlab = "Time", ylab = "Intensity",
         main = "Pulses and the mean intensity of each step"),
    list(...)
  )
  panel <- list(boundaries = grid_boundaries(grid), as_time = time_constructor(grid),
                settings = settings, style = style, marks = marks)

  if (is.null(found$blocks$by)) {
    groups <- list(list(rows = NULL, totals = totals, title = NULL))
  } else {
    by <- found$blocks$by
    names <- levels(by)
    shown <- seq_len(min(length(names), max_panels, panels_that_fit(min(length(names), max_panels))))
    if (length(shown) < length(names)) {
      message(sprintf("plot_pulses() drew %d of %d groups; %d left out (see `max_panels`%s).",
                      length(shown), length(names), length(names) - length(shown),
                      if (length(shown) < min(length(names), max_panels)) ", and a larger device" else ""))
    }
    codes <- as.integer(by)
    groups <- lapply(shown, function(g) {
      list(rows = which(codes == g), totals = totals[, g], title = names[[g]])
    })
  }
  draw_panels(pulses, groups, panel)
  invisible(totals)
}

# Panels stacked in one column: a shared time axis under the last, and one
# legend above all of them, in the outer margin where it covers no data.
draw_panels <- function(pulses, groups, panel) {
  n <- length(groups)
  settings <- panel$settings
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  text_size <- if (n == 1L) 1 else if (n <= 3L) 0.85 else 0.75
  graphics::par(mfrow = c(n, 1), cex = text_size, mgp = c(2, 0.6, 0), tcl = -0.3,
                oma = c(if (n == 1L) 0 else 3.2, 0, if (is.null(settings$main)) 1.6 else 3.1, 0),
                mar = if (n == 1L) c(3.2, 3.4, 0.6, 1) else c(0.3, 3.4, 1.1, 1))
  for (i in seq_len(n)) {
    group <- groups[[i]]
    rows <- group$rows
    start <- as.double(if (is.null(rows)) pulses$start else pulses$start[rows])
    end <- as.double(if (is.null(rows)) pulses$end else pulses$end[rows])
    intensity <- pulse_intensities(pulses, rows)
    draw_panel(start, end, intensity, group$totals, panel, title = group$title,
               time_axis = i == n, x_label = n == 1L)
  }
  if (n > 1L) graphics::mtext(settings$xlab, side = 1, line = 2, outer = TRUE, cex = text_size)
  if (!is.null(settings$main)) {
    graphics::mtext(settings$main, side = 3, line = 1.9, outer = TRUE, font = 2,
                    cex = text_size * 1.1)
  }
  draw_legend(panel$style, text_size, has_title = !is.null(settings$main))
}

draw_panel <- function(start, end, intensity, totals, panel, title, time_axis, x_label) {
  boundaries <- panel$boundaries
  style <- panel$style
  curve <- summed_intensity(start, end, intensity)
  bars <- totals / diff(boundaries)
  finite_curve <- curve$intensity[is.finite(curve$intensity)]
  x_range <- range(boundaries, curve$time)
  y_range <- range(0, finite_curve, bars[is.finite(bars)])
  if (y_range[[2]] == y_range[[1]]) y_range[[2]] <- y_range[[1]] + 1
  settings <- panel$settings
  settings$main <- NULL
  if (!x_label) settings$xlab <- ""
  arguments <- c(list(x = panel$as_time(x_range), y = y_range, type = "n",
                      xaxt = if (time_axis) "s" else "n"), settings)
  do.call(graphics::plot, arguments)
  if (!is.null(title)) graphics::mtext(title, side = 3, line = 0.1, adj = 0, font = 2, cex = 0.9)
  draw_steps(curve, style)
  drawn <- is.finite(bars)
  if (any(drawn)) {
    left <- boundaries[-length(boundaries)][drawn]
    right <- boundaries[-1][drawn]
    # Borders on bars a few pixels wide would merge into a solid block.
    pixels <- min(right - left) / diff(graphics::par("usr")[1:2]) *
      graphics::par("pin")[[1]] * 96
    border <- if (pixels < 4) NA else grDevices::adjustcolor(style$bar_col, 0.9)
    fill <- if (style$translucent) grDevices::adjustcolor(style$bar_col, 0.45) else
      grDevices::adjustcolor(style$bar_col, 0.35, 0.35, 0.35, 0.35)
    graphics::rect(left, 0, right, bars[drawn], col = fill, border = border)
    # Without translucency the line goes over the bars instead of under them.
    if (!style$translucent) draw_steps(curve, style)
  }
  if (length(panel$marks) > 0L) graphics::abline(v = panel$marks, lty = 3, col = "grey30")
}

# A step function as segments, so that a level between two gaps is drawn too.
draw_steps <- function(curve, style) {
  n <- length(curve$time)
  if (n < 2L) return(invisible())
  time <- curve$time
  level <- curve$intensity
  graphics::segments(time[-n], level[-n], time[-1], level[-n], col = style$col,
                     lwd = style$lwd, lty = style$lty, lend = "butt")
  graphics::segments(time[-1], level[-n], time[-1], level[-1], col = style$col,
                     lwd = style$lwd, lty = style$lty, lend = "butt")
}

draw_legend <- function(style, text_size, has_title) {
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  # Below the title, in the outer margin above the panels.
  line <- graphics::par("csi") * text_size / graphics::par("din")[[2]]
  fill <- grDevices::adjustcolor(style$bar_col, if (style$translucent) 0.45 else 0.35)
  graphics::legend(0.5, 1 - (if (has_title) 1.25 else 0.1) * line, xjust = 0.5, yjust = 1,
                   style$legend,
                   col = c(style$col, NA), lwd = c(style$lwd, NA), lty = c(style$lty, NA),
                   fill = c(NA, fill), border = c(NA, style$bar_col), bty = "n",
                   horiz = TRUE, cex = 0.9, x.intersp = 0.6, seg.len = 1.5, xpd = NA)
}

# Marks as numbers in the time unit of the grid, as the panels are drawn.
check_marks <- function(marks, kind, call = rlang::caller_env()) {
  if (is.null(marks)) return(NULL)
  if (inherits(marks, "POSIXlt")) marks <- as.POSIXct(marks)
  if (!identical(time_kind(marks), kind)) {
    stop_velmora(sprintf("`marks` must be of the same kind as `start` (%s), not %s.", kind,
                         describe_class(marks)), "bad_argument", argument = "marks", call = call)
  }
  as.double(unclass(marks))
}

# How many stacked panels the current device holds with readable plots.
panels_that_fit <- function(wanted) {
  height <- graphics::par("din")[[2]]
  line <- graphics::par("csi") * 0.75
  # Outer margins, then per panel its own margins and a plot of half an inch
  # at least.
  available <- height - 6.2 * line
  per_panel <- 1.4 * line + 0.45
  max(1L, min(wanted, floor(available / per_panel)))
}

# The sum of the intensities of the pulses under way at every time where it
# changes, as a step function from the earliest start to the latest end;
# NA while a pulse with a missing or infinite intensity is under way.
summed_intensity <- function(start, end, intensity) {
  if (length(start) == 0L) return(list(time = numeric(0), intensity = numeric(0)))
  unknown <- !is.finite(intensity)
  time <- c(start, end)
  change <- c(ifelse(unknown, 0, intensity), ifelse(unknown, 0, -intensity))
  missing <- c(unknown, -unknown)
  order <- order(time)
  time <- time[order]
  level <- cumsum(change[order])
  level[cumsum(missing[order]) > 0] <- NA
  # Keep the level after the last change at each time, and start from 0.
  last <- !duplicated(time, fromLast = TRUE)
  list(time = c(time[1], time[last]), intensity = c(0, level[last]))
}

# Turns numbers in the time unit of a grid back into times of its kind.
time_constructor <- function(grid) {
  function(t) as_time_kind(t, grid$kind, grid$tz)
}
