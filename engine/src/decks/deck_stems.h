// Deck-side pieces the deck render block calls once per block and per sample: the deck's beat
// clock, the pseudo-stem split for tracks without stem layers, the choice between the split,
// the whole-signal FX loop and the capture feed, the stem-routed FX step, and the beat-quantised
// FX starts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "decks/deck_stage_types.h"
#include "decks/deck_transport.h"

namespace kavrel::engine::dsp {
struct ExtendedDeckFx;
}

namespace kavrel::engine {

// DeckBeatClockInput, DeckBeatClock and compute_deck_beat_clock live in deck_beat_clock.h.

// One sample split into vocals (mono), drums, bass and other (stereo pairs).
struct PseudoStems {
  float vocals = 0;
  std::array<float, 2> drums{}, bass{}, other{};
};

class PseudoStemSplitter {
 public:
  void prepare(double sample_rate);  // recomputes the coefficients and clears the state
  void clear();
  PseudoStems split(float left, float right);
  // n samples at most kRun: out[i] = split(left[i], right[i]) in order, the same stems and state
  // bit for bit. The filters run over all the samples first and the stems are made from their
  // outputs afterwards, so that the samples' divisions and clamps overlap.
  static constexpr std::size_t kRun = 64;
  void split_run(const float* left, const float* right, std::size_t n, PseudoStems* out);

 private:
  float ca_ = 0, cb_ = 0, cc_ = 0, fast_c_ = 0, slow_c_ = 0;
  std::array<float, 2> a1_{}, a2_{}, b1_{}, b2_{}, c_{};
  float fast_ = 0, slow_ = 0, centre_ = 0, side_ = 0;
};

enum class DeckFxPath : std::uint8_t { CaptureOnly, WholeSignal, Split };

struct DeckFxPathInput {
  bool stem_mode = false;
  std::array<float, 6> stem_gains{1, 1, 1, 1, 1, 1};
  bool groove_active = false;
  bool fx_on = false;       // enabled, armed and wet above 1e-4
  bool fx_sounding = false; // a tail or release still sounds
  std::uint8_t fx_stem_mask = 15;
};

struct DeckFxPathChoice {
  DeckFxPath path = DeckFxPath::CaptureOnly;
  bool route_by_stems = false;
  bool fx_runs = false;  // on or still sounding
};

DeckFxPathChoice choose_deck_fx_path(const DeckFxPathInput& in);

// The groove circuit's per-sample step on the drum pair (null when it is not active), and
// optionally the same over a run of drum pairs in place (n calls of fn in order), which
// split_block takes when it is there.
struct DrumStep {
  void (*fn)(void* ctx, std::array<float, 2>& drums, double beat) = nullptr;
  void* ctx = nullptr;
  void (*run)(void* ctx, float* drums_l, float* drums_r, const double* beat, std::size_t n) = nullptr;
};

// One split-loop sample: split, groove, stem gains, then routing (stem mask bits 1 vocals,
// 2 drums, 4 bass, 8 other) into the FX or the dry pair. Returns the new source pair in
// out_l/out_r and the tail in send_l/send_r. With all gains at 1, no groove and no FX the input
// comes back unchanged.
void split_sample(PseudoStemSplitter& splitter, const DeckFxPathChoice& choice, std::uint8_t fx_stem_mask,
                  const std::array<float, 6>& stem_gains, const DrumStep& groove, dsp::ExtendedDeckFx* fx,
                  float send_level, double beat, double deck_tempo, float& l, float& r, float& send_l,
                  float& send_r);

// split_sample over n samples, with each sample's send level and beat: the same samples, FX
// state and tails as n split_sample calls in order.
void split_block(PseudoStemSplitter& splitter, const DeckFxPathChoice& choice, std::uint8_t fx_stem_mask,
                 const std::array<float, 6>& stem_gains, const DrumStep& groove, dsp::ExtendedDeckFx* fx,
                 const float* send_level, const double* beat, double deck_tempo, float* l, float* r, float* send_l,
                 float* send_r, std::size_t n);

// Starts the due slots while the deck plays. Returns true when a brake (type 6) started, in
// which case the caller runs one brake transport command.
bool run_scheduled_fx_starts(std::array<QuantizedFxStart, 3>& starts, std::span<FxSlot> slots,
                             std::span<std::uint8_t> owners, bool playing, double quantize_grid,
                             double block_beat);

}  // namespace kavrel::engine
