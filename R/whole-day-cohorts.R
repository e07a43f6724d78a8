# Totals of whole-day cohorts on further time scales, from tables of days
# and of codes of days, without making the pieces of the pulses. Whole
# numbers on whole bands take the same paths: a number is its own code, and
# a band of b units begins b codes after its origin (cohort_day_codes()).

# Totals of Dates of whole days and one intensity on two time scales, from
# the days where pieces begin and end, without making the pieces. A piece
# [s, e) is the pulse [s, T) less the pulse [e, T), for a T after the grid,
# so all that begin or end on one day in one block make one pulse to T
# whose intensity is how many more begin than end there: the grouped
# placement takes a pulse per day and block where that count changes
# instead of one per piece, and every total is the same sum of whole
# numbers, exactly (below 2^53). A pulse begins a piece at its start and
# ends one at its end, and on each birthday that starts a band it ends a
# piece in the band before and begins one in the band. Returns the totals
# and the band of each pulse's end; NULL when the table of days would be
# large.
telescoped_split_totals <- function(start, end, scale, breaks, block_base, grid, n_blocks,
                                    has_zero_length) {
  bands <- pulse_bands(start, end, scale, breaks, has_zero_length)
  first <- bands$first
  count <- bands$count
  if (bands$clipped) {
    used <- which(count > 0L)
    end <- pmin(end[used], anniversaries(scale, breaks, bands$last[used] + 1L, NULL, used))
    start <- pmax(start[used], anniversaries(scale, breaks, first[used], NULL, used))
    first <- first[used]
    count <- count[used]
    block_base <- if (length(block_base) == 1L) block_base else block_base[used]
    crossing_scale <- scale_rows(scale, used)
  } else {
    crossing_scale <- scale
  }
  if (length(start) == 0L || !grid$whole) return(NULL)
  low <- min(start)
  n_days <- max(end) - low + 1
  if (n_days * n_blocks > max_cohort_keys) return(NULL)
  n_keys <- as.integer(n_days * n_blocks)
  days <- as.integer(n_days)
  first_block <- block_base + (first - 1L)
  net <- tabulate(start + (first_block * days + as.integer(1 - low)), n_keys) -
    tabulate(end + ((first_block + (count - 1L)) * days + as.integer(1 - low)), n_keys)
  # On each birthday inside a pulse: a piece begins in its band's block and
  # one ends in the block before, `days` keys lower.
  crossings <- count - 1L
  if (max(crossings) > 0L) {
    birthday <- anniversaries(crossing_scale, breaks, first + 1L, crossings)
    block <- sequence(crossings, from = first_block + 1L)
    begun <- tabulate(birthday + (block * days + as.integer(1 - low)), n_keys)
    net <- net + begun - c(begun[-seq_len(days)], integer(days))
  }
  at <- which(net != 0L)
  block <- (at - 1L) %/% days
  beyond <- max(end, grid$last) + 1
  placed <- list(start = low + ((at - 1L) - block * n_days), end = rep.int(beyond, length(at)),
                 intensity = as.double(net[at]), earliest = low, latest = beyond,
                 has_zero_length = FALSE)
  blocks <- structure(block + 1L, levels = as.character(seq_len(n_blocks)), class = "factor")
  list(totals = as.vector(accumulate_by_group(placed, grid, blocks)), end_band = bands$end_band)
}

