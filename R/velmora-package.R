#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL
