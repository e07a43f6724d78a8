#' Velmora: exact and fast discretization of rectangular pulses
#'
#' Velmora turns tables of rectangular pulses (a start, an end and a constant
#' intensity each: charging sessions, infusions, machine runs, the follow-up
#' of a cohort) into totals per time step. Every step receives from every
#' pulse its intensity times the time for which the pulse covers the step.
#'
#' * [discretize()] gives the totals as a vector, or with `by` as a matrix
#'   with one column per group, on a grid of regular steps, calendar steps in
#'   a time zone (`"15 mins"`, `"hour"`, `"day"`, `"month"`, `"year"`, ...;
#'   days, weeks, months and years on the local clock across clock changes),
#'   or steps of any lengths (`breaks`). Times are numbers, date-times or
#'   dates.
#' * [step_totals()] gives the same totals as a data frame, one row per step
#'   (and group), with the step's boundaries and its mean intensity.
#' * [step_breaks()] gives the boundaries of the grid alone, to put several
#'   tables on one grid.
#' * [discretize_chunks()] adds up the totals of chunks of a table too
#'   large for memory, on the workers of any future plan.
#' * [plot_pulses()] draws the pulses' summed intensity beside the mean
#'   intensity of every step, and [autoplot()][autoplot.velmora_steps] a
#'   table of steps.
#' * [discretization()] and [discretization2()] are the native routines
#'   underneath, for pulses already placed on a grid.
#'
#' The totals are accumulated by compiled code in a fixed order, so equal
#' input gives bit-identical totals, and on whole grids (Dates, whole
#' seconds, whole numbers) they are exact; see the "Exactness" section of
#' [discretize()]. `vignette("Velmora")` starts with one call; the articles
#' `vignette("rates")`, `vignette("load-profiles")` and `vignette("chunks")`
#' work through a job each.
#'
#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom rlang %||%
## usethis namespace: end
NULL

# The pages of the native routines are made from their sources in src/;
# their family, which links each to the other and to the verbs, is added here.

#' @name discretization
#' @rdname discretization
#' @seealso [discretize()], which places the pulses on a grid and calls them.
#' @family native routines
NULL

#' @name discretization2
#' @rdname discretization2
#' @seealso [discretize()], which places the pulses on a grid and calls them.
#' @family native routines
NULL
