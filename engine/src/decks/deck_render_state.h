// What a deck's render block keeps between blocks beyond the deck's public fields: the watchdog
// and playback marks, the smoothed gains of the source and channel stages, the key-lock and
// tone-play shifters with the tone split, the native channel strip, the low band and flip gate,
// the meters and the render clock. One per deck, built with it; nothing here allocates after
// construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/device_render.h"
#include "decks/render_clock.h"
#include "decks/source_reader.h"
#include "dsp/groove_circuit.h"
#include "dsp/pitch_shifter.h"

struct KavrelDeckDsp;

namespace kavrel::engine {

// The block law of every smoothed deck value: a 5 ms linear approach per block (k = min(1,
// frames / (0.005 * rate))); a target that is not finite keeps the current value; the result
// snaps to the target within 1e-7.
double block_law_k(std::size_t frames, double rate);
float block_law_step(float current, float target, double k);

// A smoothed gain with the value it had at the start of the block.
struct SmoothedGain {
  float current = 1.0f;
  float start = 1.0f;
  void step(float target, double k) {
    start = current;
    current = block_law_step(current, target, k);
  }
};

// Channel fader level (clamped 0..1) through the fader curve: 0 linear, 2 cut, 3 square, any
// other value sine.
float fader_curve_gain(float level, std::uint8_t curve);

// Low-pass and high-pass cutoffs of the strip for a filter position -1..1.
struct FilterCutoffs {
  float low_pass_hz = 20000.0f;
  float high_pass_hz = 10.0f;
};
FilterCutoffs filter_cutoffs(float position);

// Open (1) or closed (0) state of the crossfader-flip gate at bar position x (0..4 beats).
float flip_gate_rule(std::uint8_t state, std::uint8_t mode, double bar_position);

// Peak, loudness-window and clip meters over four signals: the strip's pre-fader pair (first
// pair) and its third pair (second pair).
class DeckMeters {
 public:
  static constexpr std::size_t kMaxWindow = 115200;
  DeckMeters();  // allocates the history; throws std::bad_alloc

  void prepare(double rate);  // window and decay for the rate; clears history, sums and peaks
  void push(const std::array<float, 4>& x);
  // n silent samples: as n pushes of zeros, in one step when the meters are already at rest.
  void push_silence(std::size_t n);

  struct Readout {
    std::array<float, 2> peak_db{}, rms_db{}, cue_peak_db{}, cue_rms_db{};
    std::array<float, 2> cue_peak_linear{};
    bool clip = false;
  };
  Readout readout() const;

  std::array<float, 4> peaks{};
  std::array<double, 4> sums{};
  std::array<std::int32_t, 4> counts{};
  bool clip = false;
  std::size_t window = 1;
  std::size_t index = 0;
  float decay = 1.0f;

 private:
  void push_lanes(const std::array<float, 4>& x);  // push, the four signals side by side

  std::unique_ptr<std::array<double, 4>[]> history_;
};

struct DeckRenderState {
  explicit DeckRenderState(double rate);  // throws on allocation failure (message names the part)
  ~DeckRenderState();
  DeckRenderState(const DeckRenderState&) = delete;
  DeckRenderState& operator=(const DeckRenderState&) = delete;

  void prepare(double rate);
  // A new track: deck gain back to 1, watchdog disarmed, recovery allowed at once.
  void on_track_swap();
  // The parts of another deck's render state that a deck copy takes over.
  void copy_from(const DeckRenderState& src);

  double rate = 48000.0;

  // Watchdog and playback marks.
  std::uint64_t frames_rendered = 0;
  std::uint64_t stem_frames_rendered = 0;
  std::uint64_t frames_at_play_start = 0;
  // The frames the stream asked of the deck since its play start (the blocks it was handed).
  std::uint64_t frames_asked_since_play_start = 0;
  double play_resumed_at = 0;
  double position_at_play_start = 0;
  double stall_seconds = 0;
  double last_recovery_at = -100.0;
  double watchdog_lead_seconds = 0.15;
  bool watchdog_armed = false;

  // Source stage: smoothed layer gains (full mix, six stems, five extra layers) with this
  // block's (start, end) pairs, and the deck gain with its release timer.
  std::array<float, 12> layer_current{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<std::array<float, 2>, 12> layer_pairs{};
  SmoothedGain deck_gain;
  float deck_gain_target = 1.0f;
  double deck_gain_timer = 0;

  // Tone play: retrigger dip counters, the split's mix and what the last block saw.
  std::uint32_t tone_retrigger_left = 0;
  std::uint32_t tone_retrigger_length = 1;
  double tone_mix = 0;
  bool tone_split_running = false;

  // Channel stage.
  SmoothedGain fader, trim, auto_gain, crossfader, silent_cue, gate;
  // The fader's curve gain and the auto-gain factor as last worked out, with the settings they
  // came from (compared bit for bit), so a setting that holds costs no sine or power per block.
  std::uint32_t fader_level_bits = 0, auto_gain_db_bits = 0;
  std::uint8_t fader_curve_seen = 0;
  bool channel_targets_known = false;
  float fader_target = 0.0f, auto_gain_target = 1.0f;
  ParamSmoother gate_smoother;
  double gate_tick_accumulator = 0;
  // Silent cue released inside this block: the frame and the gain reached there.
  bool cue_released_in_block = false;
  std::size_t cue_release_frame = 0;
  float silent_cue_mid = 0;
  float low_band_g = 0, low_band_h = 0;
  std::array<std::array<float, 2>, 2> low_band_state{};  // per channel: s1, s2
  DeckMeters meters;

  dsp::RtPitchShifter key_lock_shifter;
  dsp::RtPitchShifter tone_shifter;
  dsp::ToneSplit tone_split;
  ReadState side_read_state;  // scratch copy for the tone-play side pass
  KavrelDeckDsp* strip = nullptr;
  std::shared_ptr<RenderClock> clock;
};

}  // namespace kavrel::engine
