# autoplot() of a table of steps: ggplot2 is suggested, and the method is
# registered when ggplot2 loads.

#' A ggplot2 figure of a table of steps
#'
#' `autoplot()` draws the table that [step_totals()] gives: each step's mean,
#' total, largest or smallest level over time, as a line of steps or as bars
#' of the steps' own widths, with one facet per group (per combination of
#' the grouping columns). The axis says the unit when the table has one: the
#' unit of the totals (`unit` of [step_totals()] or here), and for the means
#' that unit per `per`, read as a rate where it is one: kWh per hour is kW,
#' machine-hours per hour are machines, person-years per year are persons;
#' otherwise "m3 per hour". Days of 23 or 25 hours are drawn as wide as they
#' are.
#'
#' A table with bands of age or of another time scale (`age`, `time_since`)
#' draws a line of each band (each combination of bands) in its own colour,
#' with a legend of the bands; bars of the bands stand side by side within
#' their step. The steps are drawn in their order whatever the order of the
#' rows (after `dplyr::arrange(desc(total))`, for instance).
#'
#' The table must still be one: a data.table renamed or emptied of a column
#' in place (`setnames()`), which keeps the class, is an error that says what
#' it has lost.
#'
#' @section Peaks:
#' `value = "max"` (or `"min"`) draws the largest (smallest) level of each
#' step, from `stats = "max"` of [step_totals()]; `unit` then names the
#' level, such as `"kW"` or `"aircraft in the air"`. When the table also has
#' `max_at` (`stats = c("max", "max_at")`), the busiest moments are marked
#' on the largest level: in each facet, a point at the instant where each
#' step of the facet's largest level first reaches it, one per step when
#' several steps tie. The rows are those of the table:
#' `x[x$max == max(x$max), c("from", "max_at", "max")]` reads them off.
#'
#' @section Levels within each step:
#' `value = "time_above"` (or `"time_below"`) draws the time of each step
#' above (below) the first level of `above` (`below`) of [step_totals()], in
#' the unit of the table's `length`; a column such as `"time_above_150"`
#' names one level of several. `value = "quantiles"` draws the quantiles
#' over time (`probs`) as a band from the lowest share asked to the highest,
#' the middle share as a line where three or more are asked. `"census"`
#' draws the level at each step's start; on both, the levels of `above` and
#' `below` are dashed lines. `"starts"` and `"running"` the pulses that start and that run
#' in each step. `unit` names the level (or, for the counts, what is
#' counted, such as `"stays"`).
#'
#' @section A weekday x hour heatmap:
#' A heatmap of hourly means by weekday and hour of the day takes a few lines
#' of ggplot2 on the table itself:
#'
#' ```
#' hourly <- step_totals(runs, start, end, intensity = 1, step = "hour",
#'                       by = machine)
#' hourly$weekday <- factor(format(hourly$from, "%a"),
#'                          levels = format(as.Date("2026-03-02") + 0:6, "%a"))
#' hourly$hour <- as.integer(format(hourly$from, "%H"))
#' cells <- aggregate(mean ~ weekday + hour, data = hourly, FUN = mean)
#' ggplot(cells, aes(hour, weekday, fill = mean)) + geom_tile()
#' ```
#'
#' `format()` reads the local clock of the grid's zone, so the repeated hour
#' of a fall-back night is averaged into its hour; add `+ facet_wrap(~
#' machine)` before averaging over machines for one heatmap each.
#'
#' @param object A table of steps from [step_totals()] (also after dplyr
#'   verbs that keep its columns, or as a tibble or data.table).
#' @param value The column to draw: `"mean"` (the mean per `per`, or per time
#'   unit), `"total"`, `"max"` or `"min"` (the largest or smallest level
#'   within each step); or one of the levels within each step (see "Levels
#'   within each step").
#' @param type `"steps"` for a line of steps, `"bars"` for bars from 0.
#' @param unit The unit for the axis label: of the totals for `"total"` and
#'   `"mean"`, such as `"kWh"` (by default the `unit` given to
#'   [step_totals()], if any); of the levels for `"max"` and `"min"`, such as
#'   `"kW"` or `"aircraft in the air"` (by default that of the means).
#' @param ... Not used.
#' @return A ggplot object, to print or to add layers, scales and themes to.
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' library(ggplot2)
#' x <- example_pulses
#' x$pump <- rep(c("north", "south"), length.out = nrow(x))
#' hourly <- step_totals(x, start, end, intensity, step = "hour", by = pump,
#'                       per = "hour", unit = "m3")
#' autoplot(hourly)
#' autoplot(hourly, type = "bars", value = "total")
#'
#' # The most machines running at once in each hour, and when each hour
#' # that reaches the day's most first reaches it
#' busiest <- step_totals(x$start, x$end, 1, step = "hour",
#'                        stats = c("max", "max_at"))
#' autoplot(busiest, value = "max", unit = "machines running")
#' @seealso [step_totals()] for the table it draws.
#' @family figures
#' @importFrom rlang .data
#' @exportS3Method ggplot2::autoplot
autoplot.velmora_steps <- function(object, value = c("mean", "total", "max", "min"),
                                   type = c("steps", "bars"), unit = NULL, ...) {
  if (is_level_plot_value(value)) {
    return(autoplot_levels(object, value, type, unit, environment()))
  }
  call <- environment()
  value <- check_choice(value, c("mean", "total", "max", "min"), "value", call)
  type <- check_choice(type, c("steps", "bars"), "type", call)
  needed <- c("from", "to", value)
  absent <- setdiff(needed, names(object))
  if (length(absent) > 0L) {
    message <- sprintf("`object` must have the columns %s of a table of steps; it has no `%s`",
                       paste0("`", needed, "`", collapse = ", "), absent[[1]])
    hint <- if (absent[[1]] %in% c("max", "min")) {
      sprintf(" (ask step_totals() for it with `stats = \"%s\"`)", absent[[1]])
    }
    stop_velmora(paste0(message, hint, "."), "bad_argument", argument = "object", call = call)
  }
  # A table changed in place (data.table's setnames(), `:=`) keeps the class
  # whatever it loses: its metadata cannot be read then.
  misfit <- steps_misfit(object)
  if (!is.null(misfit)) {
    stop_velmora(c(sprintf("`object` is no longer a table of steps: %s.", misfit),
                   i = "Make the table anew with step_totals(), or draw it with ggplot()."),
                 "bad_argument", argument = "object", call = call)
  }
  about <- attr(object, "steps")
  groups <- about$groups
  bands <- band_columns(object)
  kind <- about$kind
  per <- about$per %||% per_label(NULL, kind)
  if (is.null(unit) && !is.null(about$unit)) {
    # Levels are in the unit of the means: that of the totals per `per`.
    unit <- if (value %in% c("max", "min")) rate_unit(about$unit, per) else about$unit
  }
  in_order <- steps_order(object, groups, bands)
  steps <- in_order$steps
  steps$value <- object[[value]][in_order$rows]
  band_legend <- paste(bands, collapse = " / ")
  plot <- if (type == "bars") {
    step_bars(steps, band_legend)
  } else if (length(bands) > 0L) {
    ggplot2::ggplot(step_path(steps)) +
      ggplot2::geom_path(ggplot2::aes(x = .data$time, y = .data$value, group = .data$run,
                                      colour = .data$band), linewidth = 0.6) +
      ggplot2::labs(colour = band_legend)
  } else {
    ggplot2::ggplot(step_path(steps)) +
      ggplot2::geom_path(ggplot2::aes(x = .data$time, y = .data$value, group = .data$run),
                         colour = "steelblue", linewidth = 0.6)
  }
  if (value == "max" && !is.null(object[["max_at"]])) {
    plot <- plot + ggplot2::geom_point(
      ggplot2::aes(x = .data$time, y = .data$value),
      data = busiest_moments(steps, object[["max_at"]][in_order$rows]),
      colour = "firebrick", size = 2)
  }
  finish_step_plot(plot, object, steps, groups, kind, value_label(value, unit, per))
}

