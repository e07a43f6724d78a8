# The figures of the levels within each step (see levels.R): the times
# above and below levels, the quantiles over time as a band, the census and
# the counts of pulses, drawn as autoplot() draws the other columns.

# The values of autoplot() that name these columns.
level_plot_values <- c("time_above", "time_below", "quantiles", "census", "starts", "running")

is_level_plot_value <- function(value) {
  is.character(value) && length(value) == 1L && !is.na(value) &&
    (value %in% level_plot_values || grepl("^time_(above|below)_", value))
}

autoplot_levels <- function(object, value, type, unit, call = rlang::caller_env()) {
  type <- check_choice(type, c("steps", "bars"), "type", call)
  about <- attr(object, "steps")
  columns <- if (value == "quantiles") grep("^q[0-9]", names(object), value = TRUE)
             else if (value %in% c("time_above", "time_below")) {
               grep(sprintf("^%s(_|$)", value), names(object), value = TRUE)[1]
             } else value
  if (length(columns) == 0L || anyNA(columns) || !all(columns %in% names(object))) {
    hint <- switch(sub("_.*", "", sub("^time_", "", value)),
                   quantiles = "`probs`", above = "`above`", below = "`below`",
                   sprintf("`stats = \"%s\"`", value))
    stop_velmora(sprintf(paste0("`object` has no column of %s: ask step_totals() for it ",
                                "with %s."), value, hint), "bad_argument", argument = "object",
                 call = call)
  }
  misfit <- steps_misfit(object)
  if (!is.null(misfit)) {
    stop_velmora(c(sprintf("`object` is no longer a table of steps: %s.", misfit),
                   i = "Make the table anew with step_totals(), or draw it with ggplot()."),
                 "bad_argument", argument = "object", call = call)
  }
  groups <- intersect(about$groups, names(object))
  bands <- band_columns(object)
  kind <- about$kind
  per <- about$per %||% per_label(NULL, kind)
  # Levels are in the unit of the means: that of the totals per `per`.
  level_unit <- unit %||% (if (!is.null(about$unit)) rate_unit(about$unit, per))
  in_order <- steps_order(object, groups, bands)
  steps <- in_order$steps
  column <- function(name) object[[name]][in_order$rows]
  draw <- function(plot, y, colour) {
    steps$value <- as.numeric(y)
    if (type == "bars") {
      plot + ggplot2::geom_rect(ggplot2::aes(xmin = .data$from, xmax = .data$to, ymin = 0,
                                             ymax = .data$value), data = steps, fill = colour,
                                colour = if (nrow(steps) <= 200L) "white" else NA,
                                linewidth = 0.2)
    } else {
      plot + ggplot2::geom_path(ggplot2::aes(x = .data$time, y = .data$value, group = .data$run),
                                data = step_path(steps), colour = colour, linewidth = 0.6)
    }
  }
  plot <- ggplot2::ggplot()
  if (value == "quantiles") {
    # A band from the lowest share asked to the highest, the middle one as
    # a line where there are three or more.
    probs <- as.numeric(sub("^q", "", columns)) / 100
    low <- columns[which.min(probs)]
    high <- columns[which.max(probs)]
    band <- steps
    band$low <- column(low)
    band$high <- column(high)
    plot <- plot + ggplot2::geom_rect(
      ggplot2::aes(xmin = .data$from, xmax = .data$to, ymin = .data$low, ymax = .data$high),
      data = band[!is.na(band$low) & !is.na(band$high), , drop = FALSE], fill = "steelblue",
      alpha = 0.35, colour = NA)
    if (length(columns) >= 3L) {
      middle <- columns[order(probs)][(length(columns) + 1L) %/% 2L]
      plot <- draw(plot, column(middle), "steelblue4")
    }
    label <- sprintf("Level, %s to %s of the time", pct(min(probs)), pct(max(probs)))
    if (!is.null(level_unit)) label <- sprintf("%s (%s)", label, level_unit)
  } else {
    plot <- draw(plot, column(columns), "steelblue")
    label <- level_plot_label(columns, object, about, level_unit, unit)
  }
  # The limits asked for with `above` and `below`, as lines on the levels.
  limits <- c(about$above, about$below)
  if (value %in% c("quantiles", "census") && length(limits) > 0L) {
    plot <- plot + ggplot2::geom_hline(yintercept = limits, colour = "firebrick",
                                       linetype = "dashed")
  }
  finish_step_plot(plot, object, steps, groups, kind, label)
}

pct <- function(p) paste0(format(100 * p, digits = 15), "%")

# "Time above 150 kW per step (minutes)", "Level at each step's start
# (beds)", "Pulses that start per step".
level_plot_label <- function(column, object, about, level_unit, unit) {
  if (grepl("^time_", column)) {
    side <- if (grepl("^time_above", column)) "above" else "below"
    bounds <- about[[side]]
    bound <- if (grepl("^time_(above|below)$", column)) bounds[[1]]
             else as.numeric(sub("^time_(above|below)_", "", column))
    bound <- format(bound, digits = 15)
    if (!is.null(level_unit)) bound <- paste(bound, level_unit)
    length_unit <- attr(object$length, "units")
    label <- sprintf("Time %s %s per step", side, bound)
    return(if (is.null(length_unit)) label else sprintf("%s (%s)", label, length_unit))
  }
  switch(column,
    census = if (is.null(level_unit)) "Level at each step's start"
             else sprintf("Level at each step's start (%s)", level_unit),
    starts = if (is.null(unit)) "Pulses that start in the step"
             else sprintf("Pulses that start in the step (%s)", unit),
    running = if (is.null(unit)) "Pulses that run in the step"
              else sprintf("Pulses that run in the step (%s)", unit)
  )
}