# The totals of telescoped_split_totals() when no pulse reaches beyond the
# bands, in fewer passes over the pulses. The codes of days (see
# age_scale()) come from tables of the days that the starts, ends and
# origins span, the band of each end of a pulse from a table of the
# differences of codes, and the net count of pieces begun is kept per code
# of a day and block rather than per day: a band begins on the code of its
# anniversary, the origin's code plus 366 per year, so the birthdays inside
# the pulses need no days. A code of 29 February in a year without it
# holds no day: what begins there runs from 1 March, the next code. A pulse
# ends its last piece on the code after that of its last day, which is the
# code of the day after. The running count of pieces, summed over the
# codes of days of each step (step_sums()), gives each total as a sum of
# whole numbers (below 2^53), so exactly. Returns NULL where this path does not
# serve: a time that is not a whole day, a pulse beyond the bands, large
# tables.
cohort_day_totals <- function(start, end, age, breaks, by, n_bands, grid, n_blocks, earliest,
                              latest, kind = "Date") {
  n <- length(start)
  n_steps <- grid$n_steps
  if (n == 0L || n_steps == 0L || !grid$whole) return(NULL)
  # Summary and unclass() of a Date copy nothing more.
  born_low <- floor(as.double(unclass(min(age))))
  born_high <- floor(as.double(unclass(max(age))))
  codes <- cohort_day_codes(start, end, earliest, latest, born_low, born_high, kind)
  if (is.null(codes)) return(NULL)
  per_year <- codes$per_year
  first_day <- codes$first_day
  last_day <- codes$last_day
  code_of_day <- codes$code_of_day
  at_day <- codes$at_day
  low_code <- codes$low_code
  high_code <- codes$high_code
  code_of_origin <- codes$code_of_origin
  lowered <- codes$lowered
  # A double index truncates, which is floor() here: every index is 1 or more.
  # (One origin for all gives one code.)
  origin_code <- (code_of_origin - lowered)[unclass(age) - (born_low - 1)]
  highest <- high_code - code_of_origin[[1L]] + lowered
  span <- high_code + 1L - low_code
  if (highest > max_cohort_days || as.double(span) * n_blocks > max_cohort_keys) return(NULL)
  # The age of each pulse at its start, and on the day after its last day,
  # as differences of codes.
  start_age <- at_day(code_of_day, first_day) - origin_code
  end_age <- at_day(c(NA_integer_, code_of_day[-length(code_of_day)] + 1L), last_day) -
    origin_code
  rm(first_day, last_day)
  band_of_age <- code_band_table(1L - lowered, highest - lowered, breaks, per_year)
  first <- band_of_age[start_age]
  # (The band of the last day, a code before; from 0, as events count it.)
  band_before <- c(0L, band_of_age)
  end_band <- (band_before - 1L)[end_age]
  n_breaks <- length(breaks)
  if (min(first) < 1L || max(end_band) >= n_breaks - 1L) return(NULL)
  # Keys from 1: the code from the earliest start's, block by block, each
  # `span` keys on from the one before. The key of code c in band f of a
  # pulse's group is c + f * span plus its group's key; with c the origin's
  # code plus the age, that is the origin's key plus a key of the age and
  # its band alone, from a table of ages.
  # (A factor indexes by its codes.)
  group_key <- if (is.null(by)) 1L - low_code - span
               else (seq.int(0L, by = n_bands * span, length.out = nlevels(by)) +
                       (1L - low_code - span))[by]
  origin_key <- origin_code + group_key
  n_keys <- span * n_blocks
  net <- tabulate(origin_key + (seq_len(highest) + band_of_age * span)[start_age], n_keys) -
    tabulate(origin_key + (seq_along(band_before) + band_before * span)[end_age], n_keys)
  crossings <- end_band - first + 1L
  if (max(crossings) > 0L) {
    # The key of the birthday that starts band f is the origin's code plus
    # 366 years of breaks[f], in block f of the group.
    band_key <- per_year * as.integer(breaks) + seq_len(n_breaks) * span + lowered
    # Only the bands entered count: the last break begins none (an open band's
    # is put past every pulse), so equal bands of age step evenly.
    widths <- diff(band_key[seq.int(min(first) + 1L, max(end_band) + 1L)])
    keys <- if (length(widths) == 0L || all(widths == widths[[1]])) {
      sequence(crossings, from = origin_key + band_key[-1L][first],
               by = if (length(widths) == 0L) 0L else widths[[1]])
    } else {
      rep.int(rep_len(origin_key, n), crossings) +
        band_key[sequence(crossings, from = first + 1L)]
    }
    # A piece begins in the band and one ends in the band before, `span`
    # keys lower.
    begun <- tabulate(keys, n_keys)
    rm(keys)
    net <- net + begun - c(begun[-seq_len(span)], integer(span))
    rm(begun)
  }
  rm(origin_key, start_age, end_age, first, crossings)
  # Days of pieces up to each code, from the running count (made in the
  # call, so that it is cleared in place). Every pulse lies within the
  # bands, which the scale's clock keeps for left_out_ledger() (see
  # place_cells()).
  list(totals = totals_of_codes(cumsum(net), codes, span, n_blocks, grid, earliest, latest),
       end_band = end_band, within = TRUE)
}

