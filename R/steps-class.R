# The table of steps in other packages' verbs. Its class and its metadata
# (attribute "steps": the group columns, the kind of times, `per`, `unit`,
# amounts or not) last as long as they are true: a subset of rows or of
# columns that keeps the steps, their groups and a value is still a table of
# steps; one without `from`, `to`, a group column or every value is a plain
# table, as is a binding of tables whose metadata differ. Methods for
# dplyr, vctrs and pillar are registered when those packages load, so none is
# needed otherwise.

# data.table's `[` works on the table of steps when called from here.
.datatable.aware <- TRUE

# The columns a table of steps cannot be without, besides its groups: at
# least one of the values.
steps_values <- c("total", "mean", "max", "min", "events", "census", "starts", "running")

# Whether `x` still is what its metadata say: its steps of the kind they
# were, its groups, and a value.
is_steps_table <- function(x) is.null(steps_misfit(x))

# What a table that has the class but is no longer a table of steps has
# lost, in words ("it has no `to`"), or NULL when it still is one. Tables
# changed by reference (data.table's setnames(), `:=`) keep the class
# whatever they lose, so this is asked again where the table is read.
steps_misfit <- function(x) {
  about <- attr(x, "steps")
  if (!is.data.frame(x)) return("it is not a data frame")
  if (!is.list(about)) return("it has lost the metadata of its steps")
  columns <- names(x)
  absent <- setdiff(c("from", "to"), columns)
  if (length(absent) > 0L) return(sprintf("it has no `%s`", absent[[1L]]))
  absent <- setdiff(about$groups, columns)
  if (length(absent) > 0L) return(sprintf("it has no group column `%s`", absent[[1L]]))
  # (The times above and below levels and the quantiles are values too.)
  if (!any(steps_values %in% columns) && !any(grepl(chunk_level_pattern, columns))) {
    return(sprintf("it has none of the values %s", paste0("`", steps_values, "`", collapse = ", ")))
  }
  kind <- about$kind
  for (bound in c("from", "to")) {
    if (!identical(time_kind(x[[bound]]), kind)) {
      return(sprintf("its `%s` is %s, not %s", bound, describe_class(x[[bound]]), kind))
    }
  }
  NULL
}

# `x` with its class and metadata where they hold, without both otherwise.
steps_reconstruct <- function(x) {
  if (!is.data.frame(x) || is_steps_table(x)) return(x)
  without_steps_class(x)
}

without_steps_class <- function(x) {
  if (inherits(x, "data.table")) {
    data.table::setattr(x, "steps", NULL)
    data.table::setattr(x, "class", setdiff(class(x), steps_class))
    return(x)
  }
  attr(x, "steps") <- NULL
  class(x) <- setdiff(class(x), steps_class)
  x
}

# `x` (a data frame of the same columns) made a table of steps like `template`.
steps_like <- function(x, template) {
  if (inherits(x, "data.table")) {
    data.table::setattr(x, "steps", attr(template, "steps"))
    data.table::setattr(x, "class", unique(c(steps_class, class(x))))
    return(x)
  }
  attr(x, "steps") <- attr(template, "steps")
  class(x) <- unique(c(steps_class, class(x)))
  x
}

# A copy of `x` without the class and metadata, for the verbs that make a
# new table of it: the caller's table stays as it is (data.tables too).
plain_copy <- function(x) {
  attr(x, "steps") <- NULL
  class(x) <- setdiff(class(x), steps_class)
  x
}

# `[.data.frame` keeps the class of a selection of columns, not its other
# attributes: the metadata come back from `x` before the check.
#' @export
`[.velmora_steps` <- function(x, ...) {
  # Visibility as the method gave it.
  result <- withVisible(NextMethod())
  out <- result$value
  if (is.data.frame(out)) {
    if (is.null(attr(out, "steps")) && inherits(out, steps_class)) {
      if (inherits(out, "data.table")) data.table::setattr(out, "steps", attr(x, "steps"))
      else attr(out, "steps") <- attr(x, "steps")
    }
    out <- steps_reconstruct(out)
  }
  if (result$visible) out else invisible(out)
}

# Renaming (dplyr's rename() sets the names) may take away `to` or a group.
#' @export
`names<-.velmora_steps` <- function(x, value) {
  steps_reconstruct(NextMethod())
}

