// The memory-touch bound of the benchmark: allocates a result of
// `stepCount` zeros and reads every element of the six pulse-table vectors
// once, as any accumulation must, and does nothing else.
#include <Rcpp.h>
using namespace Rcpp;

// [[Rcpp::export]]
NumericVector touch_pulse_table(NumericVector startTime, NumericVector endTime,
                                NumericVector intensity, int stepCount,
                                int pulseCount, IntegerVector startStep,
                                IntegerVector endStep, IntegerVector firstWholeStep) {
  NumericVector result(stepCount);
  const double* s = startTime.begin();
  const double* e = endTime.begin();
  const double* v = intensity.begin();
  const int* a = startStep.begin();
  const int* b = endStep.begin();
  const int* c = firstWholeStep.begin();
  double sum = 0.0;
  long indices = 0;
  for (int i = 0; i < pulseCount; ++i) {
    sum += s[i] + e[i] + v[i];
    indices += static_cast<long>(a[i]) + b[i] + c[i];
  }
  // Keeps the reads from being optimised away.
  if (stepCount > 0) result[0] = sum + static_cast<double>(indices);
  return result;
}
