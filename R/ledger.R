# The ledger of what a call leaves out: the time (weighted by intensity, in
# the units of the totals) or the amounts, and the events, that fall before
# or after the grid, below the first or past the last band of each time
# scale, or with pulses of length zero dropped. Each piece of a pulse is
# under one reason, the first that applies in that order (the grid, then
# each scale in the order of the table's columns), so that what the table
# holds plus the ledger is what was given. One warning a call says it,
# carrying the ledger in its field `left_out`.

# The ledger as a data frame of `reason`, `total` and `events`, one row per
# reason that leaves something out, in their order.
new_ledger <- function(reason = character(), total = numeric(), events = numeric()) {
  structure(list(reason = reason, total = as.double(total), events = as.double(events)),
            class = "data.frame", row.names = .set_row_names(length(reason)))
}

# The reasons in their order: the grid's, then each scale's, then pulses of
# length zero dropped.
ledger_reasons <- function(scales) {
  c("before the grid", "after the grid",
    unlist(lapply(scales, function(scale) {
      name <- if (scale$name == "age") "age" else sprintf("`%s`", scale$name)
      c(sprintf("below the first %s band", name), sprintf("past the last %s band", name))
    }), use.names = FALSE),
    "of length zero, dropped")
}

# Ledgers added up by reason, in the order of `reasons` (by default that in
# which they come): chunks add theirs.
add_ledgers <- function(ledgers, reasons = NULL) {
  ledgers <- ledgers[!vapply(ledgers, is.null, logical(1))]
  if (length(ledgers) == 0L) return(new_ledger())
  reason <- unlist(lapply(ledgers, `[[`, "reason"), use.names = FALSE)
  total <- unlist(lapply(ledgers, `[[`, "total"), use.names = FALSE)
  events <- unlist(lapply(ledgers, `[[`, "events"), use.names = FALSE)
  reasons <- reasons %||% unique(reason)
  at <- match(reason, reasons)
  found <- sort(unique(at))
  sums <- function(x) vapply(found, function(k) sum(x[at == k]), numeric(1))
  new_ledger(reasons[found], sums(total), sums(events))
}

# Ledgers of one call one after the other (what placement leaves out, then
# what was dropped), keeping what the first says of given breaks.
rbind_ledgers <- function(...) {
  ledgers <- list(...)
  ledgers <- ledgers[!vapply(ledgers, is.null, logical(1))]
  if (length(ledgers) == 0L) return(new_ledger())
  if (length(ledgers) == 1L) return(ledgers[[1]])
  ledger <- new_ledger(unlist(lapply(ledgers, `[[`, "reason")),
                       unlist(lapply(ledgers, `[[`, "total")),
                       unlist(lapply(ledgers, `[[`, "events")))
  attr(ledger, "every_pulse_outside") <- attr(ledgers[[1]], "every_pulse_outside")
  ledger
}

# The events of pulses of length zero that `drop_zero` drops (all but `kept`).
dropped_ledger <- function(events, kept) {
  if (is.null(events)) return(NULL)
  counts <- event_counts(events)
  dropped <- sum(counts) - sum(counts[kept])
  if (dropped == 0) return(NULL)
  new_ledger("of length zero, dropped", 0, dropped)
}

# Events as counts per pulse: a type of event is one event.
event_counts <- function(events) {
  if (!is.null(attr(events, "types"))) as.double(events > 0L) else as.double(events)
}

# What the pulses leave out of the grid and of the bands of each scale.
# `per` divides time into the units of the totals; with `amount` the amounts
# left out (each pulse's share outside, rounded as its shares inside are:
# see accumulate_amounts()), `by` the groups that choose their quantum. Where
# `given_breaks` miss every pulse, the ledger says so (its attribute
# "every_pulse_outside", the grid's bounds).
left_out_ledger <- function(pulses, grid, scales, events, per = NULL, amount = NULL, by = NULL,
                            given_breaks = FALSE) {
  n <- length(pulses$start)
  if (n == 0L) return(new_ledger())
  on_grid <- grid$n_steps > 0L && pulses$earliest >= grid$first && pulses$latest <= grid$last &&
    !(pulses$has_zero_length && pulses$latest >= grid$last)
  # The scales on which the placement did not find every pulse within the
  # bands. Nothing here makes a closure or a promise: the pulses' vectors
  # (often the caller's own) then stay referenced from nowhere once it
  # returns, which spares copies of them in later calls.
  open <- logical(length(scales))
  for (k in seq_along(scales)) open[[k]] <- !isTRUE(scales[[k]]$clock$within)
  if (on_grid && !any(open)) return(new_ledger())
  pulses_left_out(pulses, grid, scales, open, on_grid, events, per, amount, by, given_breaks)
}

