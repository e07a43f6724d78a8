# The classes and fields of the conditions, one failure of each kind. The
# wording of the messages is kept in test-messages.R.

t0 <- as.POSIXct("2026-03-01 00:00:00", tz = "UTC")
day0 <- as.Date("2026-03-01")
fields <- c("argument", "pulse", "element", "column", "chunk", "n_steps", "n_groups", "parent")

# An rlang error whose call is that of the exported function called (the
# head of `expr`), with rlang's `arg` beside `argument`.
expect_velmora_error <- function(expr, class, ..., parent = NULL) {
  verb <- substitute(expr)[[1L]]
  error <- expect_error(expr, class = class)
  expect_s3_class(error, c(class, "velmora_error", "rlang_error", "error", "condition"),
                  exact = FALSE)
  expect_identical(conditionCall(error)[[1L]], verb)
  expect_identical(error$arg, error$argument)
  expected <- list(...)
  for (name in setdiff(fields, c(names(expected), "parent"))) {
    expect_null(error[[name]], label = sprintf("%s of %s", name, class))
  }
  for (name in names(expected)) {
    expect_identical(error[[name]], expected[[name]], label = sprintf("%s of %s", name, class))
  }
  if (is.null(parent)) {
    expect_null(error$parent)
  } else {
    expect_s3_class(error$parent, parent)
  }
  invisible(error)
}

test_that("each kind of failure has its class and fields", {
  table <- data.frame(s = c(0, 1), e = c(2, 3), i = 1)
  cases <- list(
    list(quote(discretize(0, 1, "x")), "velmora_error_bad_argument", argument = "intensity"),
    list(quote(discretize(0, 1)), "velmora_error_bad_argument",
         argument = c("intensity", "amount")),
    list(quote(discretize(0, 1, 1, n_steps = -1)), "velmora_error_bad_argument",
         argument = "n_steps"),
    list(quote(discretize("a", 1, 1)), "velmora_error_bad_times", argument = "start"),
    list(quote(discretize(0:1, 2, 1)), "velmora_error_bad_times", argument = c("start", "end")),
    list(quote(discretize(c(0, 1), c(1, NA), 1)), "velmora_error_bad_times", argument = "end",
         pulse = 2L),
    list(quote(discretize(c(0, 5, 6), c(2, 3, 1), 1)), "velmora_error_end_before_start",
         argument = "end", pulse = 2L),
    list(quote(discretize(0, 1, 1, step = -1)), "velmora_error_bad_step", argument = "step"),
    list(quote(discretize(t0, t0 + 1, 1)), "velmora_error_bad_step", argument = "step"),
    list(quote(discretize(0, 1, 1, per = 0)), "velmora_error_bad_step", argument = "per"),
    list(quote(discretize(0, 1, 1, breaks = c(0, 2, 1))), "velmora_error_bad_breaks",
         argument = "breaks", element = 3L),
    list(quote(discretize(0, 1, 1, breaks = 0:2, step = 2)), "velmora_error_bad_breaks",
         argument = "breaks"),
    list(quote(discretize(t0, t0 + 1, 1, step = "day", tz = "Mars/Olympus")),
         "velmora_error_bad_zone", argument = "tz"),
    list(quote(discretize(structure(t0, tzone = "Mars/Olympus"), t0 + 1, 1, step = "day")),
         "velmora_error_bad_zone", argument = "start"),
    list(quote(discretize(0:2, 1:3, 1, by = c("a", "b", NA))), "velmora_error_bad_group",
         argument = "by", pulse = 3L),
    list(quote(discretize(0:1, 1:2, 1, by = list(site = c("a", "b"), pump = c(1, NA)))),
         "velmora_error_bad_group", argument = "by$pump", pulse = 2L),
    list(quote(discretize(c(0, 5), c(1, 2e8), 1)), "velmora_error_grid_too_large",
         argument = "end", pulse = 2L),
    list(quote(discretize(structure(c(0, 5), class = "Date"), structure(c(1, 1e12), class = "Date"),
                          1, step = "month")),
         "velmora_error_grid_too_large", argument = "end", pulse = 2L),
    list(quote(discretize(0, 1, 1, step = 1e308, origin = -1.5e308, n_steps = 3)),
         "velmora_error_grid_too_large", argument = "n_steps"),
    list(quote(discretize(table, s, finish, i)), "velmora_error_column", argument = "end",
         column = "finish"),
    list(quote(discretize(table, s, e, i * stop("no reading"))), "velmora_error_column",
         argument = "intensity", column = "i * stop(\"no reading\")"),
    list(quote(discretize_chunks(list(transform(table, s = t0)), 0:3, start = "s", end = "e",
                                 intensity = "i")),
         "velmora_error_chunk", chunk = 1L, parent = "velmora_error_column"),
    list(quote(plot_pulses(0, 1, 1, max_panels = 0)), "velmora_error_bad_argument",
         argument = "max_panels"),
    list(quote(step_totals(0, 1, 1, unit = 1)), "velmora_error_bad_argument", argument = "unit"),
    list(quote(discretize_chunks(list(), 0:1, in_flight = 0)), "velmora_error_bad_argument",
         argument = "in_flight"),
    list(quote(step_totals(day0, day0 + 10, 1, age = day0)), "velmora_error_bad_argument",
         argument = c("age", "age_breaks")),
    list(quote(step_totals(day0 + 0:1, day0 + 10:11, 1, age = day0 + c(0, NA), age_breaks = 0:1)),
         "velmora_error_bad_times", argument = "age", pulse = 2L),
    list(quote(step_totals(day0, day0 + 10, 1, age = day0, age_breaks = c(0, 2.5))),
         "velmora_error_bad_breaks", argument = "age_breaks", element = 2L),
    list(quote(step_totals(0:1, 1:2, 1, events = c(1, -1))), "velmora_error_bad_argument",
         argument = "events", pulse = 2L),
    list(quote(step_totals(0, 1, 1, stats = "peak")), "velmora_error_bad_argument",
         argument = "stats"),
    list(quote(step_totals(0, 1, amount = 1, all_cells = FALSE)), "velmora_error_bad_argument",
         argument = "amount")
  )
  # do.call() evaluates the quoted call inside expect_error().
  for (case in cases) do.call(expect_velmora_error, c(case[1], case[-1]))
})

