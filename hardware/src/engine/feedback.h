#pragma once
// LED and continuous (motor fader, ring) feedback of one attached device: what was last sent to
// each output, and what to send next from the preset and the engine's mirror.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/telemetry.h"
#include "engine/midi_parser.h"
#include "schema/preset.h"

namespace kavrel::hw {

// The index of a deck in the four-deck arrays of the feedback and telemetry state.
inline std::size_t deck_slot(DeckId d) { return static_cast<std::size_t>(d) & 3; }

// Feedback values the session writes and feedback reads; a few flags the input path writes.
struct HardwareFeedbackState {
  std::array<std::array<std::optional<std::string>, 8>, 4> hot_cue_colors{};
  std::array<std::array<bool, 8>, 4> hot_cue_set{};
  std::array<bool, 16> sampler_lit{};
  std::array<std::array<bool, 4>, 4> fx_active{};
  std::map<std::string, bool, std::less<>> custom_leds;
  std::map<std::string, float, std::less<>> custom_values;
  std::array<float, 4> volume{}, eq_high{}, eq_mid{}, eq_low{}, filter{}, trim{}, meter{};
  std::array<std::uint8_t, 4> pad_mode{};
  float master_volume = 0.0f, cue_mix = 0.0f, cue_volume = 0.0f, ai_live_mix = 0.0f;
  bool shift_held = false, drop_swap_armed = false, showman_lock_active = false, ai_live_active = false;
  std::array<double, 4> volume_f64{1.0, 1.0, 1.0, 1.0};
  std::array<double, 4> eq_high_f64{0.5, 0.5, 0.5, 0.5}, eq_mid_f64{0.5, 0.5, 0.5, 0.5},
      eq_low_f64{0.5, 0.5, 0.5, 0.5}, filter_f64{0.5, 0.5, 0.5, 0.5}, trim_f64{0.5, 0.5, 0.5, 0.5};
  std::array<double, 4> cue_point{}, quantize_beats{1.0, 1.0, 1.0, 1.0};
  std::array<float, 4> jog_sensitivity{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<double, 4> tempo_range{0.08, 0.08, 0.08, 0.08};
  double default_tempo_range = 0.08;
  std::array<bool, 4> vinyl_mode{true, true, true, true};
  bool quantize = true;
  // The per-deck value the session's feedback kind 24 carries.
  std::array<double, 4> deck_value{};

  // The range a deck's tempo fader spans (0.08 for ±8 %): its own, or the default one while the
  // deck keeps the stock ±8 %.
  double effective_tempo_range(std::size_t deck) const {
    const double r = tempo_range[deck & 3];
    return (r - 0.08 <= 1e-9 && 0.08 - r <= 1e-9) ? default_tempo_range : r;
  }
};

// One outbound MIDI message: a note, a control change or a 14-bit pitch bend.
struct MidiOutMessage {
  MidiMsgType type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;   // unused for pitch bends
  std::uint16_t value = 0;   // 0..127, or 0..16383 for a pitch bend

  static MidiOutMessage of(const MidiBinding& b, std::uint16_t value);
  // The three bytes on the wire.
  std::array<std::uint8_t, 3> bytes() const;
  bool operator==(const MidiOutMessage&) const = default;
};

struct FeedbackEngine {
  static constexpr std::uint64_t kLedPeriodUs = 33332;   // a pass after more than this
  static constexpr std::uint64_t kContinuousPeriodUs = 40000;
  static constexpr std::uint64_t kTouchHoldBackUs = 350000;
  static constexpr std::uint16_t kPitchBendStep = 24;

  std::unordered_map<MidiBinding, std::uint8_t> last_led_values;
  std::unordered_map<MidiBinding, std::uint16_t> last_continuous_values;
  std::unordered_set<std::uint8_t> touched_faders;
  // Time of the latest input of each control (continuous outputs hold back while it moves).
  std::unordered_map<MidiBinding, std::uint64_t> last_input_us;
  std::unordered_map<std::uint8_t, std::uint64_t> fader_released_us;
  std::unordered_set<MidiBinding> held_back;
  std::uint64_t last_led_refresh_us = 0;
  std::uint64_t last_continuous_us = 0;
  std::array<bool, 4> last_playing{};

  void on_fader_touch(std::uint8_t slot, bool touched, std::uint64_t now_us);
  std::vector<MidiOutMessage> tick_leds(const ControllerPreset& preset, const contracts::EngineTelemetry& t,
                                        const HardwareFeedbackState& fb, std::uint64_t now_us, bool force);
  std::vector<MidiOutMessage> tick_continuous(const ControllerPreset& preset, const contracts::EngineTelemetry& t,
                                              const HardwareFeedbackState& fb, std::uint64_t now_us, bool force);
  // Forgets everything sent, so that the next pass sends every output again.
  void reset();

  // Bindings in first-seen order with their desired values.
  using LedMap = std::vector<std::pair<MidiBinding, std::uint8_t>>;
  static LedMap desired_led_values(const ControllerPreset& preset, const contracts::EngineTelemetry& t,
                                   const HardwareFeedbackState& fb);
  static float eval_continuous_source(const ContinuousSource& source, const contracts::EngineTelemetry& t,
                                      const HardwareFeedbackState& fb);

 private:
  bool led_pass_sent_ = false;
  bool continuous_ran_ = false;
};

}  // namespace kavrel::hw
