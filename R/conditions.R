# The one constructor of Velmora's errors and warnings (stop_velmora(),
# warn_velmora()): a class per kind of failure and fields saying where.

#' Conditions signalled by Velmora
#'
#' Every error that Velmora's R code raises is a condition of class
#' `velmora_error` and, in front of it, of one class that says what failed,
#' so that code can catch a kind of failure with
#' `tryCatch(..., velmora_error_bad_step = function(e) ...)` or test for it
#' with `expect_error(..., class = "velmora_error_bad_step")`, whatever the
#' wording of the message. The fields below are on the condition (`e$pulse`);
#' a field that does not apply to one error is absent (`NULL`).
#'
#' They are rlang errors ([rlang::abort()]): their call is the exported
#' function that was called (`Error in step_totals()`), their message names the
#' argument at fault, with details as bullets, and `argument` is also in the
#' field `arg`, as rlang's own checks name it. Each is raised once, where the
#' fault is found, so its message prints once, and inside dplyr's verbs it
#' reads "Caused by error in `step_totals()`". An error that wraps another (a
#' chunk's) keeps it as `parent`; `conditionMessage()` gives the error's own
#' message ("In chunk 3: ..." with the chunk's), and a printed error shows
#' the chain ("In chunk 3:", then the chunk's error).
#'
#' @section Errors:
#' \describe{
#'   \item{`velmora_error_bad_argument`}{An argument of the wrong type, length
#'     or value, or arguments that go together given wrongly, when no class
#'     below is more specific. Fields `argument`, its name (two names for a
#'     pair such as `intensity` and `amount`), and, for one pulse (`events`),
#'     `pulse`.}
#'   \item{`velmora_error_bad_times`}{Pulse times that cannot be used: `start`
#'     or `end` not numeric, POSIXct or Date, of different kinds or lengths,
#'     NA or infinite, or a naive clock time; also times of birth (`age`) of
#'     another kind or length than `start`, or not finite. Fields `argument`
#'     (`"start"`, `"end"`, `"origin"`, `"breaks"`, `"age"`) and, for one
#'     pulse, `pulse`.}
#'   \item{`velmora_error_end_before_start`}{A pulse that ends before it
#'     starts; also of class `velmora_error_bad_times`. Fields `argument`
#'     (`"end"`) and `pulse`.}
#'   \item{`velmora_error_bad_step`}{A `step` (or `per`, the time unit of the
#'     totals) that is no positive length of time or calendar unit, a
#'     calendar unit with times that have none, or a missing `step` where one
#'     is needed. Field `argument` (`"step"` or `"per"`).}
#'   \item{`velmora_error_bad_breaks`}{Breaks of another kind than the
#'     pulses, empty, not finite or not increasing, or given together with
#'     `step`, `origin` or `n_steps`; bands of age (`age_breaks`) that are not
#'     increasing numbers, or not whole years for dates. Fields `argument`
#'     (`"breaks"` or `"age_breaks"`) and, for one element, `element`.}
#'   \item{`velmora_error_bad_zone`}{A time zone that is not the name of one
#'     (`tz`, the zone of `start`, or the `TZ` environment variable), or `tz`
#'     where it has no use. Field `argument` (`"tz"` or `"start"`; absent for
#'     `TZ`).}
#'   \item{`velmora_error_bad_group`}{Groups (`by`) of the wrong type or
#'     length, NA, a factor code that names no level, a group that is not
#'     among `levels`, or too many combinations of groupings. Fields
#'     `argument` (`"by"`, or `"by$name"` for one of several groupings) and,
#'     for one pulse, `pulse`.}
#'   \item{`velmora_error_partition`}{Also a `velmora_error_bad_group`: with
#'     `partition = TRUE` in [discretize_chunks()], a group found in a second
#'     chunk. Fields `group` and `chunks` (the two chunks).}
#'   \item{`velmora_error_grid_too_large`}{A grid that would be larger than
#'     asked for or than can be counted, or that reaches beyond the times that
#'     can be represented (doubles, or the years of calendar steps). Fields
#'     `argument` (the time at fault, where one is) and `pulse`, where a pulse
#'     is at fault.}
#'   \item{`velmora_error_result_too_large`}{A result that cannot be
#'     allocated. Fields `n_steps`, `n_groups`, and `parent`, the allocation
#'     error.}
#'   \item{`velmora_error_column`}{A column of a data frame that is not there,
#'     cannot be computed, or is of another kind than `breaks`; also a group
#'     (`by`) or a scale of `time_since` whose column would have the name of
#'     another column of the result (`by = c(total = site)`). Fields
#'     `argument`, `column` (for a clash of names, the name) and, for an
#'     expression that failed, `parent`.}
#'   \item{`velmora_error_chunk`}{Any error while a chunk of
#'     [discretize_chunks()] is read or discretized, its message preceded by
#'     the chunk's number ("In chunk 3: ..."); also of class
#'     `velmora_chunk_error`. Fields `chunk`, the chunk's number, and `parent`,
#'     the original condition (a Velmora error, an error of the source, or
#'     future's error for a worker that stopped).}
#' }
#'
#' The data-frame forms of the functions give the same errors in the words
#' of the table: columns for arguments ("column `e` is before column `s`")
#' and rows for pulses, with the same class and fields and the field
#' `column` added when the error names one. A table with two columns of one
#' name, a column that is not there, or a selection in `by` that fails are
#' `velmora_error_column`. An argument that a function does not take, or a
#' matrix given as the table, is `velmora_error_bad_argument`.
#'
#' Errors raised by the compiled routines, which guard only what the R code
#' has already checked, are plain errors with their own messages.
#'
#' @section Warnings:
#' Warnings are of class `velmora_warning` and one or more classes in front
#' of it. They say what a call leaves out of its totals; the result is made
#' all the same.
#' \describe{
#'   \item{`velmora_warning_left_out`}{What a table of [step_totals()] or a
#'     call of [discretize_chunks()] (said once for all chunks) leaves out:
#'     time (weighted by intensity, in the units of the totals), amounts and
#'     events before or after the grid (given `breaks`, or a given `origin`
#'     or `n_steps`), below the first or past the last band of a time scale
#'     (`age_breaks`, `time_since_breaks`), or of pulses of length zero
#'     dropped (`drop_zero = TRUE`, said only beside another reason: the
#'     message of class `velmora_message_zero_length` says it). One warning
#'     a call, listing the reasons in the table's units. Field `left_out`,
#'     the ledger: a data frame with a row per reason and the columns
#'     `reason`, `total` (`NA` where a pulse left out has a missing
#'     intensity) and `events` (doubles); what the table holds plus the
#'     ledger is what was given, each piece of a pulse under one reason (the
#'     grid first, then each scale in its order).}
#'   \item{`velmora_warning_outside_grid`}{Every pulse lies outside the given
#'     `breaks` of [discretize()], so every total is 0 (no fields). In front
#'     of `velmora_warning_left_out` too, when its ledger has time, amounts
#'     or events before or after the grid (its message begins "Every pulse
#'     lies outside `breaks`" where none reaches given breaks).}
#'   \item{`velmora_warning_outside_bands`}{In front of
#'     `velmora_warning_left_out` when its ledger has something outside the
#'     bands of a time scale.}
#' }
#'
#' @section Messages:
#' Messages are of class `velmora_message` and one class in front of it:
#' \describe{
#'   \item{`velmora_message_zero_length`}{Pulses of length zero (`end` equal
#'     to `start`) whose events count with no time, kept (the default; those
#'     whose instant lies outside the grid are in the ledger instead), or
#'     dropped with their events by `drop_zero = TRUE`; in [step_totals()]
#'     and [discretize_chunks()] (said once for all chunks). Fields `pulses`,
#'     the number of pulses of length zero, and `events`, their events (a
#'     double).}
#' }
#'
#' @examples
#' e <- tryCatch(discretize(c(0, 5), c(2, 3), 1),
#'               velmora_error_end_before_start = function(e) e)
#' class(e)
#' e$pulse
#'
#' e <- tryCatch(discretize(0, 1, 1, step = -1), velmora_error = function(e) e)
#' conditionMessage(e)
#' e$argument
#' @seealso The verbs that signal them: [discretize()], [step_totals()],
#'   [step_breaks()], [discretize_chunks()], [plot_pulses()] and
#'   [autoplot()][autoplot.velmora_steps].
#' @name velmora-conditions
#' @aliases velmora_error velmora_warning velmora_message velmora_chunk_error
NULL

