#pragma once
// Three-band tone control of the master bus: low shelf at 100 Hz, peak at 1 kHz (one octave),
// high shelf at 8 kHz, in series, with an on/off switch. Render thread only; retunes at once.

#include <stdint.h>

#include "dsp/biquad.h"

extern "C" {

struct KavrelMasterEq {
  double rate;
  KavrelBiquad low;
  KavrelBiquad mid;
  KavrelBiquad high;
  float low_db;
  float mid_db;
  float high_db;
  uint8_t enabled;  // exactly 1 means on
};

KavrelMasterEq* kavrel_master_eq_create(double rate) noexcept;
void kavrel_master_eq_destroy(KavrelMasterEq* eq) noexcept;
// Clears the filter memories and redesigns for the rate.
void kavrel_master_eq_prepare(KavrelMasterEq* eq, double rate) noexcept;
// Stores the switch and gains as given and redesigns; the filter memories are kept.
void kavrel_master_eq_set_bands(KavrelMasterEq* eq, uint8_t enabled, float low_db, float mid_db,
                                float high_db) noexcept;
void kavrel_master_eq_process(KavrelMasterEq* eq, float* left, float* right,
                              uint32_t frames) noexcept;

}  // extern "C"