# Replacing or dropping columns (`$<-`, `[[<-`, `[<-`, and within(), which
# sets them with `[<-`) may take away `to`, a group or every value.
#' @export
`$<-.velmora_steps` <- function(x, name, value) steps_reconstruct(NextMethod())

#' @export
`[[<-.velmora_steps` <- function(x, i, j, value) steps_reconstruct(NextMethod())

#' @export
`[<-.velmora_steps` <- function(x, i, j, value) steps_reconstruct(NextMethod())

# rbind() binds tables of steps into one while their metadata, zone and
# columns agree, as vec_rbind() does; otherwise into a plain table (the
# first table's metadata said kWh of rows in m3).
#' @export
rbind.velmora_steps <- function(..., deparse.level = 1) {
  arguments <- list(...)
  options <- rlang::names2(arguments) %in% c("make.row.names", "stringsAsFactors", "factor.exclude")
  tables <- arguments[!options]
  given <- tables[!vapply(tables, is.null, logical(1))]
  first <- given[[1L]]
  same <- all(vapply(given, function(table) {
    inherits(table, steps_class) && is_steps_table(table) && same_steps(table, first)
  }, logical(1)))
  tables <- lapply(tables, function(table) if (is.data.frame(table)) plain_copy(table) else table)
  bound <- do.call(rbind, c(tables, arguments[options], list(deparse.level = deparse.level)))
  if (same && is.data.frame(bound)) steps_like(bound, first) else bound
}

# merge() of a table of steps with another table (rates, labels of groups)
# keeps the steps while they are true, as dplyr's joins do; data.table's
# merge() kept the class without the metadata.
#' @export
merge.velmora_steps <- function(x, y, ...) {
  merged <- merge(plain_copy(x), y, ...)
  if (!is.data.frame(merged)) return(merged)
  steps_reconstruct(steps_like(merged, x))
}

# A table of steps made into a table of another class (or the same class
# anew) is that plain table: neither the class nor the metadata. setDT(),
# which works in place, keeps the metadata without the class, which nothing
# reads.
#' @export
as.data.frame.velmora_steps <- function(x, row.names = NULL, optional = FALSE, ...) {
  as.data.frame(plain_copy(x), row.names = row.names, optional = optional, ...)
}

#' @exportS3Method tibble::as_tibble
as_tibble.velmora_steps <- function(x, ..., .rows = NULL, .name_repair = "check_unique",
                                    rownames = NULL) {
  tibble::as_tibble(plain_copy(x), ..., .rows = .rows, .name_repair = .name_repair,
                    rownames = rownames)
}

#' @exportS3Method data.table::as.data.table
as.data.table.velmora_steps <- function(x, keep.rownames = FALSE, ...) {
  data.table::as.data.table(plain_copy(x), keep.rownames = keep.rownames, ...)
}

# A grouped table is another class, whose summaries are no tables of steps.
#' @exportS3Method dplyr::group_by
group_by.velmora_steps <- function(.data, ..., .add = FALSE, .drop = NULL) {
  .data <- plain_copy(.data)
  dplyr::group_by(.data, ..., .add = .add, .drop = .drop %||% dplyr::group_by_drop_default(.data))
}

# bind_rows() gives its binding (made by vctrs, which keeps the class only
# where the tables' metadata agree) the attributes of its first table; the
# binding as vctrs made it, which bind_rows() holds as `out`, says which.
#' @exportS3Method dplyr::dplyr_reconstruct
dplyr_reconstruct.velmora_steps <- function(data, template) {
  bound <- binding_of_bind_rows()
  if (is.data.frame(bound) && !inherits(bound, steps_class)) return(bound)
  steps_reconstruct(NextMethod())
}

binding_of_bind_rows <- function() {
  bind_rows <- get0("bind_rows", envir = asNamespace("dplyr"), inherits = FALSE)
  for (i in rev(seq_len(sys.nframe()))) {
    if (identical(sys.function(i), bind_rows)) {
      return(get0("out", envir = sys.frame(i), inherits = FALSE))
    }
  }
  NULL
}

# Two tables of steps bind into one while their metadata and time zone agree.
same_steps <- function(x, y) {
  identical(attr(x, "steps"), attr(y, "steps")) &&
    identical(attr(x[["from"]], "tzone"), attr(y[["from"]], "tzone")) &&
    identical(names(x), names(y))
}

