#include "exact_arithmetic.h"
#include <Rcpp.h>
#include "pulse_table.h"
#include "step_runs.h"
using namespace Rcpp;

//' Accumulate pulses onto a grid of steps of any length
//'
//' Like [discretization()], on a grid whose steps are `stepLength` time units
//' long: step `k` (counted from 0) covers the time from `k * stepLength` to
//' `(k + 1) * stepLength`. Times and step boundaries are in time units, and
//' boundaries are whole numbers.
//'
//' For pulse `i` (0-based) with start `s`, end `e`, intensity `v`, start step
//' `a`, end step `b`, start boundary `c` and end boundary `d`:
//' * if `a == b`, step `b` receives `(e - s) * v`;
//' * otherwise step `a` receives `(c - s) * v`, step `b` receives
//'   `(e - d) * v` and, only when `c != d`, each step `k` from `a + 1` to
//'   `b - 1` receives `stepLength * v`.
//'
//' The whole steps always begin after the start's step: for a pulse that
//' starts exactly on a boundary, pass `c = (a + 1) * stepLength` so that step
//' `a` receives its full share.
//'
//' @inheritParams discretization
//' @param startTime,endTime Start and end of each pulse, in time units.
//'   Coerced to double.
//' @param intensity Intensity of each pulse, as amount per time unit. Coerced
//'   to double.
//' @param startBoundary The step boundary that ends each pulse's start step,
//'   in time units. Read only for pulses whose `startStep` and `endStep`
//'   differ. Coerced to integer.
//' @param endBoundary The step boundary that begins each pulse's end step, in
//'   time units. Read only for pulses whose `startStep` and `endStep` differ.
//'   Coerced to integer.
//' @param stepLength Length of one step, in time units: a single number, used
//'   as it is (also when it is 0 or negative).
//'
//' @return A double vector of `stepCount` totals, without attributes.
//'
//' @section Errors:
//' Arguments that cannot be converted fail with Rcpp's conversion errors
//' (class `Rcpp::not_compatible`). A negative or missing `stepCount`, a
//' missing `pulseCount`, a pulse-table vector shorter than `pulseCount`, a
//' missing or out-of-range step index, or
//' a missing boundary of a pulse that reads it stop with an error that names
//' the argument and the pulse.
//'
//' @examples
//' # Steps of 5 time units; one pulse from 2.5 to 13 with intensity 2
//' discretization2(2.5, 13, 2, stepCount = 4, pulseCount = 1,
//'                 startStep = 0L, endStep = 2L, startBoundary = 5L,
//'                 endBoundary = 10L, stepLength = 5)
//' @export
// [[Rcpp::export]]
NumericVector discretization2(NumericVector startTime, NumericVector endTime,
                              NumericVector intensity, int stepCount,
                              int pulseCount, IntegerVector startStep,
                              IntegerVector endStep,
                              IntegerVector startBoundary,
                              IntegerVector endBoundary, double stepLength) {
  const PulseTable table = checked_pulse_table(
      stepCount, pulseCount, startTime, endTime, intensity, startStep, endStep,
      {{startBoundary.size(), "startBoundary"}, {endBoundary.size(), "endBoundary"}});
  const int* startEdge = startBoundary.begin();
  const int* endEdge = endBoundary.begin();
  NumericVector result(stepCount);
  double* total = result.begin();

  // Every addition takes the new contribution first: where two NaNs meet,
  // the new contribution's payload decides between NA and NaN.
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
    const int c = startEdge[i];
    const int d = endEdge[i];
    check_boundary("startBoundary", c, i);
    check_boundary("endBoundary", d, i);
    total[a] = add_nan_first((static_cast<double>(c) - table.start[i]) * v, total[a]);
    total[b] = add_nan_first((table.end[i] - static_cast<double>(d)) * v, total[b]);
    if (c != d && a + 1 < b) add_run_first(stepLength * v, total + a + 1, b - a - 1);
  }
  return result;
}
