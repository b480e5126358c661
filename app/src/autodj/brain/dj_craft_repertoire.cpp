/*
 * Turns a track's text, an action level and a progress from 0 to 1 into scratch and groove
 * choices. Genre, title and, for eligibility, artist are lowercased and searched for words, which
 * settle eligibility, technique list and groove number. A hash then picks one technique from the
 * list, so the same hash, level and track text give the same scratch again. For the chosen
 * technique, the frame function cuts progress into strokes and feeds the position within a stroke
 * to one of two velocity curves. Nothing is carried from frame to frame, so frames may be skipped
 * or repeated.
 */
#include "autodj/brain/dj_craft_repertoire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace kavrel::app {

namespace {

using T = DjScratchTechnique;
using L = KavrelAiActionLevel;

struct TechniqueRow {
  const char* name;
  const char* label;
  L level;
};

// Rows are indexed by the enum value, so they must keep the enum's order. A row left out would
// still compile and leave null names at the end.
constexpr std::array<TechniqueRow, kDjScratchTechniqueCount> kTechniques{{
    {"babyScratch", "BABY SCRATCH", L::balanced},
    {"forwardCut", "FORWARD CUT", L::balanced},
    {"chirp", "CHIRP CUT", L::balanced},
    {"tear", "TEAR SCRATCH", L::balanced},
    {"transformer", "TRANSFORMER", L::wild},
    {"flare1Click", "1-CLICK FLARE", L::wild},
    {"flare2ClickOrbit", "2-CLICK ORBIT", L::wild},
    {"crabScratch", "CRAB SCRATCH", L::wild},
    {"scribble", "SCRIBBLE BUZZ", L::wild},
    {"tempoShiftScratchDrop", "TEMPO SCRATCH", L::balanced},
}};

const TechniqueRow& techniqueRow(T t) { return kTechniques[static_cast<std::size_t>(t)]; }

// Matches substrings, not whole words: "hop" is also found in "shop". The words are lower case, so
// the text must be lowercased first.
bool craftHasWord(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

QString craftGenreTitle(const KavrelTrack* track) {
  if (!track) return QStringLiteral(" ");
  return (track->genre + QLatin1Char(' ') + track->title).toLower();
}

double flipFrac(double y) { return y - std::floor(y); }

// Rounds down and keeps the result in 0..m-1 for negative input too: -1 with m = 8 gives 7, where
// plain % would give -1.
int flipFloorMod(double y, int m) {
  const auto v = static_cast<std::int64_t>(std::floor(y));
  const std::int64_t r = v % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

}  // namespace

QString scratchTechniqueName(DjScratchTechnique t) { return QString::fromLatin1(techniqueRow(t).name); }
QString scratchTechniqueLabel(DjScratchTechnique t) { return QString::fromLatin1(techniqueRow(t).label); }
KavrelAiActionLevel scratchTechniqueLevel(DjScratchTechnique t) { return techniqueRow(t).level; }

// Group 1 is the number without its leading zero, group 2 the letter in the case it was typed:
// "~08b" gives "8" and "b". The number's range is not checked, so "99A" matches as well.
const QRegularExpression& DjCraftRepertoire::camelotRe() {
  static const QRegularExpression re(QStringLiteral("^~?0?(\\d{1,2})\\s*([AB])$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

std::int64_t DjCraftRepertoire::stableHash(const QString& text) {
  std::uint64_t h = 2166136261u;
  // The 64-bit product cannot overflow, as h stays below 2^32 and the factor is about 2^24. The
  // mask keeps the result non-negative once there is a character.
  for (const QChar c : text) h = ((h ^ c.unicode()) * 16777619u) & 0x7fffffffu;
  return static_cast<std::int64_t>(h);
}

bool DjCraftRepertoire::isTrackScratchEligible(const KavrelTrack* track) {
  if (!track) return false;
  const QString text = (track->genre + QLatin1Char(' ') + track->title + QLatin1Char(' ') + track->artist).toLower();
  // The refusing words are tested first and win: "acoustic pop" is refused although "pop" would
  // admit it. Tempo and energy decide only when neither list matches.
  if (craftHasWord(text, {"ambient", "classical", "acoustic", "ballad", "lullaby", "meditation", "drone", "soundtrack",
                         "piano solo", "folk", "chillout"}))
    return false;
  if (craftHasWord(text, {"hip", "hop", "rap", "trap", "r&b", "rnb", "funk", "disco", "break", "turntabl", "scratch",
                         "dancehall", "reggaeton", "open", "pop", "house", "tech", "electro", "club", "bass", "dnb",
                         "drum", "party", "edm"}))
    return true;
  return track->bpm >= 80 && track->bpm <= 138 && track->energy >= 0.45;
}

DjScratchTechnique DjCraftRepertoire::selectScratchTechnique(KavrelAiActionLevel level, std::int64_t hash,
                                                            const KavrelTrack* track, bool isTempoJump) {
  if (isTempoJump) return T::tempoShiftScratchDrop;
  const bool urban = craftHasWord(craftGenreTitle(track), {"hip", "rap", "trap", "r&b", "rnb", "funk", "break", "scratch"});
  static const std::vector<T> wildUrban{T::crabScratch, T::flare2ClickOrbit, T::transformer, T::chirp,
                                        T::flare1Click, T::scribble, T::tear};
  static const std::vector<T> wildOther{T::chirp, T::flare1Click, T::transformer, T::flare2ClickOrbit,
                                        T::crabScratch, T::scribble, T::forwardCut};
  static const std::vector<T> calmUrban{T::chirp, T::babyScratch, T::forwardCut, T::tear};
  static const std::vector<T> calmOther{T::babyScratch, T::chirp, T::forwardCut, T::tear};
  // Every level but wild draws from the calm lists, which hold only techniques rated balanced. The
  // list order is part of the result: hash 9 on a calm list gives 9 % 4 = 1, so babyScratch for
  // urban and chirp otherwise; reordering changes the picks.
  const std::vector<T>& list =
      level == L::wild ? (urban ? wildUrban : wildOther) : (urban ? calmUrban : calmOther);
  const std::int64_t a = hash < 0 ? -hash : hash;
  return list[static_cast<std::size_t>(a % static_cast<std::int64_t>(list.size()))];
}

// The back stroke's peak is scaled by s / (1 - s), so the shorter or longer way back covers the
// same distance and the record ends where it started, unless the velocity limit cuts in. With
// split 0.66 the return peaks at 1.94 times the forward peak. The exponent 0.75 puts each peak at
// about 40% of its stroke.
double DjCraftRepertoire::vinylCycleVel(double phase, double split, double peak) {
  const double s = std::clamp(split, 0.18, 0.82);
  double v = 0;
  if (phase < s) {
    const double u = std::clamp(phase / s, 0.0, 1.0);
    v = std::sin(std::numbers::pi * std::pow(u, 0.75)) * peak;
  } else {
    const double u = std::clamp((phase - s) / (1 - s), 0.0, 1.0);
    v = -std::sin(std::numbers::pi * std::pow(u, 0.75)) * peak * s / (1 - s);
  }
  return std::clamp(v, -kMaxVelocity, kMaxVelocity);
}

// One forward push, then a return in two pulls with a rest between. The factors balance the
// distance: 0.24 * 0.7917 + 0.3 * 0.6333 = 0.38, the length of the forward part.
double DjCraftRepertoire::vinylTearVel(double phase, double peak) {
  const double pi = std::numbers::pi;
  double v = 0;
  if (phase < 0.38)
    v = std::sin(pi * std::pow(phase / 0.38, 0.75)) * peak;
  else if (phase < 0.62)
    v = -std::sin(pi * std::pow((phase - 0.38) / 0.24, 0.75)) * peak * 0.7916666666666667;
  else if (phase < 0.7)
    v = 0;
  else
    v = -std::sin(pi * std::pow(std::min((phase - 0.7) / 0.3, 1.0), 0.75)) * peak * 0.6333333333333334;
  return std::clamp(v, -kMaxVelocity, kMaxVelocity);
}

ScratchFrameSample DjCraftRepertoire::evaluateScratchFrame(DjScratchTechnique technique, double intensity,
                                                           double rateRatio, double progress) {
  const double x = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  const double e = std::clamp(0.85 + 0.3 * intensity, 0.75, 1.22);
  // Splits the progress into n strokes and returns the stroke number and the position within it.
  // At progress 1 the position is 0, so the velocity ends at rest.
  auto stroke = [x](int n) {
    const double nx = n * x;
    const double k = std::floor(nx);
    return std::make_pair(static_cast<int>(k), nx - k);
  };
  switch (technique) {
    case T::babyScratch: {
      const auto [k, p] = stroke(4);
      return {vinylCycleVel(p, 0.5, (0.88 + 0.08 * k) * 1.85 * e), true};
    }
    case T::forwardCut: {
      const auto [k, p] = stroke(4);
      // The fader shuts at 0.46, just before the platter turns at 0.48, so the pull back is
      // silent.
      return {vinylCycleVel(p, 0.48, 2.05 * e), p < 0.46};
    }
    case T::chirp: {
      const auto [k, p] = stroke(4);
      return {vinylCycleVel(p, 0.48, 2.35 * e), p < 0.35 || (p >= 0.56 && p < 0.94)};
    }
    case T::tear: {
      const auto [k, p] = stroke(3);
      return {vinylTearVel(p, 1.95 * e), true};
    }
    case T::transformer: {
      const auto [k, p] = stroke(2);
      // Sixteen steps over two strokes make eight per stroke, so both strokes get the same gate:
      // progress 0.1 is step 1, closed.
      const int step = flipFloorMod(16 * x, 8);
      return {vinylCycleVel(p, 0.52, 1.35 * e), !(step == 1 || step == 3 || step == 6)};
    }
    case T::flare1Click: {
      const auto [k, p] = stroke(3);
      const bool closed = (p >= 0.22 && p < 0.28) || (p >= 0.72 && p < 0.78);
      return {vinylCycleVel(p, 0.5, 1.9 * e), !closed};
    }
    case T::flare2ClickOrbit: {
      const auto [k, p] = stroke(2);
      const bool closed = (p >= 0.15 && p < 0.2) || (p >= 0.32 && p < 0.37) || (p >= 0.65 && p < 0.7) ||
                          (p >= 0.82 && p < 0.87);
      return {vinylCycleVel(p, 0.5, 1.8 * e), !closed};
    }
    case T::crabScratch: {
      const auto [k, p] = stroke(2);
      // The forward stroke is cut into eight slots with the even ones open, giving four pulses;
      // the return is silent.
      const bool open = p < 0.66 && flipFloorMod(p / 0.66 * 8, 2) == 0;
      return {vinylCycleVel(p, 0.66, 1.65 * e), open};
    }
    case T::scribble: {
      const auto [k, p] = stroke(8);
      return {vinylCycleVel(p, 0.5, 2.55 * e), true};
    }
    case T::tempoShiftScratchDrop: {
      const auto [k, p] = stroke(4);
      // The peak glides from the tempo ratio to 1 in place of the intensity factor: ratio 1.2 at
      // half way gives 1.1.
      const double m = std::clamp(rateRatio + (1 - rateRatio) * x, 0.75, 1.35);
      return {vinylCycleVel(p, 0.5, 1.9 * m), p < 0.46 || p > 0.76};
    }
  }
  return {};
}

double DjCraftRepertoire::evaluateCrossfaderFlip(bool otherDeckAudible, bool wild, double progress) {
  const double a = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  // The last sixteenth is closed whatever the pattern, so the flip ends away from the flipping
  // side.
  if (a >= 0.9375) return 0;
  const double q = 4 * a;
  const double s = 16 * a;
  bool open = false;
  if (!otherDeckAudible) {
    const int m = flipFloorMod(s, 8);
    open = m == 1 || m == 4 || m == 7 || flipFrac(s) >= 0.74;
  } else if (wild) {
    if (q < 1.5) {
      const int m = flipFloorMod(s, 6);
      open = m == 2 || m == 4 || m == 5;
    } else if (q < 3) {
      open = flipFloorMod((q - 1.5) * 4, 6) % 2 == 1;
    } else {
      const int m = flipFloorMod((q - 3) * 8, 8);
      open = m == 1 || m == 3 || m == 6;
    }
  } else if (q < 2) {
    // Opens on the second half of each quarter of the progress: 0.2 gives 2 * q = 1.6, step 1,
    // open; 0.3 gives 2.4, step 2, closed.
    open = flipFloorMod(2 * q, 2) == 1;
  } else {
    const int m = flipFloorMod((q - 2) * 4, 8);
    open = m == 2 || m == 5 || m == 7;
  }
  return open ? 1.0 : 0.0;
}

// A B key steps through 200, 400 and 700 cents; an A key, a missing one or an unreadable one
// through 300, 500 and 700. The pitch is back at 0 from 0.875 on, before the progress ends.
double DjCraftRepertoire::tonePlayCentsForProgress(const std::optional<QString>& camelotKey, double progress) {
  if (progress >= 0.875) return 0;
  bool major = false;
  if (camelotKey) {
    const QRegularExpressionMatch m = camelotRe().match(camelotKey->trimmed());
    major = m.hasMatch() && m.captured(2).toUpper() == QLatin1String("B");
  }
  if (progress < 0.25) return 0;
  if (progress < 0.5) return major ? 200 : 300;
  if (progress < 0.625) return major ? 400 : 500;
  return 700;
}

// The first matching row wins, so the order matters: "trap" contains "rap" and must be tested
// before it. A null track matches nothing and gets 0.
int DjCraftRepertoire::groovePatternForTrack(const KavrelTrack* track) {
  const QString text = craftGenreTitle(track);
  if (craftHasWord(text, {"techno", "minimal", "industrial", "acid"})) return 1;
  if (craftHasWord(text, {"break", "dnb", "drum & bass", "jungle"})) return 2;
  if (craftHasWord(text, {"trap", "drill", "dubstep"})) return 5;
  if (craftHasWord(text, {"hip", "rap", "r&b", "rnb"})) return 3;
  if (craftHasWord(text, {"afro", "amapiano"})) return 4;
  if (craftHasWord(text, {"garage", "ukg", "2-step"})) return 6;
  if (craftHasWord(text, {"latin", "reggaeton", "moombahton", "dancehall"})) return 7;
  return 0;
}

}  // namespace kavrel::app
