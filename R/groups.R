# Many series at once: `by` gives every pulse a group, and the result has one
# column of totals per group. This file owns the groups' checks, the groups
# as a factor whose levels are the columns, the blocks of a table (groups
# times bands of further time scales, new_cell_blocks()); the groups are
# placed as blocks of one result by accumulate_by_group() (placement.R), and
# in futures by futures.R.

# A character `by` is first matched against the groups of this many first
# pulses, which most often are all the groups: one match() then replaces a
# pass of unique() over every pulse.
first_pulses_for_groups <- 1e4
# When those first pulses hold more groups than this, more are likely to
# follow: all groups are found before the one sort of them (below this, a
# sort costs less than the pass that moves the codes to the sorted order).
max_groups_sorted_first <- 1000L

# Integer groups are counted in a table while their range is below this: a
# table of counts of that size costs less than a hash and a sort.
max_counted_group_range <- 1e7

# Checks one vector of groups: its type, its length, and that every pulse
# has a group (for a factor, one of its levels).
check_by <- function(by, n, name = "by", columns = NULL, call = rlang::caller_env()) {
  words <- arg_words(name, columns)
  column <- arg_column(name, columns)
  if (!(is.factor(by) || is.character(by) || (is.numeric(by) && !is.object(by)))) {
    stop_velmora(sprintf("%s must be a factor, a character or a numeric vector, not %s.",
                         words, describe_class(by)), "bad_group", argument = name,
                 column = column, call = call)
  }
  if (length(by) != n) {
    stop_velmora(sprintf("%s must have the length of %s (%d), not %d.", words,
                         arg_words("start", columns), n, length(by)),
                 "bad_group", argument = name, column = column, call = call)
  }
  if (anyNA(by)) {
    at <- which(is.na(by))[[1]]
    stop_velmora(sprintf("%s is NA at %s %d.", words, pulse_word(columns), at),
                 "bad_group", argument = name, pulse = at, column = column, call = call)
  }
  # A factor built by hand may hold codes that name no level. Counting the
  # codes of each level tells whether all are among them, without a copy of
  # the codes.
  if (is.factor(by) && sum(tabulate(by, nlevels(by))) < length(by)) {
    codes <- unclass(by)
    at <- which(codes < 1 | codes > nlevels(by))[[1]]
    message <- sprintf("%s is a factor whose code at %s %d, %s, is not one of its %d levels.",
                       words, pulse_word(columns), at, format(codes[[at]]), nlevels(by))
    stop_velmora(message, "bad_group", argument = name, pulse = at, column = column,
                 call = call)
  }
  invisible(by)
}

# The groups of the pulses (checked by check_by()) as a factor whose levels
# are the result's columns: all the levels of a factor, used or not (as
# table() and split() keep them), and the sorted distinct values of anything
# else, as factor() gives them.
new_group_factor <- function(by) {
  if (is.factor(by)) {
    # A factor with nothing more than its levels is such a factor already.
    if (identical(class(by), "factor") &&
        identical(sort(names(attributes(by))), c("class", "levels"))) {
      return(by)
    }
    return(structure(as.integer(by), levels = levels(by), class = "factor"))
  }
  if (is.integer(by) && length(by) > 0L) {
    counted <- count_groups(by)
    if (!is.null(counted)) return(counted)
  }
  if (is.character(by)) {
    head <- unique(by[seq_len(min(length(by), first_pulses_for_groups))])
    if (length(head) > max_groups_sorted_first) return(groups_in_one_sort(by, head))
    values <- sort_strings(head)
    # (vctrs matches strings by their cached addresses, in half the time.)
    codes <- vctrs::vec_match(by, values)
    if (!anyNA(codes)) return(structure(codes, levels = values, class = "factor"))
  }
  # One sort of the distinct values only. Doubles are told apart as factor()
  # tells them, by their printed form, so 0.1 + 0.2 and 0.3 are one group.
  values <- if (is.character(by)) sort_strings(unique(by)) else sort(unique(by))
  groups <- unique(as.character(values))
  codes <- if (is.double(by)) match(as.character(by), groups) else match(by, values)
  structure(codes, levels = groups, class = "factor")
}

