# Cells over chunks: events (of one kind or of types), further time scales
# and levels, each chunk tabulated on the fixed grid and its cells added up;
# the types of events fixed for the call; what falls outside the bands and
# follow-up of length zero said once for all chunks.

# What a table of cells (events, further time scales, statistics, expected
# counts) needs, or NULL for the totals alone. Checked before the first
# chunk is read.
chunk_cells_plan <- function(columns, age_breaks, stats, partition, kind, n_steps,
                             time_since_breaks = NULL, event_types = NULL, expected = NULL,
                             drop_zero = FALSE, levels_asked = list(),
                             call = rlang::caller_env()) {
  if (!is.logical(partition) || length(partition) != 1L || is.na(partition)) {
    stop_velmora(sprintf("`partition` must be TRUE or FALSE, not %s.", describe_value(partition)),
                 "bad_argument", argument = "partition", call = call)
  }
  check_drop_zero(drop_zero, call = call)
  has_age <- "age" %in% names(columns)
  has_events <- "events" %in% names(columns)
  since <- time_since_columns(columns)
  if (!has_age && !has_events && is.null(age_breaks) && is.null(stats) && !partition &&
      length(since) == 0L && is.null(time_since_breaks) && is.null(event_types) &&
      is.null(expected) && !drop_zero && length(unlist(levels_asked)) == 0L) {
    return(NULL)
  }
  if (has_age != !is.null(age_breaks)) {
    stop_velmora(if (has_age) "`age` needs `age_breaks`, the bands of age."
                 else "`age_breaks` needs `age`, the column of each pulse's origin of age.",
                 "bad_argument", argument = c("age", "age_breaks"), call = call)
  }
  stats <- if (is.null(stats)) c("total", "mean")
           else stats_computed(stats, c(stat_names, count_stat_names), call = call)
  peaks <- intersect(stats, c("max", "min"))
  levels_asked <- list(above = check_level_bounds(levels_asked$above, "above", call),
                       below = check_level_bounds(levels_asked$below, "below", call),
                       probs = check_probs(levels_asked$probs, call))
  asked <- names(levels_asked)[!vapply(levels_asked, is.null, logical(1))]
  if (length(asked) > 0L && !partition) {
    # Like the extremes, the time above a level and the quantiles are those
    # of the summed level of all a group's pulses at each instant.
    message <- sprintf(paste0("`%s` needs `partition = TRUE`, chunks that each hold all the ",
                              "pulses of their groups: %s of a sum of pulses are not ",
                              "found from the chunks' own."), asked[[1]],
                       if (asked[[1]] == "probs") "the quantiles over time"
                       else "the times above and below a level")
    stop_velmora(message, "bad_argument", argument = c(asked[[1]], "partition"), call = call)
  }
  if (length(peaks) > 0L && !partition) {
    # A step's largest level is that of the sum of all pulses at each instant:
    # chunks that share a group share its instants, and their largest levels
    # neither add up nor bound it.
    extreme <- if (peaks[[1]] == "max") "largest" else "smallest"
    message <- sprintf(paste0("`stats = \"%s\"` needs `partition = TRUE`, chunks that each hold ",
                              "all the pulses of their groups: the %s level of a sum of pulses ",
                              "is neither the sum nor the %s of the chunks' %s levels."),
                       peaks[[1]], extreme, extreme, extreme)
    stop_velmora(message, "bad_argument", argument = c("stats", "partition"), call = call)
  }
  if (has_age) age_breaks <- check_age_breaks(age_breaks, kind, call = call)
  scales <- chunk_time_scales(since, time_since_breaks, has_age, age_breaks, kind, call = call)
  if (!is.null(event_types)) {
    if (!has_events) {
      stop_velmora("`event_types` needs `events`, the column of each pulse's type of event.",
                   "bad_argument", argument = c("event_types", "events"), call = call)
    }
    check_event_types(event_types, call = call)
  }
  if (!is.null(expected)) check_rates(expected, call = call)
  n_bands <- prod(vapply(scales, function(s) length(s$breaks) - 1L, integer(1)))
  list(stats = stats, partition = partition, has_age = has_age, has_events = has_events,
       age_breaks = age_breaks, time_since = since,
       time_since_breaks = lapply(scales[names(since)], function(s) s$breaks),
       scales = scales, event_types = event_types, drop_zero = drop_zero,
       rows_per_group = n_steps * n_bands,
       # Means are the summed totals over the steps' lengths, so each chunk
       # gives its totals.
       chunk_stats = c(if (any(c("total", "mean") %in% stats)) "total", peaks,
                       intersect(stats, count_stat_names)),
       levels_asked = levels_asked)
}

# The columns of the scales of `time_since`, by the scales' names.
time_since_columns <- function(columns) {
  roles <- grep("^time_since\\$", names(columns), value = TRUE)
  structure(unname(columns[roles]), names = sub("^time_since\\$", "", roles))
}