# Signals a Velmora error through rlang: `class` is what failed (one or more
# names, most specific first, each after "velmora_error_"), `...` the fields
# that say where (argument, pulse, chunk, column, ...; NULL ones are left
# out). `message` may be rlang bullets: c("What is wrong.", i = "Why, or what to do.").
# `call` is the frame of the exported function that the user called, handed
# down from the verb to every check (see CONTRIBUTING.md, "Errors").
stop_velmora <- function(message, class = NULL, ..., call = rlang::caller_env(), parent = NULL) {
  rlang::abort(message, class = velmora_error_classes(class),
               !!!velmora_fields(list(...)), call = call, parent = parent)
}

# The same error as a condition object, for code that signals it later (a
# chunk's error, made where the chunk ran). `call` is the verb's call, not
# its frame, so that it travels to a worker and back.
velmora_error <- function(message, class = NULL, ..., call = NULL, parent = NULL) {
  rlang::error_cnd(class = velmora_error_classes(class), message = message,
                   !!!velmora_fields(list(...)), call = call, parent = parent)
}

velmora_error_classes <- function(class) {
  c(if (length(class) > 0L) paste0("velmora_error_", class),
    # The chunk error's first name, which stays for the code that catches it.
    if ("chunk" %in% class) "velmora_chunk_error",
    "velmora_error")
}

