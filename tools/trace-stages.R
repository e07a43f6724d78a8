# Which stage each verb builds, and how often, for one call of each: the
# stage constructors of the pipeline are traced and their calls counted.
# Usage, from the package root with Velmora installed: Rscript tools/trace-stages.R
suppressPackageStartupMessages(library(Velmora))
options(width = 250)
ns <- asNamespace("Velmora")
stages <- c(pulses = "new_pulse_table", settings = "grid_settings", grid = "build_grid",
            `fixed grid` = "fixed_breaks_grid",
            groups = "new_groups", blocks = "new_cell_blocks", `cell plan` = "cell_plan",
            locate = "locate_steps", `locate on breaks` = "locate_times",
            `locate on grid` = "locate_on_grid", `locate bands` = "locate_bands",
            accumulate = "accumulate_on_grid", `accumulate by group` = "accumulate_by_group",
            events = "count_events", peaks = "step_peaks", ledger = "left_out_ledger",
            statistics = "step_statistics", table = "steps_table")
counts <- new.env()
# The plan of the cells that each call chose (cell_plan()'s value).
plans <- new.env()
for (name in stages) {
  assign(name, 0L, envir = counts)
  suppressMessages(trace(name, where = ns, print = FALSE,
                         tracer = bquote(assign(.(name), get(.(name), envir = counts) + 1L,
                                                envir = counts)),
                         exit = if (name == "cell_plan") quote(plans$chosen <- c(plans$chosen,
                                                                                 returnValue()))))
}
x <- example_pulses
x$site <- rep(c("north", "south"), length.out = nrow(x))
birth <- as.Date("1960-01-01") + seq_len(nrow(x)) * 200
hourly <- step_breaks(x, start, end, step = "hour")
calls <- list(
  `discretize(by)` = quote(discretize(x, start, end, intensity, step = "hour", by = site)),
  `step_breaks()` = quote(step_breaks(x, start, end, step = "day")),
  `step_totals(by)` = quote(step_totals(x, start, end, intensity, step = "hour", by = site)),
  `step_totals(age, events, max)` = quote(step_totals(
    x, start, end, intensity, step = "day", by = site, age = birth,
    age_breaks = c(0, 50, 60, Inf), events = rep(c(TRUE, FALSE), length.out = nrow(x)),
    stats = c("total", "max"))),
  # Two chunks on a grid built before the call (the grid's breaks).
  `discretize_chunks(2 chunks)` = quote(discretize_chunks(
    split(x, rep(1:2, length.out = nrow(x))), breaks = hourly, by = site,
    levels = c("north", "south"))),
  # The same chunks tabulated as cells, with events.
  `discretize_chunks(2 chunks, events)` = quote(discretize_chunks(
    split(transform(x, died = rep(c(TRUE, FALSE), length.out = nrow(x))),
          rep(1:2, length.out = nrow(x))), breaks = hourly, by = site,
    levels = c("north", "south"), events = died)),
  `plot_pulses()` = quote({
    png(tempfile(fileext = ".png"))
    plot_pulses(x$start, x$end, x$intensity, step = "hour")
    dev.off()
  })
)
chosen <- character()
table <- t(vapply(names(calls), function(name) {
  for (stage in stages) assign(stage, 0L, envir = counts)
  plans$chosen <- NULL
  invisible(suppressWarnings(suppressMessages(eval(calls[[name]]))))
  chosen[[name]] <<- paste(unique(plans$chosen), collapse = ", ")
  vapply(stages, function(stage) get(stage, envir = counts), integer(1))
}, integer(length(stages))))
colnames(table) <- names(stages)
print(table)
cat("\nThe plan of the cells each call chose:\n")
for (name in names(chosen)) {
  cat(sprintf("  %s: %s\n", name, if (nzchar(chosen[[name]])) chosen[[name]] else "(no cells)"))
}
