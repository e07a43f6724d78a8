# The data-frame form of the exported functions: a table first, then its
# columns. Per-pulse columns are data-masked as in dplyr (quosures, so that
# `{{ }}`, `.data[[ ]]` and `.env$` work and a column wins over a variable
# of the caller; a string names a column); `by` is a tidyselect selection.
# The vector form runs on the resolved vectors, and the result comes back in
# the class of the data (a tibble, a data.table or a data frame).
# The vector form of the same verbs takes the pulses first: call_on_vectors()
# moves the positional arguments one place along.

# The arguments that hold one value per pulse (data-masked); `by` is selected.
pulse_columns <- c("start", "end", "intensity", "amount", "age", "events", "time_since")

# `fun` is the vector form of the exported function whose frame is `frame`;
# the frame's arguments other than the columns are passed on as they are,
# the missing ones left out, so that the vector form's defaults apply.
call_on_columns <- function(fun, data, frame) {
  check_column_names(data)
  values <- list()
  labels <- character()
  for (name in names(formals(fun))) {
    if (name %in% pulse_columns || name == "by") {
      quo <- eval(as.call(list(rlang::enquo, as.name(name))), frame)
      if (rlang::quo_is_missing(quo) || rlang::quo_is_null(quo)) next
      column <- switch(name, by = select_by(data, quo),
                       time_since = resolve_time_since(data, quo),
                       resolve_column(data, quo, name))
      values[name] <- list(column$value)
      labels <- c(labels, column$labels)
    } else if (!eval(call("missing", as.name(name)), frame)) {
      values[name] <- list(get(name, envir = frame))
    }
  }
  if (is.null(values$start)) {
    stop_velmora("`start` is missing: name the column of the pulses' starts.",
                 "bad_argument", argument = "start")
  }
  # A grouped tibble's groups come first among the groupings.
  group_vars <- setdiff(names(attr(data, "groups")), ".rows")
  if (inherits(data, "grouped_df") && length(group_vars) > 0L && "by" %in% names(formals(fun))) {
    by <- values$by[setdiff(names(values$by), group_vars)]
    values["by"] <- list(c(as.list(data)[group_vars], by))
  }
  result <- with_column_errors(do.call(fun, values), labels)
  if (is.data.frame(result)) result <- restore_class(result, data)
  result
}

# The vector form: the arguments of the exported function's frame, given to
# `fun` (the same arguments without `data`) with each positional argument
# one place along, `data` being the first pulse vector (or intervals). They
# go as the frame's own names, so that each is evaluated once, where it was
# given, and a missing one stays missing. `n_args` is the frame's nargs(),
# which tells arguments passed on in `...` apart. The call to `fun` depends
# only on the names the arguments were given with, so it is made once for
# each (`key`), which keeps the vector form within microseconds of `fun`.
call_on_vectors <- function(fun, frame, call, n_args) {
  given <- names(call)
  n <- length(call) - 1L
  if (n_args != n || (n > 0L && identical(call[[n + 1L]], quote(...)))) {
    return(eval(shifted_call(fun, frame, call), frame))
  }
  key <- if (is.null(given)) "" else paste(given, collapse = ",")
  key <- paste0(n, key)
  made <- shifted_calls[[key]]
  shifted <- made$call
  if (is.null(shifted) || !identical(made$fun, fun)) {
    shifted <- shifted_call(fun, frame, call)
    shifted_calls[[key]] <- list(fun = fun, call = shifted)
  }
  eval(shifted, frame)
}

# The calls made by call_on_vectors(), by the names of their arguments.
shifted_calls <- new.env(parent = emptyenv())

# The call to `fun` with the frame's arguments moved along: those given by
# name keep their names, and the positional ones, `data` first, take the
# next argument of `fun` not given by name. The names given include those
# passed on in `...` (as lapply(starts, discretize, ends, 1) passes them).
shifted_call <- function(fun, frame, call) {
  formal_names <- names(formals(fun))
  n <- length(call) - 1L
  given <- names(call)[-1L] %||% character(n)
  # Indexed, since an empty argument (`f(a, , c)`) cannot be held in a variable.
  at <- which(vapply(seq_len(n), function(k) identical(call[[k + 1L]], quote(...)), logical(1)))
  if (length(at) > 0L) {
    passed <- eval(quote(list(...)), parent.frame(3L))
    passed_names <- names(passed) %||% character(length(passed))
    given <- c(given[seq_len(at - 1L)], passed_names, given[-seq_len(at)])
  }
  all_names <- c("data", formal_names)
  named <- all_names[pmatch(given[nzchar(given)], all_names)]
  named <- named[!is.na(named)]
  if ("data" %in% named) {
    stop_velmora(sprintf("`data` must be a data frame, a tibble or a data.table, not %s.",
                         describe_class(get("data", envir = frame))),
                 "bad_argument", argument = "data")
  }
  n_positional <- sum(!nzchar(given))
  from <- all_names[!all_names %in% named][seq_len(n_positional)]
  to <- formal_names[!formal_names %in% named][seq_len(n_positional)]
  values <- lapply(c(from, named), as.name)
  names(values) <- c(to, named)
  as.call(c(fun, values))
}

