# The data-frame form of the exported functions: a data frame first, then
# its columns, written bare as in dplyr or as strings as in data.table. The
# call is matched again with `data` in front of the vector form's arguments;
# every per-pulse argument is resolved to a vector by resolve_column(), the
# vector form runs on those vectors, and the result comes back in the class
# of the data (a tibble, a data.table or a data frame).

# The arguments that hold one value per pulse, and whether each may name
# several columns.
pulse_columns <- c(start = FALSE, end = FALSE, intensity = FALSE, amount = FALSE, by = TRUE,
                   age = FALSE, events = FALSE, time_since = TRUE)

call_on_columns <- function(fun, data, call, env) {
  signature <- fun
  formals(signature) <- c(alist(data = ), formals(fun))
  matched <- match.call(signature, call, envir = env)
  args <- as.list(matched)[-1L]
  args$data <- NULL
  if (is.null(args$start)) {
    stop_velmora("`start` is missing: name the column of the pulses' starts.",
                 "bad_argument", argument = "start")
  }
  values <- list()
  labels <- character()
  for (name in names(args)) {
    if (name %in% names(pulse_columns)) {
      column <- resolve_column(data, args[[name]], env, name, several = pulse_columns[[name]])
      values[name] <- list(column$value)
      labels <- c(labels, column$labels)
    } else {
      values[name] <- list(eval(args[[name]], env))
    }
  }
  # A grouped tibble's groups come first among the groupings.
  group_vars <- setdiff(names(attr(data, "groups")), ".rows")
  if (inherits(data, "grouped_df") && length(group_vars) > 0L && "by" %in% names(formals(fun))) {
    values["by"] <- list(c(as.list(data)[group_vars], values$by))
  }
  result <- with_column_errors(do.call(fun, values), labels)
  if (is.data.frame(result)) result <- restore_class(result, data)
  result
}

# A per-pulse argument of the data-frame form as a vector: a column named
# bare or as a string, a variable that holds a column's name, or any
# expression of the columns (`kw * 1000`). With `several` (for `by`), also
# c() of columns, a character vector of names, or a data frame or list of
# vectors: then a named list of vectors. Returns the value and, for each
# column used, the argument's name in messages and the column's.
resolve_column <- function(data, expr, env, name, several = FALSE) {
  if (is.null(expr)) return(list(value = NULL, labels = character()))
  if (several && is.call(expr) && identical(expr[[1L]], as.name("c"))) {
    parts <- lapply(as.list(expr)[-1L], function(part) resolve_column(data, part, env, name))
    columns <- vapply(parts, function(part) attr(part, "column"), character(1))
    value <- structure(lapply(parts, `[[`, "value"), names = columns)
    labels <- structure(columns, names = paste0(name, "$", columns))
    return(list(value = value, labels = labels))
  }
  column <- column_name(data, expr, env, name, several)
  if (!is.null(column)) {
    missing <- setdiff(column, names(data))
    if (length(missing) > 0L) {
      stop_velmora(sprintf("column `%s` (`%s`) is not in the data.", missing[[1L]], name),
                   "column", argument = name, column = missing[[1L]])
    }
    if (several) {
      value <- as.list(data)[column]
      return(list(value = value, labels = structure(column, names = paste0(name, "$", column))))
    }
    return(structure(list(value = data[[column]], labels = structure(column, names = name)),
                     column = column))
  }
  label <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
  value <- tryCatch(rlang::eval_tidy(expr, data, env), error = function(e) {
    stop_velmora(sprintf("`%s` could not be computed from the data: %s", name,
                         conditionMessage(e)),
                 "column", argument = name, column = label, parent = e)
  })
  if (several && !is.list(value)) value <- structure(list(value), names = label)
  structure(list(value = value, labels = character()), column = label)
}

# The column that `expr` names, if it names one: a bare name of a column, a
# string, or a variable that holds a column's name (several with `several`).
# NULL for anything else.
column_name <- function(data, expr, env, name, several) {
  if (is.character(expr)) {
    if (length(expr) == 1L || several) return(expr)
    return(NULL)
  }
  if (!is.name(expr)) return(NULL)
  symbol <- as.character(expr)
  if (symbol %in% names(data)) return(symbol)
  value <- if (exists(symbol, envir = env)) get(symbol, envir = env)
  if (is.null(value) || is.function(value)) {
    stop_velmora(sprintf("column `%s` (`%s`) is not in the data.", symbol, name),
                 "column", argument = name, column = symbol)
  }
  if (is.character(value) && (length(value) == 1L || several) && !anyNA(value) &&
      all(value %in% names(data))) {
    return(value)
  }
  NULL
}

# Messages of the vector form name its arguments; here they name the
# columns, and pulses are rows. A Velmora error keeps its class and fields,
# with the column its argument names.
with_column_errors <- function(expr, labels) {
  if (length(labels) == 0L) return(expr)
  tryCatch(expr, error = function(e) {
    message <- conditionMessage(e)
    for (name in names(labels)) {
      message <- gsub(sprintf("`%s`", name), sprintf("column `%s`", labels[[name]]), message,
                      fixed = TRUE)
    }
    message <- sub(" at pulse ", " at row ", message, fixed = TRUE)
    if (!inherits(e, "velmora_error")) stop(message, call. = FALSE)
    named <- intersect(e$argument, names(labels))
    column <- if (length(named) > 0L) unname(labels[named]) else e$column
    stop(reword_velmora_error(e, message, column = column))
  })
}

# The table of steps in the class of the data: tibble and data.table only
# for their own input, so that neither is needed otherwise.
restore_class <- function(table, data) {
  about <- attr(table, "steps")
  if (inherits(data, "tbl_df")) {
    table <- tibble::as_tibble(table)
    class(table) <- c(steps_class, "tbl_df", "tbl", "data.frame")
  } else if (inherits(data, "data.table")) {
    table <- data.table::as.data.table(table)
    data.table::setattr(table, "class", c(steps_class, "data.table", "data.frame"))
  } else {
    return(table)
  }
  attr(table, "steps") <- about
  table
}

# The columns of discretize_chunks(), whose chunks are not at hand when it
# is called: strings, bare names, or variables (or expressions) that give a
# name.
chunk_columns <- function(exprs, env) {
  lapply(exprs, function(expr) {
    if (is.name(expr)) {
      symbol <- as.character(expr)
      value <- if (exists(symbol, envir = env)) get(symbol, envir = env)
      if (is.character(value) && length(value) == 1L) value else symbol
    } else {
      eval(expr, env)
    }
  })
}

suppress_outside_grid <- function(expr) {
  withCallingHandlers(expr, velmora_warning_outside_grid = function(w) {
    invokeRestart("muffleWarning")
  })
}
