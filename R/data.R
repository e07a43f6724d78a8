#' Example pulses
#'
#' A small made-up table of 40 pulses over two days in March 2026, such as the
#' flows of a few pumps that each run at a steady rate for a while. Made by
#' `data-raw/example_pulses.R`.
#'
#' @format A data frame with 40 rows and 3 columns:
#' \describe{
#'   \item{start}{Start of the pulse (POSIXct, UTC), sorted.}
#'   \item{end}{End of the pulse (POSIXct, UTC), 5 minutes to a few hours
#'     after its start.}
#'   \item{intensity}{Rate of the pulse, in amount per second.}
#' }
#' @seealso [step_totals()] and [plot_pulses()], whose examples use it.
#' @examples
#' head(example_pulses)
#' # Total amount per hour
#' discretize(example_pulses$start, example_pulses$end,
#'            example_pulses$intensity, step = 3600)
"example_pulses"