# Two columns of one name would leave it to chance which is used.
check_column_names <- function(data, what = "The table") {
  names <- names(data)
  twice <- names[duplicated(names) & !is.na(names) & nzchar(names)]
  if (length(twice) > 0L) {
    stop_velmora(c(sprintf("%s has more than one column named `%s`.", what, twice[[1L]]),
                   i = "Give each column a name of its own."),
                 "column", argument = "data", column = twice[[1L]])
  }
}

# A per-pulse argument of the table form as a vector: a column named bare,
# as a string, or by a variable or `{{ }}` that gives its name; or any
# expression of the columns (`kw * 1000`, `.data[[name]]`, `.env$rate`),
# evaluated with the table as a data mask, whose value is taken as it is
# (a string it gives is no column name). Returns the value and, for the
# column used, the argument's name in messages and the column's.
resolve_column <- function(data, quo, name) {
  expr <- rlang::quo_get_expr(quo)
  column <- NULL
  if (is.character(expr) && length(expr) == 1L) {
    column <- expr
  } else if (is.name(expr) && as.character(expr) %in% names(data)) {
    column <- as.character(expr)
  } else {
    label <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
    value <- tryCatch(rlang::eval_tidy(quo, data), error = function(e) {
      if (is.name(expr)) stop_not_in_data(as.character(expr), name)
      stop_velmora(c(sprintf("`%s` could not be computed from the data.", name),
                     x = conditionMessage(e)),
                   "column", argument = name, column = label, parent = e)
    })
    # A name that finds a function of the caller (`stats::start`) is a
    # column that is not there.
    if (is.name(expr) && is.function(value)) stop_not_in_data(as.character(expr), name)
    # A variable of the caller may hold a column's name; what an expression
    # computes (`tolower(cause)`, `.env$type`) is a value, on one row as on many.
    if (!is.name(expr) || !(is.character(value) && length(value) == 1L && !is.na(value))) {
      return(list(value = value, labels = character()))
    }
    column <- value
  }
  if (!column %in% names(data)) stop_not_in_data(column, name)
  list(value = data[[column]], labels = structure(column, names = name))
}

# `time_since` of the table form: a list (or `c()`) of columns, each element
# taken as `start` is (a bare name, a string, `{{ }}`, `.data[[ ]]`, an expression);
# a list held in a variable may give the columns' names as strings too.
resolve_time_since <- function(data, quo) {
  expr <- rlang::quo_get_expr(quo)
  env <- rlang::quo_get_env(quo)
  if (rlang::is_call(expr, c("list", "c"))) {
    elements <- as.list(expr)[-1L]
  } else {
    value <- resolve_column(data, quo, "time_since")
    if (!is.list(value$value) || !is.name(expr)) return(value)
    elements <- value$value
  }
  names <- names(elements) %||% character(length(elements))
  columns <- lapply(seq_along(elements), function(k) {
    element <- elements[[k]]
    if (!rlang::is_quosure(element)) element <- rlang::new_quosure(element, env)
    resolve_column(data, element, sprintf("time_since$%s", names[[k]]))
  })
  list(value = structure(lapply(columns, `[[`, "value"), names = names(elements)),
       labels = unlist(lapply(columns, `[[`, "labels")))
}

stop_not_in_data <- function(column, name) {
  stop_velmora(sprintf("column `%s` (`%s`) is not in the data.", column, name),
               "column", argument = name, column = column)
}

# `by` of the table form: a tidyselect selection, as in dplyr's across():
# bare names, strings, c(), helpers such as starts_with(), all_of(); a
# selection may rename (`c(place = site)`). What is no selection but an
# expression of the columns (`factor(site, levels = sites)`, or a list of
# such) is computed with the table as a data mask, as group_by() would. A
# named list of the columns.
select_by <- function(data, quo) {
  selected <- tryCatch(tidyselect::eval_select(quo, data, allow_rename = TRUE),
                       error = function(e) e)
  if (inherits(selected, "error")) return(computed_by(data, quo, selected))
  if (length(selected) == 0L) {
    stop_velmora(c("`by` selects no column.",
                   i = "Leave `by` out for one series, or name the columns of the groups."),
                 "column", argument = "by")
  }
  value <- structure(as.list(data)[unname(selected)], names = names(selected))
  list(value = value, labels = structure(unname(names(data)[selected]),
                                         names = paste0("by$", names(selected))))
}

