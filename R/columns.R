# The data-frame form of the exported functions: a table first, then its
# columns. Per-pulse columns are data-masked as in dplyr (quosures, so that
# `{{ }}`, `.data[[ ]]` and `.env$` work and a column wins over a variable
# of the caller; a string names a column); `by` is a tidyselect selection.
# The vector form runs on the resolved vectors, and the result comes back in
# the class of the data (a tibble, a data.table or a data frame).
# The vector form of the same verbs takes the pulses first:
# vector_arguments() moves the positional arguments one place along. Each
# verb calls one of the two and hands the arguments to its `*_of_pulses()`.

# The arguments that hold one value per pulse (data-masked); `by` is selected.
pulse_columns <- c("start", "end", "intensity", "amount", "age", "events", "time_since")

# The table form's arguments as the vector form takes them: `quos` the
# quosures of the per-pulse arguments and `by` (as the verb took them),
# `values` the verb's other arguments that were given. Returns the values
# with the columns in place (`values`) and, for the messages, the column
# each argument took by the argument's name (`columns`, "by$<name>" for the
# groupings).
table_arguments <- function(data, quos, values, call) {
  check_column_names(data, call)
  columns <- structure(character(), names = character())
  for (name in names(quos)) {
    quo <- quos[[name]]
    if (rlang::quo_is_missing(quo) || rlang::quo_is_null(quo)) next
    column <- switch(name, by = select_by(data, quo, call),
                     time_since = resolve_time_since(data, quo, call),
                     resolve_column(data, quo, name, call))
    values[name] <- list(column$value)
    columns <- c(columns, column$labels)
  }
  if (is.null(values$start)) {
    stop_velmora("`start` is missing: name the column of the pulses' starts.",
                 "bad_argument", argument = "start", call = call)
  }
  # A grouped tibble's groups come first among the groupings.
  group_vars <- setdiff(names(attr(data, "groups")), ".rows")
  if (inherits(data, "grouped_df") && length(group_vars) > 0L && "by" %in% names(quos)) {
    by <- values$by[setdiff(names(values$by), group_vars)]
    values["by"] <- list(c(as.list(data)[group_vars], by))
  }
  list(values = values, columns = columns)
}

# The verb's arguments `names` (those that are no columns) that were given,
# by name, evaluated in the verb's frame. The table form names columns only
# in the per-pulse arguments, so a bare column name elsewhere (`step = kw`)
# is a mistake that is said as such.
given_arguments <- function(frame, names, data, column_args, call) {
  values <- list()
  for (name in names) {
    if (eval(call("missing", as.name(name)), frame)) next
    values[name] <- list(tryCatch(get(name, envir = frame), error = function(e) {
      stop_unevaluated(name, frame, data, column_args, e, call)
    }))
  }
  values
}

stop_unevaluated <- function(name, frame, data, column_args, error, call) {
  expr <- eval(call("substitute", as.name(name)), frame)
  hint <- if (is.name(expr) && as.character(expr) %in% names(data)) {
    c(i = sprintf("`%s` is a column of the table, but `%s` takes no column; the columns go in %s.",
                  as.character(expr), name, paste0("`", column_args, "`", collapse = ", ")))
  }
  stop_velmora(c(sprintf("`%s` could not be evaluated.", name), x = conditionMessage(error), hint),
               "bad_argument", argument = name, call = call)
}

# The vector form: the verb's arguments moved one place along, `data` being
# the first pulse vector (or intervals). `call` is the verb's call as
# written and `caller` its caller (where a `...` in it is found): the
# names given tell the arguments given by name, which keep their place,
# from the positional ones, which take the next argument of the vector form
# (`formal_names`) not given by name. Returns the values of the arguments
# given, so that the others keep their defaults.
vector_arguments <- function(frame, verb_call, caller, formal_names, call) {
  n <- length(verb_call) - 1L
  given <- names(verb_call)
  if (n > 0L) {
    for (k in 2:(n + 1L)) {
      if (identical(verb_call[[k]], quote(...))) {
        verb_call <- match.call(function(...) NULL, verb_call, expand.dots = TRUE,
                                envir = caller)
        n <- length(verb_call) - 1L
        given <- names(verb_call)
        break
      }
    }
  }
  given <- if (is.null(given)) character(n) else given[-1L]
  positional <- !nzchar(given)
  named <- if (all(positional)) character() else {
    found <- pmatch(given[!positional], c("data", formal_names))
    c("data", formal_names)[found[!is.na(found)]]
  }
  if ("data" %in% named) stop_data_frame(get("data", envir = frame), call)
  n_positional <- sum(positional)
  from <- c("data", formal_names)
  to <- formal_names
  if (length(named) > 0L) {
    from <- from[!from %in% named]
    to <- to[!to %in% named]
  }
  from <- from[seq_len(n_positional)]
  to <- to[seq_len(n_positional)]
  # An empty argument (`f(a, , c)`) stays missing.
  keep <- !is.na(from) & !is.na(to)
  at <- which(positional) + 1L
  for (k in seq_len(n_positional)) {
    if (identical(verb_call[[at[[k]]]], quote(expr = ))) keep[[k]] <- FALSE
  }
  from <- c(from[keep], named)
  to <- c(to[keep], named)
  # A matrix first is a table given in the wrong form, whatever follows it.
  if (length(from) > 0L && from[[1L]] == "data") {
    data <- get("data", envir = frame)
    if (is.matrix(data) || is.array(data)) stop_data_frame(data, call)
  }
  # An expression of the caller's that fails (an object that is not there)
  # gives R's own error, as it would in any function.
  values <- mget(from, envir = frame)
  names(values) <- to
  values
}

