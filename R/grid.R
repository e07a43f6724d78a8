# The grid of a discretization, built once by build_grid() and complete: its
# time kind and zone, its type (regular: `step`, `origin`, `n_steps`; or
# breaks), its boundaries where they are at hand, the widths of its steps and
# their distinct values, the frame that whole boundaries are counted from, and
# the placement plan that placement.R follows. Every function that takes grid
# arguments builds its grid here, so that they all agree on it, and nothing
# downstream recomputes or overrides these facts. Also the grid's argument
# checks (`breaks`, `tz`) and the size limits of derived grids.
#
# Fields of a grid:
# - kind, tz: the time kind of `start` and the grid's zone (date-times only);
# - type: "regular" or "breaks"; step and origin for a regular grid;
# - n_steps, first, last: the number of steps and the outer boundaries;
# - boundaries: all boundaries, when given (breaks, also those proven
#   regular); grid_boundaries() computes those of a regular grid from `step`;
#   `breaks` is the same vector on a grid of type "breaks";
# - whole, frame: whether the boundaries are whole units that R's integers
#   hold once counted from `frame` (see whole_frame()); `frame` is NA if not;
# - widths: the width of each step of a grid of breaks; distinct_widths: the
#   distinct widths in order of first step (the step of a regular grid);
# - plan: "whole_regular", "whole_breaks" (few widths: one native call per
#   width) or "in_parts" (see placement.R); on whole breaks also main_width,
#   the commonest width, and unit, the greatest common divisor of the widths.

# Largest result that a grid derived from the data may give without
# `n_steps` or `breaks`: beyond it a typo in one time is the likelier cause.
max_derived_cells <- 1e8
# Calendar boundaries of days and longer are each built from the zone's
# clock, so a derived calendar grid is held to fewer steps.
max_derived_calendar_steps <- 1e7
# Whole breaks of more widths than this are placed in parts: each width is a
# call of the routine over the pulses, and days, weeks, months and years in
# any zone have at most eight lengths.
max_width_calls <- 8L

# The settings of a grid as a verb takes them, made once per call:
# `step`, `origin`, `n_steps`, `breaks`, `tz`, and whether `step` was left
# out (date-times then need `breaks`, and Dates step by calendar days under
# the calendar's limit). Times of other packages are converted here; what
# depends on the pulses' kind of time is checked where the grid is built.
grid_settings <- function(step = 1, origin = NULL, n_steps = NULL, breaks = NULL, tz = NULL,
                          step_missing = FALSE, call = rlang::caller_env()) {
  if (!is.null(origin)) origin <- as_velmora_time(origin, "origin", call = call)
  if (!is.null(breaks)) breaks <- as_velmora_time(breaks, "breaks", call = call)
  list(step = step, origin = origin, n_steps = n_steps, breaks = breaks, tz = tz,
       step_missing = step_missing)
}

