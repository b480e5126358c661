#pragma once
// Automatic cues from a track's overview levels: how loud the start of a track is, and where to
// jump past a silent intro while a deck already plays it. The levels are the overview curve of
// the track's waveform (at most a few hundred values in time order, spread evenly over the track);
// fewer than 16 of them count as no data. Pure functions of their arguments, no Qt.

#include <optional>
#include <span>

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

class AutoCueGenerator {
 public:
  AutoCueGenerator() = delete;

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