test_that("a pulse that ends before it starts is also bad times", {
  error <- expect_error(step_breaks(c(0, 5), c(2, 3)), class = "velmora_error_bad_times")
  expect_identical(class(error)[1:3], c("velmora_error_end_before_start",
                                         "velmora_error_bad_times", "velmora_error"))
})

test_that("an error in a chunk names the chunk and keeps the original as its parent", {
  grid <- c(0, 2, 4)
  good <- data.frame(start = 0, end = 1, intensity = 1)
  error <- expect_velmora_error(
    discretize_chunks(list(good, good, transform(good, end = -1)), grid),
    "velmora_error_chunk", chunk = 3L, parent = "velmora_error_end_before_start"
  )
  expect_s3_class(error, "velmora_chunk_error")
  expect_identical(error$parent$pulse, 1L)
  expect_identical(conditionMessage(error), paste("In chunk 3:", conditionMessage(error$parent)))
  # An error of the source is kept as it came.
  source_error <- structure(class = c("cursor_error", "error", "condition"),
                            list(message = "cursor closed", call = NULL))
  error <- expect_velmora_error(discretize_chunks(function() stop(source_error), grid),
                                "velmora_error_chunk", chunk = 1L, parent = "cursor_error")
  expect_identical(error$parent, source_error)
})

test_that("the data-frame form keeps the class and fields, with the column", {
  table <- data.frame(s = c(0, 4), e = c(2, 3), i = 1, site = c("a", NA))
  # Raised once, in the words of the table: no error of the vector form
  # beneath it.
  error <- expect_velmora_error(discretize(table, s, e, i), "velmora_error_end_before_start",
                                argument = "end", pulse = 2L, column = "e")
  expect_identical(conditionMessage(error), "column `e` is before column `s` at row 2.")
  # Of two columns, both; an argument that names no column keeps none.
  expect_velmora_error(discretize(transform(table, d = day0), s, d, i), "velmora_error_bad_times",
                       argument = c("start", "end"), column = c("s", "d"))
  expect_velmora_error(step_totals(table[1, ], s, e, i, by = site, step = 0),
                       "velmora_error_bad_step", argument = "step")
  expect_velmora_error(step_totals(table, s, e, i, by = site, breaks = c(0, 5)),
                       "velmora_error_end_before_start", argument = "end", pulse = 2L,
                       column = "e")
  table$e[[2]] <- 5
  expect_velmora_error(step_totals(table, s, e, i, by = c(site, i)), "velmora_error_bad_group",
                       argument = "by$site", pulse = 2L, column = "site")
})

