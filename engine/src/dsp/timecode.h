#pragma once
// Timecode vinyl decoder: turns the stereo signal of a timecode record (a quadrature carrier,
// with a 20-bit shift-register code in its amplitude, one bit per carrier cycle) into the
// record's speed and direction, a signal quality and a code lock.
//
// Relative mode only: `position_s` is always NaN. Mapping the locked code to a position along a
// particular record is not supported, so a deck following the reading in absolute mode never
// seeks from it.

#include <stdint.h>

extern "C" {

struct KavrelDvsDecoder;

struct KavrelDvsReading {
  double speed;       // 1 = nominal forward, negative backwards, limited to -8..+8
  double position_s;  // NaN (see above)
  float quality;      // 0 without signal, else 0.05..1
  uint8_t locked;     // 24 consecutive code bits followed the shift-register rule
};

// Timecode type 1: 2000 Hz carrier, type 2: 2500 Hz, any other: 1000 Hz. Null when memory is
// exhausted.
KavrelDvsDecoder* kavrel_dvs_create(int timecode_type, double sample_rate) noexcept;
void kavrel_dvs_destroy(KavrelDvsDecoder* decoder) noexcept;
// Moves the decoder to a new sample rate (same timecode type), clearing its state. Allocates
// nothing.
void kavrel_dvs_set_sample_rate(KavrelDvsDecoder* decoder, double sample_rate) noexcept;
// Decodes a block and fills the reading. With 0 frames it only reports (quality = level / 0.1).
void kavrel_dvs_process(KavrelDvsDecoder* decoder, const float* left, const float* right,
                        uint32_t frames, KavrelDvsReading* out) noexcept;

}  // extern "C"
