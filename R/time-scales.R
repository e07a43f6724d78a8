# Cells on further time scales: besides the grid of calendar time, each
# pulse ages on scales of its own (age from birth, time since entry or
# diagnosis), and a table of cells counts time per step and per band of
# every scale. A pulse is cut where it enters a new band of a scale, scale
# after scale, and the pieces go through the one grouped placement with the
# bands folded into the group. Bands are counted in anniversaries of each
# pulse's origin on the calendar (whole years) for dates, in time units for
# numbers.

# The time scales asked for, checked, in the order of the result's
# columns: `age` first (the short form of `time_since = list(age =
# birth)`), then those of `time_since`. Each has its name, its origins, its
# breaks as given (an open last band ends at Inf) and `cuts`, the breaks the
# splitting uses, where an open band ends past every pulse.
new_time_scales <- function(age, age_breaks, time_since, time_since_breaks, pulses,
                            columns = NULL, call = rlang::caller_env()) {
  if (is.null(age) != is.null(age_breaks)) {
    stop_velmora(if (is.null(age)) "`age_breaks` needs `age`, the origin of each pulse's age."
                 else "`age` needs `age_breaks`, the bands of age.",
                 "bad_argument", argument = c("age", "age_breaks"), call = call)
  }
  origins <- check_time_since(time_since, time_since_breaks, call = call)
  if (!is.null(age)) {
    if ("age" %in% names(origins$origins)) {
      stop_velmora("`time_since` has a scale `age`, and `age` is given too: give one of them.",
                   "bad_argument", argument = c("age", "time_since"), call = call)
    }
    origins$origins <- c(list(age = age), origins$origins)
    origins$breaks <- c(list(age = age_breaks), origins$breaks)
  }
  kind <- pulses$kind
  n <- length(pulses$start)
  scales <- lapply(names(origins$origins), function(name) {
    argument <- if (name == "age" && !is.null(age)) "age" else sprintf("time_since$%s", name)
    breaks_argument <- if (argument == "age") "age_breaks" else sprintf("time_since_breaks$%s", name)
    origin <- check_age(origins$origins[[name]], kind, n, argument, columns, call = call)
    breaks <- check_age_breaks(origins$breaks[[name]], kind, breaks_argument, call = call)
    # `at_start`: the origins are the pulses' starts (time since entry), a
    # fact that the placement uses; identical() is one pass, or none for
    # the same vector.
    list(name = name, origin = origin, breaks = breaks, n_bands = length(breaks) - 1L,
         cuts = close_open_band(breaks, origin, pulses),
         at_start = identical(origin, pulses$start))
  })
  names(scales) <- names(origins$origins)
  scales
}

check_time_since <- function(time_since, time_since_breaks, call = rlang::caller_env()) {
  if (is.null(time_since) && is.null(time_since_breaks)) return(list(origins = list(), breaks = list()))
  if (is.null(time_since) || is.null(time_since_breaks)) {
    stop_velmora(if (is.null(time_since))
                   "`time_since_breaks` needs `time_since`, the origins of the time scales."
                 else "`time_since` needs `time_since_breaks`, the bands of each time scale.",
                 "bad_argument", argument = c("time_since", "time_since_breaks"), call = call)
  }
  for (argument in c("time_since", "time_since_breaks")) {
    value <- if (argument == "time_since") time_since else time_since_breaks
    scale_names <- names(value)
    if (!is.list(value) || is.data.frame(value) && argument == "time_since_breaks" ||
        length(value) == 0L || is.null(scale_names) || any(!nzchar(scale_names)) ||
        anyNA(scale_names) || anyDuplicated(scale_names)) {
      stop_velmora(sprintf(paste0("`%s` must be a list with a distinct name for each time ",
                                  "scale, such as `list(fu = entry)`, not %s."),
                           argument, describe_value(value)), "bad_argument", argument = argument,
                   call = call)
    }
  }
  time_since <- as.list(time_since)
  missing <- setdiff(names(time_since), names(time_since_breaks))
  extra <- setdiff(names(time_since_breaks), names(time_since))
  if (length(missing) > 0L || length(extra) > 0L) {
    message <- if (length(missing) > 0L)
      sprintf("`time_since_breaks` has no bands for the scale `%s` of `time_since`.", missing[[1]])
    else sprintf("`time_since_breaks` has bands for `%s`, which is not a scale of `time_since`.",
                 extra[[1]])
    stop_velmora(message, "bad_argument", argument = "time_since_breaks", call = call)
  }
  list(origins = time_since, breaks = as.list(time_since_breaks)[names(time_since)])
}

