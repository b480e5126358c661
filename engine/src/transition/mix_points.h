#pragma once

// Where a track may be left (exit windows) and where an incoming track may be joined (arrival
// points), both scored against the track's structure and, for exits, its airtime window. Pure
// computations over a borrowed TrackStructure; beats are beats of the track in question.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transition/airtime.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

// Exit kinds of ScoredExit::exit_kind.
enum ExitKind : std::uint8_t {
  exit_outro = 0,
  exit_last_drop_end = 1,
  exit_breakdown = 2,
  exit_drop_end = 3,
  exit_build_end = 4,
  exit_part_end = 5,
  exit_phrase = 6,
  exit_tail = 7,
};

struct ScoredExit {
  std::string label;
  double beat = 0.0;
  double score = 0.0;
  std::uint8_t flag = 0;
  std::uint8_t exit_kind = 0;
  friend bool operator==(const ScoredExit&, const ScoredExit&) = default;
};

struct MixPointScored {
  Anchor anchor;
  std::string reason;
  double score = 0.0;
  friend bool operator==(const MixPointScored&, const MixPointScored&) = default;
};

namespace mix_points {

// An unscored exit point.
struct Candidate {
  std::string label;
  double beat = 0.0;
  double strength = 0.0;
  std::uint8_t flag = 0;
  bool mid_track = false;
  std::uint8_t exit_kind = 0;
  std::uint8_t source = 0;  // row of the base score table
};

struct StoryData {
  bool has_second_drop = false;
  double second_drop_start = 0.0;
  bool has_outro = false;
  double outro_start = 0.0;
  std::vector<const IntelSection*> story_drops;
  std::vector<double> accent_drops;
  bool long_track = false;

  static StoryData build(const TrackStructure& s);
};

struct Filters {
  bool quiet_tail = false;
  std::size_t audible_end_bar = 0;
  double earliest = 0.0;
  bool need_evidence = false;

  static Filters build(const TrackStructure& s);
  bool passes(const TrackStructure& s, double beat) const;
};

struct WidenedCandidate {
  const Candidate* candidate = nullptr;
  std::uint32_t n = 0;
};

// The airtime window with the weight applied (1 leaves it, 0 shortens, 2 lengthens).
AirtimeWindow weighted(const AirtimeWindow& window, std::uint8_t airtime_weight);
// Starts of drop sections that follow a build, break, verse or intro section.
std::vector<double> accent_drops(const std::vector<IntelSection>& sections);
std::vector<Candidate> candidates(const TrackStructure& s, const StoryData& story);
ScoredExit make_window(const TrackStructure& s, const Candidate& k, const StoryData& story,
                       double ideal, std::uint8_t style, std::uint8_t airtime_weight,
                       const std::string& suffix);
std::vector<WidenedCandidate> widen(const std::vector<Candidate>& kept, const AirtimeWindow& w,
                                    double latest);
std::optional<double> last_excerpt_phrase(const TrackStructure& s, const Filters& filters,
                                          double start, double end, double latest);
std::vector<ScoredExit> rank_exits(std::vector<ScoredExit> exits);

std::vector<ScoredExit> exit_windows(const TrackStructure& s, const AirtimeWindow& window,
                                     std::uint8_t style, std::uint8_t airtime_weight);

std::vector<MixPointScored> rank_arrivals(std::vector<MixPointScored> points);
std::vector<MixPointScored> arrivals(const TrackStructure& s, std::uint8_t style);

}  // namespace mix_points

}  // namespace kavrel::engine::transition
