#pragma once

// Small plan pieces shared by the plan tests.

#include "transition/plan.h"

namespace kavrel::engine::transition::test {

// A key at a plan beat with the given low EQ and gain, every other field neutral.
inline ControlKey key(double beat, float low = 0.0f, float gain = 1.0f) {
  ControlKey k;
  k.beat = beat;
  k.low = low;
  k.gain = gain;
  return k;
}

}  // namespace kavrel::engine::transition::test