# The grid of the pulses from the settings, complete: see the fields above.
# `n_groups` bounds the size of a default grid, whose totals are per group.
build_grid <- function(pulses, settings, n_groups = 1L, call = rlang::caller_env()) {
  kind <- pulses$kind
  step <- as_velmora_step(settings$step, kind, call = call)
  origin <- settings$origin
  n_steps <- settings$n_steps
  breaks <- settings$breaks
  tz <- settings$tz
  step_missing <- settings$step_missing
  if (!is.null(breaks)) {
    if (!step_missing || !is.null(origin) || !is.null(n_steps)) {
      stop_velmora(paste0("`breaks` gives the grid, so `step`, `origin` and `n_steps` cannot ",
                          "be given with it."), "bad_breaks", argument = "breaks", call = call)
    }
    if (!is.null(tz)) stop_velmora("`tz` is used only with a calendar `step`.",
                                   "bad_zone", argument = "tz", call = call)
    grid <- breaks_grid(check_breaks(breaks, kind, call = call), call = call)
    return(with_time_zone(grid, kind, time_zone_of(breaks) %||% pulses$tz))
  }
  if (kind == "POSIXct" && step_missing) {
    stop_velmora(paste0("`step` is needed for date-time pulses: give one such as \"hour\", ",
                        "\"15 mins\", \"day\" or 3600 (seconds), or give `breaks`."),
                 "bad_step", argument = "step", call = call)
  }
  if (!is.null(origin)) origin <- check_origin(origin, kind, call = call)
  if (!is.null(n_steps)) n_steps <- check_n_steps(n_steps, call = call)
  calendar <- parse_calendar_step(step, call = call)
  if (!is.null(calendar)) {
    check_calendar_kind(calendar, kind, call = call)
    if (kind == "Date" && !is.null(tz)) {
      stop_velmora("`tz` is used only with date-time pulses: Dates have no time zone.",
                   "bad_zone", argument = "tz", call = call)
    }
    tz <- check_tz(tz, pulses$tz, call = call)
    check_calendar_range(calendar, kind, pulses, origin, n_steps, call = call)
    if (calendar$unit %in% names(sub_day_seconds)) {
      step <- calendar$count * sub_day_seconds[[calendar$unit]]
      if (is.null(origin)) {
        origin <- if (is.finite(pulses$earliest)) sub_day_origin(calendar, pulses$earliest, tz) else 0
      }
      grid <- regular_grid_to_latest(pulses, step, origin, n_steps, n_groups, call = call)
      return(with_time_zone(grid, kind, tz))
    }
    if (is.null(n_steps)) {
      check_derived_size(pulses, calendar_step_count(calendar, kind, pulses, origin), n_groups,
                         about = TRUE, max_steps = max_derived_calendar_steps, call = call)
    }
    earliest <- if (is.finite(pulses$earliest)) pulses$earliest else 0
    breaks <- calendar_breaks(calendar, kind, tz, earliest, pulses$latest, origin, n_steps,
                              hold_latest = isTRUE(pulses$instant_at_latest))
    return(with_time_zone(breaks_grid(breaks, call = call), kind, tz))
  }
  if (!is.null(tz)) stop_velmora("`tz` is used only with a calendar `step`.",
                                 "bad_zone", argument = "tz", call = call)
  step <- check_step(step, kind, call = call)
  if (kind == "Date") check_whole_days(step, settings$step, call = call)
  tz <- if (kind == "POSIXct") check_tz(NULL, pulses$tz, call = call) else NULL
  if (is.null(origin)) origin <- default_origin(pulses$earliest, step, kind, tz)
  # The default step of Dates is a calendar day, held to the calendar's limit.
  max_steps <- if (kind == "Date" && step_missing) max_derived_calendar_steps else Inf
  with_time_zone(regular_grid_to_latest(pulses, step, origin, n_steps, n_groups, max_steps,
                                        call = call),
                 kind, tz)
}

# A fixed-length step on Dates (a number, difftime, Duration or hms, read in
# days) is whole days, as every calendar step of Dates is: the day is their
# time unit, and "30 mins" is refused there in every spelling. `given` is
# the step as the caller wrote it, for the message.
check_whole_days <- function(days, given, call = rlang::caller_env()) {
  if (days == trunc(days)) return(invisible())
  text <- if (is.character(given)) encodeString(given, quote = "\"") else format(given)
  if (inherits(given, "clock_duration")) text <- paste(text, clock::duration_precision(given))
  message <- if (days < 1) {
    sprintf("`step` of %s is finer than a day, the time unit of Date times.", text)
  } else {
    sprintf("`step` must be a whole number of days for Date times, not %s.", text)
  }
  stop_velmora(message, "bad_step", argument = "step", call = call)
}

# The grid of `breaks` for tables to come, built and checked once: many
# tables placed on it (the chunks of discretize_chunks()) then give what
# discretize() gives on those breaks, without building it again.
fixed_breaks_grid <- function(breaks, call = rlang::caller_env()) {
  breaks <- breaks_of_time_kind(breaks, call = call)
  kind <- time_kind(breaks)
  grid <- breaks_grid(check_breaks(breaks, kind, call = call), call = call)
  with_time_zone(grid, kind, time_zone_of(breaks))
}

# Breaks as numbers, POSIXct or Date (the times of other packages and
# POSIXlt converted), or an error.
breaks_of_time_kind <- function(breaks, call = rlang::caller_env()) {
  breaks <- as_velmora_time(breaks, "breaks", call = call)
  if (inherits(breaks, "POSIXlt")) breaks <- as.POSIXct(breaks)
  if (is.na(time_kind(breaks))) {
    stop_velmora(sprintf("`breaks` must be numeric, POSIXct or Date, not %s.",
                         describe_class(breaks)), "bad_breaks", argument = "breaks", call = call)
  }
  breaks
}

