# Runs the test suite against the installed package and ends with the line
# "N passed, N failed" counted from testthat's results; exits non-zero when a
# test fails or errs. Used by the sanitizer and valgrind runs.
# Usage: Rscript tools/run-tests.R [tests directory]
# VELMORA_TEST_FILTER, when set, runs only the test files whose names match it;
# VELMORA_TEST_EXCLUDE, when set instead, all but those whose names match it.
args <- commandArgs(trailingOnly = TRUE)
tests <- if (length(args) > 0) args[[1]] else "tests/testthat"
filter <- Sys.getenv("VELMORA_TEST_FILTER")
exclude <- Sys.getenv("VELMORA_TEST_EXCLUDE")
results <- testthat::test_dir(tests, package = "Velmora", load_package = "installed",
                              filter = if (nzchar(filter)) filter
                                       else if (nzchar(exclude)) exclude,
                              invert = !nzchar(filter) && nzchar(exclude),
                              reporter = "progress", stop_on_failure = FALSE)
# Counted from the expectations themselves: an error inside an expectation
# (say expect_error() given a class that the error lacks) is neither a
# failure nor an error in testthat's table of tests, but it fails the test.
kinds <- unlist(lapply(results, function(test) {
  vapply(test$results, function(result) class(result)[[1]], character(1))
}))
count <- function(kind) sum(kinds %in% kind)
passed <- count("expectation_success")
failed <- count(c("expectation_failure", "expectation_error"))
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, count("expectation_skip")))
# A failing test must not look like a pass when run under valgrind or ASan.
if (failed > 0) quit(status = 1)
