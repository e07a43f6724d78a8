# Cells over chunks: events, a second time scale and levels, each chunk
# tabulated on the fixed grid and its cells added up; what falls outside the
# bands said once for all chunks.

# What a table of cells (events, a second time scale, statistics) needs, or
# NULL for the totals alone. Checked before the first chunk is read.
chunk_cells_plan <- function(columns, age_breaks, stats, partition, kind, n_steps) {
  if (!is.logical(partition) || length(partition) != 1L || is.na(partition)) {
    stop_velmora(sprintf("`partition` must be TRUE or FALSE, not %s.", describe_value(partition)),
                 "bad_argument", argument = "partition")
  }
  has_age <- "age" %in% names(columns)
  has_events <- "events" %in% names(columns)
  if (!has_age && !has_events && is.null(age_breaks) && is.null(stats) && !partition) {
    return(NULL)
  }
  if (has_age != !is.null(age_breaks)) {
    stop_velmora(if (has_age) "`age` needs `age_breaks`, the bands of age."
                 else "`age_breaks` needs `age`, the column of each pulse's origin of age.",
                 "bad_argument", argument = c("age", "age_breaks"))
  }
  stats <- if (is.null(stats)) c("total", "mean") else check_stats(stats)
  peaks <- intersect(stats, c("max", "min"))
  if (length(peaks) > 0L && !partition) {
    # A step's largest level is that of the sum of all pulses at each instant:
    # chunks that share a group share its instants, and their largest levels
    # neither add up nor bound it.
    extreme <- if (peaks[[1]] == "max") "largest" else "smallest"
    message <- sprintf(paste0("`stats = \"%s\"` needs `partition = TRUE`, chunks that each hold ",
                              "all the pulses of their groups: the %s level of a sum of pulses ",
                              "is neither the sum nor the %s of the chunks' %s levels."),
                       peaks[[1]], extreme, extreme, extreme)
    stop_velmora(message, "bad_argument", argument = c("stats", "partition"))
  }
  if (has_age) age_breaks <- check_age_breaks(age_breaks, kind)
  n_bands <- if (has_age) length(age_breaks) - 1L else 1L
  list(stats = stats, partition = partition, has_age = has_age, has_events = has_events,
       age_breaks = age_breaks, rows_per_group = n_steps * n_bands,
       # Means are the summed totals over the steps' lengths, so each chunk
       # gives its totals.
       chunk_stats = c(if (any(c("total", "mean") %in% stats)) "total", peaks))
}

# The cells of one chunk on the fixed grid, every cell in the same order in
# every chunk: the columns that add up (totals, events) and, with a
# partition, the levels.
chunk_cells <- function(chunk, by, job) {
  cells <- job$cells
  columns <- job$columns
  # What falls outside the bands is gathered over the chunks and said once,
  # by outside_bands_warnings().
  outside <- list()
  table <- withCallingHandlers(
    step_totals(chunk[[columns[["start"]]]], chunk[[columns[["end"]]]],
                chunk[[columns[["intensity"]]]], breaks = job$breaks, by = by,
                age = if (cells$has_age) chunk[[columns[["age"]]]],
                age_breaks = cells$age_breaks,
                events = if (cells$has_events) chunk[[columns[["events"]]]],
                stats = cells$chunk_stats, all_cells = TRUE),
    velmora_warning_outside_bands = function(w) {
      outside[[w$side]] <<- c(time = w$time, events = w$events)
      invokeRestart("muffleWarning")
    })
  c(as.list(table)[intersect(c("total", "max", "min", "events"), names(table))],
    list(outside = outside))
}

# The time and events left outside the bands by all chunks, as one warning
# for each side of the bands, as one call on all pulses gives it.
outside_bands_warnings <- function(outside, job) {
  scale <- list(name = "age", breaks = job$cells$age_breaks)
  for (side in intersect(c("below", "above"), names(outside))) {
    warn_left_out(outside[[side]][["time"]], outside[[side]][["events"]], list(kind = job$kind),
                  scale, side)
  }
}

# With `partition = TRUE` a group's pulses are all in one chunk: a group
# already seen in an earlier chunk is an error that names both. `claims` and
# `owner` give for each group the chunk that holds it, 0 for none.
claim_groups <- function(owner, claims, levels) {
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
               group = if (!is.null(levels)) levels[[group]], chunks = chunks)
}

# The cells so far with those of the next chunk: totals and events add up,
# in chunk order; levels (only with a partition) are those of the chunk
# that holds the group.
add_chunk_cells <- function(sums, chunk, groups, rows_per_group) {
  if (is.null(sums)) return(chunk)
  for (name in intersect(c("total", "events"), names(sums))) {
    sums[[name]] <- sums[[name]] + chunk[[name]]
  }
  for (side in names(chunk$outside)) {
    sums$outside[[side]] <- (sums$outside[[side]] %||% c(time = 0, events = 0)) +
      chunk$outside[[side]]
  }
  rows <- rep((groups - 1L) * rows_per_group, each = rows_per_group) + seq_len(rows_per_group)
  for (name in intersect(c("max", "min"), names(sums))) {
    sums[[name]][rows] <- chunk[[name]][rows]
  }
  sums
}

# The table of steps of the summed cells: the cells' columns as step_totals()
# gives them for no pulses on the same grid, with the sums in place of its
# zeros. The group column is named after the column of the groups.
chunk_cells_table <- function(sums, job) {
  cells <- job$cells
  breaks <- job$breaks
  none <- breaks[0L]
  by <- if (!is.null(job$levels)) {
    structure(list(factor(character(), levels = job$levels)), names = job$columns[["by"]])
  }
  table <- suppress_outside_grid(
    step_totals(none, none, numeric(), breaks = breaks, by = by,
                age = if (cells$has_age) none, age_breaks = cells$age_breaks,
                events = if (cells$has_events) numeric(), stats = cells$stats,
                all_cells = TRUE))
  if (is.null(sums)) return(table)
  n_blocks <- nrow(table) %/% (length(breaks) - 1L)
  if ("total" %in% names(table)) table[["total"]] <- sums$total
  if ("mean" %in% names(table)) {
    table[["mean"]] <- sums$total / rep.int(diff(as.numeric(breaks)), n_blocks)
  }
  for (name in intersect(c("max", "min", "events"), names(table))) table[[name]] <- sums[[name]]
  table
}
