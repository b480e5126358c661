#pragma once
// Exact stand-ins for a few standard operations, for the fast paths of the sample loops: the
// same result as the standard function for every input, signed zeros and not-a-number included.
// - std::min, std::max and std::clamp on floats without branches: where the compiler would
//   branch on a value that goes up and down from sample to sample (a clamp of an envelope ratio,
//   a peak against a decaying level), these cost no mispredicted branch.
// - std::floor on doubles without a library call (the baseline x86-64 instruction set has no
//   rounding instruction, so std::floor is a call that also spills every live register).

#include <cmath>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kavrel::engine::dsp {

#if defined(__SSE__)
// minss(x, y) is x < y ? x : y and maxss(x, y) is x > y ? x : y, so with the operands swapped
// they are std::min(a, b) = b < a ? b : a and std::max(a, b) = a < b ? b : a exactly.
inline float exact_min(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(b), _mm_set_ss(a))); }
inline float exact_max(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(b), _mm_set_ss(a))); }
#else
inline float exact_min(float a, float b) { return b < a ? b : a; }
inline float exact_max(float a, float b) { return a < b ? b : a; }
#endif

// std::clamp(v, lo, hi) for lo <= hi: v < lo ? lo : (hi < v ? hi : v). Below lo, min(v, hi) is v
// and the max gives lo; otherwise min(v, hi) is at least lo and the max keeps it.
inline float exact_clamp(float v, float lo, float hi) { return exact_max(exact_min(v, hi), lo); }

// Below 2^52 in magnitude the integer conversion truncates exactly; a truncation above x is one
// too high. A zero result keeps the sign of x (floor(-0.0) is -0.0, floor(0.3) is +0.0). At 2^52
// and above every double is a whole number, and NaN and the infinities are their own floor.
inline double exact_floor(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  double t = static_cast<double>(static_cast<std::int64_t>(x));
  if (t > x) t -= 1.0;
  return t == 0.0 ? std::copysign(0.0, x) : t;
}

}  // namespace kavrel::engine::dsp