# The common type of a table of steps and a table that is none (or not the
# same): the plain table, a tibble where either is one.
plain_ptype2 <- function(x, y, ...) {
  if (inherits(x, "tbl_df") || inherits(y, "tbl_df")) {
    vctrs::tib_ptype2(without_steps_class(x), without_steps_class(y), ...)
  } else {
    vctrs::df_ptype2(without_steps_class(x), without_steps_class(y), ...)
  }
}

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.velmora_steps.velmora_steps <- function(x, y, ...) {
  ptype <- plain_ptype2(x, y, ...)
  if (same_steps(x, y)) steps_like(ptype, x) else ptype
}

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.velmora_steps.data.frame <- function(x, y, ...) plain_ptype2(x, y, ...)

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.data.frame.velmora_steps <- function(x, y, ...) plain_ptype2(x, y, ...)

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.velmora_steps.tbl_df <- function(x, y, ...) plain_ptype2(x, y, ...)

#' @exportS3Method vctrs::vec_ptype2
vec_ptype2.tbl_df.velmora_steps <- function(x, y, ...) plain_ptype2(x, y, ...)

plain_cast <- function(x, to, ...) {
  x <- without_steps_class(x)
  to <- without_steps_class(to)
  if (inherits(to, "tbl_df")) vctrs::tib_cast(x, to, ...) else vctrs::df_cast(x, to, ...)
}

#' @exportS3Method vctrs::vec_cast
vec_cast.velmora_steps.velmora_steps <- function(x, to, ...) {
  steps_like(plain_cast(x, to, ...), to)
}

#' @exportS3Method vctrs::vec_cast
vec_cast.data.frame.velmora_steps <- function(x, to, ...) plain_cast(x, to, ...)

#' @exportS3Method vctrs::vec_cast
vec_cast.tbl_df.velmora_steps <- function(x, to, ...) plain_cast(x, to, ...)

# The one line that says what the totals are: "24 x 6 [1 hour] <Europe/Berlin>,
# totals in kWh, means per hour".
steps_header <- function(x) {
  about <- attr(x, "steps")
  parts <- sprintf("%s x %s", format(nrow(x), big.mark = ","), ncol(x))
  step <- describe_steps(x)
  if (!is.null(step)) parts <- sprintf("%s [%s]", parts, step)
  zone <- attr(x[["from"]], "tzone")
  if (identical(about$kind, "POSIXct")) {
    parts <- sprintf("%s <%s>", parts, if (is.null(zone) || !nzchar(zone)) "local" else zone)
  }
  c(parts, if (!is.null(about$unit)) sprintf("totals in %s", about$unit),
    if (!is.null(about$per) && "mean" %in% names(x)) sprintf("means per %s", about$per))
}

# The length of the steps in words: one length, or the calendar unit that
# steps of 23 to 25 hours, 28 to 31 days or 365 and 366 days are.
describe_steps <- function(x) {
  if (nrow(x) == 0L) return(NULL)
  kind <- attr(x, "steps")$kind
  seconds <- as.double(x[["to"]]) - as.double(x[["from"]])
  if (identical(kind, "Date")) seconds <- seconds * 86400
  lengths <- unique(seconds)
  if (identical(kind, "numeric")) {
    return(if (length(lengths) == 1L) sprintf("step %s", format(lengths)) else "uneven steps")
  }
  if (length(lengths) == 1L) return(format_seconds(lengths))
  hours <- range(lengths) / 3600
  days <- hours / 24
  if (hours[[1]] >= 23 && hours[[2]] <= 25) return("1 day")
  if (days[[1]] >= 28 && days[[2]] <= 31) return("1 month")
  if (days[[1]] >= 89 && days[[2]] <= 92) return("1 quarter")
  if (days[[1]] >= 365 && days[[2]] <= 366) return("1 year")
  "uneven steps"
}

format_seconds <- function(seconds) {
  units <- c(week = 604800, day = 86400, hour = 3600, min = 60, sec = 1)
  for (unit in names(units)) {
    count <- seconds / units[[unit]]
    if (count >= 1 && count == round(count)) {
      return(sprintf("%s %s%s", format(count), unit, if (count == 1) "" else "s"))
    }
  }
  sprintf("%s secs", format(seconds))
}