test_that("a result too large to allocate keeps the allocation error", {
  skip_if(nzchar(Sys.getenv("VELMORA_MEMORY_TOOL")), "memory tools abort huge allocations")
  start <- seq(0, 1, length.out = 5000)
  groups <- factor(sprintf("g%04d", 1:5000))
  error <- expect_velmora_error(discretize(start, start + 1, 1, n_steps = 1e9, by = groups),
                                "velmora_error_result_too_large", n_steps = 1000000000L,
                                n_groups = 5000L, parent = "error")
  expect_match(conditionMessage(error$parent), "cannot allocate", fixed = TRUE)
})

test_that("errors of the native routines stay plain errors", {
  error <- expect_error(discretization(0, 1, 1, -1L, 1L, 0L, 0L, 0L))
  expect_false(inherits(error, "velmora_error"))
})

test_that("the warning of a grid that misses every pulse has its class", {
  warning <- expect_warning(discretize(0, 1, 1, breaks = 5:6),
                            class = "velmora_warning_outside_grid")
  expect_s3_class(warning, c("velmora_warning_outside_grid", "velmora_warning", "warning"))
  expect_null(conditionCall(warning))
})

test_that("conditions can be caught by their class", {
  caught <- tryCatch(discretize(0, 1, 1, step = "fortnight"),
                     velmora_error_bad_breaks = function(e) "breaks",
                     velmora_error_bad_step = function(e) "step")
  expect_identical(caught, "step")
})

test_that("errors are rlang errors that name the function called, with bullets", {
  wrapper <- function(x) step_totals(x, s, e, i)
  table <- data.frame(s = c(0, 5), e = c(2, 3), i = 1)
  cases <- list(
    list(quote(step_totals(c(0, 5), c(2, 3), 1)), "Error in `step_totals()`:"),
    list(quote(wrapper(table)), "Error in `step_totals()`:"),
    list(quote(step_breaks(table, s, e)), "Error in `step_breaks()`:"),
    list(quote(discretize_chunks(list(table), c(0, 5), start = s, end = e, intensity = i)),
         "Error in `discretize_chunks()`:")
  )
  for (case in cases) {
    error <- expect_error(eval(case[[1]]), class = "velmora_error")
    expect_s3_class(error, "rlang_error")
    expect_match(rlang::cnd_message(error, prefix = TRUE), case[[2]], fixed = TRUE)
  }
  # Details are bullets of the message.
  twice <- data.frame(s = 0, e = 1, i = 1, i = 2, check.names = FALSE)
  error <- expect_error(step_totals(twice, s, e, i), class = "velmora_error_column")
  expect_match(conditionMessage(error),
               "^The table has more than one column named `i`.\n.+ Give each column a name")
  # A printed error of the table form is its message alone, once.
  error <- expect_error(step_totals(table, s, e, i), class = "velmora_error_end_before_start")
  expect_identical(rlang::cnd_message(error, prefix = TRUE),
                   "Error in `step_totals()`:\n! column `e` is before column `s` at row 2.")
})

test_that("inside a dplyr verb the error says what caused it", {
  skip_if_not_installed("dplyr")
  table <- data.frame(s = c(0, 5), e = c(2, 3))
  error <- expect_error(dplyr::mutate(table, n = length(discretize(s, e, 1))))
  message <- rlang::cnd_message(error)
  expect_match(message, "Caused by error in `discretize()`:", fixed = TRUE)
  expect_match(message, "`end` is before `start` at pulse 2.", fixed = TRUE)
  expect_s3_class(error$parent, "velmora_error_end_before_start")
})

