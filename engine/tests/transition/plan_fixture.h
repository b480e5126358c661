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

// A key at a plan beat with the given gain and mid and high EQ.
inline ControlKey lane(double beat, float gain = 1.0f, float mid = 0.0f, float high = 0.0f) {
  ControlKey k;
  k.beat = beat;
  k.gain = gain;
  k.mid = mid;
  k.high = high;
  return k;
}

// Both decks at `gain` over 16 plan beats, handing over at 8; the outgoing track plays from its
// beat 64, the incoming one from its beat 32.
inline TransitionPlan even_plan(TransitionMove move, float gain = 1.0f) {
  TransitionPlan p;
  p.move = move;
  p.tempo.out_bpm = 120;
  p.out_start_beat = 64;
  p.end_beat = 16;
  p.arrival_beat = 8;
  p.cues = {{0, 32}};
  p.outgoing.keys = {lane(0, gain), lane(16, gain)};
  p.incoming.keys = {lane(0, gain), lane(16, gain)};
  return p;
}

// A structure at `db` for 64 bars (no measured per-bar loudness).
inline TrackStructure leveled(double db) {
  TrackStructure s;
  s.structure_bpm = 120;
  s.bar_levels.assign(64, db);
  return s;
}

}  // namespace kavrel::engine::transition::test
