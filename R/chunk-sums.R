# The forms a block's totals travel in (the whole result, the steps and
# groups it reaches, or its non-zero cells) and their addition into the
# running sum, in place and in block order.

# The steps and groups that a block's pulses can reach: from the step of the
# earliest start to that of the latest end, one step wider on each side,
# and the groups that have pulses. The totals are zero outside.
span_reach <- function(pulses, by, job) {
  n_steps <- length(job$breaks) - 1L
  groups <- if (is.null(job$levels)) 1L else which(tabulate(by, length(job$levels)) > 0L)
  first <- pulses$earliest
  last <- pulses$latest
  breaks <- as.numeric(job$breaks)
  from <- max(1L, locate_times(first, breaks, "start") - 1L)
  to <- min(n_steps, locate_times(last, breaks, "start") + 1L)
  if (to < from) return(list(from = 1L, to = 0L, groups = integer(0)))
  list(from = from, to = to, groups = groups)
}

# The totals of blocks travel in one of three forms, as plain vectors of
# doubles (a matrix's columns one after the other), whichever is smallest:
# - "whole": every cell;
# - "span": the cells of a span of steps (`from` to `to`) in some groups,
#   where a block's pulses lie in a few weeks of a year, or a few groups;
# - "cells": the cells that are not 0 and their positions, where pulses
#   are scattered thinly over the grid.
# A cell left out holds +0, and adding +0 leaves any sum as it was, bit for
# bit: no sum of the routines is -0 (a sum that starts at +0 is -0 only if
# every term is), and x + 0 is x for every other x, a NaN keeping its
# payload. So every form adds the same bits into the running sum.
pack_span <- function(values, reach, n_steps, levels, most_held) {
  n_cells <- length(values)
  n_span <- max(0, reach$to - reach$from + 1) * length(reach$groups)
  form <- if (n_span <= n_cells / 2) "span" else "whole"
  size <- if (form == "span") n_span else n_cells
  # Positions as integers, 12 bytes a cell: worth a pass over the values only
  # where the pulses can reach few enough cells.
  if (most_held * 1.5 < size && n_cells <= .Machine$integer.max) {
    span <- if (form == "span") span_cells(reach, n_steps)
    held <- if (form == "span") values[span] else values
    # (which() leaves out the NAs of the comparison, the NaNs and NAs.)
    at <- which(held != 0)
    if (anyNA(held)) at <- sort(c(at, which(is.na(held))))
    rm(held)
    if (length(at) * 1.5 < size) {
      if (form == "span") at <- as.integer(span[at])
      return(list(form = "cells", values = values[at], at = at, reach = reach))
    }
  }
  if (form == "span") values <- values[span_cells(reach, n_steps)]
  list(form = form, values = values, reach = reach)
}

# At most how many cells the pulses give to: the steps each pulse overlaps,
# counted on the narrowest step, and one more for each end.
most_cells_reached <- function(pulses, job) {
  breaks <- as.numeric(job$breaks)
  narrowest <- min(diff(breaks))
  if (!is.finite(narrowest) || narrowest <= 0) return(Inf)
  length <- as.numeric(pulses$end) - as.numeric(pulses$start)
  sum(pmin(length / narrowest, length(breaks)) + 2)
}

# Sums of totals, as plain vectors of doubles, in an environment that is
# their only reference: each term is added into the sum's own storage, so
# that adding a block allocates no matrix of the result's size. The sum's
# values come first in every addition: where two NaNs meet, the first one's
# payload decides between NA and NaN.
add_span <- function(sum, part, n_steps, levels) {
  if (!is.null(part$file)) {
    file <- part$file
    on.exit(unlink(file))
    part <- read_handed_back(part)
  }
  if (is.null(sum)) {
    sum <- new.env(parent = emptyenv())
    sum$values <- expand_span(part, n_steps, levels)
    return(sum)
  }
  if (part$form == "whole") {
    sum$values <- take_values(sum) + part$values
  } else {
    cells <- if (part$form == "cells") part$at else span_cells(part$reach, n_steps)
    # Taken out of the environment, so that the assignment writes in place.
    values <- take_values(sum)
    values[cells] <- values[cells] + part$values
    sum$values <- values
  }
  sum
}

# The values of a sum, which leave it: the vector is then referenced from
# nowhere else, so that the next arithmetic writes its result over them.
take_values <- function(sum) {
  values <- sum$values
  sum$values <- NULL
  values
}

# A vector without its attributes (dim, dimnames), as arithmetic writes over it.
plain <- function(values) {
  if (!is.null(attributes(values))) attributes(values) <- NULL
  values
}

# The positions, in the whole matrix's plain vector, of a span's cells.
span_cells <- function(reach, n_steps) {
  rows <- seq.int(reach$from, length.out = max(0L, reach$to - reach$from + 1L))
  groups <- if (is.null(reach$groups)) 1L else reach$groups
  rep((as.double(groups) - 1) * n_steps, each = length(rows)) + rows
}

# A block's values on the whole matrix, as a plain vector.
expand_span <- function(part, n_steps, levels) {
  if (part$form == "whole") return(part$values)
  values <- numeric(as.double(n_steps) * (if (is.null(levels)) 1L else length(levels)))
  cells <- if (part$form == "cells") part$at else span_cells(part$reach, n_steps)
  values[cells] <- part$values
  values
}

# Results handed back through files, where the workers see the caller's
# file system (processes on its machine, or a file system they share): a
# worker writes its block's values there and sends back the file's name,
# and the caller reads them in one call and adds them into the running sum
# (then deletes the file), which costs it far less than receiving them through the plan (a 280 MB result
# took 0.65 s of the caller's time from a mirai daemon). Workers elsewhere
# (machines of a cluster) send their values through the plan as before:
# the bits are the same either way. A worker knows the directory is the
# caller's by a token written in it.
new_handoff <- function() {
  dir <- tempfile("velmora-blocks-")
  dir.create(dir)
  token <- paste(basename(dir), Sys.getpid(), format(Sys.time(), "%OS6"))
  writeLines(token, file.path(dir, "token"))
  list(dir = dir, token = token)
}

close_handoff <- function(handoff) unlink(handoff$dir, recursive = TRUE)

# Results smaller than this go through the plan: a file costs more than it saves.
min_handoff_cells <- 2^16

# Where it runs, a block's totals as a file in the caller's directory, or as
# they are where the worker cannot see it.
hand_back <- function(totals, handoff, first) {
  if (is.null(handoff) || length(totals$values) < min_handoff_cells ||
      !sees_handoff(handoff)) {
    return(totals)
  }
  file <- file.path(handoff$dir, sprintf("block-%d", first))
  con <- file(file, "wb")
  writeBin(totals$values, con, endian = "little")
  if (!is.null(totals$at)) writeBin(totals$at, con, endian = "little")
  close(con)
  totals$n <- length(totals$values)
  totals$values <- NULL
  totals$at <- NULL
  totals$file <- file
  totals
}

sees_handoff <- function(handoff) {
  seen <- tryCatch(readLines(file.path(handoff$dir, "token"), warn = FALSE),
                   error = function(e) NULL, warning = function(w) NULL)
  identical(seen, handoff$token)
}

# A result handed back whole, for a first block or a part of the grid.
read_handed_back <- function(part) {
  con <- file(part$file, "rb")
  on.exit(close(con))
  part$values <- readBin(con, "double", part$n, endian = "little")
  if (part$form == "cells") part$at <- readBin(con, "integer", part$n, endian = "little")
  part$file <- NULL
  part
}