# Totals of Dates of whole days and one intensity on several further
# scales, from the days where a pulse enters a block, without making the
# pieces (see telescoped_split_totals()). A pulse counts where it lies
# within the bands of every scale: from the latest of its start and the
# first band's start on each scale, to the earliest of its end and the last
# band's end. It begins in the block of its bands there and ends in that of
# its last day; where it enters the next band of scale k it leaves the block
# B and enters B + stride_k, the block's step for a band of that scale. B
# is read from the bands of the other scales on that day, those before k as
# from that day and those after k as on the day before, so that bands
# entered on one day are entered scale after scale. Every total is a sum of
# whole numbers, exactly. NULL when the table of days would be large.
scales_day_totals <- function(start, end, scales, group, grid, blocks, kind = "Date") {
  n <- length(start)
  if (n == 0L || !grid$whole) return(NULL)
  whole_start <- as.integer(start)
  whole_end <- as.integer(end)
  if (!all(whole_start == start) || !all(whole_end == end)) return(NULL)
  start <- whole_start
  end <- whole_end
  strides <- as.integer(rev(cumprod(c(1L, rev(blocks$sizes))[seq_along(blocks$sizes)])))
  # Each pulse within the bands of every scale.
  for (scale in scales) {
    n_breaks <- length(scale$cuts)
    reach <- scale_reach(scale, start, end, kind)
    if (reach[["below"]]) {
      start <- pmax(start, as.integer(anniversaries(scale$clock$ages, scale$cuts, rep.int(1L, n),
                                                    NULL)))
    }
    if (reach[["above"]]) {
      end <- pmin(end, as.integer(anniversaries(scale$clock$ages, scale$cuts, rep.int(n_breaks, n),
                                                NULL)))
    }
  }
  used <- which(start < end)
  if (length(used) < n) {
    start <- start[used]
    end <- end[used]
    group <- if (length(group) == 1L) group else group[used]
  }
  if (length(used) == 0L) return(list(totals = numeric(grid$n_steps * blocks$n_blocks)))
  ages <- lapply(scales, function(scale) {
    if (length(used) < n) scale_rows(scale$clock$ages, used) else scale$clock$ages
  })
  low <- min(start)
  n_days <- as.double(max(end)) - low + 1
  if (n_days * blocks$n_blocks > max_cohort_keys) return(NULL)
  days <- as.integer(n_days)
  n_keys <- days * blocks$n_blocks
  # Keys from 1: the day from the earliest start, block by block.
  shift <- 1L - low
  key <- function(day, block) day + shift + block * days
  base <- group * blocks$n_bands
  first <- lapply(seq_along(scales), function(k) locate_bands(ages[[k]], start, NULL, scales[[k]]$cuts))
  last <- lapply(seq_along(scales), function(k) {
    locate_bands(ages[[k]], end, NULL, scales[[k]]$cuts, "end")
  })
  start_block <- base
  end_block <- base
  for (k in seq_along(scales)) {
    start_block <- start_block + strides[[k]] * (first[[k]] - 1L)
    end_block <- end_block + strides[[k]] * (last[[k]] - 1L)
  }
  net <- tabulate(key(start, start_block), n_keys) - tabulate(key(end, end_block), n_keys)
  for (k in seq_along(scales)) {
    count <- last[[k]] - first[[k]]
    if (max(count) == 0L) next
    rows <- rep.int(seq_along(start), count)
    day <- as.integer(anniversaries(ages[[k]], scales[[k]]$cuts, first[[k]] + 1L, count))
    band <- sequence(count, from = first[[k]] + 1L)
    before <- (if (length(base) == 1L) base else base[rows]) + strides[[k]] * (band - 2L)
    for (j in seq_along(scales)[-k]) {
      band_j <- locate_bands(ages[[j]], day, rows, scales[[j]]$cuts,
                             if (j > k) "end" else "start")
      before <- before + strides[[j]] * (band_j - 1L)
    }
    begun <- tabulate(key(day, before + strides[[k]]), n_keys)
    net <- net + begun - tabulate(key(day, before), n_keys)
  }
  at <- which(net != 0L)
  block <- (at - 1L) %/% days
  beyond <- max(end, grid$last) + 1
  placed <- list(start = as.double(low + ((at - 1L) - block * days)), end = rep.int(beyond, length(at)),
                 intensity = as.double(net[at]), earliest = low, latest = beyond,
                 has_zero_length = FALSE)
  blocks <- structure(block + 1L, levels = as.character(seq_len(blocks$n_blocks)),
                      class = "factor")
  list(totals = as.vector(accumulate_by_group(placed, grid, blocks)))
}

