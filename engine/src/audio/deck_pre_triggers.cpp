// Pre-triggers: actions armed on a deck to fire on a future grid line.
#include <algorithm>
#include <cmath>

#include "audio/deck_transport.h"
#include "audio/track_buffer.h"

namespace kavrel::engine {

PreTriggerArmed DeckTransport::queue_pre_trigger(std::uint8_t action, std::uint8_t quantize, std::uint8_t sub_index,
                                                 std::uint8_t flag, double explicit_beat, double value) {
  // The current beat from the deck's grid at the playhead.
  const double t = track_seconds(position_frames);
  const double first_beat = has_track && track ? track->first_beat : 0.0;
  double e;
  if (live_grid_bpm) {
    const double bpm = std::clamp(*live_grid_bpm, 40.0, 260.0);
    // At 120 BPM with the anchor at 1.0 s, a playhead at 3.0 s is at beat (3.0 - 1.0) * 120 / 60 =
    // 4. Without a live anchor the count starts at the track's first beat, or at 0 s with no
    // track.
    e = (t - live_grid_anchor_s.value_or(first_beat)) * bpm / 60.0;
  } else if (live_grid_anchor_s) {
    const double bpm = has_track ? std::clamp(track_bpm, 40.0, 260.0) : 120.0;
    e = (t - *live_grid_anchor_s) * bpm / 60.0;
  } else if (has_track) {
    // A tempo of 0 cannot be divided by, so the beat is then counted from 0 s at 40 BPM.
    if (!(std::isnormal(track_bpm) && track_bpm > 0) || !std::isfinite(first_beat))
      e = t * std::max(track_bpm * tempo_ratio, 40.0) / 60.0;
    else
      e = std::isfinite(t) ? (t - first_beat) / (60.0 / track_bpm) : 0.0;
  } else {
    e = t * 2.0 / 3.0;
  }
  if (!std::isfinite(e)) e = 0.0;
  // The nudge moves a playhead that is exactly on a line to the next one: beat 8 becomes 8.000001,
  // and quantize 0 gives 9.
  e += 1e-6;
  double target;
  switch (quantize) {
    case 0: target = std::ceil(e); break;
    // Beat 5.2 gives ceil(1.3) * 4 = 8.
    case 1: target = std::ceil(e / 4.0) * 4.0; break;
    case 2: target = std::ceil(e / 16.0) * 16.0; break;
    case 3: target = std::ceil(e / 32.0) * 32.0; break;
    default: target = std::max(explicit_beat, 0.0); break;
  }
  // The first slot in state 2 is taken. With none, the target is still returned, but with false
  // and nothing armed.
  for (auto& slot : pre_triggers) {
    if (slot.state != 2) continue;
    slot = PreTriggerSlot{target, value, sub_index, action, quantize, flag};
    return {true, target};
  }
  return {false, target};
}

void DeckTransport::execute_pre_trigger(PreTriggerSlot, double) {}

void DeckTransport::step_stopped_pre_triggers(double, double, double) {}

double DeckTransport::fold_into_loop(double seconds) const { return seconds; }

}  // namespace kavrel::engine
