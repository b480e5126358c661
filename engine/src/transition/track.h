#pragma once

// The records of one track that every transition decision reads: TrackIntel (the analysed facts:
// tempo and grid, usable body, sections, phrase lines, hooks, key, vocal facts, per-bar and
// per-beat series) and TrackStructure (an intel plus the structure derived from it for
// transitions: cue points, anchors, structure sections, ranges, per-bar levels and bounds).
//
// Every position is a beat of the track as a double; a bar is 4 beats and bar i covers beats 4i up
// to 4i + 4. Missing values are NaN or non-positive, as each field says. The records are plain
// values: readers borrow them for one call and nothing here keeps state.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "transition/moves.h"

namespace kavrel::engine::transition {

// A (start, end) beat range; written as a two-element array.
struct BeatRange {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const BeatRange&, const BeatRange&) = default;
};

// Section kinds (IntelSection::section_kind).
enum SectionKind : std::uint8_t {
  section_intro = 0,
  section_outro = 1,
  section_bridge = 2,
  section_breakdown = 3,
  section_drop = 4,
  section_chorus = 5,
  section_hook = 6,
  section_build = 7,
};

// detail_kind value of a section that never counts as structural evidence.
inline constexpr std::uint8_t kDetailNoEvidence = 13;

// Point kinds of anchors and cue points.
enum PointKind : std::uint8_t {
  point_intro = 0,
  point_outro = 1,
  point_drop = 2,
  point_build = 3,
  point_breakdown = 4,
  point_groove = 5,
  point_phrase = 6,
  point_hook = 7,
  point_vocal_in = 8,
  point_drop_end = 9,
  point_build_end = 10,
  point_part_end = 11,
  point_tail = 12,
  point_phrase_line = 13,
};

// Display name of a point kind ("intro" ... "phrase"); empty for an unknown kind.
std::string_view point_kind_name(std::uint8_t kind);

struct IntelSection {
  std::string label;
  double start = 0.0;
  double end = 0.0;  // the beat after the section
  double confidence = 0.0;
  std::uint8_t section_kind = 0;
  std::uint8_t detail_kind = 0;
  friend bool operator==(const IntelSection&, const IntelSection&) = default;
};

struct PhraseLine {
  double beat = 0.0;
  double confidence = 0.0;
  std::int32_t level = 0;       // above 1 a phrase start, above 2 a major phrase start
  std::uint8_t kind_bits = 0;   // any of mask 0x1E: a structural line
  std::uint8_t confirmed = 0;   // 1: confirmed (only confirmed lines are evidence)
  friend bool operator==(const PhraseLine&, const PhraseLine&) = default;
};

inline constexpr std::uint8_t kStructuralLineBits = 0x1E;

struct HookSpan {
  double start = 0.0;
  std::int32_t bars = 0;
  friend bool operator==(const HookSpan&, const HookSpan&) = default;
};

struct LoopRecord {
  double start = 0.0;
  double quality = 0.0;
  std::int32_t bars = 0;
  bool valid = false;
  friend bool operator==(const LoopRecord&, const LoopRecord&) = default;
};

struct IntroOutro {
  std::int32_t intro_bars = 0;
  std::int32_t outro_bars = 0;
  friend bool operator==(const IntroOutro&, const IntroOutro&) = default;
};

struct KeyFacts {
  std::uint8_t key_present = 0;
  std::uint8_t pitch_class = 0;  // 0 = C ... 11 = B
  std::uint8_t key_mode = 0;     // 0 major, 1 minor, 2 no usable key
  std::uint8_t key_quality = 0;
  double key_confidence = 0.0;
  std::optional<double> tonalness;
  std::optional<double> tuning_cents;
  std::optional<std::uint8_t> key_origin;  // code 8: a key the harmonic guards must not trust
  bool usable() const { return key_present != 0 && key_mode != 2; }
  friend bool operator==(const KeyFacts&, const KeyFacts&) = default;
};

struct StyleTag {
  double style_weight = 0.0;
  std::uint8_t style_code = 0;
  friend bool operator==(const StyleTag&, const StyleTag&) = default;
};

struct VocalSpan {
  double start = 0.0;
  double end = 0.0;
  float probability = 0.0f;
  std::uint8_t excluded = 0;  // 1: callers may leave the span out
  friend bool operator==(const VocalSpan&, const VocalSpan&) = default;
};

struct VocalInfo {
  std::vector<float> beat_prob;  // per beat
  std::vector<float> bar_prob;   // per bar
  std::vector<VocalSpan> spans;
  double vocal_confidence = 0.0;  // below 0.7 the vocal facts are not trusted
  std::optional<std::uint8_t> vocal_presence;  // absent: not trusted
  friend bool operator==(const VocalInfo&, const VocalInfo&) = default;
};

using Chroma = std::array<float, 12>;

