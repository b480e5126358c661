#pragma once
// Both channels of a stereo biquad in one two-lane vector, for the block forms of the deck
// strip and its effect lines: each lane does the operations of its channel in the plain
// frame-by-frame form, in the same order, so the samples and state are the same bit for bit.

#include "dsp/biquad.h"

namespace kavrel::engine::dsp::biquad_pair {

using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));

// All ones in the lanes that hold a finite value (NaN fails).
inline PairMask finite_lanes(Pair v) {
  const Pair a = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(v) & 0x7FFFFFFFFFFFFFFFLL);
  return a <= 1.7976931348623157e308;
}

// A stereo section held in registers across a run of frames; process_frame lane by lane.
struct PairSection {
  Pair b0, b1, b2, a1, a2, z1, z2;
  explicit PairSection(const KavrelBiquad& s)
      : b0{s.b0, s.b0}, b1{s.b1, s.b1}, b2{s.b2, s.b2}, a1{s.a1, s.a1}, a2{s.a2, s.a2},
        z1{s.z1[0], s.z1[1]}, z2{s.z2[0], s.z2[1]} {}
  void store(KavrelBiquad& s) const {
    s.z1[0] = z1[0];
    s.z1[1] = z1[1];
    s.z2[0] = z2[0];
    s.z2[1] = z2[1];
  }
  Pair run(Pair x) {
    const Pair y = b0 * x + z1;
    const PairMask ok = finite_lanes(y);
    if ((ok[0] & ok[1]) == 0) [[unlikely]] {
      z1 = z2 = Pair{};
      return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(y) & ok);
    }
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

}  // namespace kavrel::engine::dsp::biquad_pair