# A grid built beforehand takes only pulses of its kind, as its breaks would.
check_grid_kind <- function(grid, kind, call = rlang::caller_env()) {
  if (!identical(grid$kind, kind)) {
    stop_velmora(sprintf("`breaks` must be of the same kind as `start` (%s), not %s.", kind,
                         grid$kind), "bad_breaks", argument = "breaks", call = call)
  }
}

with_time_zone <- function(grid, kind, tz) {
  grid$kind <- kind
  grid$tz <- if (kind == "POSIXct") tz %||% "" else NULL
  grid
}

regular_grid_to_latest <- function(pulses, step, origin, n_steps, n_groups, max_steps = Inf,
                                   call = rlang::caller_env()) {
  if (is.null(n_steps)) {
    count <- steps_to_latest(pulses$latest, origin, step, isTRUE(pulses$instant_at_latest))
    check_derived_size(pulses, count, n_groups, max_steps = max_steps, call = call)
    n_steps <- as.integer(count)
  }
  regular_grid(step, origin, n_steps, call = call)
}

regular_grid <- function(step, origin, n_steps, boundaries = NULL, call = rlang::caller_env()) {
  last <- grid_boundary(n_steps, origin, step)
  if (!is.finite(last)) {
    message <- sprintf(paste0("The grid's last boundary, `origin` plus %s steps of %s, is ",
                              "beyond the range of double-precision numbers."),
                       format_count(n_steps), format(step))
    stop_velmora(message, "grid_too_large", argument = "n_steps", call = call)
  }
  # Whole boundaries that R's integers hold once counted from the grid's frame
  # (see whole_frame()): placement on them is exact integer arithmetic.
  frame <- if (step == trunc(step) && origin == trunc(origin)) whole_frame(origin, last) else NA
  whole <- !is.na(frame)
  list(type = "regular", step = step, origin = origin, n_steps = as.integer(n_steps),
       first = origin, last = last, boundaries = boundaries, whole = whole, frame = frame,
       widths = NULL, distinct_widths = step,
       plan = if (whole) "whole_regular" else "in_parts")
}

# Breaks of equal widths are a regular grid, so that a grid gives the same
# totals however it is given; the breaks stay as its boundaries, since they
# are the very ones that the regular grid computes.
breaks_grid <- function(breaks, call = rlang::caller_env()) {
  n_steps <- length(breaks) - 1L
  if (n_steps >= 1L) {
    step <- breaks[[2]] - breaks[[1]]
    # The last boundary settles most grids before all are compared.
    if (breaks[[n_steps + 1L]] == grid_boundary(n_steps, breaks[[1]], step) &&
        identical(breaks, grid_boundary(0:n_steps, breaks[[1]], step))) {
      return(regular_grid(step, breaks[[1]], n_steps, boundaries = breaks, call = call))
    }
  }
  first <- breaks[[1]]
  last <- breaks[[n_steps + 1L]]
  frame <- if (all(breaks == trunc(breaks))) whole_frame(first, last) else NA
  widths <- diff(breaks)
  distinct <- unique(widths)
  grid <- list(type = "breaks", breaks = breaks, n_steps = n_steps, first = first, last = last,
               boundaries = breaks, whole = !is.na(frame), frame = frame, widths = widths,
               distinct_widths = distinct, plan = "in_parts")
  if (grid$whole && n_steps >= 1L && length(distinct) <= max_width_calls) {
    grid$plan <- "whole_breaks"
    grid$main_width <- distinct[[which.max(tabulate(match(widths, distinct)))]]
    grid$unit <- greatest_common_divisor(distinct)
  }
  grid
}

greatest_common_divisor <- function(x) {
  divisor <- x[[1]]
  for (y in x[-1]) {
    while (y != 0) {
      remainder <- divisor %% y
      divisor <- y
      y <- remainder
    }
  }
  divisor
}

# Where whole boundaries from `first` to `last` are counted from so that R's
# integers hold them and times counted from there lose nothing: from `first`
# when it is 0 or more (a time in the grid is at least `first`, and both are
# multiples of the time's last bit, so the subtraction is exact), else from
# 0, when the boundaries fit as they are. NA when neither holds.
whole_frame <- function(first, last) {
  if (abs(first) >= 2^53 || abs(last) >= 2^53) return(NA_real_)
  if (first >= 0 && last - first <= .Machine$integer.max) return(first)
  if (first >= -.Machine$integer.max && last <= .Machine$integer.max) return(0)
  NA_real_
}

