#pragma once
// The three-band power model shared by the level forecasts: EQ factors, the filter's slopes and
// the stem shares of each band.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "transition/plan.h"

namespace kavrel::engine::transition::band_model {

struct Bands {
  double low = 0.0;
  double mid = 0.0;
  double high = 0.0;
};

// The key's EQ: a band at -23.5 dB or below counts as killed; the mid band also takes 30 % of
// the low factor.
inline void apply_eq(const ControlKey& k, Bands& b) {
  const double l = k.low <= -23.5f ? 0.001 : std::pow(10.0, k.low / 10.0);
  const double m = k.mid <= -23.5f ? 0.0007 : 0.7 * std::pow(10.0, k.mid / 10.0);
  const double h = k.high <= -23.5f ? 0.001 : std::pow(10.0, k.high / 10.0);
  b.low *= l;
  b.mid *= 0.3 * l + m;
  b.high *= h;
}

// Above 0.02 a fourth-order high-pass at 10·1000^f Hz, below -0.02 a low-pass at
// 20000·0.008^-f Hz; in between the filter is off.
inline void apply_filter(float filter, Bands& b) {
  auto fourth = [](double x) { return std::min(x * x * x * x, 1.0); };
  const double f = filter;
  if (f > 0.02) {
    const double fc = 10.0 * std::pow(1000.0, f);
    b.low *= fourth(80.0 / fc);
    b.mid *= fourth(400.0 / fc);
    b.high *= fourth(4000.0 / fc);
  } else if (f < -0.02) {
    const double fc = 20000.0 * std::pow(0.008, -f);
    b.low *= fourth(fc / 120.0);
    b.mid *= fourth(fc / 1000.0);
    b.high *= fourth(fc / 5000.0);
  }
}

// Each band's share of the given stem powers (drums, bass, music, vocals).
inline Bands stem_bands(double drums, double bass, double music, double vocals) {
  return Bands{0.35 * drums + 0.55 * bass + 0.07 * music + 0.03 * vocals,
               0.25 * drums + 0.05 * bass + 0.5 * music + 0.2 * vocals,
               0.6 * drums + 0.3 * music + 0.1 * vocals};
}

inline double stem_on(const ControlKey& k, std::uint8_t bit) { return k.sounds(bit) ? 1.0 : 0.0; }

}  // namespace kavrel::engine::transition::band_model
