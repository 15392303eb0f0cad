// Skipping the float sigmoid 1 / (1 + exp(-x)) for inputs that cannot reach
// a threshold, with the same answers as computing it.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora::ai::experts {

// The input under which the float sigmoid is surely below `threshold`;
// -infinity for a threshold outside [1e-30, 1]. glibc's expf is within
// 0.502 ulp, and the sum and the division add half an ulp each: the float
// sigmoid is within 2^-22 of the exact one, relative to it, for every result
// at or above 1e-30. So an input whose exact sigmoid is under
// threshold / (1 + 2^-22) computes under the threshold too. The bound is
// kept in double with room for the logarithm's own error, then rounded down
// to a float.
inline float sigmoid_skip_below(float threshold) {
  constexpr float none = -std::numeric_limits<float>::infinity();
  if (!(threshold >= 1e-30f && threshold <= 1.0f)) return none;
  const double s = static_cast<double>(threshold) / (1.0 + 0x1p-22);
  double x = std::log(s / (1.0 - s));
  x -= 1e-9 * std::max(1.0, std::fabs(x));
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) f = std::nextafter(f, none);
  return f;
}

}  // namespace lumora::ai::experts
