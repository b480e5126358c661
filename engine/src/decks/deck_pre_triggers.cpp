// Pre-triggers: actions armed on a deck to fire on a future grid line.
#include <algorithm>
#include <cmath>

#include "decks/deck_transport.h"
#include "decks/track_buffer.h"

namespace kavrel::engine {

PreTriggerArmed DeckTransport::queue_pre_trigger(std::uint8_t action, std::uint8_t quantize, std::uint8_t sub_index,
                                                 std::uint8_t flag, double explicit_beat, double value) {
  // The current beat from the deck's grid at the playhead.
  const double t = track_seconds(position_frames);
  const double first_beat = has_track && track ? track->first_beat : 0.0;
  double e;
  if (live_grid_bpm) {
    const double bpm = std::clamp(*live_grid_bpm, 40.0, 260.0);
    e = (t - live_grid_anchor_s.value_or(first_beat)) * bpm / 60.0;
  } else if (live_grid_anchor_s) {
    const double bpm = has_track ? std::clamp(track_bpm, 40.0, 260.0) : 120.0;
    e = (t - *live_grid_anchor_s) * bpm / 60.0;
  } else if (has_track) {
    if (!(std::isnormal(track_bpm) && track_bpm > 0) || !std::isfinite(first_beat))
      e = t * std::max(track_bpm * tempo_ratio, 40.0) / 60.0;
    else
      e = std::isfinite(t) ? (t - first_beat) / (60.0 / track_bpm) : 0.0;
  } else {
    e = t * 2.0 / 3.0;
  }
  if (!std::isfinite(e)) e = 0.0;
  e += 1e-6;
  double target;
  switch (quantize) {
    case 0: target = std::ceil(e); break;
    case 1: target = std::ceil(e / 4.0) * 4.0; break;
    case 2: target = std::ceil(e / 16.0) * 16.0; break;
    case 3: target = std::ceil(e / 32.0) * 32.0; break;
    default: target = std::max(explicit_beat, 0.0); break;
  }
  for (auto& slot : pre_triggers) {
    if (slot.state != 2) continue;
    // The flag is the slot's state: any non-zero flag arms it as 1, never as the free mark 2.
    slot = PreTriggerSlot{target, value, sub_index, action, quantize, static_cast<std::uint8_t>(flag != 0 ? 1 : 0)};
    return {true, target};
  }
  return {false, target};
}

void DeckTransport::fire_pre_trigger(PreTriggerSlot& slot, double now) {
  // The slot's state is also its flag: it is read before the slot is marked free, which comes
  // first so that the action may arm the slot again.
  const PreTriggerSlot fired = slot;
  slot.state = 2;
  execute_pre_trigger(fired, now);
}

void DeckTransport::execute_pre_trigger(PreTriggerSlot slot, double now) {
  if (pre_triggers_fired != ~0ull) ++pre_triggers_fired;
  const bool flag = slot.state != 0;
  switch (slot.action) {
    case 0: set_play_pause(true, now); break;
    case 1: set_play_pause(false, now); break;
    case 2:
    case 3: seek(slot.value); break;  // a non-finite value is ignored there
    case 4: {
      shadow_position_seconds = track_seconds(position_frames);
      const double beats = std::isfinite(slot.value) ? std::clamp(slot.value, 1.0 / 16.0, 64.0) : 4.0;
      transport_command(TransportCommand{2, 0, beats, 0}, now);  // refused above 32 beats
      break;
    }
    case 5: transport_command(TransportCommand{5, 0, 0, 0}, now); break;
    case 6: set_stem_gain(std::min<std::uint8_t>(slot.sub_index, 5), flag ? 0.0f : 1.0f); break;
    case 7: {
      if (fx_owners[0] == 1) break;  // the user's slot stays as it is
      const float amount = std::isfinite(slot.value) ? static_cast<float>(std::clamp(slot.value, 0.0, 1.0)) : 0.75f;
      FxSlot& fx = fx_slots[0];
      quantized_fx_starts[0].state = 255;  // only this slot's waiting start
      if (flag) {
        fx_owners[0] = 3;
      } else if (fx_owners[0] == 3) {
        fx_owners[0] = 0;
      }
      // A running roll or brake in the slot ends with its transport command.
      if (fx.enabled && fx.type == 5) transport_command(TransportCommand{8, 0, std::clamp(double{fx.beats}, 1.0 / 32.0, 32.0), 0}, now);
      if (fx.enabled && fx.type == 6) transport_command(TransportCommand{15, 0, 0, 0}, now);
      fx.amount = amount;
      fx.type = 0;
      fx.enabled = flag;
      break;
    }
    default: break;
  }
}

void DeckTransport::step_stopped_pre_triggers(double before, double after, double now) {
  if (playing || !has_track || !(before < after)) return;
  const auto crossed = [&](double span) { return std::floor(after / span) > std::floor(before / span); };
  for (auto& slot : pre_triggers) {
    if (slot.state == 2 || slot.action != 0) continue;
    bool due = false;
    switch (slot.quantize) {
      case 0: due = crossed(1.0); break;
      case 1: due = crossed(4.0); break;
      case 2: due = crossed(16.0); break;
      case 3: due = crossed(32.0); break;
      default: due = before < slot.target_beat && slot.target_beat <= after; break;
    }
    if (!due) continue;
    fire_pre_trigger(slot, now);
  }
}

double DeckTransport::fold_into_loop(double seconds) const {
  double s = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  const LoopRegion& l = commands.published_loop;
  const double length = l.end_s - l.start_s;
  if (l.active && length > 0.01 && s >= l.end_s) {
    double r = std::fmod(s - l.end_s, length);
    if (r < 0) r += length;
    s = l.start_s + r;
  }
  if (has_track) s = std::clamp(s, 0.0, std::max(track_duration_s - 0.001, 0.0));
  return s;
}

}  // namespace kavrel::engine
