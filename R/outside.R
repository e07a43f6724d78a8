# What a call leaves out, said: given breaks that miss every pulse (for
# discretize(); the tables say it in their ledger, ledger.R), and follow-up
# of length zero (a message, or those pulses dropped).

# The pulses kept, or NULL for all. A pulse of length zero with an event
# (diagnosed and died the same day) counts its event with no time: kept by
# default, since the event happened and a register counts it; with
# `drop_zero` such pulses are dropped with their events, as the splitting
# functions of the epidemiology packages do. Either way a message says how
# many.
zero_length_follow_up <- function(pulses, events, drop_zero, grid = NULL) {
  if (!pulses$has_zero_length) return(NULL)
  zero <- which(pulses$start == pulses$end)
  if (length(zero) == 0L) return(NULL)
  count <- function(rows) {
    if (is.null(events)) 0 else if (!is.null(attr(events, "types"))) sum(events[rows] > 0L)
    else sum(events[rows])
  }
  if (drop_zero) {
    n_events <- count(zero)
    inform_velmora(sprintf("Dropped %s of length zero%s (`drop_zero = TRUE`).",
                           count_of(length(zero), "pulse"),
                           if (is.null(events)) "" else sprintf(" with %s",
                                                                count_of(n_events, "event"))),
                   "zero_length", pulses = length(zero), events = as.double(n_events))
    return(setdiff(seq_along(pulses$start), zero))
  }
  # Kept, they are said once the grid is known: an instant outside it is in
  # the ledger of what is left out instead.
  if (is.null(grid)) return(NULL)
  instant <- as_plain_times(pulses$start[zero])
  n_events <- count(zero[instant >= grid$first & instant < grid$last])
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
