# Events at the ends of pulses (a death, a failure, the end of a job),
# counted in the cell where the pulse's time at risk ended; of one kind
# (logical or whole counts) or of several types (a factor or character
# column, NA for no event).

# The columns of events per cell (block by block): `events`, and with
# types `events_<type>` in the order of the types, `events` their sum. An
# event belongs to the cell that holds its pulse's last instant: the step
# whose interval (b[k], b[k + 1]] holds the end, so that a pulse ending on a
# boundary or on the start of a band counts in the cell before it, where
# its time ended; a pulse of length zero counts in the step [b[k], b[k + 1])
# that holds its instant. `end_band` is the combined band (from 0) that
# holds each pulse's end, NA where the end lies beyond the bands; a pulse
# whose end lies beyond the grid or the bands counts nowhere.
count_events <- function(pulses, end_band, events, blocks, grid) {
  types <- attr(events, "types")
  n_types <- length(types)
  n_steps <- grid$n_steps
  n_bands <- blocks$n_bands
  n_cells <- n_steps * blocks$n_blocks
  columns <- function(counts) {
    if (is.null(types)) return(list(events = counts))
    # Types of which none is known give no column of their own.
    if (n_types == 0L) return(list(events = numeric(n_cells)))
    typed <- matrix(counts, n_cells, n_types)
    c(list(events = rowSums(typed)),
      structure(lapply(seq_len(n_types), function(k) typed[, k]),
                names = paste0("events_", types)))
  }
  if (n_cells == 0L) return(columns(numeric()))
  pulse <- if (anyNA(end_band)) which(events > 0 & !is.na(end_band))
           else if (is.logical(events)) which(events)
           else which(events > 0)
  if (length(pulse) == 0L) return(columns(numeric(n_cells * max(1L, n_types))))
  count <- events[pulse]
  start <- as_plain_times(pulses$start[pulse])
  end <- as_plain_times(pulses$end[pulse])
  zero <- start == end
  step <- locate_ends(end, zero, grid)
  group <- if (is.null(blocks$by)) 0L else as.integer(blocks$by[pulse]) - 1L
  block <- group * n_bands + end_band[pulse]
  inside <- step >= 1L & step <= n_steps
  cell <- step[inside] + block[inside] * n_steps
  count <- count[inside]
  if (!is.null(types)) {
    # One event of its type each: the cells of type k come k - 1 tables on.
    return(columns(as.double(tabulate(cell + (count - 1L) * n_cells, n_cells * n_types))))
  }
  if (all(count == 1)) return(columns(as.double(tabulate(cell, n_cells))))
  totals <- numeric(n_cells)
  sums <- rowsum(count, cell, reorder = FALSE)
  totals[as.integer(rownames(sums))] <- sums[, 1]
  columns(totals)
}

# Events as whole counts of 0 or more, one per pulse; or of types, a factor
# or character vector with NA for no event, as the types' codes (0 for
# none) with the types, in order, as the attribute "types".
check_events <- function(events, n, columns = NULL, call = rlang::caller_env()) {
  words <- arg_words("events", columns)
  column <- arg_column("events", columns)
  typed <- is.factor(events) || is.character(events)
  if (!(typed || is.logical(events) || (is.numeric(events) && !is.object(events)))) {
    stop_velmora(sprintf(paste0("%s must be logical, whole numbers, or the types of ",
                                "the events (a factor or character), not %s."), words,
                         describe_class(events)), "bad_argument", argument = "events",
                 column = column, call = call)
  }
  if (length(events) != n && length(events) != 1L) {
    stop_velmora(sprintf("%s must have length 1 or the length of %s (%d), not %d.", words,
                         arg_words("start", columns), n, length(events)), "bad_argument",
                 argument = "events", column = column, call = call)
  }
  if (typed) return(event_types(events, n, call = call))
  if (is.logical(events)) {
    bad <- if (anyNA(events)) which(is.na(events)) else integer()
  } else {
    bad <- which(is.na(events) | events < 0 | events != trunc(events) | is.infinite(events))
  }
  # Logical events stay logical: each is a count of 0 or 1 as it is.
  if (!is.logical(events) || length(bad) > 0L) events <- as.double(events)
  if (length(bad) > 0L) {
    stop_velmora(sprintf("%s must be whole numbers of 0 or more, but is %s at %s %d.", words,
                         format(events[[bad[[1]]]]), pulse_word(columns), bad[[1]]),
                 "bad_argument", argument = "events", pulse = bad[[1]], column = column,
                 call = call)
  }
  if (length(events) == 1L && n != 1L) events <- rep(events, n)
  events
}

# The types of events: a factor's levels in their order, or the values of
# a character vector sorted (in the C locale, the same on every machine).
event_types <- function(events, n, call = rlang::caller_env()) {
  types <- if (is.factor(events)) levels(events)
           else sort(unique(events[!is.na(events)]), method = "radix")
  if (anyNA(types) || any(!nzchar(types))) {
    stop_velmora("`events` must have types that are named: no level may be NA or empty.",
                 "bad_argument", argument = "events", call = call)
  }
  # No event (NA) is code 0: match() gives it in the one pass.
  code <- if (is.factor(events)) match(as.integer(events), seq_along(types), nomatch = 0L)
          else match(events, types, nomatch = 0L)
  if (length(code) == 1L && n != 1L) code <- rep(code, n)
  attr(code, "types") <- types
  code
}

# The events of the pulses `rows`, their types kept.
keep_events <- function(events, rows) {
  if (is.null(events)) return(NULL)
  types <- attr(events, "types")
  events <- events[rows]
  if (!is.null(types)) attr(events, "types") <- types
  events
}