computed_by <- function(data, quo, selection_error) {
  if (!is.null(missing_columns_error(selection_error))) {
    stop_selection(selection_error, data, "by")
  }
  value <- tryCatch(rlang::eval_tidy(quo, data), error = function(e) {
    stop_selection(selection_error, data, "by")
  })
  if (!is.list(value)) {
    label <- paste(deparse(rlang::quo_get_expr(quo), width.cutoff = 500L), collapse = " ")
    value <- structure(list(value), names = label)
  }
  list(value = as.list(value), labels = character())
}

# The error of columns that are not there, which all_of() raises as the
# parent of its own.
missing_columns_error <- function(error) {
  while (inherits(error, "condition")) {
    if (inherits(error, "vctrs_error_subscript_oob")) return(error)
    error <- error$parent
  }
  NULL
}

stop_selection <- function(error, data, name) {
  oob <- missing_columns_error(error)
  missing <- if (!is.null(oob)) setdiff(as.character(oob$i), names(data))
  header <- if (length(missing) > 0L) {
    sprintf("column `%s` (`%s`) is not in the data.", missing[[1L]], name)
  } else {
    sprintf("`%s` must select columns of the table.", name)
  }
  stop_velmora(c(header, i = sprintf(paste0("`%s` is a selection, as in dplyr's across(): ",
                                            "bare names, c(), starts_with(), all_of(names)."),
                                     name)),
               "column", argument = name, column = if (length(missing) > 0L) missing[[1L]],
               parent = error)
}