# The time scales in the order of the result's columns (age first, then
# those of `time_since`), each with its name and checked breaks, as
# step_totals() checks them.
chunk_time_scales <- function(since, time_since_breaks, has_age, age_breaks, kind,
                              call = rlang::caller_env()) {
  scales <- if (has_age) list(age = list(name = "age", breaks = age_breaks))
  if (length(since) == 0L && is.null(time_since_breaks)) return(scales)
  origins <- check_time_since(if (length(since) > 0L) as.list(since), time_since_breaks,
                              call = call)
  if (has_age && "age" %in% names(origins$origins)) {
    stop_velmora("`time_since` has a scale `age`, and `age` is given too: give one of them.",
                 "bad_argument", argument = c("age", "time_since"), call = call)
  }
  for (name in names(origins$origins)) {
    breaks <- check_age_breaks(origins$breaks[[name]], kind,
                               sprintf("time_since_breaks$%s", name), call = call)
    scales[[name]] <- list(name = name, breaks = breaks)
  }
  scales
}

check_event_types <- function(event_types, call = rlang::caller_env()) {
  if (!is.character(event_types) || length(event_types) == 0L || anyNA(event_types) ||
      any(!nzchar(event_types)) || anyDuplicated(event_types)) {
    stop_velmora(sprintf(paste0("`event_types` must be the distinct names of the types of ",
                                "events, not %s."), describe_value(event_types)),
                 "bad_argument", argument = "event_types", call = call)
  }
}

# The cells of one chunk on the grid built for the call, every cell in the
# same order in every chunk: the columns that add up (totals, events, the
# counts of each type of event, by type) and, with a partition, the levels;
# its ledger of what it leaves out and its pulses of length zero. Beside
# them, the kind of its events and their types, which the caller checks in
# chunk order.
chunk_cells <- function(chunk, by, job) {
  cells <- job$cells
  columns <- job$columns
  events <- if (cells$has_events) chunk[[columns[["events"]]]]
  # A column of nothing but NA has no kind of its own (read from a file it
  # comes as logical): a chunk of no events of types, unless the call's
  # events are counts, which the caller tells (add_event_types()); an empty
  # one says nothing.
  no_kind <- is.logical(events) && all(is.na(events))
  if (no_kind) events <- rep(NA_character_, length(events))
  start <- chunk[[columns[["start"]]]]
  end <- chunk[[columns[["end"]]]]
  request <- list(by = by, age = if (cells$has_age) chunk[[columns[["age"]]]],
                  age_breaks = cells$age_breaks,
                  time_since = if (length(cells$time_since) > 0L)
                                 lapply(cells$time_since, function(column) chunk[[column]]),
                  time_since_breaks = if (length(cells$time_since) > 0L) cells$time_since_breaks,
                  events = events, drop_zero = cells$drop_zero, stats = cells$chunk_stats,
                  all_cells = TRUE, above = cells$levels_asked$above,
                  below = cells$levels_asked$below, probs = cells$levels_asked$probs)
  # Follow-up of length zero is gathered over the chunks and said once
  # (zero_length_said()), as the ledger is (chunk_ledgers_warning()).
  zero_events <- 0
  found <- withCallingHandlers(
    cell_values(pulse_times(start, end, call = NULL),
                job$intensity %||% chunk[[columns[["intensity"]]]], list(grid = job$grid),
                request, columns, call = NULL),
    velmora_message_zero_length = function(m) {
      zero_events <<- m$events
      invokeRestart("muffleMessage")
    })
  # Every pulse of length zero counts towards the call's, even in a chunk
  # whose own have no events to tell of.
  zero <- c(pulses = sum(start == end), events = zero_events)
  values <- list()
  if (!is.null(found$totals)) values$total <- found$totals
  for (name in intersect(c("max", "min"), cells$chunk_stats)) values[[name]] <- found$peaks[[name]]
  if (!is.null(found$events)) values$events <- found$events$events
  for (name in names(found$levels)) values[[name]] <- found$levels[[name]]
  types <- NULL
  if (is.factor(events) || is.character(events)) {
    types <- chunk_event_types(events)
    values$typed <- structure(found$events[paste0("events_", types$types)],
                              names = types$types)
  }
  list(cells = c(values, list(ledger = found$ledger, zero = zero)),
       events = if (cells$has_events) {
         kind <- if (!no_kind) events_kind(events) else if (length(events) > 0L) "nothing but NA"
         list(kind = kind, types = types)
       })
}

# The columns of levels that a chunk of whole groups gives as they are: the
# times above and below levels and the quantiles.
chunk_level_pattern <- "^(time_above|time_below|q[0-9])"