# The totals of scales_day_totals() when every pulse lies within the bands
# of every scale, in the codes of days (see cohort_day_totals()): the band
# of each scale at a code is read from a table of the differences of codes,
# and a band of scale k begins on the code of its anniversary, the origin's
# code plus 366 per year, so that no anniversary needs its day. The block
# left where a pulse enters a band of scale k is read from the bands of the
# other scales at that code (those before k) and at the code before it
# (those after k), through crossing_parts(). A scale whose origins are the
# pulses' starts (time since entry) has the starts' codes and its first
# band at every start. Every pulse lies within the bands here, which the
# scales' clocks keep for left_out_ledger(). `start` and `end` are the
# Dates as they came: this path reads them once, so copies of their
# numbers would only be made to be dropped. NULL where this path does not
# serve (see cohort_day_totals()).
cohort_codes_totals <- function(start, end, scales, grid, blocks, earliest, latest,
                                kind = "Date") {
  n <- length(start)
  n_steps <- grid$n_steps
  if (n == 0L || n_steps == 0L || !grid$whole) return(NULL)
  at_start <- vapply(scales, function(scale) isTRUE(scale$at_start), logical(1))
  # Origins as they came: Summary and unclass() of a Date copy nothing more.
  born <- vapply(scales[!at_start], function(scale) {
    as.double(c(unclass(min(scale$origin)), unclass(max(scale$origin))))
  }, numeric(2))
  born_low <- floor(min(born, if (any(at_start)) earliest))
  born_high <- floor(max(born, if (any(at_start)) latest))
  codes <- cohort_day_codes(start, end, earliest, latest, born_low, born_high, kind)
  if (is.null(codes)) return(NULL)
  first_day <- codes$first_day
  last_day <- codes$last_day
  code_of_day <- codes$code_of_day
  at_day <- codes$at_day
  low_code <- codes$low_code
  high_code <- codes$high_code
  code_of_origin <- codes$code_of_origin
  lowered <- codes$lowered
  per_year <- codes$per_year
  highest <- high_code - code_of_origin[[1L]] + lowered
  span <- high_code + 1L - low_code
  n_blocks <- blocks$n_blocks
  if (highest > max_cohort_days || as.double(span) * n_blocks > max_cohort_keys) return(NULL)
  start_code <- at_day(code_of_day, first_day)
  end_code <- at_day(c(NA_integer_, code_of_day[-length(code_of_day)] + 1L), last_day)
  rm(first_day, last_day)
  strides <- as.integer(rev(cumprod(c(1L, rev(blocks$sizes))[seq_along(blocks$sizes)])))
  n_scales <- length(scales)
  # Per scale: the difference of each pulse's start and origin in codes,
  # lowered so that every difference is 1 or more (`lowered` itself where
  # the origin is the start), the band of each difference, and of the
  # difference before it.
  start_age <- lapply(seq_len(n_scales), function(k) {
    if (at_start[[k]]) lowered
    else start_code + (lowered - code_of_origin)[unclass(scales[[k]]$origin) - (born_low - 1)]
  })
  band_of <- lapply(scales, function(s) {
    code_band_table(1L - lowered, highest - lowered, s$cuts, per_year)
  })
  band_before <- lapply(band_of, function(b) c(0L, b))
  first <- lapply(seq_len(n_scales), function(k) band_of[[k]][start_age[[k]]])
  # The last bands from 0, as the blocks count them, from the codes from
  # each start to the day after its end: a scale from the starts reads them
  # as they are.
  length_code <- end_code - start_code
  # (Every pulse has a day here; the table read as it is must not drop one.)
  if (min(length_code) < 1L) return(NULL)
  last <- lapply(seq_len(n_scales), function(k) {
    if (at_start[[k]]) (band_before[[k]] - 1L)[-seq_len(lowered)][length_code]
    else (band_before[[k]] - 1L)[length_code + start_age[[k]]]
  })
  rm(end_code)
  for (k in seq_len(n_scales)) {
    if (min(first[[k]]) < 1L || max(last[[k]]) >= length(scales[[k]]$cuts) - 1L) return(NULL)
  }
  # Keys from 1: the code from the earliest start's, block by block.
  n_keys <- span * n_blocks
  # (The groups' keys from a table: a factor indexes by its codes.)
  by <- blocks$by
  start_key <- start_code + (if (is.null(by)) 1L - low_code
                             else (seq.int(0L, by = span * blocks$n_bands, length.out = nlevels(by)) +
                                     (1L - low_code))[by])
  rm(start_code)
  start_band_key <- 0L
  end_band <- 0L
  for (k in seq_len(n_scales)) {
    start_band_key <- start_band_key + (span * strides[[k]]) * (first[[k]] - 1L)
    end_band <- end_band + (if (strides[[k]] == 1L) last[[k]] else strides[[k]] * last[[k]])
  }
  net <- tabulate(start_key + start_band_key, n_keys) -
    tabulate(start_key + (length_code + span * end_band), n_keys)
  rm(start_band_key, length_code)
  for (k in seq_len(n_scales)) {
    # (From the first band, the count is the last band from 0.)
    count <- if (identical(first[[k]], 1L)) last[[k]] else last[[k]] - first[[k]] + 1L
    if (max(count) == 0L) next
    # The key where a pulse enters band b of scale k, on the code of that
    # anniversary: its start's key less its age there, then what b gives
    # (the code of the anniversary and the block's step for the band) and
    # the band of each other scale there, from the difference of the
    # origins' codes.
    offset <- per_year * as.integer(scales[[k]]$cuts)
    own <- offset + span * (strides[[k]] * (seq_along(offset) - 1L) - sum(strides[-k]))
    entered <- seq.int(min(first[[k]]) + 1L, max(last[[k]]) + 1L)
    widths <- diff(offset[entered])
    # Bands entered of one width: the codes of a pulse's entries, and what
    # the bands give, step by fixed amounts.
    by <- if (length(widths) == 0L) 0L else if (all(widths == widths[[1L]])) widths[[1L]]
    age <- start_age[[k]]
    if (!is.null(by)) {
      keys <- sequence(count, from = own[-1L][first[[k]]] - age + lowered + start_key,
                       by = by + span * strides[[k]])
      own <- NULL
    } else {
      keys <- if (at_start[[k]]) start_key else start_key - (age - lowered)
      if (length(keys) > 1L) keys <- rep.int(keys, count)
    }
    for (j in seq_len(n_scales)[-k]) {
      keys <- keys + crossing_parts(start_age[[j]], age, lowered, count, first[[k]], entered,
                                    offset, by, if (j < k) band_of[[j]] else band_before[[j]],
                                    span * strides[[j]], own)
      own <- NULL
    }
    # (What later scales need of this one is its ages.)
    rm(count, age)
    first[k] <- list(NULL)
    last[k] <- list(NULL)
    # A piece begins in the band and one ends in the band before, a stride
    # of scale k lower.
    net <- net + tabulate(keys, n_keys) - tabulate(keys - span * strides[[k]], n_keys)
    rm(keys)
  }
  for (scale in scales) if (is.environment(scale$clock)) assign("within", TRUE, envir = scale$clock)
  # Days of pieces up to each code, from the running count (made in the
  # call, so that it is cleared in place). Every pulse ends within the
  # bands: its last day's bands are those of its end.
  list(totals = totals_of_codes(cumsum(net), codes, span, n_blocks, grid, earliest, latest),
       end_band = end_band)
}