# The boundaries of a grid, as numbers in the time unit of `start`.
grid_boundaries <- function(grid) {
  grid$boundaries %||% grid_boundary(0:grid$n_steps, grid$origin, grid$step)
}

# The width of each step: a regular grid's as its boundaries give them.
grid_widths <- function(grid) grid$widths %||% diff(grid_boundaries(grid))

# The boundaries of a grid, of the class of `start`: POSIXct in the grid's
# time zone, Date, or numbers.
grid_times <- function(grid) {
  as_time_kind(grid_boundaries(grid), grid$kind, grid$tz)
}

as_time_kind <- function(x, kind, tz) {
  switch(kind,
    POSIXct = .POSIXct(x, tz),
    Date = structure(x, class = "Date"),
    x
  )
}

# Boundary k of a regular grid, as every placement computes it.
grid_boundary <- function(k, origin, step) origin + k * step

# The latest whole multiple of `step` at or before the earliest start:
# counted from 0 for numbers and dates, and for date-times from midnight of
# 1970-01-01 on the local clock of the grid's zone, with the offset from UTC
# in force at the earliest start, so that hours begin on the local hour and
# days at local midnight.
default_origin <- function(earliest, step, kind, tz) {
  if (kind == "numeric" || !is.finite(earliest)) return(0)
  offset <- if (kind == "POSIXct") utc_offset(earliest, tz) else 0
  local <- earliest + offset
  multiple <- floor(local / step)
  # The division may round across a whole number; settle on the boundary.
  if (multiple * step > local) multiple <- multiple - 1
  if ((multiple + 1) * step <= local) multiple <- multiple + 1
  origin <- multiple * step - offset
  # A fractional step may round the last subtraction past the earliest start.
  if (origin > earliest) origin <- (multiple - 1) * step - offset
  origin
}

# Just enough steps to hold the latest end, as a double (it may be beyond
# R's integers). With `hold_latest` (a pulse of length zero there), the
# latest end is an instant that a step must hold, not a boundary to end on.
steps_to_latest <- function(latest, origin, step, hold_latest = FALSE) {
  if (!is.finite(latest) || latest < origin || (latest == origin && !hold_latest)) return(0)
  n <- ceiling((latest - origin) / step)
  if (!is.finite(n)) return(n)
  if (n > 1 && grid_boundary(n - 1, origin, step) >= latest) n <- n - 1
  if (grid_boundary(n, origin, step) < latest) n <- n + 1
  if (hold_latest && grid_boundary(n, origin, step) <= latest) n <- n + 1
  n
}

# About how many steps of a calendar unit reach the latest end, for the
# size check before any boundary is built.
calendar_step_count <- function(calendar, kind, pulses, origin) {
  if (!is.finite(pulses$latest)) return(0)
  first <- if (is.null(origin)) pulses$earliest else origin
  days <- calendar$count * c(day = 1, week = 7, month = 30.436875, year = 365.2425)[[calendar$unit]]
  per_day <- if (kind == "POSIXct") 86400 else 1
  max(0, ceiling((pulses$latest - first) / (days * per_day)))
}

# Stops when a grid derived from the data would give a result too large to be
# what was meant (more than `max_derived_cells` totals, or more than
# `max_steps` steps), naming the pulse that reaches furthest.
check_derived_size <- function(pulses, n_steps, n_groups, about = FALSE, max_steps = Inf,
                               call = rlang::caller_env()) {
  cells <- n_steps * max(1, n_groups)
  if (cells <= max_derived_cells && n_steps <= max_steps) return(invisible())
  latest <- which.max(as.double(pulses$end))
  if (cells > max_derived_cells && n_groups > 1L) {
    size_text <- sprintf("%s cells (%s steps times %s groups)", format_count(cells),
                         format_count(n_steps), format_count(n_groups))
  } else {
    size_text <- sprintf("%s steps", format_count(n_steps))
  }
  limit <- if (cells > max_derived_cells) max_derived_cells else max_steps
  message <- sprintf(paste0("The grid from `origin` to the latest `end` would give %s%s, more than ",
                            "%s. The latest `end` is %s, at pulse %d: check that time, use a longer ",
                            "`step`, or set `n_steps` to confirm a grid that large."),
                     if (about) "about " else "", size_text, format_count(limit),
                     format_time(pulses$end[[latest]]), latest)
  stop_velmora(message, "grid_too_large", argument = "end", pulse = latest, call = call)
}