# What every figure of a table of steps ends with: a panel a group, the time
# axis on the table's zone, and the labels.
finish_step_plot <- function(plot, object, steps, groups, kind, y_label) {
  if (length(groups) > 0L) {
    n_panels <- nlevels(steps$panel)
    plot <- plot + ggplot2::facet_wrap(ggplot2::vars(.data$panel),
                                       ncol = if (n_panels <= 4L) 1L)
  }
  zone <- if (identical(kind, "POSIXct")) attr(object$from, "tzone")
  # Bars give only their edges, from which ggplot2 does not tell times.
  if (identical(kind, "POSIXct")) {
    plot <- plot + ggplot2::scale_x_datetime(timezone = if (!is.null(zone) && nzchar(zone)) zone)
  } else if (identical(kind, "Date")) {
    plot <- plot + ggplot2::scale_x_date()
  }
  plot + ggplot2::expand_limits(y = 0) + ggplot2::labs(
    x = if (!is.null(zone) && nzchar(zone)) sprintf("Time (%s)", zone) else "Time",
    y = y_label
  )
}

# The columns of the bands of further time scales (`age_band`, `fu_band`):
# a table with bands has `period`, and each scale three columns
# `<scale>_from`, `<scale>_to`, `<scale>_band`, the last a factor.
# The steps of a table with their panels (groups) and bands, in the order of
# the steps within each panel and band, whatever the rows' order (after
# arrange(desc(total)), for instance): each panel and band is one series.
# `rows` reads any column of the table in that order.
steps_order <- function(object, groups, bands) {
  steps <- as.data.frame(object)[c("from", "to", groups)]
  if (length(groups) > 0L) {
    steps$panel <- interaction(steps[groups], sep = " / ", lex.order = TRUE, drop = TRUE)
  }
  if (length(bands) > 0L) {
    steps$band <- interaction(as.data.frame(object)[bands], sep = " / ", lex.order = TRUE,
                              drop = TRUE)
  }
  n <- nrow(steps)
  rows <- order(if (is.null(steps$panel)) integer(n) else as.integer(steps$panel),
                if (is.null(steps$band)) integer(n) else as.integer(steps$band),
                as.double(steps$from))
  list(steps = steps[rows, , drop = FALSE], rows = rows)
}

