// The graph's owning handles on the native master-chain blocks: limiters, booth biquads, the
// master EQ, the master meter and the club maximizer. Each wrapper creates its block once,
// forwards every call and destroys the block with itself.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "dsp/biquad.h"
#include "dsp/limiter.h"
#include "dsp/master_eq.h"
#include "dsp/meter.h"
#include "dsp/pro_fx.h"

namespace kavrel::engine {

// Passes its handle on unchecked, and that handle is null before a successful create() and after
// destroy(); callers have to act on the result of create() before using the other methods. The
// wrappers below follow the same pattern.
class LimiterBlock {
 public:
  bool create(int setting, double max_rate) {
    // The new limiter is created before reset() frees the old one, so for a moment both exist. A
    // failed creation leaves the wrapper empty instead of keeping the old limiter.
    h_.reset(kavrel_limiter_create(setting, max_rate));
    return h_ != nullptr;
  }
  void destroy() { h_.reset(); }
  void prepare(unsigned channels, double rate) { kavrel_limiter_prepare(h_.get(), channels, rate); }
  void set_ceiling_db(float db) { kavrel_limiter_set_ceiling_db(h_.get(), db); }
  void process(float* left, float* right, std::uint32_t n) { kavrel_limiter_process(h_.get(), left, right, n); }
  float take_gain_reduction_db() { return static_cast<float>(kavrel_limiter_take_gain_reduction_db(h_.get())); }
  std::uint32_t lookahead_frames() const { return kavrel_limiter_lookahead_frames(h_.get()); }

 private:
  struct Free {
    // unique_ptr calls its deleter only for a non-null pointer, so destroying an empty wrapper
    // makes no library call.
    void operator()(KavrelLimiter* p) const { kavrel_limiter_destroy(p); }
  };
  std::unique_ptr<KavrelLimiter, Free> h_;
};

class BiquadBlock {
 public:
  bool create() {
    h_.reset(kavrel_biquad_create());
    return h_ != nullptr;
  }
  void destroy() { h_.reset(); }
  // Keeps the handle and acts on the filter behind it, unlike h_.reset() in destroy(), which frees
  // the filter.
  void reset() { kavrel_biquad_reset(h_.get()); }
  void set_low_shelf(double hz, double rate, double db, double q) {
    kavrel_biquad_set_low_shelf(h_.get(), hz, rate, db, q);
  }
  void set_high_shelf(double hz, double rate, double db, double q) {
    kavrel_biquad_set_high_shelf(h_.get(), hz, rate, db, q);
  }
  // The width in octaves comes before the gain here, while the shelves take the gain before q. All
  // four are doubles, so swapped arguments compile without complaint.
  void set_peaking(double hz, double rate, double octaves, double db) {
    kavrel_biquad_set_peaking(h_.get(), hz, rate, octaves, db);
  }
  void process_stereo(float* l, float* r, std::uint32_t n) { kavrel_biquad_process_stereo(h_.get(), l, r, n); }
  // Whether the section's memory is all zero (silence in gives silence out).
  bool at_rest() const {
    // The comparison is exact: a tail of 1e-300 still counts as memory, while -0.0 passes as zero.
    // An empty wrapper answers false.
    return h_ && h_->z1[0] == 0.0 && h_->z1[1] == 0.0 && h_->z2[0] == 0.0 && h_->z2[1] == 0.0;
  }

 private:
  struct Free {
    void operator()(KavrelBiquad* p) const { kavrel_biquad_destroy(p); }
  };
  std::unique_ptr<KavrelBiquad, Free> h_;
};

class MasterEqBlock {
 public:
  bool create(double rate) {
    h_.reset(kavrel_master_eq_create(rate));
    return h_ != nullptr;
  }
  void destroy() { h_.reset(); }
  void prepare(double rate) { kavrel_master_eq_prepare(h_.get(), rate); }
  // The record carries three band values and a switch byte.
  void set_bands(float a, float b, float c, std::uint8_t flag) {
    // The library call takes the switch first and the bands after it, the reverse of this method's
    // order.
    kavrel_master_eq_set_bands(h_.get(), flag, a, b, c);
  }
  void process(float* l, float* r, std::uint32_t n) { kavrel_master_eq_process(h_.get(), l, r, n); }
  // A borrowed pointer for reading; it dangles after destroy() or another create().
  const KavrelMasterEq* get() const { return h_.get(); }

 private:
  struct Free {
    void operator()(KavrelMasterEq* p) const { kavrel_master_eq_destroy(p); }
  };
  std::unique_ptr<KavrelMasterEq, Free> h_;
};

class MeterBlock {
 public:
  bool create(double rate) {
    h_.reset(kavrel_meter_create(rate));
    return h_ != nullptr;
  }
  void destroy() { h_.reset(); }
  // Hands a new rate to the existing meter, so a rate change needs no new create() and the handle
  // stays the same.
  void prepare(double rate) { kavrel_meter_prepare(h_.get(), rate); }
  void process(const float* l, const float* r, std::uint32_t n) { kavrel_meter_process(h_.get(), l, r, n); }
  KavrelMeterSnapshot snapshot(float gain_reduction_db) {
    // Zeroed first, so that a field the library leaves alone reads as zero. The gain reduction is
    // passed in because process() sees only samples, not what a limiter did to them.
    KavrelMeterSnapshot s{};
    kavrel_meter_snapshot(h_.get(), &s, gain_reduction_db);
    return s;
  }
  void spectrum_bands(float* out31) { kavrel_meter_spectrum_bands(h_.get(), out31); }

 private:
  struct Free {
    void operator()(KavrelMasterMeter* p) const { kavrel_meter_destroy(p); }
  };
  std::unique_ptr<KavrelMasterMeter, Free> h_;
};

}  // namespace kavrel::engine