# Character groups whose first pulses hold many groups, likely not all: the
# groups of the first pulses, then those of the pulses that they miss, in
# order of first appearance, sorted once (sorting strings in the locale's
# collation costs more than a pass over the pulses), the codes then moved
# to the sorted order.
groups_in_one_sort <- function(by, head) {
  codes <- match(by, head)
  missing <- which(is.na(codes))
  if (length(missing) > 0L) {
    extra <- unique(by[missing])
    codes[missing] <- length(head) + match(by[missing], extra)
    head <- c(head, extra)
  }
  values <- sort_strings(head)
  structure(match(head, values)[codes], levels = values, class = "factor")
}

# Distinct strings sorted in the locale's collation, as sort() gives them:
# sorted by their bytes first, which is kept when the collation puts every
# string strictly after the one before it (one comparison per neighbour,
# where a collating sort makes many, each much dearer than one of bytes).
sort_strings <- function(x) {
  sorted <- sort(x, method = "radix")
  if (is.unsorted(sorted, strictly = TRUE)) sort(x) else sorted
}

# Checks the groups of one vector, or of several: a list or data frame of
# vectors with distinct names.
check_groups <- function(by, n, columns = NULL, call = rlang::caller_env()) {
  if (!is.list(by)) return(check_by(by, n, columns = columns, call = call))
  names <- names(by)
  if (length(by) == 0L || is.null(names) || anyNA(names) || !all(nzchar(names)) ||
      anyDuplicated(names)) {
    stop_velmora(sprintf(paste0("`by` must be a factor, a character or a numeric vector, not %s. ",
                                "Several groupings go in a list or data frame of vectors with ",
                                "distinct names."), describe_class(by)),
                 "bad_group", argument = "by", call = call)
  }
  for (name in names) check_by(by[[name]], n, paste0("by$", name), columns, call = call)
  invisible(by)
}

# The groups (checked by check_groups()) as one factor. Several vectors give
# one group per combination of their values that occurs, completed with
# every level of the factors among them, in the order of the variables as
# given, each in its own order (a factor's levels, sorted values otherwise).
# The groups' values are kept, one row per group, in the attribute
# "columns", each of the type of its variable.
new_groups <- function(by, call = rlang::caller_env()) {
  if (!is.list(by)) return(new_group_factor(by))
  if (length(by) == 1L) return(one_grouping(by))
  names <- names(by)
  groups <- lapply(by, new_group_factor)
  values <- Map(function(variable, group) {
    if (is.factor(variable)) return(factor(levels(variable), levels = levels(variable)))
    # Each group's value as the first of its pulses holds it (doubles that
    # print alike are one group).
    variable[match(seq_len(nlevels(group)), as.integer(group))]
  }, by, groups)
  sizes <- vapply(groups, nlevels, integer(1))
  is_factor <- vapply(by, is.factor, logical(1))
  codes <- lapply(groups, as.integer)
  # The combinations of the variables other than factors that occur.
  occurring <- NULL
  if (any(!is_factor)) {
    key <- combination_key(codes[!is_factor], sizes[!is_factor], call = call)
    seen <- sort(unique(key))
    occurring <- decode_key(seen, sizes[!is_factor])
  }
  # Every occurring combination with every level of each factor, sorted
  # by the variables in order.
  rows <- if (is.null(occurring)) 1L else seq_along(occurring[[1]])
  combos <- expand.grid(c(list(rows), lapply(sizes[is_factor], seq_len)),
                        KEEP.OUT.ATTRS = FALSE)
  table <- vector("list", length(by))
  table[!is_factor] <- lapply(occurring, function(o) o[combos[[1]]])
  table[is_factor] <- lapply(combos[-1], as.integer)
  sorted <- do.call(order, unname(table))
  table <- lapply(table, function(column) column[sorted])
  code <- match(combination_key(codes, sizes, call = call),
                combination_key(table, sizes, call = call))
  columns <- Map(function(value, rows) value[rows], values, table)
  columns <- structure(columns, names = names, class = "data.frame",
                       row.names = .set_row_names(length(sorted)))
  labels <- do.call(paste, c(unname(lapply(columns, as.character)), sep = "."))
  structure(code, levels = labels, columns = columns, class = "factor")
}