// Per-bar series, index = bar.
struct BarFeatures {
  std::vector<float> bar_fallback_level_db;
  std::vector<float> bar_level_db;
  std::vector<float> bar_tonalness;
  std::vector<float> bar_onset_density;
  std::vector<float> bar_low_energy;
  std::vector<float> bar_mid_energy;
  std::vector<float> bar_high_energy;
  std::vector<float> bar_brightness;
  std::vector<float> bar_flux;
  std::vector<float> bar_novelty;
  std::vector<float> bar_drum_presence;
  std::vector<float> bar_bass_presence;
  std::vector<float> bar_vocal_presence;
  std::vector<std::uint8_t> bar_kind;
  std::vector<bool> no_exit_bars;           // a set flag forbids an exit in that bar
  std::vector<std::uint16_t> bar_pitch_masks;  // bit p: pitch class p sounds in the bar
  std::optional<std::vector<Chroma>> chroma_windows;  // window j covers beats 4j up to 4j + 8
  friend bool operator==(const BarFeatures&, const BarFeatures&) = default;
};

// Per-beat series, index = beat.
struct BeatFeatures {
  std::vector<float> beat_strength;
  std::vector<float> beat_phase;
  std::vector<float> beat_level_db;
  std::vector<float> onset_strength;  // below 6.0: too weak for a cut arrival
  std::vector<BeatRange> beat_ranges;  // ranges a cut exit keeps clear of
  std::vector<std::uint8_t> beat_flags;
  std::vector<std::uint8_t> low_reference;
  std::vector<std::uint8_t> high_at_beat;
  std::vector<std::uint8_t> low_at_beat;
  friend bool operator==(const BeatFeatures&, const BeatFeatures&) = default;
};

// Where an intel came from; code 1 is an unanalysed track.
struct IntelOrigin {
  std::uint8_t code = 0;
  std::string text;
  friend bool operator==(const IntelOrigin&, const IntelOrigin&) = default;
};

enum class DownbeatLow : std::uint8_t { weak = 0, ok = 1, unknown = 2 };

struct TrackIntel {
  // Identity and extent
  std::string track_id;
  std::string title;
  std::uint64_t revision = 0;
  std::uint32_t excerpt = 0;  // 0: whole track; 1 carries excerpt_seconds; 4: unknown extent
  std::uint32_t excerpt_seconds = 0;
  double duration_s = 0.0;
  double usable_start = 0.0;
  double usable_end = 0.0;
  std::int32_t body_bars = 0;
  std::vector<std::string> notes;
  // Tempo and grid
  std::vector<double> beat_times_s;
  double bpm = 0.0;
  double grid_confidence = 0.0;
  double grid_origin = 0.0;
  std::int32_t max_blend_bars = 0;
  std::uint8_t grid_state = 0;
  // Phrases, sections and hooks
  double phrase_confidence = 0.0;
  std::vector<PhraseLine> phrase_lines;
  std::vector<IntelSection> sections;
  std::vector<HookSpan> hooks;
  std::vector<LoopRecord> loops;
  bool loops_available = false;
  std::optional<IntroOutro> intro_outro;
  // Key, energy and style
  KeyFacts key_facts;
  double energy = 0.0;
  double energy_confidence = 0.0;
  std::optional<StyleTag> style_tag;
  // Vocal, bar and beat features
  VocalInfo vocal;
  BarFeatures bar_features;
  std::optional<BeatFeatures> beat_features;
  // Level facts and facts carried for other readers
  std::optional<double> body_db;
  double trim_db = 0.0;
  bool trim_unusable = false;
  std::optional<std::uint8_t> level_source;
  double level_offset_db = 0.0;
  std::uint8_t stem_flag = 0;
  IntelOrigin origin;

  friend bool operator==(const TrackIntel&, const TrackIntel&) = default;

  // The neutral record of a track without analysis.
  static TrackIntel unknown(std::string_view track_id, std::uint64_t revision);

  // Highest vocal probability over [from, to); none when the vocal facts are not trusted or
  // invalid.
  std::optional<double> probability(bool exclude_flagged, double from, double to) const;
  DownbeatLow downbeat_low_ok(double beat) const;
  std::optional<std::uint32_t> max_overlap_bars_from_exit(double exit_beat) const;
  std::optional<std::uint32_t> max_overlap_bars_at_arrival(double arrival_beat) const;
  // The drop sections among `sections`, in order.
  std::vector<const IntelSection*> drops() const;
};

struct CuePoint {
  std::string label;  // an outro cue is labelled exactly "outro"
  double beat = 0.0;
  std::uint8_t flag = 0;
  std::uint8_t cue_kind = 0;  // PointKind
  friend bool operator==(const CuePoint&, const CuePoint&) = default;
};