band_columns <- function(x) {
  columns <- names(x)
  if (!"period" %in% columns) return(character())
  bands <- grep("_band$", columns, value = TRUE)
  scales <- sub("_band$", "", bands)
  bands[paste0(scales, "_from") %in% columns & paste0(scales, "_to") %in% columns &
          vapply(bands, function(band) is.factor(x[[band]]), logical(1))]
}

# Bars from 0 of the steps' own widths; with bands, the bands of a step side
# by side within it, one colour each.
step_bars <- function(steps, band_legend) {
  edge <- if (nrow(steps) <= 200L) "white" else NA
  if (is.null(steps$band)) {
    return(ggplot2::ggplot(steps) +
      ggplot2::geom_rect(ggplot2::aes(xmin = .data$from, xmax = .data$to, ymin = 0,
                                      ymax = .data$value), fill = "steelblue",
                         colour = edge, linewidth = 0.2))
  }
  n_bands <- nlevels(steps$band)
  k <- as.integer(steps$band)
  from <- as.double(steps$from)
  width <- (as.double(steps$to) - from) / n_bands
  steps$from <- same_time_class(from + (k - 1L) * width, steps$from)
  steps$to <- same_time_class(from + k * width, steps$to)
  ggplot2::ggplot(steps) +
    ggplot2::geom_rect(ggplot2::aes(xmin = .data$from, xmax = .data$to, ymin = 0,
                                    ymax = .data$value, fill = .data$band),
                       colour = edge, linewidth = 0.2) +
    ggplot2::labs(fill = band_legend)
}

# Numbers as times of the class (and zone) of `like`.
same_time_class <- function(x, like) {
  if (inherits(like, "POSIXct")) .POSIXct(x, attr(like, "tzone"))
  else if (inherits(like, "Date")) structure(x, class = "Date") else x
}

# A step line as a path: each step from its start to its end at its value,
# joined to the next where they meet; a missing value breaks the line, and
# each panel and band is a line of its own.
step_path <- function(steps) {
  n <- nrow(steps)
  panel <- if (is.null(steps$panel)) factor(rep("all", n)) else steps$panel
  band <- if (is.null(steps$band)) factor(rep("all", n)) else steps$band
  path <- data.frame(time = same_time_class(c(rbind(steps$from, steps$to)), steps$from),
                     value = rep(steps$value, each = 2L))
  if (!is.null(steps$panel)) path$panel <- rep(panel, each = 2L)
  if (!is.null(steps$band)) path$band <- rep(band, each = 2L)
  # A new run after a gap between steps, a missing value or a new panel or band.
  missing <- is.na(steps$value)
  gap <- c(TRUE, as.double(steps$from[-1L]) != as.double(steps$to[-n]) |
             panel[-1L] != panel[-n] | band[-1L] != band[-n] | missing[-1L] | missing[-n])
  path$run <- rep(cumsum(gap), each = 2L)
  path[!is.na(path$value), , drop = FALSE]
}

# The steps of each panel's largest level, at the instant each first
# reaches it.
busiest_moments <- function(steps, max_at) {
  panel <- if (is.null(steps$panel)) factor(rep("all", nrow(steps))) else as.factor(steps$panel)
  value <- steps$value
  largest <- tapply(value, panel, function(v) if (all(is.na(v))) NA else max(v, na.rm = TRUE))
  top <- which(value == largest[as.integer(panel)])
  moments <- steps[top, setdiff(names(steps), c("from", "to")), drop = FALSE]
  moments$time <- max_at[top]
  moments
}

value_label <- function(value, unit, per) {
  if (value %in% c("max", "min")) {
    what <- if (value == "max") "Largest level per step" else "Smallest level per step"
    return(if (is.null(unit)) what else sprintf("%s (%s)", what, unit))
  }
  if (value == "total") {
    return(if (is.null(unit)) "Total per step" else sprintf("Total per step (%s)", unit))
  }
  if (is.null(unit)) sprintf("Mean per %s", per) else sprintf("Mean (%s)", rate_unit(unit, per))
}
