test_that("loading registers exactly the two entry points, without dynamic lookup", {
  routines <- getDLLRegisteredRoutines("Velmora")
  call_routines <- routines$.Call
  expect_setequal(names(call_routines), c("_Velmora_discretization", "_Velmora_discretization2"))
  expect_identical(
    vapply(call_routines, function(r) r$numParameters, integer(1))[
      c("_Velmora_discretization", "_Velmora_discretization2")],
    c(`_Velmora_discretization` = 8L, `_Velmora_discretization2` = 10L)
  )
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["Velmora"]][["dynamicLookup"]])
})

test_that("unregistered symbols of the library cannot be called", {
  # R_init_Velmora is exported by the library, but it is not in the table.
  expect_error(.Call("R_init_Velmora", PACKAGE = "Velmora"), "not available")
  expect_error(.Call("discretization", PACKAGE = "Velmora"), "not available")
})

test_that("entry points answer to their name string and their native symbol", {
  args <- list(0.5, 2.25, 2, 4L, 1L, 0L, 2L, 1L)
  expected <- c(1, 2, 0.5, 0)
  by_name <- do.call(.Call, c(list("_Velmora_discretization"), args, PACKAGE = "Velmora"))
  symbol <- getNativeSymbolInfo("_Velmora_discretization", PACKAGE = "Velmora")
  by_symbol <- do.call(.Call, c(list(symbol), args))
  by_namespace_object <- do.call(.Call, c(list(Velmora:::`_Velmora_discretization`), args))
  expect_identical(by_name, expected)
  expect_identical(by_symbol, expected)
  expect_identical(by_namespace_object, expected)

  args2 <- list(2.5, 13, 2, 4L, 1L, 0L, 2L, 5L, 10L, 5)
  expect_identical(
    do.call(.Call, c(list("_Velmora_discretization2"), args2, PACKAGE = "Velmora")),
    c(5, 10, 6, 0)
  )
  expect_identical(do.call(.Call, c(list(Velmora:::`_Velmora_discretization2`), args2)),
                   c(5, 10, 6, 0))
})

test_that("a call with another number of arguments is refused by R", {
  expect_error(.Call("_Velmora_discretization", 1, 2, 3, PACKAGE = "Velmora"),
               "Incorrect number of arguments (3), expecting 8", fixed = TRUE)
  expect_error(
    .Call("_Velmora_discretization2", 1, 2, 3, 4, 5, 6, 7, 8, 9, PACKAGE = "Velmora"),
    "Incorrect number of arguments (9), expecting 10", fixed = TRUE
  )
})

test_that("conversion failures are Rcpp errors with Rcpp's texts and classes", {
  cases <- list(
    list(args = list("a", 1, 1, 1L, 1L, 0L, 0L, 0L),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(1, 1, 1, 1L, 1L, 0L, list(1), 0L),
         message = "Not compatible with requested type: [type=list; target=integer]."),
    list(args = list(1, 1, 1, integer(0), 1L, 0L, 0L, 0L),
         message = "Expecting a single value: [extent=0]."),
    list(args = list(1, 1, 1, 1L, c(1L, 1L), 0L, 0L, 0L),
         message = "Expecting a single value: [extent=2]."),
    list(args = list(1, 1, 1, "4", 1L, 0L, 0L, 0L),
         message = "Not compatible with requested type: [type=character; target=integer].")
  )
  for (case in cases) {
    condition <- tryCatch(do.call(discretization, case$args), error = identity)
    expect_identical(conditionMessage(condition), case$message)
    expect_identical(class(condition),
                     c("Rcpp::not_compatible", "C++Error", "error", "condition"))
    expect_true(all(c("message", "call", "cppstack") %in% names(condition)))
  }
  condition <- tryCatch(
    discretization2(1, 1, 1, 1L, 1L, 0L, 0L, 0L, 0L, c(5, 5)),
    error = identity
  )
  expect_identical(conditionMessage(condition), "Expecting a single value: [extent=2].")
  expect_s3_class(condition, "Rcpp::not_compatible")
})

test_that("vectors of another type are coerced, not refused", {
  expected <- discretization(0.5, 2.25, 2, 4L, 1L, 0L, 2L, 1L)
  # integer and logical where doubles are expected; doubles where integers are
  expect_identical(discretization(0L, 2L, TRUE, 4, 1, 0, 2, 1),
                   discretization(0, 2, 1, 4L, 1L, 0L, 2L, 1L))
  expect_identical(discretization(0.5, 2.25, 2L, 4.9, 1.2, 0.7, 2.3, 1.99), expected)
  expect_identical(discretization(0.5, 2.25, 2, 4L, TRUE, FALSE, 2L, TRUE), expected)
  expect_identical(discretization(0.5, 2.25, as.raw(2), 4L, 1L, 0L, 2L, 1L), expected)
  expect_identical(
    discretization2(2.5, 13, 2, 4, 1, 0, 2, 5.2, 10.8, 5L),
    c(5, 10, 6, 0)
  )
})

test_that("arguments are converted from the last to the first with g++", {
  compiler <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
                      stdout = TRUE)
  bad_first_and_fourth <- function() {
    discretization("a", 1, 1, c(4L, 4L), 1L, 0L, 0L, 0L)
  }
  if (grepl("clang", compiler)) {
    # clang evaluates the generated call's arguments from first to last.
    expect_error(bad_first_and_fourth(), "[type=character; target=double]", fixed = TRUE)
  } else if (grepl("g\\+\\+", compiler)) {
    expect_error(bad_first_and_fourth(), "Expecting a single value: [extent=2].", fixed = TRUE)
    expect_error(
      discretization2("a", 1, 1, 1L, 1L, 0L, 0L, 0L, "x", numeric(0)),
      "Expecting a single value: [extent=0].", fixed = TRUE
    )
  } else {
    skip(paste("no known argument order for compiler", compiler))
  }
})

test_that("the random-number scope is closed again after a conversion error", {
  # The scope saves R's random-number state when it closes; a scope left open
  # would also stop every later call from saving it.
  had_seed <- exists(".Random.seed", envir = globalenv())
  if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, envir = globalenv()))

  rm_seed <- function() {
    if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
  }
  rm_seed()
  expect_error(discretization(1, 1, 1, 1L, c(1L, 2L), 0L, 0L, 0L), "single value")
  expect_true(exists(".Random.seed", envir = globalenv()))
  rm_seed()
  expect_identical(discretization(0, 1, 1, 1L, 1L, 0L, 0L, 0L), 1)
  expect_true(exists(".Random.seed", envir = globalenv()))
})