# Fields that apply, and rlang's `arg` beside `argument`.
velmora_fields <- function(fields) {
  fields <- fields[!vapply(fields, is.null, logical(1))]
  if (!is.null(fields$argument)) fields$arg <- fields$argument
  fields
}

warn_velmora <- function(message, class, ...) {
  rlang::warn(message, class = c(paste0("velmora_warning_", class), "velmora_warning"),
              !!!velmora_fields(list(...)))
}

# How a message names an argument of the pulses: "`end`" in the vector form,
# "column `e`" where the table form took it from a column. `columns` is
# the table form's columns by argument (empty in the vector form).
arg_words <- function(name, columns = NULL) {
  column <- if (name %in% names(columns)) columns[[name]]
  if (is.null(column)) sprintf("`%s`", name) else sprintf("column `%s`", column)
}

# The column of a table that an argument named, for the error's field.
arg_column <- function(names, columns = NULL) {
  found <- unname(columns[intersect(names, names(columns))])
  if (length(found) > 0L) found
}

# A pulse is a row of the table in the table form.
pulse_word <- function(columns = NULL) if (is.null(columns)) "pulse" else "row"

# A Velmora error's own message, without the errors it wraps, which keep
# theirs in `parent` (a chunk's message already says what its parent says).
#' @export
conditionMessage.velmora_error <- function(c) rlang::cnd_message(c, inherit = FALSE)

# Evaluates `expr`, the work on a chunk of discretize_chunks(), turning any
# error into one that names the chunk and keeps the original as its
# `parent`, so that callers can catch either.
# `call` is the verb's call (the job's).
with_chunk_number <- function(index, expr, call = NULL) {
  tryCatch(expr, error = function(e) stop(chunk_error(conditionMessage(e), index, e, call)))
}

# The error of chunk `index`, with its number in the message and as a field:
# its message is "In chunk 3: <message>". Printed, it shows the parent
# beneath it, so where the message is the parent's own it is not said twice
# ("In chunk 3:", then the parent).
chunk_error <- function(message, index, parent, call = NULL) {
  whole <- sprintf("In chunk %d: %s", index, message)
  own <- is.null(parent) || !identical(message, conditionMessage(parent))
  velmora_error(if (own) whole else sprintf("In chunk %d:", index), "chunk", chunk = index,
                parent = parent, call = call, chunk_message = whole)
}

#' @export
conditionMessage.velmora_error_chunk <- function(c) c$chunk_message %||% NextMethod()