# The part of the keys of the entries into the bands of scale k that the
# band of scale j gives at each entry (`weight` times that band, from
# `band_table` at the difference of codes), with `own`, per band entered,
# added: entries of each pulse in turn, into the bands after `first`,
# `count` of them (`bands` those that some pulse enters), whose
# anniversaries are the origin's code plus `offset`.
# The difference at an entry is that of the pulse's start to the origins
# (`age_j`, `age_k`, lowered) plus the entry's offset. With `by`, the step
# of `offset` between the bands entered, the index steps by it; otherwise,
# where the table of every difference and band entered is smaller than the
# entries, the parts come from it by one index that steps a band at a
# time, or else entry by entry.
crossing_parts <- function(age_j, age_k, lowered, count, first, bands, offset, by, band_table,
                           weight, own) {
  if (!is.null(by)) {
    from <- offset[-1L][first] + age_j - age_k + lowered
    return(weight * band_table[sequence(count, from = from, by = by)])
  }
  # Scale k from the starts: the difference is j's age itself.
  difference <- if (identical(age_k, lowered)) age_j else age_j - age_k + lowered
  low <- min(difference)
  width <- max(difference) - low + 1L
  if (as.double(width) * length(bands) <= sum(count)) {
    # Differences that no entry has may fall off the ends of the table of
    # bands: they take 0.
    from <- low + offset[bands]
    below <- max(0L, 1L - from[[1L]])
    above <- max(0L, from[[length(from)]] + (width - 1L) - length(band_table))
    padded <- c(integer(below), band_table, integer(above))
    table <- weight * padded[sequence(rep.int(width, length(bands)), from = from + below)]
    if (!is.null(own)) table <- table + rep(own[bands], each = width)
    at <- (first - (bands[[1L]] - 1L)) * width + (difference - (low - 1L))
    return(table[sequence(count, from = at, by = width)])
  }
  band <- sequence(count, from = first + 1L)
  at <- offset[band] + (if (length(difference) == 1L) difference else rep.int(difference, count))
  part <- weight * band_table[at]
  if (is.null(own)) part else part + own[band]
}