# The groups of a list of one grouping (a table's one `by` column), as
# new_groups() makes them for several, without combining codes: the groups
# are the grouping's own, and so are their codes and labels.
one_grouping <- function(by) {
  variable <- by[[1L]]
  group <- new_group_factor(variable)
  # Each group's value: a factor's levels, the strings or whole numbers that
  # the levels spell, and for doubles the value of the group's first pulse
  # (doubles that print alike are one group), found by a search of the
  # pulses only there.
  value <- if (is.factor(variable)) factor(levels(variable), levels = levels(variable))
           else if (is.character(variable)) levels(group)
           else if (is.integer(variable)) as.integer(levels(group))
           else variable[match(seq_len(nlevels(group)), as.integer(group))]
  columns <- structure(list(value), names = names(by), class = "data.frame",
                       row.names = .set_row_names(length(value)))
  # Set on the factor itself, which is most often fresh and not copied.
  attr(group, "levels") <- as.character(value)
  attr(group, "columns") <- columns
  group
}

# One number per combination of integer codes (from 1), in mixed radix, so
# that numbers and combinations sort alike.
combination_key <- function(codes, sizes, call = rlang::caller_env()) {
  if (sum(log2(pmax(sizes, 1))) > 52) {
    stop_velmora("`by` has too many combinations of groups to tell them apart.",
                 "bad_group", argument = "by", call = call)
  }
  key <- 0
  for (j in seq_along(codes)) key <- key * sizes[[j]] + (codes[[j]] - 1)
  key
}

decode_key <- function(key, sizes) {
  codes <- vector("list", length(sizes))
  for (j in rev(seq_along(sizes))) {
    codes[[j]] <- as.integer(key %% sizes[[j]]) + 1L
    key <- key %/% sizes[[j]]
  }
  codes
}

# Integer groups by counting, for values within a range that a table of
# counts holds: one pass instead of a hash and a sort. NULL otherwise.
count_groups <- function(by) {
  lowest <- min(by)
  highest <- max(by)
  if (lowest == -.Machine$integer.max ||
      as.double(highest) - lowest >= max_counted_group_range) {
    return(NULL)
  }
  codes <- by - (lowest - 1L)
  used <- tabulate(codes, highest - lowest + 1L) > 0L
  if (!all(used)) codes <- cumsum(used)[codes]
  # Set in place: the codes are a fresh vector.
  attr(codes, "levels") <- as.character(which(used) + (lowest - 1L))
  class(codes) <- "factor"
  codes
}

# The blocks of the result, one per group and combination of bands: the
# block of a cell is its group times the number of combinations of bands
# plus the combination, the bands of the scales in mixed radix, the first
# scale's the most significant. Rows come group by group, band by band.
new_cell_blocks <- function(by, scales = list()) {
  n_groups <- if (is.null(by)) 1L else nlevels(by)
  sizes <- vapply(scales, function(s) s$n_bands, integer(1))
  n_bands <- as.integer(prod(sizes))
  list(by = by, n_groups = n_groups, sizes = sizes, n_bands = n_bands,
       n_blocks = n_groups * n_bands, scales = scales)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  power <- min(length(units) - 1, max(0, floor(log(bytes, 1000))))
  sprintf("%s %s", format(signif(bytes / 1000^power, 3)), units[[power + 1]])
}

# The pulses of some rows. The table-wide facts stay: they only decide
# whether to clip and whether to look for empty pulses, which changes nothing
# for a table that needs neither.
subset_pulses <- function(pulses, rows) {
  pulses$start <- pulses$start[rows]
  pulses$end <- pulses$end[rows]
  if (length(pulses$intensity) != 1L) pulses$intensity <- pulses$intensity[rows]
  pulses
}