# The breaks that split a scale: an open last band (Inf) ends instead a
# whole number of years (time units for numbers) past every pulse's end, so
# that nothing is cut there.
close_open_band <- function(breaks, origin, pulses) {
  n_breaks <- length(breaks)
  if (is.finite(breaks[[n_breaks]])) return(breaks)
  lowest <- breaks[[n_breaks - 1L]]
  if (length(origin) == 0L || length(pulses$start) == 0L) {
    breaks[[n_breaks]] <- lowest + 1
    return(breaks)
  }
  if (pulses$kind == "numeric") {
    reach <- pulses$latest - as_plain_times(min(origin))
    breaks[[n_breaks]] <- max(lowest + 1, ceiling(2 * abs(reach)) + 1)
    return(breaks)
  }
  # Days from the earliest origin to the latest end, in years of 365 days.
  born <- as_plain_times(min(origin))
  if (inherits(origin, "POSIXct")) born <- born / 86400
  latest <- if (pulses$kind == "POSIXct") pulses$latest / 86400 else pulses$latest
  breaks[[n_breaks]] <- max(lowest + 1, floor((latest - born) / 365) + 2)
  breaks
}

# What the anniversaries of each pulse's origin need. Dates and date-times
# count ages on the calendar through a code of each day, its year times 366
# plus its day in the year as a leap year counts it (1 March is day 60 in
# every year, and 29 February day 59 where there is one): the completed
# years between two days are then the difference of their codes divided by
# 366, and the code of an anniversary is the origin's code plus 366 per
# year. For date-times the days are those of the clock of the grid's zone,
# and the origin keeps its time of day. For numbers, the origin itself.
# The codes of anniversaries run from the year before the first break, which
# the counting of a date-time's years of age may reach (see locate_bands()), to
# the last break.
age_scale <- function(age, kind, tz, n, breaks) {
  if (length(age) == 1L && n != 1L) age <- rep(age, n)
  if (kind == "numeric" || n == 0L) return(list(kind = "numeric", origin = as_plain_times(age)))
  if (inherits(age, "Date")) {
    day <- floor(as_plain_times(age))
    time_of_day <- 0
  } else {
    local <- local_clock(as_plain_times(age), tz)
    day <- floor(local / 86400)
    time_of_day <- local - day * 86400
  }
  code <- day_codes(day)
  low <- min(code) + 366L * (as.integer(min(breaks)) - 1L)
  high <- max(code) + 366L * as.integer(max(breaks))
  list(kind = kind, tz = tz, code = code, code_index = code + (1L - low),
       time_of_day = time_of_day, low = low, code_days = code_days(low, high))
}

# The scale of the pulses `rows` alone, for the pieces of those pulses.
scale_rows <- function(scale, rows) {
  if (scale$kind == "numeric") {
    scale$origin <- scale$origin[rows]
    return(scale)
  }
  scale$code <- scale$code[rows]
  scale$code_index <- scale$code_index[rows]
  if (length(scale$time_of_day) > 1L) scale$time_of_day <- scale$time_of_day[rows]
  scale
}

# The code of each day (see age_scale()), looked up in a table of the days
# from the earliest to the latest.

# The `years`-th anniversary of the origin of the pulses `rows`, in the time
# unit of the pulses. A year of age begins on the calendar anniversary; one
# born on 29 February has it on 1 March in years without that day. For
# date-times it begins at the origin's time of day on the clock of the
# grid's zone (the first instant the clock reads it, as calendar steps do);
# for a Date origin at local midnight.
anniversary <- function(scale, years, rows) {
  if (scale$kind == "numeric") return(scale$origin[rows] + years)
  day <- scale$code_days[scale$code[rows] + 366L * as.integer(years) + (1L - scale$low)]
  if (scale$kind == "Date") return(day)
  time_of_day <- scale$time_of_day
  if (length(time_of_day) > 1L) time_of_day <- time_of_day[rows]
  first_instant(day * 86400 + time_of_day, scale$tz)
}

# The anniversaries that begin the bands of the pulses: with `count`, the
# bands from `band` on, `count` of each pulse in turn; otherwise the band
# `band` of the pulses `rows` (all by default). Dates look up the codes of
# the anniversaries in one pass.
anniversaries <- function(scale, breaks, band, count, rows = NULL) {
  if (scale$kind == "Date") {
    offset <- 366L * as.integer(breaks)
    if (is.null(count)) {
      base <- if (is.null(rows)) scale$code_index else scale$code_index[rows]
      return(scale$code_days[base + offset[band]])
    }
    widths <- diff(offset)
    if (all(widths == widths[[1]])) {
      # Bands of equal widths: the codes step by a fixed amount.
      index <- sequence(count, from = scale$code_index + offset[band], by = widths[[1]])
    } else {
      index <- rep.int(scale$code_index, count) + offset[sequence(count, from = band)]
    }
    return(scale$code_days[index])
  }
  if (!is.null(count)) {
    rows <- rep.int(seq_along(band), count)
    band <- sequence(count, from = band)
  }
  anniversary(scale, breaks[band], rows %||% seq_along(band))
}