# The sums of the running counts of pieces (`span` codes a block) over the
# codes of each step, block by block: step s holds the codes after
# `before[s]` to `before[s + 1]` of each block. Sums of whole numbers,
# exact either way: a step at a time over the blocks' columns for few
# steps, else through the running sums of days (two vectors of doubles as
# long as the codes).
step_sums <- function(running, before, span, n_blocks) {
  n_steps <- length(before) - 1L
  if (n_steps <= 1000L) {
    dim(running) <- c(span, n_blocks)
    sums <- matrix(0, n_steps, n_blocks)
    for (s in seq_len(n_steps)) {
      if (before[[s + 1L]] > before[[s]]) {
        sums[s, ] <- colSums(running[seq.int(before[[s]] + 1L, before[[s + 1L]]), , drop = FALSE])
      }
    }
    return(as.vector(sums))
  }
  days_to <- cumsum(c(0, running))
  steps <- seq_len(n_steps)
  offsets <- rep.int((seq_len(n_blocks) - 1L) * span, rep.int(n_steps, n_blocks))
  days_to[offsets + (before[steps + 1L] + 1L)] - days_to[offsets + (before[steps] + 1L)]
}

# The tables of days and codes of the cohort paths stay below these: keys
# of day (or code) and block in one table (a vector of integers each), days
# in one table, and days from 1970 (codes of years far from these stay well
# within integers).
max_cohort_keys <- 5e7
max_cohort_days <- 1e7
max_cohort_day <- 1e8

