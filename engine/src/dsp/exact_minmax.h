#pragma once
// std::min, std::max and std::clamp on floats without branches: the same results for every
// input, signed zeros and not-a-number included. Where the compiler would branch on a value
// that goes up and down from sample to sample (a clamp of an envelope ratio, a peak against a
// decaying level), these cost no mispredicted branch.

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

}  // namespace kavrel::engine::dsp