# The pulses cut at the anniversaries that start their age bands. A pulse
# gives a piece to each band from the one that holds its start to the one
# that holds its last instant; the pieces between begin and end on
# anniversaries. Time before the first band and after the last counts
# nowhere, like time outside the grid; a pulse of length zero is one piece,
# in the band that holds its instant. Returns the pieces, pulse by pulse,
# with their block (`block_base` of their pulse plus their band, from 0),
# the number of pieces of each pulse, and the band (from 0) of the piece
# that holds each pulse's end (NA when it lies outside the bands).
split_at_birthdays <- function(start, end, scale, breaks, block_base, has_zero_length) {
  bands <- pulse_bands(start, end, scale, breaks, has_zero_length)
  first <- bands$first
  count <- bands$count
  band_start <- anniversaries(scale, breaks, first, count)
  m <- length(band_start)
  # Each piece but a pulse's last ends where the next begins.
  piece_end <- band_start[seq.int(2L, length.out = m)]
  last_piece <- cumsum(count)
  first_piece <- last_piece - (count - 1L)
  if (bands$clipped) {
    used <- which(count > 0L)
    start <- start[used]
    end <- end[used]
    first_piece <- first_piece[used]
    last_piece <- last_piece[used]
    end <- pmin(end, anniversaries(scale, breaks, bands$last[used] + 1L, NULL, used))
    start <- pmax(start, band_start[first_piece])
  }
  band_start[first_piece] <- start
  piece_end[last_piece] <- end
  # Anniversaries of dates and date-times strictly increase, so only a
  # pulse of length zero gives a piece of length zero; numbers may round.
  list(start = band_start, end = piece_end,
       block = sequence(count, from = block_base + (first - 1L)), count = count,
       end_band = bands$end_band, has_zero_length = if (scale$kind == "numeric") NULL
                                                    else has_zero_length)
}

# The bands (from 1) of each pulse's first piece and last piece, their
# count (0 for a pulse outside the bands), the band (from 0) that holds its
# end (NA outside the bands), and whether any pulse reaches beyond the
# bands, where its first or last piece is cut at their ends.
pulse_bands <- function(start, end, scale, breaks, has_zero_length) {
  n_breaks <- length(breaks)
  first <- locate_bands(scale, start, NULL, breaks)
  last <- locate_bands(scale, end, NULL, breaks, "end")
  if (has_zero_length) {
    zero <- which(start == end)
    last[zero] <- first[zero]
  }
  end_band <- last - 1L
  # Most tables lie within the bands: then no pulse is cut at their ends.
  clipped <- length(first) > 0L && (min(first) < 1L || max(last) >= n_breaks)
  if (clipped) {
    end_band[last < 1L | last >= n_breaks] <- NA_integer_
    first[first < 1L] <- 1L
    last[last >= n_breaks] <- n_breaks - 1L
  }
  count <- last - first + 1L
  if (clipped) count[count < 0L] <- 0L
  list(first = first, last = last, count = count, end_band = end_band, clipped = clipped)
}

# --- Checks ------------------------------------------------------------------

# The origins of a time scale (`argument`, "age" or "time_since$fu").
check_age <- function(age, kind, n, argument = "age", columns = NULL, call = rlang::caller_env()) {
  words <- arg_words(argument, columns)
  column <- arg_column(argument, columns)
  if (inherits(age, "POSIXlt")) age <- as.POSIXct(age)
  allowed <- switch(kind, POSIXct = c("POSIXct", "Date"), kind)
  age_kind <- time_kind(age)
  if (!age_kind %in% allowed) {
    stop_velmora(sprintf("%s must be %s like %s, not %s.", words,
                         if (kind == "POSIXct") "POSIXct or Date" else kind,
                         arg_words("start", columns), describe_class(age)),
                 "bad_times", argument = argument, column = column, call = call)
  }
  if (length(age) != n && length(age) != 1L) {
    stop_velmora(sprintf("%s must have length 1 or the length of %s (%d), not %d.",
                         words, arg_words("start", columns), n, length(age)), "bad_times",
                 argument = argument, column = column, call = call)
  }
  # min() and max() are NA or NaN when any element is; of the times as they
  # are, without a copy.
  if (length(age) > 0L && !is.finite(as_plain_times(min(age)) + as_plain_times(max(age)))) {
    bad <- which(!is.finite(as_plain_times(age)))
    stop_velmora(sprintf("%s must be finite, but is %s at %s %d.", words,
                         format(age[[bad[[1]]]]), pulse_word(columns), bad[[1]]),
                 "bad_times", argument = argument, pulse = bad[[1]], column = column,
                 call = call)
  }
  age
}

