# Random tables against the plain R loops, bit for bit. The seed and the
# table's number are part of every failure label, so a failing table can be
# made again. VELMORA_RANDOM_TABLES sets the number of tables of each routine
# (fewer under valgrind, where every call is slow).
skip_lean_on_cran()
random_table_count <- function(default = 5000L) {
  count <- suppressWarnings(as.integer(Sys.getenv("VELMORA_RANDOM_TABLES", default)))
  if (is.na(count) || count < 1L) default else count
}

check_against_reference <- function(routine, reference, make_table, tables, seed) {
  set.seed(seed)
  for (t in seq_len(tables)) {
    table <- make_table(pulseCount = sample(0:60, 1), stepCount = sample(1:40, 1),
                        extra = sample(0:3, 1))
    actual <- do.call(routine, table)
    expected <- do.call(reference, table)
    same <- identical(actual, expected, num.eq = FALSE)
    expect_true(same, label = sprintf("table %d of seed %d", t, seed))
    if (!same) break
  }
}

test_that("discretization() equals the plain R loop on random tables", {
  check_against_reference(discretization, reference_discretization,
                          random_unit_table, tables = random_table_count(), seed = 20261221)
})

test_that("discretization2() equals the plain R loop on random tables", {
  check_against_reference(discretization2, reference_discretization2,
                          random_scaled_table, tables = random_table_count(), seed = 20261222)
})
