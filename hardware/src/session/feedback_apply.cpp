/*
 * Copies one feedback record into the mapping engine's mirror of decks and mixer. The record is
 * validated first, then its kind selects the single piece of state to overwrite, with the flag
 * bit, value, deck and index read according to that kind. Some kinds carry a control position as
 * it is, others a physical value that is first converted to a 0 to 1 position. The result tells
 * the caller whether to refresh the controller's outputs in full.
 */
#include "session/feedback_apply.h"

#include <algorithm>

#include "contracts/hw_records.h"
#include "engine/curves.h"

namespace kavrel::hw::session {

namespace {

// The mirror holds each position in both widths. Writing them together keeps the float copy equal
// to the rounded double.
void set_position(std::array<float, 4>& f32, std::array<double, 4>& f64, std::size_t deck, double value) {
  f64[deck] = value;
  f32[deck] = static_cast<float>(value);
}

}  // namespace

contracts::Expected<bool, const char*> apply_feedback(const KavrelHwFeedback& record, SoftwareStateSnapshot& state) {
  const auto check = contracts::validate_feedback(record);
  if (!check.ok()) return contracts::unexpected(check.error);
  const bool flag = (record.flags & 1u) != 0;
  const double v = record.value;
  // The mask keeps the deck within the four-entry arrays: 5 becomes 1. The index is not masked, so
  // its bounds rest on the validation above.
  const std::size_t d = record.deck & 3u;
  const std::size_t i = record.index;
  auto& deck = state.telemetry.decks[d];
  auto& fb = state.feedback;
  switch (record.kind) {
    case 1: deck.is_playing = flag; break;
    case 2: deck.is_loaded = flag; break;
    case 3: deck.tempo_ratio = v; break;
    case 4: deck.bpm = v; break;
    case 5: deck.playhead_s = v; break;
    case 6: deck.duration_s = v; break;
    case 7: deck.pfl_enabled = flag; break;
    case 8:
      if (flag) {
        deck.active_loop = contracts::ActiveLoopTelemetry{0.0, 0.0, static_cast<float>(v)};
      } else {
        deck.active_loop.reset();
      }
      break;
    case 9: fb.hot_cue_set[d][i] = flag; break;
    case 10: fb.sampler_lit[i] = flag; break;
    case 11: deck.stem_gains[i] = static_cast<float>(v); break;
    case 12: fb.fx_active[d][i] = flag; break;
    case 13: state.telemetry.crossfader = static_cast<float>(v); break;
    case 14: state.telemetry.active_auto_set = flag; break;
    case 15: set_position(fb.volume, fb.volume_f64, d, v); break;
    case 16: set_position(fb.eq_high, fb.eq_high_f64, d, v); break;
    case 17: set_position(fb.eq_mid, fb.eq_mid_f64, d, v); break;
    case 18: set_position(fb.eq_low, fb.eq_low_f64, d, v); break;
    case 19: set_position(fb.filter, fb.filter_f64, d, v); break;
    case 20: set_position(fb.trim, fb.trim_f64, d, v); break;
    case 21: fb.master_volume = static_cast<float>(v); break;
    case 22: fb.cue_mix = static_cast<float>(v); break;
    case 23: fb.cue_volume = static_cast<float>(v); break;
    case 24: fb.deck_value[d] = v; break;
    case 25: return true;
    case 26: fb.ai_live_active = flag; break;
    case 27: fb.drop_swap_armed = flag; break;
    case 28: {
      // Maps decibels to a position with 0 dB in the centre, using a different slope on each side:
      // -24 gives 0, -12 gives 0.25, 0 gives 0.5, 6 gives 0.75 and 12 gives 1. An index above 2
      // stores nothing.
      const double db = std::clamp(v, -24.0, 12.0);
      const double position = db <= 0.0 ? (db + 24.0) / 48.0 : db / 24.0 + 0.5;
      if (i == 0) set_position(fb.eq_low, fb.eq_low_f64, d, position);
      if (i == 1) set_position(fb.eq_mid, fb.eq_mid_f64, d, position);
      if (i == 2) set_position(fb.eq_high, fb.eq_high_f64, d, position);
      break;
    }
    // Moves a range of -1 to 1 onto 0 to 1, so a centred filter at 0 becomes 0.5.
    case 29: set_position(fb.filter, fb.filter_f64, d, std::clamp((v + 1.0) / 2.0, 0.0, 1.0)); break;
    case 30: set_position(fb.trim, fb.trim_f64, d, curves::trim_level(v)); break;
    case 37: fb.tempo_range[d] = v; break;
    case 38: fb.meter[d] = static_cast<float>(v); break;
    case 39:
      // Flag off stores 0, and flag on with value 0 stores 1 beat. The shared flag is then
      // recomputed over the decks, so switching one off leaves it set while another still
      // quantizes.
      fb.quantize_beats[d] = !flag ? 0.0 : (v == 0.0 ? 1.0 : v);
      fb.quantize = std::any_of(fb.quantize_beats.begin(), fb.quantize_beats.end(), [](double q) { return q > 0.0; });
      break;
    case 40: fb.vinyl_mode[d] = flag; break;
    case 41: fb.jog_sensitivity[d] = static_cast<float>(v); break;
    // Kinds without a case, such as 31 to 36, are refused here with the state untouched.
    default: return contracts::unexpected("unknown feedback kind");
  }
  return false;
}

}  // namespace kavrel::hw::session
