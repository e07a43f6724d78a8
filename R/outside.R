# What a call leaves out, said: given breaks that miss every pulse, time and
# events outside the bands of a time scale or outside the grid (a warning
# with the amounts), and follow-up of length zero (a message, or those
# pulses dropped).

# The pulses kept, or NULL for all. A pulse of length zero with an event
# (diagnosed and died the same day) counts its event with no time: kept by
# default, since the event happened and a register counts it; with
# `drop_zero` such pulses are dropped with their events, as the splitting
# functions of the epidemiology packages do. Either way a message says how
# many.
zero_length_follow_up <- function(pulses, events, drop_zero) {
  if (!pulses$has_zero_length) return(NULL)
  zero <- which(pulses$start == pulses$end)
  if (length(zero) == 0L) return(NULL)
  n_events <- if (is.null(events)) 0 else if (!is.null(attr(events, "types"))) sum(events[zero] > 0L)
              else sum(events[zero])
  if (drop_zero) {
    inform_velmora(sprintf("Dropped %s of length zero%s (`drop_zero = TRUE`).",
                           count_of(length(zero), "pulse"),
                           if (is.null(events)) "" else sprintf(" with %s",
                                                                count_of(n_events, "event"))),
                   "zero_length", pulses = length(zero), events = as.double(n_events))
    return(setdiff(seq_along(pulses$start), zero))
  }
  if (n_events > 0) {
    inform_velmora(sprintf(paste0("%s came with follow-up of length zero (`end` equal to ",
                                  "`start`) and %s counted with no time; `drop_zero = TRUE` ",
                                  "drops such pulses with their events."),
                           count_of(n_events, "event"), if (n_events == 1) "is" else "are"),
                   "zero_length", pulses = length(zero), events = as.double(n_events))
  }
  NULL
}

# Pulses are clipped to the grid, so a grid that none of them touches gives
# zeros everywhere. Given breaks that miss every pulse are more likely a
# mistake (another year, another zone) than the question asked.
warn_outside_grid <- function(pulses, grid) {
  n <- length(pulses$start)
  if (n == 0L || grid$n_steps == 0L) return(invisible())
  first <- grid$first
  last <- grid$last
  # The earliest pulse is inside when all lie within the grid.
  if (pulses$earliest >= first && pulses$latest <= last && pulses$earliest < last) {
    return(invisible())
  }
  start <- as.double(pulses$start)
  end <- as.double(pulses$end)
  inside <- start < last & (end > first | (end == start & start >= first))
  if (any(inside)) return(invisible())
  kind <- pulses$kind
  bounds <- format(as_time_kind(c(first, last), kind, grid$tz), usetz = kind == "POSIXct")
  warn_velmora(sprintf(paste0("Every pulse lies outside `breaks` (%s to %s), so every ",
                              "total is 0: pulses are clipped to the grid."),
                       bounds[[1]], bounds[[2]]), "outside_grid")
}

# Time and events outside the bands of each scale, and outside the grid,
# each as a warning with the amounts left out. Time is weighted by the
# intensity, in the time unit and in years for dates; an event is outside
# where its pulse's end is (see count_events()).
warn_outside_cells <- function(pulses, grid, scales, events) {
  n <- length(pulses$start)
  if (n == 0L) return(invisible())
  # Made when something may fall outside.
  delayedAssign("start", as_plain_times(pulses$start))
  delayedAssign("end", as_plain_times(pulses$end))
  delayedAssign("intensity", pulse_intensities(pulses))
  delayedAssign("zero", if (pulses$has_zero_length) start == end else logical(n))
  delayedAssign("has_event", if (is.null(events)) logical(n) else events > 0)
  for (scale in scales) {
    # The placement found every pulse within the bands.
    if (isTRUE(scale$clock$within)) next
    n_breaks <- length(scale$cuts)
    reach <- scale_reach(scale, start, end, pulses$kind)
    if (!reach[["below"]] && (!reach[["above"]] || !is.finite(scale$breaks[[n_breaks]]))) next
    ages <- scale$clock$ages
    first <- anniversaries(ages, scale$cuts, rep.int(1L, n), NULL)
    below <- pmax(0, pmin(end, first) - start)
    # The last instant of a pulse is before the first band when it ends by
    # the band's start; a pulse of length zero is where its instant is.
    warn_left_out(left_out_time(intensity, below), event_count(events, has_event & (end <= first & !zero |
                                                                              start < first & zero)),
                  pulses, scale, "below")
    if (is.finite(scale$breaks[[n_breaks]])) {
      last <- anniversaries(ages, scale$cuts, rep.int(n_breaks, n), NULL)
      above <- pmax(0, end - pmax(start, last))
      warn_left_out(left_out_time(intensity, above), event_count(events, has_event & (end > last & !zero |
                                                                                start >= last & zero)),
                    pulses, scale, "above")
    }
  }
  # The default grid holds every pulse; given breaks, an origin or a number
  # of steps may leave some out.
  if (pulses$earliest >= grid$first && pulses$latest <= grid$last) return(invisible())
  inside <- pmax(0, pmin(end, grid$last) - pmax(start, grid$first))
  # Where every pulse lies outside given breaks, warn_outside_grid() said so.
  if (!any(inside > 0 | zero & start >= grid$first & start < grid$last)) return(invisible())
  outside_events <- 0
  if (any(has_event)) {
    rows <- which(has_event)
    step <- locate_on_grid(end[rows], grid, "end")
    step[zero[rows] %in% TRUE] <- locate_on_grid(end[rows][zero[rows] %in% TRUE], grid,
                                                   "point")
    outside_events <- event_count(events[rows], step < 1L | step > grid$n_steps)
  }
  warn_left_out(left_out_time(intensity, end - start - inside), outside_events, pulses, NULL, "grid",
                grid)
}

