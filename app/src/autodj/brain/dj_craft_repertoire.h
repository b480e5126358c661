#pragma once
// Turntablist and groove knowledge shared by the director and the transition brain: a stable text
// hash that makes choices repeat per track or pair, the scratch eligibility of a track, the
// scratch technique for a level, each technique's platter velocity and crossfader frame by frame,
// the crossfader flip patterns, tone-play pitch steps and the groove circuit pattern of a genre.
// Pure functions of their arguments.

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>

#include "controller/controller_state.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

enum class DjScratchTechnique {
  babyScratch, forwardCut, chirp, tear, transformer, flare1Click, flare2ClickOrbit, crabScratch, scribble,
  tempoShiftScratchDrop
};
inline constexpr int kDjScratchTechniqueCount = 10;
QString scratchTechniqueName(DjScratchTechnique technique);
// "BABY SCRATCH".
QString scratchTechniqueLabel(DjScratchTechnique technique);
KavrelAiActionLevel scratchTechniqueLevel(DjScratchTechnique technique);

// One evaluated scratch frame: the signed platter velocity in multiples of normal play (within
// ±3.85) and whether the scratched deck is heard.
struct ScratchFrameSample {
  double velocity = 0;
  bool crossfaderOpen = false;
};

class DjCraftRepertoire {
 public:
  static constexpr double kMaxVelocity = 3.85;

  // 31-bit FNV-1a over the text's UTF-16 code units; the empty text gives 2166136261 itself.
  static std::int64_t stableHash(const QString& text);
  static bool isTrackScratchEligible(const KavrelTrack* track);
  static DjScratchTechnique selectScratchTechnique(KavrelAiActionLevel level, std::int64_t hash,
                                                   const KavrelTrack* track, bool isTempoJump = false);
  static ScratchFrameSample evaluateScratchFrame(DjScratchTechnique technique, double intensity, double rateRatio,
                                                 double progress);
  // 1 open (towards the flipping side), 0 closed.
  static double evaluateCrossfaderFlip(bool otherDeckAudible, bool wild, double progress);
  static double tonePlayCentsForProgress(const std::optional<QString>& camelotKey, double progress);
  // 0..7.
  static int groovePatternForTrack(const KavrelTrack* track);

  static double vinylCycleVel(double phase, double split, double peak);
  static double vinylTearVel(double phase, double peak);

  // "^~?0?(\d{1,2})\s*([AB])$", case-insensitive; built once.
  static const QRegularExpression& camelotRe();
};

}  // namespace kavrel::app