# The types of a chunk's events: a factor's levels, or a character
# column's values sorted, as step_totals() takes them; and the row where
# each type that occurs first occurs (for character, from one pass of
# duplicated(), which also gives the values).
chunk_event_types <- function(events) {
  if (is.factor(events)) {
    types <- levels(events)
    first <- match(seq_along(types), as.integer(events))
    return(list(types = types, levels = types,
                first = structure(first, names = types)[!is.na(first)]))
  }
  rows <- which(!duplicated(events))
  rows <- rows[!is.na(events[rows])]
  values <- events[rows]
  order <- order(values, method = "radix")
  list(types = values[order], first = structure(rows[order], names = values[order]))
}

events_kind <- function(events) {
  if (is.factor(events)) "a factor" else if (is.character(events)) "character"
  else if (is.logical(events)) "logical" else "numbers"
}

# The types of events for the whole call, fixed as the chunks come in, in
# their order: `event_types` where given, or else the levels of the first
# chunk's factor (the first chunk that is not `NULL`); where that chunk's
# events are character, the values of all chunks, sorted. A chunk with a
# type outside fixed types, or with events of another kind than the first
# chunk's, is an error that names it (and the row).
new_event_types <- function(given, column) {
  state <- new.env(parent = emptyenv())
  state$given <- given
  state$column <- column
  state
}

# The next chunk's kind of events and its types (chunk_event_types()). A
# chunk of nothing but NA has no events of types; it waits for the first
# chunk of a kind, and is an error if that gives counts, which are never NA.
add_event_types <- function(state, chunk, kind, found, call = NULL) {
  if (is.null(kind)) return(invisible())
  if (kind == "nothing but NA") {
    if (is.null(state$first) && is.null(state$given)) {
      state$untyped <- state$untyped %||% chunk
    } else if (isFALSE(state$typed)) {
      stop_counts_not_na(state, chunk, call)
    }
    return(invisible())
  }
  typed <- kind %in% c("a factor", "character")
  if (is.null(state$first)) {
    state$first <- chunk
    state$kind <- kind
    state$typed <- typed
    state$fixed <- !is.null(state$given) || kind == "a factor"
    state$types <- state$given %||% found$levels %||% character()
    if (!typed && is.null(state$given) && !is.null(state$untyped)) {
      stop_counts_not_na(state, state$untyped, call)
    }
  }
  wrong <- if (!is.null(state$given) && !typed) {
    "`event_types` needs the types of events (a factor or character)"
  } else if (typed != state$typed) {
    sprintf("it is %s in chunk %d; give events of one kind in every chunk", state$kind,
            state$first)
  }
  if (!is.null(wrong)) {
    message <- sprintf("column `%s` is %s, but %s.", state$column, kind, wrong)
    stop(chunk_error(message, chunk, velmora_error(message, "bad_argument", argument = "events",
                                                   column = state$column), call))
  }
  if (!typed) return(invisible())
  if (!state$fixed) {
    state$types <- union(state$types, names(found$first))
    return(invisible())
  }
  outside <- found$first[!names(found$first) %in% state$types]
  if (length(outside) == 0L) return(invisible())
  at <- which.min(outside)
  among <- if (!is.null(state$given)) "`event_types`"
           else sprintf(paste0("the types of events, the levels of the column in chunk %d ",
                               "(`event_types` gives others)"), state$first)
  message <- sprintf("column `%s` is %s at row %d, which is not among %s.",
                     state$column, encodeString(names(outside)[[at]], quote = "\""),
                     outside[[at]], among)
  parent <- velmora_error(message, "bad_argument", argument = "events", column = state$column,
                          pulse = unname(outside[[at]]), type = names(outside)[[at]])
  stop(chunk_error(message, chunk, parent, call))
}

stop_counts_not_na <- function(state, chunk, call = NULL) {
  message <- sprintf(paste0("column `%s` is NA at row 1, but events are counts (%s in chunk %d), ",
                            "which are 0 or more, never NA."), state$column, state$kind,
                     state$first)
  stop(chunk_error(message, chunk, velmora_error(message, "bad_argument", argument = "events",
                                                 column = state$column, pulse = 1L), call))
}

# The types of the call in the result's order, NULL for events of one kind:
# fixed types as they are, the values of character columns sorted as
# step_totals() sorts them.
event_types_of <- function(state) {
  if (!is.null(state$given)) return(state$given)
  if (!isTRUE(state$typed)) return(NULL)
  if (state$fixed) state$types else sort(state$types, method = "radix")
}

# What all chunks leave out, as one warning for the call: their ledgers
# added up by reason.
chunk_ledgers_warning <- function(ledger, job) {
  warn_ledger(ledger, job$kind, list(), job$grid)
}