stop_data_frame <- function(data, call) {
  stop_velmora(c(sprintf("`data` must be a data frame, a tibble or a data.table, not %s.",
                         describe_class(data)),
                 i = if (is.matrix(data) || is.array(data))
                       "Convert a matrix with `as.data.frame()` first."),
               "bad_argument", argument = "data", call = call)
}

# Arguments that a verb does not take (`...` of the verb) are refused.
check_dots_empty <- function(names, n, verb, call) {
  if (n == 0L) return(invisible())
  given <- names %||% character(n)
  given[is.na(given)] <- ""
  first <- given[[1L]]
  header <- if (nzchar(first)) sprintf("%s() takes no argument `%s`.", verb, first)
            else sprintf("%s() was given more arguments than it takes.", verb)
  hint <- if (nzchar(first) && first %in% step_totals_only) {
    c(i = sprintf("`%s` is an argument of step_totals(), which gives tables with it.", first))
  } else {
    c(i = sprintf("See `?%s` for the arguments it takes.", verb))
  }
  stop_velmora(c(header, hint), "bad_argument", argument = if (nzchar(first)) first,
               call = call)
}

# The arguments of step_totals() that discretize() and step_breaks() lack.
step_totals_only <- c("age", "age_breaks", "events", "stats", "all_cells", "time_since",
                      "time_since_breaks", "expected", "drop_zero", "unit", "intensity",
                      "amount", "per", "by", "breaks")

# Two columns of one name would leave it to chance which is used.
check_column_names <- function(data, call, what = "The table") {
  names <- names(data)
  twice <- names[duplicated(names) & !is.na(names) & nzchar(names)]
  if (length(twice) > 0L) {
    stop_velmora(c(sprintf("%s has more than one column named `%s`.", what, twice[[1L]]),
                   i = "Give each column a name of its own."),
                 "column", argument = "data", column = twice[[1L]], call = call)
  }
}

# A per-pulse argument of the table form as a vector: a column named bare,
# as a string, or by a variable or `{{ }}` that gives its name; or any
# expression of the columns (`kw * 1000`, `.data[[name]]`, `.env$rate`),
# evaluated with the table as a data mask, whose value is taken as it is
# (a string it gives is no column name). Returns the value and, for the
# column used, the argument's name in messages and the column's.
resolve_column <- function(data, quo, name, call) {
  expr <- rlang::quo_get_expr(quo)
  column <- NULL
  if (is.character(expr) && length(expr) == 1L) {
    column <- expr
  } else if (is.name(expr) && as.character(expr) %in% names(data)) {
    column <- as.character(expr)
  } else {
    label <- paste(deparse(expr, width.cutoff = 500L), collapse = " ")
    value <- tryCatch(rlang::eval_tidy(quo, data), error = function(e) {
      if (is.name(expr)) stop_not_in_data(as.character(expr), name, call)
      stop_velmora(c(sprintf("`%s` could not be computed from the data.", name),
                     x = conditionMessage(e)),
                   "column", argument = name, column = label, call = call)
    })
    # A name that finds a function of the caller (`stats::start`) is a
    # column that is not there.
    if (is.name(expr) && is.function(value)) stop_not_in_data(as.character(expr), name, call)
    # A variable of the caller may hold a column's name; what an expression
    # computes (`tolower(cause)`, `.env$type`) is a value, on one row as on many.
    if (!is.name(expr) || !(is.character(value) && length(value) == 1L && !is.na(value))) {
      return(list(value = value, labels = character()))
    }
    column <- value
  }
  if (!column %in% names(data)) stop_not_in_data(column, name, call)
  list(value = data[[column]], labels = structure(column, names = name))
}