# The codes of the days that whole-day pulses span and of their origins'
# days (see age_scale()), for the paths on codes of days: the pulses' days,
# the table of codes from just before the earliest start (from day 1 when
# that is near, so that days after 1970 index it as they are) and its
# lookup, the lowest and highest codes, the origins' codes, and how far
# they are lowered so that every difference of a pulse's code and its
# origin's is 1 or more. NULL where these paths do not serve: a time that
# is not a whole day, days too far apart or from 1970.
cohort_day_codes <- function(start, end, earliest, latest, born_low, born_high,
                             kind = "Date") {
  if (max(abs(c(earliest, latest, born_low, born_high))) > max_cohort_day ||
      latest - earliest > max_cohort_days || born_high - born_low > max_cohort_days) return(NULL)
  first_day <- as.integer(start)
  if (!all(first_day == start)) return(NULL)
  last_day <- as.integer(end)
  if (!all(last_day == end)) return(NULL)
  table_from <- if (earliest >= 2 && earliest <= 1e5) 1 else earliest - 1
  # Whole numbers are their own codes, and a band of `b` units begins `b`
  # codes after its origin.
  calendar <- kind != "numeric"
  code_of <- if (calendar) code_table else function(low, high) seq.int(low, high)
  code_of_day <- code_of(table_from, latest)
  shift <- as.integer(table_from) - 1L
  low_code <- code_of_day[[earliest - shift]]
  code_of_origin <- code_of(born_low, born_high)
  list(first_day = first_day, last_day = last_day, code_of_day = code_of_day,
       at_day = function(table, day) if (shift == 0L) table[day] else table[day - shift],
       low_code = low_code, high_code = code_of_day[[length(code_of_day)]],
       code_of_origin = code_of_origin,
       lowered = code_of_origin[[length(code_of_origin)]] - low_code + 1L,
       calendar = calendar, per_year = if (calendar) 366L else 1L)
}

# The totals of each step from the running count of pieces at each code of
# a day (block by block, `span` codes each; see cohort_day_codes()): the
# count is cleared on the codes of 29 February in years without it, which
# hold no day, and summed over the codes before each boundary of the grid.
totals_of_codes <- function(running, codes, span, n_blocks, grid, earliest, latest) {
  code <- seq.int(codes$low_code, codes$high_code)
  no_day <- if (codes$calendar) {
    which(code - (code %/% 366L) * 366L == 59L & !is_leap_year(code %/% 366L))
  }
  if (length(no_day) > 0L) {
    running[rep.int(seq.int(0L, by = span, length.out = n_blocks), length(no_day)) +
              rep(no_day, each = n_blocks)] <- 0L
  }
  # Where each boundary falls among the codes: all before it, from 0.
  inside <- pmin(pmax(grid_boundaries(grid), earliest), latest)
  step_sums(running, codes$at_day(codes$code_of_day, inside) - codes$low_code, span, n_blocks)
}
