#pragma once

// Where an outgoing track can be left and an incoming track joined: the records of exits,
// arrivals, candidate combinations and finished situations, the small queries over a structure
// that the situation solver and the anchor candidates share, and the solver itself.
//
// Pure computation on borrowed, read-only structures on the caller's thread; nothing keeps state
// between calls and nothing fails: an impossible query answers no anchor, false or an empty list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transition/mix_points.h"
#include "transition/moves.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

// An arrival as the solver uses it.
struct ArrivalInfo {
  Anchor anchor;
  std::string reason;
  double score = 0.0;              // a non-finite offered score becomes 0
  std::uint64_t bars_to_level = 0;  // whole bars (0..64) until the track is near its drop level
  bool strong = false;             // kind drop, groove or hook
  bool clean_entry = false;        // strong, or "excerpt start" on an excerpt: a cut may land here
  bool on_major_phrase = false;
  bool on_phrase = false;
  std::uint8_t section_kind = 255;  // section holding the arrival; 255 when none does

  // `reference_level_db` is the median level of the incoming drop sections.
  static ArrivalInfo make(const MixPointScored& offered, const TrackStructure& incoming,
                          bool reference_level_known, double reference_level_db);
  friend bool operator==(const ArrivalInfo&, const ArrivalInfo&) = default;
};

// One candidate combination of exit, arrival and overlap, before evaluation.
struct Combo {
  bool loop_used = false;
  std::int64_t loop_start_milli = 0;  // thousandths of a beat; 0 without a loop
  std::uint32_t loop_bars = 0;        // 4, 8 or 16; 0 without a loop
  Anchor exit;
  CuePoint exit_point;  // what the exit is called
  Anchor arrival;
  std::string arrival_reason;
  double arrival_score = 0.0;
  std::uint64_t bars_to_level = 0;
  bool strong = false;
  bool clean_entry = false;
  bool on_major_phrase = false;
  bool on_phrase = false;
  std::uint8_t section_kind = 255;
  std::size_t exit_index = 0;  // position of the exit in the request's list
  double overlap = 0.0;        // beats; 0 is a cut
  bool rule_pick = false;      // follows the In/Out rules
  friend bool operator==(const Combo&, const Combo&) = default;
};

// An evaluated combination: the solver's answer.
struct Situation {
  bool loop_used = false;
  std::int64_t loop_start_milli = 0;
  std::uint32_t loop_bars = 0;
  Anchor exit;
  CuePoint exit_point;
  Anchor arrival;
  std::string label;
  double overlap = 0.0;
  double arrival_score = 0.0;
  double score = 0.0;
  double out_start = 0.0;  // exit beat - overlap
  double in_start = 0.0;   // arrival beat - overlap
  std::uint64_t bars_to_level = 0;
  bool rule_pick = false;
  std::uint8_t verdict = 0;  // 0 a blend, 1 a blend handing the last hook over cleanly, 2 a cut
  friend bool operator==(const Situation&, const Situation&) = default;
};

// An alternative arrival (or exit) for a move, with the geometry it implies.
struct AnchorCandidate {
  bool loop_used = false;
  std::int64_t loop_start_milli = 0;
  std::uint32_t loop_bars = 0;
  std::string exit_label;
  double exit_beat = 0.0;
  std::uint8_t exit_flag = 0;
  std::uint8_t exit_kind = 0;
  Anchor anchor;
  double shift = 0.0;  // overlap used with this candidate
  double out_start = 0.0;
  double in_start = 0.0;
  double score = 0.0;
  friend bool operator==(const AnchorCandidate&, const AnchorCandidate&) = default;
};

// ---- shared queries ----

// Kinds drop, groove and hook.
bool is_strong_kind(std::uint8_t kind);
// Strong, or a kind-6 anchor labelled exactly "excerpt start" on an excerpt track.
bool is_clean_entry(const Anchor& anchor, const TrackStructure& s);
// A beat in thousandths: rounded half away from zero, NaN gives 0, saturating.
std::int64_t to_milli(double beat);
// Whether `beat` sits within 0.05 beat of a phrase line of level 3 or more (first) and of
// level 2 or more (second).
std::pair<bool, bool> phrase_flags(const TrackStructure& s, double beat);

// An exit window as the solver takes it: its label and beat, its score as strength, its flag as
// the phrase-aligned mark and its exit kind as kind.
Anchor exit_anchor(const ScoredExit& exit);

// Copies of the anchors, in order, that may receive the move.
std::vector<Anchor> anchor_arrivals_for(const TrackStructure& s, TransitionMove move);
// The arrival the In rule asks for (codes 1 and 5 after the intro, 2 and 6 the first drop
// anchor, 4 the first phrase once the overlap has run); none for other codes.
std::optional<Anchor> rule_arrival(std::uint8_t in_rule, const TrackStructure& s, double overlap);
// The track is audible on every bar of [from, to).
bool sounds(const TrackStructure& s, double from, double to);
// Hook material: hook spans first, then hook sections, as (start, end) beat pairs.
std::vector<std::pair<double, double>> hook_ranges(const TrackStructure& s);

// ---- the solver ----

struct SituationRequest {
  std::optional<double> exit_from;   // earliest exit beat allowed
  std::optional<double> exit_until;  // latest exit beat allowed
  double out_rate = 1.0;
  bool out_key_lock = false;
  double in_rate = 1.0;
  bool in_key_lock = false;
  const TrackStructure* outgoing = nullptr;  // borrowed; none gives no situation
  const TrackStructure* incoming = nullptr;
  std::vector<Anchor> exits;                 // their order defines exit_index
  std::vector<MixPointScored> arrivals;      // may be empty: every incoming anchor is offered
  std::vector<double> overlaps;              // overlap lengths to try, beats
  double max_overlap = 0.0;                  // overlap cap, beats
  std::size_t limit = 0;
  std::uint8_t in_rule = 0;   // 0: no rule
  std::uint8_t out_rule = 0;  // 0: no rule
  bool hook_care = false;     // enables the last-hook hand-over check
};

// The two overlap caps of one exit and arrival: without a loop, and with the outgoing track
// held by a loop.
struct OverlapCaps {
  double cap_plain = 0.0;
  double cap_looped = 0.0;
};

namespace mix_situations {

// Overlap options: values of at least 4 beats floored to whole bars, descending, each once.
std::vector<double> floor_four(const std::vector<double>& overlaps);
OverlapCaps overlap_caps(const TrackStructure& out, const TrackStructure& in, double cap,
                         double exit_beat, double arrival_beat);
// The combination's geometry works on both tracks.
bool geometry_ok(const Combo& combo, const TrackStructure& out, const TrackStructure& in);
// Text appended to every label when rules were asked for and nothing follows them.
inline constexpr const char* kNoRuleSuffix = " \xC2\xB7 no candidate follows the In/Out rule";

// "X on Y · Z": the arrival's reason (else its label, else its kind), the exit point's kind, and
// "cut" or the bar count; `rule_suffix` appends kNoRuleSuffix.
std::string situation_label(const Combo& combo, bool rule_suffix);

// At most two situations per exit (best blend and best cut, or the two best of one class), in
// exit order, at most `limit` in all. `now_beat` is read only when `live`.
std::vector<Situation> solve(const SituationRequest& request, bool live, double now_beat);

}  // namespace mix_situations

}  // namespace kavrel::engine::transition
