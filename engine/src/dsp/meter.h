#pragma once
// Master meter: decaying sample peaks, a held true peak with a clip flag, the momentary loudness
// (ITU-R BS.1770, K-weighted, 400 ms) and a 31-band third-octave spectrum.
//
// kavrel_meter_process and kavrel_meter_snapshot run on the render thread;
// kavrel_meter_spectrum_bands may run on any thread and never waits.

#include <stdint.h>

extern "C" {

struct KavrelMasterMeter;

struct KavrelMeterSnapshot {
  double true_peak_db;      // held true peak, -120 when nothing measurable
  double max_true_peak_db;  // highest true peak since preparation
  double momentary_lufs;    // -120 when nothing measurable
  double gain_reduction_db;
  float peak_left;  // linear decaying sample peaks
  float peak_right;
  uint8_t clipped;  // a true peak above full scale since preparation
};

KavrelMasterMeter* kavrel_meter_create(double rate) noexcept;
void kavrel_meter_destroy(KavrelMasterMeter* meter) noexcept;
void kavrel_meter_prepare(KavrelMasterMeter* meter, double rate) noexcept;
// `right` may be null: a mono block metered as if both channels carried it.
void kavrel_meter_process(KavrelMasterMeter* meter, const float* left, const float* right,
                          uint32_t frames) noexcept;
void kavrel_meter_snapshot(KavrelMasterMeter* meter, KavrelMeterSnapshot* out,
                           double gain_reduction_db) noexcept;
// Copies the 31 published band levels (dB). When the render thread is publishing at that moment
// the previous publication is returned instead.
void kavrel_meter_spectrum_bands(KavrelMasterMeter* meter, float* out) noexcept;

}  // extern "C"
