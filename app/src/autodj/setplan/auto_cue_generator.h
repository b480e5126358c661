#pragma once
// Automatic sections and cues of a track: generated sections and cue points for tracks whose
// analysis left none usable, how loud the start of a track is, where to jump past a silent intro
// while a deck already plays it, and the sections the decks and overlays show. The levels are the
// overview curve of the track's waveform (at most a few hundred values in time order, spread
// evenly over the track); fewer than 16 of them count as no data. Everything but
// sectionsForDisplay is a pure function of its arguments, safe on any thread.

#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "library/kavrel_track.h"

namespace kavrel::app {

struct IntroLoudnessAnalysis {
  // The first moment the track becomes audible, seconds (2 decimals).
  double firstAudibleS = 0;
  // The moment the full groove starts, seconds (2 decimals).
  double grooveStartS = 0;
  // The track opens with a long, quiet intro.
  bool hasSilentIntro = false;
  // The typical loud level of the track's body, in the unit of the levels.
  double referenceLevel = 0;

  bool operator==(const IntroLoudnessAnalysis&) const = default;
};

// The answer whenever the levels or the duration allow no measurement.
inline constexpr IntroLoudnessAnalysis kEmptyIntroLoudness{};

// Generated structure: cue points (seconds, 2 decimals) and sections, both in time order.
struct GeneratedCues {
  std::vector<double> cuePointsS;
  std::vector<TrackSection> sections;
};

class AutoCueGenerator {
 public:
  AutoCueGenerator() = delete;

  // Six sections for tracks under 175 s, seven from there on, laid out on phrases of the BPM
  // (clamped to 60..210; a duration below 30 s counts as 30). With 16 or more levels that are not
  // all silent, the intro, first drop, break, second drop and outro are found in the levels and
  // snapped to 4 bars. Vocal-led genres (hip hop, R&B, pop, rap) take verse and chorus labels.
  static GeneratedCues generateForTrack(const QString& genre, double bpm, double durationS,
                                        std::span<const double> levels = {});

  // The track with generated cue points and/or sections where its own are not usable (fewer than
  // four sections or the last ends before 65 % of the track; fewer than four cues or none after
  // 6 s). With both usable and levels that show a silent intro, the cues start at the groove
  // instead (earlier cues dropped). Tracks under 30 s or without a finite duration are returned
  // as they are.
  static KavrelTrack ensureCuesAndSections(const KavrelTrack& track, std::span<const double> levels = {});

  // The sections to draw: the track's own when the last ends after 65 % of it, else the generated
  // ones, kept per track value (a changed track never sees another track's entry). UI thread.
  static std::vector<TrackSection> sectionsForDisplay(const KavrelTrack& track);

  // A cue of the track at least 4 s in and 20 s before its end: the `ordinal`-th (1-based, clamped
  // to the list) of those, else min(22 % of the track, one phrase).
  static double fallbackNonZeroCue(const KavrelTrack& track, int ordinal);

  // The loudness of the track's start, measured against the 75th percentile of its body (15 % to
  // 85 % of the track). The empty analysis for fewer than 16 levels, a duration that is not finite
  // or below 30 s, or a silent body. Both times stay within max(0, min(45 % of the track, the
  // duration less 35 s)); a silent intro's groove start is moved back to its bar line when it lies
  // within 0.55 of a bar after it (the BPM counts when it is within 60..210, else 126).
  static IntroLoudnessAnalysis analyzeIntroLoudness(std::span<const double> levels, double bpm,
                                                    double durationS);

  // The second to jump to past a silent intro while a deck plays at `playheadS` with the tempo
  // `bpm`: only when the playhead is at most 12 s, there are 16 or more levels, the track lasts
  // 45 s or more, the track has a silent intro whose groove starts more than 4 s after the
  // playhead, and the 2 s from the playhead are still quiet (below 24 % of the body's level). The
  // answer is the groove start; none otherwise.
  static std::optional<double> detectLiveSilentIntroJump(std::span<const double> levels, double bpm,
                                                         double playheadS, double durationS);
};

}  // namespace kavrel::app
