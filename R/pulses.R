# The pulses: the one validated table of a call's pulses (new_pulse_table()),
# from the vectors of the exported functions (pulse_arguments(); the table
# form resolves its columns into them first, see columns.R), and the
# pulses' intensities as the routines and the outputs read them.

# The pulse table, from checked times and intensities: times as they came
# (they keep their class until they are placed, which saves copying them
# here), one intensity for all kept as one value (per_pulse_intensity()
# gives one per pulse where a routine reads them), and what the grid
# defaults and placement need to know. The checks are check_times(),
# check_intensity() and, when the passes that every valid table needs find a
# bad time, stop_bad_times().
# `columns` and `call` say where a bad value came from (see check_times()).
new_pulse_table <- function(start, end, intensity, columns = NULL, call = rlang::caller_env()) {
  # strptime() gives POSIXlt; everything here works on POSIXct.
  if (inherits(start, "POSIXlt")) start <- as.POSIXct(start)
  if (inherits(end, "POSIXlt")) end <- as.POSIXct(end)
  kind <- check_times(start, end, columns, call = call)
  n <- length(start)
  if (!is.null(intensity)) check_intensity(intensity, n, columns, call = call)
  tz <- if (kind == "POSIXct") time_zone_of(start) else NULL
  # The grid takes the zone of `start`; `end` may be in another zone, and
  # comparing date-times of two zones would warn.
  if (kind == "POSIXct" && !identical(time_zone_of(end), tz)) attr(end, "tzone") <- tz
  # A few passes that every valid table needs anyway; the checks that find
  # the first bad pulse run only when one of these fails.
  earliest <- Inf
  latest <- -Inf
  has_zero_length <- FALSE
  instant_at_latest <- FALSE
  if (n > 0L) {
    # min() and max() are NA or NaN when any element is.
    earliest <- as.double(min(start))
    latest <- as.double(max(end))
    if (!is.finite(earliest) || !is.finite(latest)) {
      stop_bad_times(as.double(start), as.double(end), columns, call = call)
    }
    # One pass finds the pulses that are empty or reversed.
    has_zero_length <- any(end <= start)
    if (has_zero_length && any(end < start)) {
      stop_bad_times(as.double(start), as.double(end), columns, call = call)
    }
    # A pulse of length zero at the latest end is an instant that the
    # default grid must hold, though no pulse reaches past it.
    if (has_zero_length) instant_at_latest <- any(as.double(start[end <= start]) >= latest)
  }
  if (is.logical(intensity)) intensity <- as.double(intensity)
  # One finite intensity for all pulses multiplies the totals of intensity 1
  # once at the end: on whole grids those are whole numbers, so the totals
  # are then exact to a single rounding.
  # `uniform`: every pulse has intensity 1 once the scale is taken out.
  uniform <- length(intensity) == 1L && is.finite(intensity)
  scale <- NULL
  if (uniform && intensity != 1) {
    scale <- as.double(intensity)
    intensity <- 1
  }
  list(start = start, end = end, intensity = intensity, scale = scale, uniform = uniform,
       kind = kind, tz = tz, earliest = earliest, latest = latest,
       has_zero_length = has_zero_length, instant_at_latest = instant_at_latest)
}

stop_bad_times <- function(start, end, columns = NULL, call = rlang::caller_env()) {
  check_finite_times(start, "start", columns, call = call)
  check_finite_times(end, "end", columns, call = call)
  pulse <- which(end < start)[[1]]
  stop_velmora(sprintf("%s is before %s at %s %d.", arg_words("end", columns),
                       arg_words("start", columns), pulse_word(columns), pulse),
               c("end_before_start", "bad_times"), argument = "end", pulse = pulse,
               column = arg_column("end", columns), call = call)
}

# The intensities of the pulses `rows` (all for NULL) as they were given:
# one intensity for all is kept as a scale of pulses of intensity 1.
pulse_intensities <- function(pulses, rows = NULL) {
  n <- if (is.null(rows)) length(pulses$start) else length(rows)
  if (!is.null(pulses$scale)) return(rep.int(pulses$scale, n))
  if (length(pulses$intensity) == 1L) return(rep.int(as.double(pulses$intensity), n))
  if (is.null(rows)) pulses$intensity else pulses$intensity[rows]
}

# The intensity of every pulse, as the routines read them: one for all
# stays one value in the pulse table until a routine needs one per pulse
# (counting needs none).
per_pulse_intensity <- function(pulses) {
  n <- length(pulses$start)
  if (length(pulses$intensity) == 1L && n != 1L) rep.int(as.double(pulses$intensity), n)
  else pulses$intensity
}

# The pulses as the exported functions take them: two vectors of times, or
# intervals in `start` (then what came second is the intensity), with
# exactly one of `intensity` and `amount`.
pulse_arguments <- function(start, end, intensity, amount, call = rlang::caller_env()) {
  if (is_interval(start) && !is.null(end) && is.null(intensity)) {
    intensity <- end
    end <- NULL
  }
  if (is.null(intensity) == is.null(amount)) {
    stop_velmora(if (is.null(amount)) "Give `intensity` or `amount` for the pulses."
                 else "Give `intensity` or `amount`, not both.",
                 "bad_argument", argument = c("intensity", "amount"), call = call)
  }
  list(start = start, end = end, intensity = intensity, amount = amount)
}

# One pulse table of checked tables of one kind and zone, in order, without
# checking their pulses again: what new_pulse_table() gives for all their
# pulses at once. One intensity for all stays one value where every table
# has it (`one_intensity`); otherwise every pulse has its own.
join_pulse_tables <- function(tables, one_intensity = FALSE) {
  if (length(tables) == 1L) return(tables[[1L]])
  join <- function(name) {
    joined <- unlist(lapply(tables, function(table) unclass(table[[name]])), use.names = FALSE)
    kept <- attributes(tables[[1L]][[name]])
    attributes(joined) <- kept[intersect(names(kept), c("class", "tzone"))]
    joined
  }
  pulses <- tables[[1L]]
  pulses$start <- join("start")
  pulses$end <- join("end")
  if (!one_intensity) {
    pulses$intensity <- unlist(lapply(tables, pulse_intensities), use.names = FALSE)
    pulses["scale"] <- list(NULL)
    pulses$uniform <- FALSE
  }
  earliest <- vapply(tables, function(table) table$earliest, numeric(1))
  latest <- vapply(tables, function(table) table$latest, numeric(1))
  pulses$earliest <- min(earliest)
  pulses$latest <- max(latest)
  pulses$has_zero_length <- any(vapply(tables, function(table) table$has_zero_length, NA))
  # An instant at the latest end of all lies in a table whose latest end it is.
  pulses$instant_at_latest <- any(vapply(tables, function(table) table$instant_at_latest, NA) &
                                    latest == pulses$latest)
  pulses
}