# The classes the package's code raises, read from the functions of its
# namespace: the class of every call of the constructors, every prefix of a
# class pasted to names (`paste0("velmora_warning_", class)`), and every
# string that is a class of Velmora's conditions. A class that is a
# variable is read from what the function assigns to it; one that is an
# argument of the function is given by its callers. Classes that cannot be
# read so are returned in `unread`.
raised_classes <- function(functions = as.list(asNamespace("Velmora"), all.names = TRUE)) {
  prefixes <- c(stop_velmora = "velmora_error_", velmora_error = "velmora_error_",
                warn_velmora = "velmora_warning_", inform_velmora = "velmora_message_")
  pattern <- "^velmora_(error|warning|message)_[a-z0-9_]+$"
  found <- character()
  unread <- character()
  strings <- function(e) {
    if (is.character(e)) return(e)
    if (is.call(e)) unlist(lapply(as.list(e)[-1L], strings)) else character()
  }
  assigned <- function(e, name) {
    if (!is.call(e)) return(NULL)
    if (as.character(e[[1L]])[[1L]] %in% c("<-", "=") && identical(e[[2L]], as.name(name))) {
      return(e[[3L]])
    }
    unlist(lapply(as.list(e)[-1L], assigned, name))
  }
  # The names an expression of classes gives, from its strings and the
  # variables it uses.
  class_names <- function(e, f, call) {
    values <- strings(e)
    variables <- all.vars(e)
    for (name in setdiff(variables, names(formals(f)))) {
      values <- c(values, unlist(lapply(assigned(body(f), name), strings)))
    }
    # Nothing found, and not an argument given by the callers.
    if (length(values) == 0L && (length(variables) == 0L || !all(variables %in% names(formals(f))))) {
      unread <<- c(unread, deparse(call)[[1L]])
    }
    values
  }
  add <- function(prefix, names) if (length(names) > 0L) found <<- c(found, paste0(prefix, names))
  walk <- function(e, f) {
    if (is.character(e)) found <<- c(found, grep(pattern, e, value = TRUE))
    if (!is.call(e)) return()
    name <- if (is.name(e[[1L]])) as.character(e[[1L]]) else ""
    if (name %in% names(prefixes)) {
      matched <- tryCatch(match.call(functions[[name]], e), error = function(err) NULL)
      if (is.null(matched)) unread <<- c(unread, deparse(e)[[1L]])
      else if (!is.null(matched$class)) add(prefixes[[name]], class_names(matched$class, f, e))
    }
    if (name %in% c("paste0", "paste") && length(e) >= 3L && is.character(e[[2L]]) &&
        grepl("^velmora_(error|warning|message)_$", e[[2L]])) {
      add(e[[2L]], class_names(e[[3L]], f, e))
    }
    for (i in seq_along(e)) if (!identical(e[[i]], quote(expr = ))) walk(e[[i]], f)
  }
  for (f in functions) if (is.function(f) && !is.primitive(f)) walk(body(f), f)
  list(classes = sort(unique(found)), unread = unread)
}

help_pages <- function() tryCatch(tools::Rd_db("Velmora"), error = function(e) list())

# The classes that the items of ?velmora-conditions name.
documented_classes <- function() {
  rd <- help_pages()[["velmora-conditions.Rd"]]
  items <- character()
  walk <- function(x) {
    if (identical(attr(x, "Rd_tag"), "\\item") && length(x) == 2L) {
      items <<- c(items, paste(unlist(x[[1L]]), collapse = ""))
    }
    if (is.list(x)) for (part in x) walk(part)
  }
  walk(rd)
  sort(unique(items))
}

test_that("?velmora-conditions lists every class the code raises, and no other", {
  skip_if(is.null(help_pages()[["velmora-conditions.Rd"]]), "the help pages are not installed")
  raised <- raised_classes()
  # A class given as a variable cannot be read: write it out at the call.
  expect_identical(raised$unread, character())
  documented <- documented_classes()
  expect_identical(setdiff(raised$classes, documented), character(),
                   label = "classes raised but not on ?velmora-conditions")
  expect_identical(setdiff(documented, raised$classes), character(),
                   label = "classes on ?velmora-conditions that nothing raises")
  # The reading itself, on functions made for it: a class written out, one
  # pasted to names assigned in the function, one given by the caller, and
  # one that cannot be read.
  made <- list(
    stop_velmora = function(message, class = NULL, ...) NULL,
    warn_velmora = function(message, class, ...) NULL,
    pasted = function(late) {
      kind <- c(if (late) "after_x", "left_y")
      rlang::warn("m", class = c(paste0("velmora_warning_", kind), "velmora_warning"))
      stop_velmora("m", "bad_z")
    },
    passed_on = function(class) warn_velmora("m", class),
    computed = function() stop_velmora("m", class_of_now())
  )
  read <- raised_classes(made)
  expect_identical(read$classes, c("velmora_error_bad_z", "velmora_warning_after_x",
                                   "velmora_warning_left_y"))
  expect_identical(read$unread, "stop_velmora(\"m\", class_of_now())")
  # And on the package: classes of each kind, and the ones the page once missed.
  expect_true(all(c("velmora_error_bad_argument", "velmora_warning_outside_bands",
                    "velmora_message_zero_length") %in% raised$classes))
})