# The message of one call on all pulses about follow-up of length zero,
# from the counts of all chunks: zero_length_follow_up() on as many pulses
# of length zero, their events counted on the first.
zero_length_said <- function(zero, job) {
  n <- zero[["pulses"]]
  if (n == 0) return(invisible())
  none <- numeric(n)
  events <- if (job$cells$has_events) c(zero[["events"]], numeric(n - 1L))
  zero_length_follow_up(list(has_zero_length = TRUE, start = none, end = none), events,
                        job$cells$drop_zero, grid = list(first = -Inf, last = Inf))
  invisible()
}

# With `partition = TRUE` a group's pulses are all in one chunk: a group
# already seen in an earlier chunk is an error that names both. `claims` and
# `owner` give for each group the chunk that holds it, 0 for none.
claim_groups <- function(owner, claims, levels, call = rlang::caller_env()) {
  again <- which(claims > 0L & owner > 0L)
  if (length(again) == 0L) return(invisible())
  group <- again[[1]]
  chunks <- c(owner[[group]], claims[[group]])
  message <- if (is.null(levels)) {
    sprintf(paste0("With `partition = TRUE` and no `levels`, all the pulses must be in one ",
                   "chunk, but they are in chunks %d and %d."), chunks[[1]], chunks[[2]])
  } else {
    sprintf(paste0("With `partition = TRUE`, each group's pulses must be in one chunk, but ",
                   "group %s is in chunks %d and %d."),
            encodeString(levels[[group]], quote = "\""), chunks[[1]], chunks[[2]])
  }
  stop_velmora(message, c("partition", "bad_group"), argument = "partition",
               group = if (!is.null(levels)) levels[[group]], chunks = chunks, call = call)
}

# The cells so far with those of the next chunk: totals, events and the
# counts of each type add up, in chunk order (a type new to the sum starts
# from the chunk's counts); levels (only with a partition) are those of the
# chunk that holds the group.
add_chunk_cells <- function(sums, chunk, groups, rows_per_group) {
  if (is.null(sums)) return(chunk)
  for (name in intersect(c("total", "events", count_stat_names), names(sums))) {
    sums[[name]] <- sums[[name]] + chunk[[name]]
  }
  for (type in names(chunk$typed)) {
    sums$typed[[type]] <- if (is.null(sums$typed[[type]])) chunk$typed[[type]]
                          else sums$typed[[type]] + chunk$typed[[type]]
  }
  sums$ledger <- add_ledgers(list(sums$ledger, chunk$ledger))
  sums$zero <- sums$zero + chunk$zero
  rows <- rep((groups - 1L) * rows_per_group, each = rows_per_group) + seq_len(rows_per_group)
  for (name in c(intersect(c("max", "min"), names(sums)),
                 grep(chunk_level_pattern, names(sums), value = TRUE))) {
    sums[[name]][rows] <- chunk[[name]][rows]
  }
  sums
}

# The table of steps of the summed cells, through the statistics stage and
# steps_table() on the grid built for the call, as step_totals() makes it on
# all the rows with `all_cells = TRUE` (with the call's types of events).
# The group column is named after the column of the groups.
chunk_cells_table <- function(sums, job, types = NULL) {
  cells <- job$cells
  grid <- job$grid
  by <- if (!is.null(job$levels)) {
    new_groups(structure(list(factor(character(), levels = job$levels)),
                         names = job$columns[["by"]]), call = job$call)
  }
  scales <- lapply(cells$scales, function(s) c(s, list(n_bands = length(s$breaks) - 1L)))
  blocks <- new_cell_blocks(by, scales)
  n_cells <- grid$n_steps * blocks$n_blocks
  zeros <- numeric(n_cells)
  stats <- stats_computed(cells$stats, c(stat_names, count_stat_names), call = job$call)
  total <- if (wants_totals(stats)) sums$total %||% zeros
  peaks <- list(max = sums$max %||% zeros, min = sums$min %||% zeros)
  events <- NULL
  if (cells$has_events) {
    events <- list(events = sums$events %||% zeros)
    for (type in types) {
      events[[paste0("events_", type)]] <- sums$typed[[type]] %||% zeros
    }
  }
  columns <- step_statistics(stats, grid, total, NULL, peaks, events)
  # The levels of the cells: summed, or those of the chunk of each group; as
  # for no pulses where no chunk gave them.
  asked <- cells$levels_asked
  none <- step_levels(NULL, grid, blocks$n_blocks, asked$above, asked$below, asked$probs,
                      "census" %in% cells$stats)
  timed <- grep("^time_", names(none))
  none[timed] <- lapply(none[timed], in_step_length_unit, grid)
  for (name in intersect(c("starts", "running"), cells$stats)) none[[name]] <- integer(n_cells)
  levels <- lapply(structure(names(none), names = names(none)),
                   function(name) sums[[name]] %||% none[[name]])
  columns <- with_level_columns(columns, levels)
  steps_table(grid, blocks, columns, about = list(per = NULL, unit = NULL, amount = FALSE),
              call = job$call)
}
