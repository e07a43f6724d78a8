#include "exact_arithmetic.h"
#include <Rcpp.h>
#include "pulse_table.h"
#include "step_runs.h"
using namespace Rcpp;

//' Accumulate pulses onto a grid of unit steps
//'
//' The native routine behind the package: it adds every pulse of a pulse
//' table onto a step series whose steps are one time unit long. Step `k`
//' (counted from 0) covers the time from `k` to `k + 1`. The caller places
//' every pulse on the grid; the routine only adds, in one pass and in a fixed
//' order, so that equal input gives bit-identical totals.
//'
//' For pulse `i` (0-based) with start `s`, end `e`, intensity `v`, start step
//' `a`, end step `b` and first whole step `c`:
//' * if `a == b`, step `b` receives `(e - s) * v`;
//' * otherwise step `a` receives `(c - s) * v`, step `b` receives
//'   `(e - b) * v`, and each step `k` from `c` to `b - 1` receives `v`.
//'
//' Contributions to one step are added in pulse order; every product is
//' rounded before it is added.
//'
//' @param startTime,endTime Start and end of each pulse, in steps (time 0 is
//'   the start of step 0). Coerced to double.
//' @param intensity Intensity of each pulse, as amount per step. Coerced to
//'   double.
//' @param stepCount Number of steps in the result: a single number, 0 or more.
//' @param pulseCount Number of pulses to process: elements 1 to `pulseCount`
//'   of every pulse-table vector are read. A value of 0 or less processes none;
//'   `NA` is an error.
//' @param startStep,endStep 0-based index of the step that holds each pulse's
//'   start and end. Coerced to integer.
//' @param firstWholeStep The step boundary at or after each pulse's start, in
//'   steps; it is also the index of the first step that the pulse covers
//'   wholly. Read only for pulses whose `startStep` and `endStep` differ.
//'   Coerced to integer.
//'
//' @return A double vector of `stepCount` totals, without attributes.
//'
//' @section Errors:
//' Arguments that cannot be converted fail with Rcpp's conversion errors
//' (class `Rcpp::not_compatible`). A negative or missing `stepCount`, a
//' missing `pulseCount`, a pulse-table vector shorter than `pulseCount`, a
//' missing or out-of-range step index, or
//' a negative `firstWholeStep` below `endStep` (where it is used as an index)
//' stop with an error that names the argument and the pulse.
//'
//' @seealso [discretization2()] for steps of any length.
//' @examples
//' # One pulse from 0.5 to 2.25 with intensity 2 over four unit steps
//' discretization(0.5, 2.25, 2, stepCount = 4, pulseCount = 1,
//'                startStep = 0L, endStep = 2L, firstWholeStep = 1L)
//' @export
// [[Rcpp::export]]
NumericVector discretization(NumericVector startTime, NumericVector endTime,
                             NumericVector intensity, int stepCount,
                             int pulseCount, IntegerVector startStep,
                             IntegerVector endStep,
                             IntegerVector firstWholeStep) {
  const PulseTable table = checked_pulse_table(
      stepCount, pulseCount, startTime, endTime, intensity, startStep, endStep,
      {{firstWholeStep.size(), "firstWholeStep"}});
  const int* whole = firstWholeStep.begin();
  NumericVector result(stepCount);
  double* total = result.begin();

  // Operand order is part of the result: where two NaNs meet, the first
  // operand's payload decides between NA and NaN. The pieces add the new
  // contribution first; the whole steps add `v` last.
  for (int i = 0; i < pulseCount; ++i) {
    const int a = table.startStep[i];
    const int b = table.endStep[i];
    check_step("startStep", a, i, stepCount);
    check_step("endStep", b, i, stepCount);
    const double v = table.rate[i];
    if (a == b) {
      total[b] = add_nan_first((table.end[i] - table.start[i]) * v, total[b]);
      continue;
    }
    const int c = whole[i];
    if (c < b && c < 0) {
      if (c == NA_INTEGER) {
        Rcpp::stop("`firstWholeStep` is NA at pulse %d, where it is a step index "
                   "(below `endStep`).", i + 1);
      }
      Rcpp::stop("`firstWholeStep` is %d at pulse %d, where it is a step index "
                 "(below `endStep`) and must be 0 or more.", c, i + 1);
    }
    total[a] = add_nan_first((static_cast<double>(c) - table.start[i]) * v, total[a]);
    total[b] = add_nan_first((table.end[i] - static_cast<double>(b)) * v, total[b]);
    if (c < b) add_to_run(total + c, b - c, v);
  }
  return result;
}