# A time in a message, in full: numbers with all the digits that tell them
# apart (1000000010, not 1e+09).
format_time <- function(time) {
  if (inherits(time, c("POSIXct", "Date"))) return(format(time))
  time <- as.double(time)
  format(time, digits = 15, scientific = abs(time) >= 1e15)
}

check_breaks <- function(breaks, kind, call = rlang::caller_env()) {
  if (inherits(breaks, "POSIXlt")) breaks <- as.POSIXct(breaks)
  if (!identical(time_kind(breaks), kind)) {
    stop_velmora(sprintf("`breaks` must be of the same kind as `start` (%s), not %s.", kind,
                         describe_class(breaks)), "bad_breaks", argument = "breaks", call = call)
  }
  values <- as.double(unclass(breaks))
  attributes(values) <- NULL
  # One boundary is a grid of no steps, as step_breaks() gives for no pulses.
  if (length(values) < 1L) {
    stop_velmora("`breaks` must have at least one element (one boundary is a grid of no steps).",
                 "bad_breaks", argument = "breaks", call = call)
  }
  if (!all(is.finite(values))) {
    at <- which(!is.finite(values))[[1]]
    stop_velmora(sprintf("`breaks` must be finite, but is %s at element %d.",
                         format(values[[at]]), at), "bad_breaks", argument = "breaks", element = at,
                 call = call)
  }
  if (is.unsorted(values, strictly = TRUE)) {
    at <- which(diff(values) <= 0)[[1]] + 1L
    stop_velmora(sprintf("`breaks` must be increasing, but element %d is not after element %d.",
                         at, at - 1L), "bad_breaks", argument = "breaks", element = at, call = call)
  }
  if (length(values) - 1 > .Machine$integer.max) stop_grid_too_long(length(values) - 1, call = call)
  values
}

stop_grid_too_long <- function(count, call = rlang::caller_env()) {
  stop_velmora(sprintf(paste0("The grid needs %s steps, more than R's integers count (%s); use a ",
                              "longer `step` or fewer `breaks`."),
                       format_count(count), format_count(.Machine$integer.max)), "grid_too_large",
               call = call)
}

check_tz <- function(tz, start_tz, call = rlang::caller_env()) {
  if (is.null(tz)) {
    tz <- if (is.null(start_tz)) "" else start_tz
    if (!is_time_zone(tz)) {
      stop_velmora(sprintf(paste0("The time zone of `start`, %s, is not the name of a time zone; ",
                                  "set one with `attr(start, \"tzone\")` or give `tz`."),
                           encodeString(tz, quote = "\"")), "bad_zone", argument = "start",
                   call = call)
    }
  } else if (!is.character(tz) || length(tz) != 1L || is.na(tz) || !nzchar(tz) ||
             !is_time_zone(tz)) {
    # "" would be the session's zone, which differs from machine to machine.
    hint <- if (identical(tz, "")) {
      c(i = paste0("\"\" is no zone but the session's, whichever it is; name the zone, ",
                   "such as `tz = Sys.timezone()`."))
    }
    stop_velmora(c(sprintf("`tz` must be the name of a time zone, such as \"Europe/Berlin\", not %s.",
                           describe_value(tz)), hint), "bad_zone", argument = "tz", call = call)
  }
  if (tz == "") check_session_zone(call = call)
  tz
}

# Date-times without a zone are read on the session's clock, which the `TZ`
# environment variable sets; a name that is no zone would silently be UTC.
# Rule strings such as "CET-1CEST" (they hold digits) and ":" paths are left
# to the system.
check_session_zone <- function(call = rlang::caller_env()) {
  session <- Sys.getenv("TZ")
  if (!nzchar(session) || startsWith(session, ":") || grepl("[0-9]", session) ||
      is_time_zone(session)) {
    return(invisible())
  }
  message <- sprintf(paste0("The date-times have no time zone, so they are on the session's clock, ",
                            "but the `TZ` environment variable, %s, is not the name of a time zone ",
                            "(R would read it as UTC). Set `TZ` to a zone such as \"Europe/Berlin\", ",
                            "give `start` one with `attr(start, \"tzone\")`, or give `tz`."),
                     encodeString(session, quote = "\""))
  stop_velmora(message, "bad_zone", call = call)
}

time_zones <- new.env(parent = emptyenv())

is_time_zone <- function(tz) {
  if (tz %in% c("", "UTC", "GMT")) return(TRUE)
  if (is.null(time_zones$names)) time_zones$names <- OlsonNames()
  tz %in% time_zones$names
}