# Whether some pulse may start before the first band of a scale, or end
# after the start of its last, from the times since the origins: the
# anniversary of `b` years lies within 365 and 366 days a year of the origin,
# a day either way for a clock's zone.
scale_reach <- function(scale, start, end, kind) {
  origin <- as_plain_times(scale$origin)
  breaks <- scale$cuts
  low <- breaks[[1L]]
  high <- breaks[[length(breaks)]]
  if (kind == "numeric") {
    return(c(below = any(start < origin + low), above = any(end > origin + high)))
  }
  # The anniversary of 0 years of a Date is that day.
  if (kind == "Date" && low == 0) {
    return(c(below = any(start < origin), above = max(end - origin) > min(high * 366, high * 365) - 2))
  }
  if (kind == "POSIXct") {
    start <- start / 86400
    end <- end / 86400
    if (!inherits(scale$origin, "Date")) origin <- origin / 86400
  }
  c(below = min(start - origin) < max(low * 366, low * 365) + 2,
    above = max(end - origin) > min(high * 366, high * 365) - 2)
}

event_count <- function(events, rows) {
  if (is.null(events) || !any(rows)) return(0)
  if (!is.null(attr(events, "types"))) sum(rows) else sum(events[rows])
}

# The time left out, each pulse's part weighted by its intensity: only the
# pulses that have such a part count, so that a missing intensity elsewhere
# leaves it known.
left_out_time <- function(intensity, part) {
  out <- part > 0
  if (!any(out)) return(0)
  sum(intensity[out] * part[out])
}

warn_left_out <- function(time, events, pulses, scale, side, grid = NULL) {
  has_time <- is.na(time) || time > 0
  if (!(has_time || events > 0)) return(invisible())
  amounts <- c(if (has_time) {
                 if (is.na(time)) "time of missing intensity" else time_amount(time, pulses$kind)
               },
               if (events > 0) count_of(events, "event"))
  amounts <- paste(amounts, collapse = " and ")
  # "1 event falls ... and counts nowhere"; time and events fall.
  one <- (!has_time && events == 1) || (is.na(time) && events == 0)
  verb <- if (one) "falls" else "fall"
  counts <- if (one) "counts" else "count"
  if (side == "grid") {
    bounds <- format(as_time_kind(c(grid$first, grid$last), pulses$kind, grid$tz),
                     usetz = pulses$kind == "POSIXct")
    message <- sprintf("%s %s outside the grid (%s to %s) and %s nowhere.", amounts, verb,
                       bounds[[1]], bounds[[2]], counts)
    warn_velmora(message, "outside_grid", time = time, events = as.double(events))
    return(invisible())
  }
  breaks <- scale$breaks
  argument <- if (scale$name == "age") "ages" else sprintf("`%s`", scale$name)
  message <- if (side == "below") {
    sprintf("%s %s at %s below %s, before the first band, and %s nowhere.", amounts, verb,
            argument, format(breaks[[1]]), counts)
  } else {
    sprintf(paste0("%s %s at %s of %s or more, past the last band, and %s nowhere; an open ",
                   "last band (`Inf`) keeps %s."), amounts, verb, argument,
            format(breaks[[length(breaks)]]), counts, if (one) "it" else "them")
  }
  warn_velmora(message, "outside_bands", scale = scale$name, side = side, time = time,
               events = as.double(events))
}

# Time as the message tells it: in the time unit, and in years for dates.
time_amount <- function(time, kind) {
  number <- function(x) format(round(x, 2), big.mark = ",", scientific = FALSE, trim = TRUE)
  switch(kind,
         Date = sprintf("%s days (%s years) of time", number(time), number(time / 365.25)),
         POSIXct = sprintf("%s hours (%s years) of time", number(time / 3600),
                           number(time / (365.25 * 86400))),
         sprintf("%s time units of time", number(time)))
}

count_of <- function(n, what) {
  sprintf("%s %s%s", format(n, big.mark = ",", scientific = FALSE), what, if (n == 1) "" else "s")
}

# A classed message, as warn_velmora() makes warnings.
inform_velmora <- function(message, class, ...) {
  fields <- list(...)
  fields <- fields[!vapply(fields, is.null, logical(1))]
  message(structure(class = c(paste0("velmora_message_", class), "velmora_message", "message",
                              "condition"),
                    c(list(message = paste0(message, "\n"), call = NULL), fields)))
}
