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
#' field `arg`, as rlang's own checks name it. So they read well inside dplyr's
#' verbs ("Caused by error in `step_totals()`") and with
#' [rlang::last_error()]. An error that wraps another (a chunk's, the table
#' form's) keeps it as `parent`; `conditionMessage()` gives the error's own
#' message, and a printed error shows the chain.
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
#' The data-frame forms of the functions give the same errors with the
#' arguments' names replaced by the columns' and pulses by rows: the class
#' and fields stay, `column` is added when the error names one, and `parent`
#' holds the error in the arguments' terms. A table with two columns of one
#' name, a column that is not there (or a selection in `by` that fails, kept
#' as `parent`) are `velmora_error_column`.
#'
#' Errors raised by the compiled routines, which guard only what the R code
#' has already checked, are plain errors with their own messages.
#'
#' @section Warnings:
#' Warnings are of class `velmora_warning` and one class in front of it. They
#' say what a call leaves out of its totals; the result is made all the same.
#' \describe{
#'   \item{`velmora_warning_outside_grid`}{Pulses reach beyond a grid of given
#'     `breaks` (or of a given `origin` or `n_steps`), and their time outside
#'     counts nowhere, since pulses are clipped to the grid. Raised in two
#'     ways: every pulse lies outside the given `breaks`, so every total is 0
#'     ([discretize()], [step_totals()]; no fields); or some time or events
#'     of [step_totals()] fall outside the grid. Fields, in the second case,
#'     `time`, the time left out weighted by the intensities (in the time unit:
#'     seconds for POSIXct, days for Dates; `NA` where a pulse left out has a
#'     missing intensity), and `events`, the events left out (a double).}
#'   \item{`velmora_warning_outside_bands`}{Time or events that fall outside
#'     the bands of a time scale (`age_breaks`, `time_since_breaks`) of
#'     [step_totals()] or [discretize_chunks()] (said once for all chunks),
#'     one warning for each scale and side. Fields `scale` (`"age"` or the
#'     name in `time_since`), `side` (`"below"`, before the first band, or
#'     `"above"`, past the last), `time` and `events` as above.}
#' }
#'
#' @section Messages:
#' Messages are of class `velmora_message` and one class in front of it:
#' \describe{
#'   \item{`velmora_message_zero_length`}{Pulses of length zero (`end` equal
#'     to `start`) whose events count with no time, kept (the default), or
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
# The call is the user's call of the exported function that failed.
stop_velmora <- function(message, class = NULL, ..., parent = NULL) {
  rlang::abort(message, class = velmora_error_classes(class),
               !!!velmora_fields(list(...)), call = velmora_verb_frame(), parent = parent)
}

# The same error as a condition object, for code that signals it later (a
# chunk's error, made where the chunk ran).
velmora_error <- function(message, class = NULL, ..., parent = NULL) {
  rlang::error_cnd(class = velmora_error_classes(class), message = message,
                   !!!velmora_fields(list(...)), call = velmora_call(velmora_verb_frame()),
                   parent = parent)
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

# The exported functions whose call an error names.
velmora_verbs <- c("discretize", "step_totals", "step_breaks", "discretize_chunks",
                   "plot_pulses", "autoplot.velmora_steps")

# The frame of the outermost exported function on the stack: errors are
# raised deep inside and name the function the user called (an exported
# function that calls another, as discretize_chunks() calls step_totals(),
# is the one named). NULL where none is, as on a worker.
velmora_verb_frame <- function() {
  namespace <- topenv(environment(velmora_verb_frame))
  verbs <- lapply(velmora_verbs, get, envir = namespace)
  for (i in seq_len(sys.nframe())) {
    fun <- sys.function(i)
    for (verb in verbs) if (identical(fun, verb)) return(sys.frame(i))
  }
  NULL
}

velmora_call <- function(frame) if (!is.null(frame)) rlang::frame_call(frame)

# A Velmora error's own message, without the errors it wraps, which keep
# theirs in `parent` (a chunk's message already says what its parent says).
#' @export
conditionMessage.velmora_error <- function(c) rlang::cnd_message(c, inherit = FALSE)

# The same Velmora error in the words of the data-frame form: its class and
# fields stay, with the changes in `...` (such as `column`) on top and the
# original as `parent`; the call is that of the exported function.
reword_velmora_error <- function(error, message, ...) {
  fields <- unclass(error)
  fields[c("message", "call", "parent", "trace", "rlang", "use_cli_format", "body", "footer")] <- NULL
  changes <- list(...)
  fields[names(changes)] <- changes
  rlang::abort(message, class = setdiff(class(error), c("rlang_error", "error", "condition")),
               !!!fields, call = velmora_verb_frame(), parent = error)
}

# Evaluates `expr`, the work on a chunk of discretize_chunks(), turning any
# error into one that names the chunk and keeps the original as its
# `parent`, so that callers can catch either.
with_chunk_number <- function(index, expr) {
  tryCatch(expr, error = function(e) stop(chunk_error(conditionMessage(e), index, e)))
}

# The error of chunk `index`, with its number in the message and as a field.
chunk_error <- function(message, index, parent) {
  velmora_error(sprintf("In chunk %d: %s", index, message), "chunk", chunk = index,
                parent = parent)
}
