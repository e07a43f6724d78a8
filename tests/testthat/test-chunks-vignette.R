# The R snippets of the vignettes, those that are not run when they are
# built (Arrow, DuckDB, Spark) included: each must run as written once its
# data is there, and none may hide a function of base R, stats or utils
# from a reader who copies it.

vignette_source <- function(name) {
  candidates <- c(testthat::test_path("..", "..", "vignettes", name),
                  system.file("doc", name, package = "Velmora"))
  found <- candidates[nzchar(candidates) & file.exists(candidates)]
  if (length(found) == 0L) return(NULL)
  found[[1]]
}

# The code of each ```{r} block, with the line where it starts.
vignette_snippets <- function(path) {
  lines <- readLines(path, warn = FALSE)
  opens <- grep("^```\\{r", lines)
  closes <- grep("^```[[:space:]]*$", lines)
  lapply(opens, function(open) {
    close <- closes[closes > open][[1]]
    list(line = open, code = lines[seq_len(close - open - 1L) + open])
  })
}

# Every call in `expr`, at any depth.
all_calls <- function(expr) {
  if (!is.call(expr)) return(list())
  c(list(expr), unlist(lapply(as.list(expr), all_calls), recursive = FALSE))
}

called_name <- function(call) {
  head <- call[[1]]
  if (is.name(head)) return(as.character(head))
  if (is.call(head) && as.character(head[[1]]) %in% c("::", ":::")) {
    return(as.character(head[[3]]))
  }
  NA_character_
}

assigned_name <- function(call) {
  if (!identical(called_name(call), "<-") && !identical(called_name(call), "=")) {
    return(NA_character_)
  }
  if (is.name(call[[2]])) as.character(call[[2]]) else NA_character_
}

masked_names <- function() {
  c(ls(baseenv()), getNamespaceExports("stats"), getNamespaceExports("utils"))
}

# The snippets that do not parse, and the variables they assign that mask
# a function.
parse_and_mask_problems <- function(path) {
  masked <- masked_names()
  problems <- character(0)
  for (snippet in vignette_snippets(path)) {
    where <- sprintf("the snippet at line %d", snippet$line)
    code <- tryCatch(parse(text = snippet$code, keep.source = FALSE),
                     error = function(e) conditionMessage(e))
    if (!is.expression(code)) {
      problems <- c(problems, paste(where, "does not parse:", code))
      next
    }
    for (call in unlist(lapply(code, all_calls), recursive = FALSE)) {
      assigned <- assigned_name(call)
      if (!is.na(assigned) && assigned %in% masked) {
        problems <- c(problems, paste(where, "assigns", assigned, "which masks a function"))
      }
    }
  }
  problems
}

test_that("the chunks vignette's snippets parse and call Velmora with its own arguments", {
  path <- vignette_source("chunks.Rmd")
  skip_if(is.null(path), "the vignette's source is not at hand")
  expect_identical(parse_and_mask_problems(path), character(0))
  exported <- getNamespaceExports("Velmora")
  problems <- character(0)
  n_chunk_calls <- 0L
  for (snippet in vignette_snippets(path)) {
    where <- sprintf("the snippet at line %d", snippet$line)
    code <- parse(text = snippet$code, keep.source = FALSE)
    for (call in unlist(lapply(code, all_calls), recursive = FALSE)) {
      name <- called_name(call)
      if (!is.na(name) && name %in% exported) {
        matched <- tryCatch(match.call(getExportedValue("Velmora", name), call),
                            error = function(e) conditionMessage(e))
        if (!is.call(matched)) problems <- c(problems, paste(where, "calls", name, matched))
      }
      # The sessions hold their power in `kw`: a call that reads them names it,
      # unless the query renames it.
      if (identical(name, "discretize_chunks")) {
        n_chunk_calls <- n_chunk_calls + 1L
        if (!"intensity" %in% names(call) && !any(grepl("AS intensity", snippet$code))) {
          problems <- c(problems, paste(where, "reads `kw` as the default `intensity`"))
        }
      }
    }
  }
  expect_identical(problems, character(0))
  expect_gte(n_chunk_calls, 4L)
})

test_that("the other vignettes' snippets parse and mask no function", {
  for (name in c("Velmora.Rmd", "rates.Rmd", "load-profiles.Rmd")) {
    path <- vignette_source(name)
    if (is.null(path)) next
    expect_identical(parse_and_mask_problems(path), character(0), info = name)
  }
})

test_that("every code line of the vignettes fits its box on the site", {
  folders <- c(testthat::test_path("..", "..", "vignettes"), system.file("doc", package = "Velmora"))
  folder <- folders[nzchar(folders) & dir.exists(folders)]
  skip_if(length(folder) == 0L, "the vignettes' sources are not at hand")
  sources <- list.files(folder[[1]], pattern = "[.]Rmd$", full.names = TRUE)
  skip_if(length(sources) == 0L, "the vignettes' sources are not at hand")
  long <- character(0)
  for (path in sources) {
    for (snippet in vignette_snippets(path)) {
      wide <- which(nchar(snippet$code, type = "width") > 80L)
      long <- c(long, sprintf("%s, line %d", basename(path), snippet$line + wide))
    }
  }
  expect_identical(long, character(0))
})

