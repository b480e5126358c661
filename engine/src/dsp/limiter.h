#pragma once
// Brick-wall look-ahead peak limiter with optional true-peak (inter-sample) detection.
// The audio is delayed by `kavrel_limiter_lookahead_frames`; the gain ramps down linearly over
// the 2 ms before a peak leaves the delay line and recovers with an 80 ms release.
// Sized at creation for a capacity rate; processing never allocates.

#include <stdint.h>

extern "C" {

struct KavrelLimiter;

// Prepared at 48000 Hz for two channels; null when memory is exhausted.
KavrelLimiter* kavrel_limiter_create(int true_peak, double capacity_rate) noexcept;
void kavrel_limiter_destroy(KavrelLimiter* limiter) noexcept;
void kavrel_limiter_prepare(KavrelLimiter* limiter, unsigned channels, double sample_rate) noexcept;
// Ceiling in dB, limited to -24..0; NaN leaves it unchanged.
void kavrel_limiter_set_ceiling_db(KavrelLimiter* limiter, double ceiling_db) noexcept;
uint32_t kavrel_limiter_lookahead_frames(const KavrelLimiter* limiter) noexcept;
// Deepest gain since the last call in dB (-120..0); resets it.
double kavrel_limiter_take_gain_reduction_db(KavrelLimiter* limiter) noexcept;
// Limits in place. `right` may be null: mono on `left`.
void kavrel_limiter_process(KavrelLimiter* limiter, float* left, float* right,
                            uint32_t frames) noexcept;

}  // extern "C"