# The ledger where something may be left out (see left_out_ledger()).
pulses_left_out <- function(pulses, grid, scales, open, on_grid, events, per, amount, by,
                            given_breaks) {
  n <- length(pulses$start)
  first <- grid$first
  last <- grid$last
  # Made when something may fall outside.
  delayedAssign("start", as_plain_times(pulses$start))
  delayedAssign("end", as_plain_times(pulses$end))
  delayedAssign("zero", if (pulses$has_zero_length) start == end else logical(n))
  reasons <- ledger_reasons(scales)
  # The share of each pulse in [from, to): its weighted time, or its amount.
  if (is.null(amount)) {
    delayedAssign("intensity", pulse_intensities(pulses))
    share <- function(from, to) {
      part <- pmax(0, to - from)
      out <- part > 0
      if (!any(out)) return(0)
      time <- sum(intensity[out] * part[out])
      if (is.null(per)) time else time / per
    }
  } else {
    quantum <- amount_quantum(amount, if (!is.null(by)) as.integer(by) - 1L,
                              if (is.null(by)) 1L else nlevels(by))
    quantum <- if (is.null(by)) rep.int(quantum, n) else quantum[as.integer(by)]
    duration <- end - start
    cumulative <- function(t) {
      x <- round(amount * ((t - start) / duration) / quantum) * quantum
      x[zero] <- 0
      x
    }
    whole <- cumulative(end)
    whole[zero] <- round(amount[zero] / quantum[zero]) * quantum[zero]
    share <- function(from, to) {
      cut <- cumulative(pmin(pmax(to, start), end)) - cumulative(pmin(pmax(from, start), end))
      out <- to > from & !zero
      if (!any(out)) return(0)
      piece <- cut[out]
      odd <- !is.finite(amount[out])
      piece[odd] <- amount[out][odd]
      sum(piece)
    }
  }
  left <- list()
  add <- function(reason, total, events) {
    if (is.na(total) || total != 0 || events > 0) {
      left[[length(left) + 1L]] <<- list(reason = reason, total = total, events = events)
    }
  }
  # An event lies where its pulse's last instant is (an instant of length
  # zero where it is): the first reason that holds it takes it.
  delayedAssign("counts", event_counts(events))
  delayedAssign("open_event", counts > 0)
  any_events <- !is.null(events)
  # `out` is evaluated only where there are events.
  take_events <- function(out) {
    if (!any_events) return(0)
    out <- out & open_event
    if (!any(out)) return(0)
    open_event[out] <<- FALSE
    sum(counts[out])
  }
  grid_step <- NULL
  if (!on_grid && any(open_event)) {
    grid_step <- rep.int(NA_integer_, n)
    rows <- which(open_event)
    step <- locate_on_grid(end[rows], grid, "end")
    at_zero <- zero[rows]
    if (any(at_zero)) step[at_zero] <- locate_on_grid(end[rows][at_zero], grid, "point")
    grid_step[rows] <- step
  }
  outside_step <- function(side) {
    if (is.null(grid_step)) return(logical(n))
    if (side == "before") grid_step < 1L & !is.na(grid_step)
    else grid_step > grid$n_steps & !is.na(grid_step)
  }
  # Before the grid, after it: pulses of length zero at the last boundary
  # lie after it, as their instant does.
  low <- start
  high <- end
  if (!on_grid) {
    before_zero <- zero & start < first
    after_zero <- zero & start >= last
    add(reasons[[1]], share(start, pmin(end, first)) + zero_share(amount, whole, before_zero),
        take_events(outside_step("before")))
    add(reasons[[2]], share(pmax(start, last), end) + zero_share(amount, whole, after_zero),
        take_events(outside_step("after")))
    low <- pmin(pmax(start, first), last)
    high <- pmax(pmin(end, last), low)
    inside_zero <- !(before_zero | after_zero)
  } else {
    delayedAssign("inside_zero", zero)
  }
  k <- 2L
  for (scale in scales) {
    k <- k + 2L
    # The placement found every pulse within the bands, or no pulse can
    # reach beyond them.
    if (!open[[k / 2L - 1L]]) next
    n_breaks <- length(scale$cuts)
    reach <- scale_reach(scale, start, end, pulses$kind)
    if (!reach[["below"]] && (!reach[["above"]] || !is.finite(scale$breaks[[n_breaks]]))) next
    ages <- scale$clock$ages
    band_start <- anniversaries(ages, scale$cuts, rep.int(1L, n), NULL)
    below_zero <- inside_zero & start < band_start
    add(reasons[[k - 1L]], share(low, pmin(high, band_start)) +
          zero_share(amount, whole, below_zero),
        take_events(if (!pulses$has_zero_length) end <= band_start
                    else (zero & start < band_start) | (!zero & end <= band_start)))
    low <- pmin(pmax(low, band_start), high)
    inside_zero <- inside_zero & !below_zero
    if (is.finite(scale$breaks[[n_breaks]])) {
      band_end <- anniversaries(ages, scale$cuts, rep.int(n_breaks, n), NULL)
      above_zero <- inside_zero & start >= band_end
      add(reasons[[k]], share(pmax(low, band_end), high) + zero_share(amount, whole, above_zero),
          take_events(if (!pulses$has_zero_length) end > band_end
                      else (zero & start >= band_end) | (!zero & end > band_end)))
      high <- pmax(pmin(high, band_end), low)
      inside_zero <- inside_zero & !above_zero
    }
  }
  ledger <- new_ledger(vapply(left, `[[`, "", "reason"), vapply(left, `[[`, 0, "total"),
                       vapply(left, `[[`, 0, "events"))
  if (given_breaks && !on_grid && every_pulse_outside(start, end, zero, grid)) {
    attr(ledger, "every_pulse_outside") <- c(first = first, last = last)
  }
  ledger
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
    # An instant at the start of the last band lies past it.
    return(c(below = any(start < origin + low), above = any(end >= origin + high)))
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

# The whole amounts of the pulses of length zero `rows` (none for time).
zero_share <- function(amount, whole, rows) {
  if (is.null(amount) || !any(rows)) return(0)
  sum(whole[rows])
}

# Whether no pulse reaches the grid: none covers some of it, and no instant
# lies in it.
every_pulse_outside <- function(start, end, zero, grid) {
  if (grid$n_steps == 0L) return(FALSE)
  !any(start < grid$last & (end > grid$first | (zero & start >= grid$first)))
}

# One warning for the ledger (none for an empty one), of class
# `velmora_warning_left_out`, and in front of it `_outside_grid` and
# `_outside_bands` where they apply; the amounts in the table's units.
# Pulses of length zero dropped on request are in the ledger, but a ledger
# of nothing else does not warn: a message said so.
warn_ledger <- function(ledger, kind, about = list(), grid = NULL) {
  if (is.null(ledger) || all(ledger$reason == "of length zero, dropped")) return(invisible())
  number <- function(x) format(round(x, 2), big.mark = ",", scientific = FALSE, trim = TRUE)
  total_text <- function(x) {
    if (is.na(x)) return(if (isTRUE(about$amount)) "a missing amount"
                         else "a total of missing intensity")
    if (!is.null(about$unit)) return(paste(number(x), about$unit))
    sprintf("%s %s", if (isTRUE(about$amount)) "an amount of" else "a total of", number(x))
  }
  items <- vapply(seq_along(ledger$reason), function(k) {
    total <- ledger$total[[k]]
    events <- ledger$events[[k]]
    what <- c(if (is.na(total) || total != 0) total_text(total),
              if (events > 0) count_of(events, "event"))
    paste(paste(what, collapse = " and "), ledger$reason[[k]])
  }, character(1))
  grid_side <- ledger$reason %in% c("before the grid", "after the grid")
  band_side <- grepl(" band$", ledger$reason)
  everything <- attr(ledger, "every_pulse_outside")
  bounds <- function(x) {
    tz <- if (kind == "POSIXct") grid$tz %||% "" else NULL
    format(as_time_kind(unname(x), kind, tz), usetz = kind == "POSIXct", trim = TRUE)
  }
  lead <- if (!is.null(everything)) {
    limits <- bounds(everything)
    sprintf(paste0("Every pulse lies outside `breaks` (%s to %s), so every total is 0: ",
                   "pulses are clipped to the grid. Left out:"), limits[[1]], limits[[2]])
  } else if (any(grid_side) && !is.null(grid)) {
    limits <- bounds(c(grid$first, grid$last))
    sprintf("Left out of the result (its grid runs from %s to %s):", limits[[1]], limits[[2]])
  } else {
    "Left out of the result:"
  }
  message <- paste0(lead, " ", paste(items, collapse = "; "), ".")
  # The classes written out, as ?velmora-conditions lists them.
  class <- c(if (any(grid_side)) "velmora_warning_outside_grid",
             if (any(band_side)) "velmora_warning_outside_bands", "velmora_warning_left_out")
  rlang::warn(message, class = c(class, "velmora_warning"),
              left_out = as.data.frame(unclass_ledger(ledger)))
  invisible()
}

unclass_ledger <- function(ledger) {
  attr(ledger, "every_pulse_outside") <- NULL
  ledger
}