# The breaks of a time scale: increasing, finite but for an open last band
# (Inf), whole years for dates.
check_age_breaks <- function(age_breaks, kind, argument = "age_breaks",
                             call = rlang::caller_env()) {
  unit <- if (kind == "numeric") "time units" else "years"
  if (!is.numeric(age_breaks) || is.object(age_breaks) || length(age_breaks) < 2L) {
    stop_velmora(sprintf("`%s` must be at least two increasing numbers (%s), not %s.", argument,
                         unit, describe_value(age_breaks)), "bad_breaks", argument = argument,
                 call = call)
  }
  age_breaks <- as.double(age_breaks)
  n_breaks <- length(age_breaks)
  open <- isTRUE(age_breaks[[n_breaks]] == Inf)
  if (!all(is.finite(age_breaks[seq_len(n_breaks - open)]))) {
    at <- which(!is.finite(age_breaks))[[1]]
    stop_velmora(sprintf("`%s` must be finite, but is %s at element %d%s.", argument,
                         format(age_breaks[[at]]), at,
                         if (is.infinite(age_breaks[[at]]))
                           " (only the last may be `Inf`, for an open band)" else ""),
                 "bad_breaks", argument = argument, element = at, call = call)
  }
  if (is.unsorted(age_breaks, strictly = TRUE)) {
    at <- which(diff(age_breaks) <= 0)[[1]] + 1L
    stop_velmora(sprintf("`%s` must be increasing, but element %d is not after element %d.",
                         argument, at, at - 1L),
                 "bad_breaks", argument = argument, element = at, call = call)
  }
  finite <- age_breaks[seq_len(n_breaks - open)]
  if (kind != "numeric" && any(finite != trunc(finite) | abs(finite) > 1000)) {
    at <- which(finite != trunc(finite) | abs(finite) > 1000)[[1]]
    message <- sprintf("`%s` must be whole years%s from -1000 to 1000 for %s times, but is %s at element %d.",
                       argument, if (argument == "age_breaks") " of age" else "", kind,
                       format(age_breaks[[at]]), at)
    stop_velmora(message, "bad_breaks", argument = argument, element = at, call = call)
  }
  age_breaks
}


# The pulses cut at the bands of every scale in turn: the pieces of one
# scale are cut at the bands of the next, each keeping its pulse's origins,
# and a piece's block gathers its bands (see new_cell_blocks()). Returns the
# pieces, pulse by pulse, with the number of each pulse's pieces.
split_on_scales <- function(start, end, scales, group, pulses, grid) {
  n <- length(start)
  pieces <- list(start = start, end = end, block = group, row = seq_len(n),
                 has_zero_length = pulses$has_zero_length)
  for (scale in scales) {
    ages <- scale_rows(scale$clock$ages,
                       pieces$row)
    has_zero_length <- pieces$has_zero_length %||% any(pieces$start == pieces$end)
    cut <- split_at_birthdays(pieces$start, pieces$end, ages, scale$cuts,
                              pieces$block * scale$n_bands, has_zero_length)
    pieces <- list(start = cut$start, end = cut$end, block = cut$block,
                   row = rep.int(pieces$row, cut$count), has_zero_length = cut$has_zero_length)
  }
  pieces$count <- tabulate(pieces$row, n)
  pieces
}

# The combined band (from 0) of each pulse's end on every scale (see
# new_cell_blocks()): where its last instant lies, or its instant for a pulse
# of length zero; NA where it lies outside the bands of some scale. Only the
# pulses with events need it; the others get 0.
end_bands <- function(pulses, scales, events) {
  rows <- which(events > 0)
  start <- as_plain_times(pulses$start[rows])
  end <- as_plain_times(pulses$end[rows])
  band <- integer(length(rows))
  for (scale in scales) {
    bands <- pulse_bands(start, end, scale_rows(scale$clock$ages, rows), scale$cuts,
                         pulses$has_zero_length)
    band <- band * scale$n_bands + bands$end_band
  }
  all_bands <- integer(length(pulses$start))
  all_bands[rows] <- band
  all_bands
}

# The scale with its anniversaries (see age_scale()), made once when first
# needed: on the clock of the grid's zone.
with_clock <- function(scale, pulses, grid) {
  clock <- new.env(parent = emptyenv())
  origin <- scale$origin
  cuts <- scale$cuts
  kind <- pulses$kind
  tz <- grid$tz %||% ""
  n <- length(pulses$start)
  delayedAssign("ages", age_scale(origin, kind, tz, n, cuts), assign.env = clock)
  scale$clock <- clock
  scale
}