# Messages of the vector form name its arguments; here they name the
# columns, and pulses are rows. A Velmora error keeps its class and fields,
# with the column its argument names.
with_column_errors <- function(expr, labels) {
  if (length(labels) == 0L) return(expr)
  tryCatch(expr, error = function(e) {
    message <- if (inherits(e, "velmora_error")) e$message else conditionMessage(e)
    for (name in names(labels)) {
      message <- gsub(sprintf("`%s`", name), sprintf("column `%s`", labels[[name]]), message,
                      fixed = TRUE)
    }
    message <- sub(" at pulse ", " at row ", message, fixed = TRUE)
    if (!inherits(e, "velmora_error")) rlang::abort(message, call = velmora_verb_frame(), parent = e)
    named <- intersect(e$argument, names(labels))
    column <- if (length(named) > 0L) unname(labels[named]) else e$column
    reword_velmora_error(e, message, column = column)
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

# The columns of discretize_chunks(), whose chunks are read later, taken
# as the table form takes them: a string, a bare name, or a variable (or
# `{{ }}`) that gives one, and `.data[[name]]` or `.data$name`, are names; an
# expression of the chunks' columns (`kw * 1000`, `tolower(cause)`) is
# computed on each chunk, with the chunk as a data mask (see
# chunk_expressions()); one that uses no column (`k * 2`, `.env$rate`) is a
# value, computed once. Which names are columns is known where the first
# chunk is a data frame at hand; otherwise a name that the caller does not
# define is taken for a column.
# `by` may also be a tidyselect selection of one column, made on the names
# of the first chunk where it is a data frame at hand, and otherwise on the
# names that the selection itself gives (strings, bare names, all_of()).
chunk_columns <- function(quos, chunks) {
  names <- first_chunk_names(chunks)
  columns <- lapply(quos[setdiff(names(quos), "by")], chunk_column, names = names)
  by <- quos$by
  by_expr <- if (!is.null(by)) rlang::quo_get_expr(by)
  if (is.call(by_expr) && !is_data_pronoun(by_expr)) {
    names <- names %||% mentioned_names(by)
    candidates <- structure(as.list(seq_along(names)), names = names)
    selected <- tryCatch(tidyselect::eval_select(by, candidates, allow_rename = FALSE),
                         error = function(e) stop_selection(e, candidates, "by"))
    if (length(selected) != 1L) {
      hint <- if (is.null(first_chunk_names(chunks))) {
        c(i = paste0("Chunks read later have no names yet: name the column, or give it ",
                     "with all_of()."))
      }
      stop_velmora(c(sprintf("`by` must select one column of the chunks, not %d.",
                             length(selected)),
                     i = "The groups of chunks are the `levels` of one column.", hint),
                   "bad_argument", argument = "by")
    }
    columns$by <- names[[selected]]
  } else if (!is.null(by)) {
    columns$by <- chunk_column(by, names)
  }
  columns
}

# One column of the chunks: its name; a quosure to compute on each chunk
# (class "velmora_chunk_expression"); a value (one intensity for all); NULL
# for none.
chunk_column <- function(quo, names) {
  expr <- rlang::quo_get_expr(quo)
  # A forwarded `{{ }}` within a call (`list(fu = {{ x }})`) is a quosure.
  if (rlang::is_quosure(expr)) return(chunk_column(expr, names))
  env <- rlang::quo_get_env(quo)
  if (is.name(expr)) {
    symbol <- as.character(expr)
    if (symbol %in% names) return(symbol)
    value <- rlang::env_get(env, symbol, default = NULL, inherit = TRUE)
    return(if (is.character(value) && length(value) == 1L) value else symbol)
  }
  if (is_data_pronoun(expr)) {
    name <- if (identical(expr[[1L]], as.name("$"))) as.character(expr[[3L]])
            else rlang::eval_tidy(expr[[3L]], env = env)
    return(name)
  }
  if (is.call(expr) && uses_chunk_columns(expr, names, env)) {
    return(structure(list(quo = quo), class = "velmora_chunk_expression"))
  }
  # A mask of no columns, so that `.env$` works.
  rlang::eval_tidy(quo, list())
}

# `.data$name` or `.data[[name]]`.
is_data_pronoun <- function(expr) {
  is.call(expr) && length(expr) == 3L && is.name(expr[[1L]]) &&
    as.character(expr[[1L]]) %in% c("$", "[[") && identical(expr[[2L]], as.name(".data"))
}

# Whether an expression needs a chunk to be computed: it uses `.data`, a
# column of the first chunk, or a name that the caller does not define
# (outside `.env$`).
uses_chunk_columns <- function(expr, names, env) {
  symbols <- variable_names(expr)
  if (".data" %in% symbols) return(TRUE)
  any(symbols %in% names) ||
    !all(vapply(symbols, rlang::env_has, logical(1), env = env, inherit = TRUE))
}

# An expression computed on workers takes with it the caller's values that
# it names (the `k` of `kw * k`, found in the caller's frames or the global
# environment, which a worker does not share); packages' functions are found
# there as here.
travelling_quosure <- function(quo) {
  env <- rlang::quo_get_env(quo)
  captured <- new.env(parent = globalenv())
  for (name in setdiff(all.names(rlang::quo_get_expr(quo)), c(".data", ".env"))) {
    where <- env
    while (!identical(where, emptyenv()) && !exists(name, envir = where, inherits = FALSE)) {
      where <- parent.env(where)
    }
    if (identical(where, emptyenv()) || identical(where, baseenv()) ||
        startsWith(environmentName(where), "package:")) next
    assign(name, get(name, envir = where), envir = captured)
  }
  rlang::new_quosure(rlang::quo_get_expr(quo), captured)
}

# The variables that an expression reads: neither the functions it calls,
# nor the elements it takes by `$` or `@`, nor what `::` and `.env$` name.
variable_names <- function(expr) {
  if (is.name(expr)) return(if (nzchar(as.character(expr))) as.character(expr))
  if (!is.call(expr)) return(character())
  head <- expr[[1L]]
  if (is.name(head) && as.character(head) %in% c("::", ":::")) return(character())
  if (is.name(head) && as.character(head) %in% c("$", "@")) {
    if (identical(expr[[2L]], as.name(".env"))) return(character())
    return(variable_names(expr[[2L]]))
  }
  unique(c(if (!is.name(head)) variable_names(head),
           unlist(lapply(as.list(expr)[-1L], variable_names))))
}

first_chunk_names <- function(chunks) {
  if (!is.list(chunks) || is.data.frame(chunks)) return(NULL)
  for (chunk in chunks) {
    if (is.data.frame(chunk)) return(names(chunk))
    if (!is.null(chunk)) return(NULL)
  }
  NULL
}

# The column names that a selection gives by itself: its strings and bare
# names, within c() and the operators of selections, and the values of
# all_of() and any_of(). Helpers such as starts_with() give none.
mentioned_names <- function(quo) {
  env <- rlang::quo_get_env(quo)
  walk <- function(expr) {
    if (is.character(expr)) return(expr)
    if (is.name(expr)) return(as.character(expr))
    if (!is.call(expr)) return(character())
    head <- expr[[1L]]
    if (is.call(head) && identical(head[[1L]], as.name("::"))) head <- head[[3L]]
    if (!is.name(head)) return(character())
    head <- as.character(head)
    if (head %in% c("all_of", "any_of")) return(as.character(eval(expr[[2L]], env)))
    if (head %in% c("c", "(", "-", "!", "&", "|")) return(unlist(lapply(as.list(expr)[-1L], walk)))
    character()
  }
  unique(walk(rlang::quo_get_expr(quo)))
}

suppress_outside_grid <- function(expr) {
  withCallingHandlers(expr, velmora_warning_outside_grid = function(w) {
    invokeRestart("muffleWarning")
  })
}