struct Anchor {
  std::string label;
  double beat = 0.0;
  double strength = 0.0;
  bool phrase_aligned = false;
  std::uint8_t kind = 0;  // PointKind
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct BarBands {
  double low = 0.0;
  double mid = 0.0;
  double high = 0.0;
  friend bool operator==(const BarBands&, const BarBands&) = default;
};

// An exit point kept with the structure by its producer.
struct ExitWindow {
  std::string label;
  double beat = 0.0;
  std::uint8_t flag = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const ExitWindow&, const ExitWindow&) = default;
};

struct EntryPoint {
  double beat = 0.0;
  bool usable = false;
  friend bool operator==(const EntryPoint&, const EntryPoint&) = default;
};

struct BeatMarker {
  double beat = 0.0;
  std::uint32_t count = 0;
  std::uint8_t flags = 0;  // bit 0x20: a landing beat
  friend bool operator==(const BeatMarker&, const BeatMarker&) = default;
};

struct LevelFacts {
  double level_db = 0.0;
  bool level_missing = false;
  std::uint8_t level_class = 0;
  bool gain_flag = false;
  double gain = 0.0;
  friend bool operator==(const LevelFacts&, const LevelFacts&) = default;
};

struct ArrivalProblem {
  enum Kind : std::uint8_t { level_hole, weak_downbeat, downbeat_unknown };
  Kind kind = level_hole;
  double deficit_db = 0.0;  // level_hole only
  friend bool operator==(const ArrivalProblem&, const ArrivalProblem&) = default;
};

struct TrackStructure {
  TrackIntel intel;
  std::optional<double> silence_floor_db;
  std::vector<CuePoint> cue_points;
  std::vector<Anchor> anchors;
  std::vector<IntelSection> structure_sections;
  std::vector<BeatRange> protected_ranges;  // no transition cuts in here
  std::vector<BeatRange> vocal_ranges;      // no exit strictly inside one
  bool vocal_ranges_known = false;
  // Three further range lists carried for the planner.
  std::vector<BeatRange> ranges_a;
  std::vector<BeatRange> ranges_b;
  std::vector<BeatRange> ranges_c;
  std::vector<double> phrase_starts;
  std::vector<double> loop_points;
  std::vector<double> bar_levels;  // dB per bar
  std::vector<BarBands> bar_bands;
  double structure_bpm = 0.0;
  double first_beat = 0.0;
  double last_beat = 0.0;  // latest beat an exit may use
  double earliest_exit = 0.0;
  double length_beats = 0.0;
  double rest_beat = 0.0;
  double current_beat = 0.0;  // stands for the deck position when none is known
  bool grid_confirmed = false;
  std::vector<ExitWindow> exit_windows;
  std::vector<EntryPoint> entry_points;
  std::int32_t arrival_class = 0;  // non-zero enables the strict-arrival filter
  std::vector<BeatMarker> beat_markers;
  double marker_confidence = 0.0;
  double arrival_floor_beat = 0.0;
  double structure_confidence = 0.0;
  LevelFacts level_facts;
  std::vector<std::uint8_t> low_envelope;  // one byte every 1/150 s

  friend bool operator==(const TrackStructure&, const TrackStructure&) = default;

  // A deep copy of every field and list.
  TrackStructure clone() const { return *this; }

  // Median level in dB of the structure section that contains the beat.
  std::optional<double> active_level(double beat) const;
  std::optional<ArrivalProblem> arrival_problem(TransitionMove move, double beat) const;
  // The anchors of kind hook with a finite beat, in order.
  std::vector<const Anchor*> hook_anchors() const;
};

enum class IntelUnavailable : std::uint8_t { not_analysed, analysis_failed, out_of_date };
std::string_view to_text(IntelUnavailable reason);

// Hands out the shared, read-only structure of a track.
class IntelProvider {
 public:
  virtual ~IntelProvider() = default;
  virtual contracts::Expected<std::shared_ptr<const TrackStructure>, IntelUnavailable>
  structure_for(std::string_view track_id) const = 0;
};

// The engine's place for at most one provider, shared with whoever installed it. It starts empty
// and none of the engine's own operations fills it.
class IntelProviderSlot {
 public:
  void install(std::shared_ptr<const IntelProvider> provider);
  // The installed provider, or null.
  std::shared_ptr<const IntelProvider> provider() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const IntelProvider> provider_;
};

// ---- small helpers shared across the transition code ----

inline bool finite(double x) { return x - x == 0.0; }
// `v` when finite, else `fallback`.
inline double finite_or(double v, double fallback) { return finite(v) ? v : fallback; }
// A float turned into an index: toward zero, negatives and NaN to 0, saturating.
std::size_t to_index(double x);
// True when `v` is a drop section by label or kind (without the confidence checks).
bool is_drop_like(const IntelSection& s);
// ASCII case-insensitive prefix test.
bool starts_with_nocase(std::string_view text, std::string_view prefix);

}  // namespace kavrel::engine::transition
