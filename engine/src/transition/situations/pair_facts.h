#pragma once

// What the move chooser reads about one exit/arrival situation of a pair, boiled down to one flat
// record (PairFacts), built in four steps: the outgoing track at the exit beat, the incoming track
// at the arrival beat, the terms that need both tracks and both decks, and their combination.
// Pure functions on the caller's thread; missing or unusable input gives absent values, zeros or
// the stated flag values.

#include <cstdint>
#include <optional>

#include "contracts/camelot.h"
#include "transition/situations/link_request.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

struct Excerpt {
  std::uint32_t excerpt = 0;
  std::uint32_t excerpt_seconds = 0;
  friend bool operator==(const Excerpt&, const Excerpt&) = default;
};

enum class VocalWindow : std::uint8_t { overlap = 0, clear = 1, unknown = 2 };

// The outgoing track at the exit beat.
struct OutSide {
  std::optional<BarBands> bands;
  KeyFacts key;
  std::optional<double> vocal_peak;  // over [exit - 32, exit + 8)
  Excerpt excerpt;
  double beat = 0.0;
  double vocal_confidence = 0.0;
  std::int32_t max_blend_bars = 0;
  bool build_end_cue = false;
  bool long_outro = false;
  bool build_end_vocals = false;
  std::uint8_t deck_stems = 0;
  bool hook_before = false;
  VocalWindow vocal_window = VocalWindow::unknown;  // over (exit - 32, exit + 8)
  std::uint8_t grid_state = 0;
  friend bool operator==(const OutSide&, const OutSide&) = default;
};

// The incoming track at the arrival beat.
struct InSide {
  std::optional<BarBands> bands;
  KeyFacts key;
  std::optional<double> vocal_peak;  // over [arrival - 16, arrival + 16)
  Excerpt excerpt;
  double beat = 0.0;
  double vocal_confidence = 0.0;
  std::int32_t max_blend_bars = 0;
  bool drop_arrival_ok = false;
  bool long_intro = false;
  bool anchor_clear = false;
  bool level_ok = false;
  bool drop_vocals = false;
  std::uint8_t deck_stems = 0;
  bool hook_after = false;
  VocalWindow vocal_window = VocalWindow::unknown;  // over (arrival - 16, arrival + 16)
  std::uint8_t grid_state = 0;
  friend bool operator==(const InSide&, const InSide&) = default;
};

struct PairTermsInput {
  double exit_beat = 0.0;
  double arrival_beat = 0.0;
  double current_bpm = 0.0;
  double target_bpm = 0.0;  // where the planner wants the landing
  DeckState out_deck;
  DeckState in_deck;
};

struct PairTerms {
  std::optional<double> near_landing;  // the pair lands near the current tempo
  std::optional<double> far_landing;   // it cannot
  std::optional<double> spare_term;    // never set
  double tempo_gap = 0.0;
  std::int32_t key_score = 0;  // 0..25
  double out_key_confidence = 0.0;
  double in_key_confidence = 0.0;
  double out_energy = 0.0;
  double in_energy = 0.0;
  bool lift = false;               // the incoming key sounds 1 or 2 semitones above
  std::uint8_t lift_steps = 0;
  bool keys_known = false;
  bool styles_differ = false;
  bool tease_possible = false;
  friend bool operator==(const PairTerms&, const PairTerms&) = default;
};

struct PairFacts {
  std::optional<double> near_landing;
  std::optional<double> spare_term;
  std::optional<double> far_landing;
  std::optional<KeyFacts> out_key;  // usable keys only
  std::optional<KeyFacts> in_key;
  Excerpt out_excerpt;
  Excerpt in_excerpt;
  double tempo_gap = 0.0;
  std::int32_t key_score = 0;
  double key_confidence = 0.0;
  double key_clash = 0.0;  // 0 fine, 0.5 unconfirmed, 1 a clash
  double energy_step = 0.0;
  double vocal_confidence = 0.0;
  std::int32_t max_blend_bars = 0;
  bool lift = false;
  std::uint8_t lift_steps = 0;
  bool keys_known = false;
  std::uint8_t stems_both = 0;
  bool heavy_low_both = false;
  bool busy_top_both = false;
  bool out_build_end = false;
  bool in_drop_arrival = false;
  bool in_long_intro = false;
  bool out_long_outro = false;
  bool in_anchor_clear = false;
  bool in_level_ok = false;
  bool styles_differ = false;
  bool in_energy_high = false;
  bool energy_high_both = false;
  bool energy_lively = false;
  bool tease_possible = false;
  bool drop_vocals = false;
  bool vocals_untrusted = false;
  bool hooks_collide = false;
  bool same_key = false;
  VocalWindow out_vocal_window = VocalWindow::unknown;
  VocalWindow in_vocal_window = VocalWindow::unknown;
  std::uint8_t grid_state = 0;
  friend bool operator==(const PairFacts&, const PairFacts&) = default;
};

namespace pair_facts {

OutSide out_side(const TrackStructure& out, const DeckState& deck, double exit_beat);
InSide in_side(const TrackStructure& in, const DeckState& deck, double arrival_beat);
PairTerms pair_terms(const TrackStructure& out, const TrackStructure& in,
                     const PairTermsInput& input);
PairFacts facts(const OutSide& out, const InSide& in, const PairTerms& terms);
// The bar line nearest 32 beats before a drop where the incoming vocals carry a 32-beat tease.
std::optional<double> tease_beat(const TrackStructure& in);
// Harmonic score 0..25 of two keys on the Camelot wheel; 0 unless both are usable.
std::int32_t key_score(const KeyFacts& out, const KeyFacts& in);
// The same score from two wheel positions.
std::int32_t camelot_score(contracts::CamelotKey out, contracts::CamelotKey in);

}  // namespace pair_facts

}  // namespace kavrel::engine::transition