#' @exportS3Method pillar::tbl_sum
tbl_sum.velmora_steps <- function(x, ...) {
  # A table changed in place may no longer be what its metadata say.
  if (!is_steps_table(x)) return(NextMethod())
  header <- steps_header(x)
  c("Steps" = paste(header, collapse = ", "))
}

#' @export
print.velmora_steps <- function(x, ...) {
  if (!is_steps_table(x)) return(NextMethod())
  # A tibble prints its header through tbl_sum().
  if (inherits(x, "tbl_df")) return(NextMethod())
  # data.table prints nothing right after `dt[, x := value]`.
  if (inherits(x, "data.table") && !data.table::shouldPrint(x)) return(invisible(x))
  cat("# Steps: ", paste(steps_header(x), collapse = ", "), "\n", sep = "")
  NextMethod()
}

# A table of steps never holds two columns of one name: a group or a time
# scale named like another column of the result (`by = c(total = site)`, a
# group `age_band` beside `age`, a scale `from` of `time_since`) is refused,
# naming both columns. `roles` are named by the columns of the result and
# say what made each: "step" (from, to, offset, length), "period", "group",
# "value" (a statistic) or "scale:<name>" for a time scale.
check_steps_columns <- function(roles, call = rlang::caller_env()) {
  columns <- names(roles)
  twice <- anyDuplicated(columns)
  if (twice == 0L) return(invisible(roles))
  name <- columns[[twice]]
  both <- unname(roles[columns == name][1:2])
  # The argument that can rename one of them: a group first, then a scale
  # of `time_since` (age's columns are always `age_*`).
  named <- vapply(both, column_argument, character(1))
  argument <- intersect(c("by", "time_since"), named)[1L]
  if (is.na(argument)) argument <- named[[1L]]
  # The name in quotes: it is a name of the result, not an argument.
  message <- sprintf("Two columns of the result would be named \"%s\": %s and %s.", name,
                     describe_column_role(both[[1L]]), describe_column_role(both[[2L]]))
  hint <- if (argument == "by") "Give the group another name, as in `by = c(site_group = site)`."
    else "Give the time scale another name in `time_since`."
  stop_velmora(c(message, i = hint), "column", argument = argument, column = name, call = call)
}

# The roles of the columns of a table of steps, in their order: the steps'
# columns, the period and three columns a scale where there are scales, the
# groups, the values.
steps_column_roles <- function(steps, scales, groups, values) {
  scales <- rep(as.character(scales), each = 3L)
  has_scales <- length(scales) > 0L
  columns <- c(steps, if (has_scales) c("period", paste0(scales, c("_from", "_to", "_band"))),
               groups, values)
  structure(c(rep("step", length(steps)), if (has_scales) c("period", paste0("scale:", scales)),
              rep("group", length(groups)), rep("value", length(values))), names = columns)
}

column_argument <- function(role) {
  switch(role, step = , period = "step", group = "by", value = "stats", "scale:age" = "age",
         "time_since")
}

describe_column_role <- function(role) {
  switch(role, step = "a column of the steps", period = "the column of calendar periods",
         group = "a group column (`by`)", value = "a column of the statistics",
         "scale:age" = "a column of the bands of age (`age`)",
         sprintf("a column of the time scale \"%s\" (`time_since`)", sub("^scale:", "", role)))
}

# The columns of discretize_chunks()'s table of cells (`cells`, its plan)
# are known before the first chunk is read, but for the types of events,
# which the table itself checks.
check_chunk_table_columns <- function(cells, kind, by, levels, expected,
                                      call = rlang::caller_env()) {
  steps <- c("from", "to", if (kind == "POSIXct") "offset", "length")
  values <- c(intersect(c("total", "mean", "max", "max_at", "min"), cells$stats),
              if (cells$has_events) "events", if (!is.null(expected)) "expected")
  check_steps_columns(steps_column_roles(steps, names(cells$scales),
                                         if (!is.null(levels)) by, values), call = call)
}

# The same for a column added to a finished table of steps (`expected`).
check_new_steps_column <- function(table, name, call = rlang::caller_env()) {
  columns <- names(table)
  roles <- ifelse(columns %in% attr(table, "steps")$groups, "group", "value")
  check_steps_columns(structure(c(roles, "value"), names = c(columns, name)), call = call)
}
