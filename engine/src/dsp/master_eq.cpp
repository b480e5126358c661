#include "dsp/master_eq.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "dsp/silent_blocks.h"

namespace kavrel::engine::dsp {
namespace {

constexpr double kLowHz = 100.0;
constexpr double kMidHz = 1000.0;
constexpr double kHighHz = 8000.0;
constexpr double kShelfQ = std::numbers::sqrt2 / 2.0;

double band_gain(const KavrelMasterEq& eq, float db) {
  if (eq.enabled != 1) return 0.0;
  return std::clamp(static_cast<double>(finite_or_zero(db)), -24.0, 12.0);
}

void update_coeffs(KavrelMasterEq& eq) {
  set_coeffs(eq.low,
             BiquadCoeffs::make_low_shelf(kLowHz, eq.rate, band_gain(eq, eq.low_db), kShelfQ));
  set_coeffs(eq.mid, BiquadCoeffs::make_peaking(kMidHz, eq.rate, 1.0, band_gain(eq, eq.mid_db)));
  set_coeffs(eq.high,
             BiquadCoeffs::make_high_shelf(kHighHz, eq.rate, band_gain(eq, eq.high_db), kShelfQ));
}

void set_rate(KavrelMasterEq& eq, double rate) { eq.rate = std::max(finite_or_zero(rate), 8000.0); }

}  // namespace
}  // namespace kavrel::engine::dsp

using namespace kavrel::engine::dsp;

extern "C" {

KavrelMasterEq* kavrel_master_eq_create(double rate) noexcept {
  auto* eq = static_cast<KavrelMasterEq*>(std::calloc(1, sizeof(KavrelMasterEq)));
  if (eq == nullptr) return nullptr;
  identity_section(eq->low);
  identity_section(eq->mid);
  identity_section(eq->high);
  eq->enabled = 1;
  set_rate(*eq, rate);
  update_coeffs(*eq);
  return eq;
}

void kavrel_master_eq_destroy(KavrelMasterEq* eq) noexcept { std::free(eq); }

void kavrel_master_eq_prepare(KavrelMasterEq* eq, double rate) noexcept {
  if (eq == nullptr) return;
  set_rate(*eq, rate);
  clear_state(eq->low);
  clear_state(eq->mid);
  clear_state(eq->high);
  update_coeffs(*eq);
}

void kavrel_master_eq_set_bands(KavrelMasterEq* eq, uint8_t enabled, float low_db, float mid_db,
                                float high_db) noexcept {
  if (eq == nullptr) return;
  eq->enabled = enabled;
  eq->low_db = low_db;
  eq->mid_db = mid_db;
  eq->high_db = high_db;
  update_coeffs(*eq);
}

void kavrel_master_eq_process(KavrelMasterEq* eq, float* left, float* right,
                              uint32_t frames) noexcept {
  if (eq == nullptr || left == nullptr || right == nullptr || frames == 0) return;
  // Silence through three sections at rest passes each untouched: one look decides for all.
  const auto at_rest = [](const KavrelBiquad& b) {
    return b.z1[0] == 0.0 && b.z1[1] == 0.0 && b.z2[0] == 0.0 && b.z2[1] == 0.0;
  };
  if (silent_block_shortcuts() && at_rest(eq->low) && at_rest(eq->mid) && at_rest(eq->high) &&
      samples_silent(left, frames) && samples_silent(right, frames))
    return;
  process_block(eq->low, left, right, frames);
  process_block(eq->mid, left, right, frames);
  process_block(eq->high, left, right, frames);
}

}  // extern "C"