# `time_since` of the table form: a list (or `c()`) of columns, each element
# taken as `start` is (a bare name, a string, `{{ }}`, `.data[[ ]]`, an expression);
# a list held in a variable may give the columns' names as strings too.
resolve_time_since <- function(data, quo, call) {
  expr <- rlang::quo_get_expr(quo)
  env <- rlang::quo_get_env(quo)
  if (rlang::is_call(expr, c("list", "c"))) {
    elements <- as.list(expr)[-1L]
  } else {
    value <- resolve_column(data, quo, "time_since", call)
    if (!is.list(value$value) || !is.name(expr)) return(value)
    elements <- value$value
  }
  names <- names(elements) %||% character(length(elements))
  columns <- lapply(seq_along(elements), function(k) {
    element <- elements[[k]]
    if (!rlang::is_quosure(element)) element <- rlang::new_quosure(element, env)
    resolve_column(data, element, sprintf("time_since$%s", names[[k]]), call)
  })
  list(value = structure(lapply(columns, `[[`, "value"), names = names(elements)),
       labels = unlist(lapply(columns, `[[`, "labels")))
}

stop_not_in_data <- function(column, name, call) {
  stop_velmora(sprintf("column `%s` (`%s`) is not in the data.", column, name),
               "column", argument = name, column = column, call = call)
}

# `by` of the table form: a tidyselect selection, as in dplyr's across():
# bare names, strings, c(), helpers such as starts_with(), all_of(); a
# selection may rename (`c(place = site)`). What is no selection but an
# expression of the columns (`factor(site, levels = sites)`, or a list of
# such) is computed with the table as a data mask, as group_by() would. A
# named list of the columns.
select_by <- function(data, quo, call) {
  selected <- tryCatch(tidyselect::eval_select(quo, data, allow_rename = TRUE, error_call = call),
                       error = function(e) e)
  if (inherits(selected, "error")) return(computed_by(data, quo, selected, call))
  if (length(selected) == 0L) {
    stop_velmora(c("`by` selects no column.",
                   i = "Leave `by` out for one series, or name the columns of the groups."),
                 "column", argument = "by", call = call)
  }
  value <- structure(as.list(data)[unname(selected)], names = names(selected))
  list(value = value, labels = structure(unname(names(data)[selected]),
                                         names = paste0("by$", names(selected))))
}

computed_by <- function(data, quo, selection_error, call) {
  if (!is.null(missing_columns_error(selection_error))) {
    stop_selection(selection_error, data, "by", call)
  }
  value <- tryCatch(rlang::eval_tidy(quo, data), error = function(e) {
    stop_selection(selection_error, data, "by", call)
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

stop_selection <- function(error, data, name, call) {
  oob <- missing_columns_error(error)
  missing <- if (!is.null(oob)) setdiff(as.character(oob$i), names(data))
  header <- if (length(missing) > 0L) {
    sprintf("column `%s` (`%s`) is not in the data.", missing[[1L]], name)
  } else {
    c(sprintf("`%s` must select columns of the table.", name),
      x = rlang::cnd_message(error, inherit = FALSE))
  }
  stop_velmora(c(header, i = sprintf(paste0("`%s` is a selection, as in dplyr's across(): ",
                                            "bare names, c(), starts_with(), all_of(names)."),
                                     name)),
               "column", argument = name, column = if (length(missing) > 0L) missing[[1L]],
               call = call)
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
chunk_columns <- function(quos, chunks, call) {
  names <- first_chunk_names(chunks)
  columns <- lapply(quos[setdiff(names(quos), "by")], chunk_column, names = names)
  by <- quos$by
  by_expr <- if (!is.null(by)) rlang::quo_get_expr(by)
  if (is.call(by_expr) && !is_data_pronoun(by_expr)) {
    names <- names %||% mentioned_names(by)
    candidates <- structure(as.list(seq_along(names)), names = names)
    selected <- tryCatch(tidyselect::eval_select(by, candidates, allow_rename = FALSE,
                                                   error_call = call),
                         error = function(e) stop_selection(e, candidates, "by", call))
    if (length(selected) != 1L) {
      hint <- if (is.null(first_chunk_names(chunks))) {
        c(i = paste0("Chunks read later have no names yet: name the column, or give it ",
                     "with all_of()."))
      }
      stop_velmora(c(sprintf("`by` must select one column of the chunks, not %d.",
                             length(selected)),
                     i = "The groups of chunks are the `levels` of one column.", hint),
                   "bad_argument", argument = "by", call = call)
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

# The names of a verb's arguments in the vector form: all but `data` and `...`.
vector_form_names <- function(verb) setdiff(names(formals(verb)), c("data", "..."))
