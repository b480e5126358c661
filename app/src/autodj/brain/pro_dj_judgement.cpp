// The brain's judgement of a pair: key relation and semitone search, tempo bridge, folded sync
// ratio, genre profile, vocal density and percussive edges.
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <initializer_list>

#include "autodj/brain/pro_dj_brain.h"

namespace kavrel::app {

namespace {

using C = HarmonicTransitionClass;

// One verdict for a key relation: score is the compatibility from 0 to 1, cls the kind of
// transition it permits. The sign of lift matters, since evaluateHarmony grants its energy bonus
// only when lift and energy delta point the same way.
struct HarmonicCell {
  const char* label;
  double score;
  double lift;
  C cls;
  bool energyBoost = false;
  bool modalPivot = false;
};

// Same letter, by clockwise step; step 7 depends on the energy delta and is built apart.
const std::array<HarmonicCell, 12> kSameLetter{{
    {"Exact Key", 1.0, 0.0, C::longBlend},
    {"+1 Lift", 0.95, 0.25, C::longBlend},
    {"+2 Energy Boost", 0.78, 0.65, C::rhythmicSwap, true},
    {"+3 Dark Mediant", 0.58, -0.2, C::breakOrPivot},
    {"Key Clash", 0.22, 0.1, C::percOrCutOnly},
    {"Key Clash", 0.1, -0.7, C::percOrCutOnly},
    {"Tritone Clash", 0.05, 0.0, C::percOrCutOnly},
    {"Semitone Clash", 0.12, 0.95, C::percOrCutOnly},
    {"Key Clash", 0.2, -0.25, C::percOrCutOnly},
    {"-3 Mediant Lift", 0.62, 0.45, C::breakOrPivot},
    {"-2 Release", 0.7, -0.45, C::rhythmicSwap},
    {"-1 Deep", 0.92, -0.15, C::longBlend},
}};

// Minor to major (A to B).
const std::array<HarmonicCell, 12> kMinorToMajor{{
    {"Rel Major Lift", 0.9, 0.4, C::longBlend},
    {"Clean Diagonal", 0.84, 0.35, C::cleanMix},
    {"Dorian Lift", 0.66, 0.45, C::rhythmicSwap},
    {"Parallel Major Pivot", 0.74, 0.6, C::breakOrPivot, true, true},
    {"Modal Pivot", 0.48, 0.3, C::breakOrPivot},
    {"Key Clash", 0.22, 0.05, C::percOrCutOnly},
    {"Key Clash", 0.2, 0.0, C::percOrCutOnly},
    {"Key Clash", 0.12, 0.2, C::percOrCutOnly},
    {"Key Clash", 0.14, -0.1, C::percOrCutOnly},
    {"Tritone Trap", 0.08, 0.0, C::percOrCutOnly},
    {"Key Clash", 0.28, 0.2, C::percOrCutOnly},
    {"Tight Diagonal", 0.54, 0.15, C::rhythmicSwap},
}};

// Major to minor (B to A).
const std::array<HarmonicCell, 12> kMajorToMinor{{
    {"Rel Minor Deep", 0.9, -0.3, C::longBlend},
    {"Tight Diagonal", 0.54, -0.1, C::rhythmicSwap},
    {"Key Clash", 0.28, -0.3, C::percOrCutOnly},
    {"Tritone Trap", 0.08, 0.0, C::percOrCutOnly},
    {"Key Clash", 0.14, -0.1, C::percOrCutOnly},
    {"Key Clash", 0.12, -0.2, C::percOrCutOnly},
    {"Key Clash", 0.2, 0.0, C::percOrCutOnly},
    {"Key Clash", 0.22, -0.05, C::percOrCutOnly},
    {"Modal Pivot", 0.48, -0.35, C::breakOrPivot},
    {"Parallel Minor Pivot", 0.74, -0.45, C::breakOrPivot, false, true},
    {"Mixolydian Shift", 0.66, -0.25, C::rhythmicSwap},
    {"Clean Diagonal", 0.84, -0.2, C::cleanMix},
}};

// The C++ remainder keeps the sign of the dividend, so a negative step is moved up into 0 to m-1.
// Going from 8 to 3 gives -5, which becomes 7; the cell tables are indexed with this result.
int keyStepMod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

double driftMod(double a, double m) {
  const double r = std::fmod(a, m);
  return r < 0 ? r + m : r;
}

struct HarmonicCellPick {
  HarmonicCell cell;
  bool superBoost = false;
};

// Measures the clockwise distance on the 12-number wheel, then picks the table by whether the
// letter stays or which way it changes. From 8A to 10A is step 2 in the same-letter table; from 8A
// to 8B is step 0 in the minor-to-major one.
HarmonicCellPick harmonicCellOf(const CamelotKey& out, const CamelotKey& in, double energyDelta) {
  const int step = keyStepMod(in.number - out.number, 12);
  if (out.minor == in.minor) {
    if (step == 7) {
      // An energy rise of 0.2 or more turns this step from a 0.12 clash into a 0.65 boost. The
      // class stays percOrCutOnly either way, and superBoost is set nowhere else.
      const bool rising = energyDelta >= 0.2;
      return {HarmonicCell{rising ? "+7 Super Boost" : "Semitone Clash", rising ? 0.65 : 0.12, 0.95, C::percOrCutOnly}, rising};
    }
    return {kSameLetter[static_cast<std::size_t>(step)]};
  }
  return {(out.minor ? kMinorToMajor : kMajorToMinor)[static_cast<std::size_t>(step)]};
}

// Plain case-sensitive substring search, so callers lower-case the text first and the words must
// be lower case too. A short word also matches inside a longer one: "rap" is found in "trap".
bool judgeHasWord(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

QString bpmWhole(double v) { return QString::number(std::round(v), 'f', 0); }

}  // namespace

// The enum value is used directly as an index, so the names must stay in the enum's order and a
// new value needs a new entry here. The same holds for the two name functions below.
QString harmonicTransitionClassName(HarmonicTransitionClass value) {
  static const char* const names[] = {"longBlend", "cleanMix", "rhythmicSwap", "breakOrPivot", "percOrCutOnly"};
  return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString tempoBridgeName(DjTempoBridge value) {
  static const char* const names[] = {"directBeatmix",    "stretchBeatmix",   "halfDoubleTime",
                                      "polyrhythm34or43", "coupledTempoRamp", "echoOutOrCut"};
  return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString vocalProtectionName(VocalProtectionMode mode) {
  static const char* const names[] = {"none", "stemMuteOutgoingVocal", "midCarveOutgoing", "echoOutAfterVocal"};
  return QString::fromLatin1(names[static_cast<int>(mode)]);
}

// Rows are picked by enum value and must follow its order. The table is static, so the returned
// reference stays valid after the call.
const DjGenreFacts& genreFacts(DjGenreProfile profile) {
  static const std::array<DjGenreFacts, 7> facts{{
      {"houseTechHouse", "House / Tech House", 16, 32, false, false, 1.0},
      {"technoMinimal", "Techno / Minimal", 24, 32, true, false, 1.0},
      {"hipHopRnbTrap", "Hip-Hop / R&B / Trap", 4, 8, false, true, 0.9},
      {"dnbJungleBass", "Drum & Bass / Bass", 16, 32, true, false, 0.85},
      {"popOpenFormat", "Pop / Open-Format", 8, 8, false, true, 0.92},
      {"tranceProgressive", "Trance / Progressive", 32, 32, false, false, 1.0},
      {"breaksUkGarage", "Breaks / UK Garage", 8, 16, false, false, 0.95},
  }};
  return facts[static_cast<std::size_t>(profile)];
}

std::optional<CamelotKey> ProDjBrain::parseKey(const std::optional<QString>& key) {
  if (!key || key->isEmpty()) return std::nullopt;
  const QRegularExpressionMatch m = DjCraftRepertoire::camelotRe().match(key->trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // toInt gives 0 when it cannot convert, and the range check below then rejects it along with
  // numbers above 12.
  const int number = m.captured(1).toInt();
  if (number < 1 || number > 12) return std::nullopt;
  return CamelotKey{number, m.captured(2).toUpper() == QLatin1String("A")};
}

HarmonicAssessment ProDjBrain::evaluateHarmony(const std::optional<QString>& outgoingKey, bool percussiveEdges,
                                               bool stemsAvailable, const std::optional<QString>& incomingKey,
                                               double pitchDriftCents, double outgoingKeyConfidence,
                                               double incomingVocalDensity, double energyDelta,
                                               double incomingKeyConfidence) {
  HarmonicAssessment a;
  const std::optional<CamelotKey> out = parseKey(outgoingKey);
  const std::optional<CamelotKey> in = parseKey(incomingKey);
  // Without two readable keys there is nothing to score, so the other fields keep their defaults
  // and only the drift decides whether correction is needed.
  if (!out || !in) {
    a.needsKeyCorrection = std::abs(pitchDriftCents) > 20;
    return a;
  }
  const HarmonicCellPick base = harmonicCellOf(*out, *in, energyDelta);
  double s = base.cell.score;
  QString label = QString::fromUtf8(base.cell.label);
  HarmonicTransitionClass cls = base.cell.cls;
  int shift = 0;
  // Only a middling or poor relation is worth a key shift. The search tries one semitone either
  // way, and two only when the incoming vocal density is below 0.2. The negated test sends a NaN
  // density to the shorter list.
  if (s < 0.72) {
    const bool fewShifts = !(incomingVocalDensity < 0.2);
    const std::array<int, 4> shifts{1, -1, 2, -2};
    const std::size_t count = fewShifts ? 2 : 4;
    for (std::size_t k = 0; k < count; ++k) {
      const int t = shifts[k];
      // One semitone up is seven steps clockwise on the wheel; the -1 and +1 keep the number in 1
      // to 12. With 8A playing and 3A coming in, t = -1 gives 3 - 7 - 1 = -5, wrapped to 7, plus 1
      // = 8, so the shifted key is 8A and matches exactly.
      const CamelotKey shifted{keyStepMod(in->number + 7 * t - 1, 12) + 1, in->minor};
      const HarmonicCellPick candidate = harmonicCellOf(*out, shifted, energyDelta);
      const bool one = std::abs(t) == 1;
      // A shift must land on a strong relation, with a higher bar for two semitones, and must beat
      // the best score so far. The stored score is then discounted for the shift: an exact match
      // reached by one semitone counts 0.97, by two 0.93.
      if (candidate.cell.score >= (one ? 0.84 : 0.9) && candidate.cell.score > s) {
        cls = candidate.cell.cls;
        label = QString::fromUtf8(candidate.cell.label) + QStringLiteral(" (") + (t > 0 ? QStringLiteral("+") : QString()) +
                QString::number(t) + QStringLiteral("st)");
        shift = t;
        s = candidate.cell.score * (one ? 0.97 : 0.93);
      }
    }
  }
  // Fallback when no shift was adopted: drums or separated stems can hide the clash, so the low
  // table score is replaced. Percussive edges are tested first and win when both are available.
  if (shift == 0 && s < 0.65) {
    if (percussiveEdges) {
      s = 0.8;
      label = QStringLiteral("Percussive Bridge");
      cls = HarmonicTransitionClass::rhythmicSwap;
    } else if (stemsAvailable) {
      s = 0.82;
      label = QStringLiteral("Stem Isolated");
      cls = HarmonicTransitionClass::rhythmicSwap;
    }
  }
  // The geometric mean of both key confidences pulls the score toward a neutral 0.55 when the keys
  // are doubtful. With confidences 0.64 and 1.0, c is 0.8, so a score of 0.9 becomes 0.72 + 0.11 =
  // 0.83.
  const double c = std::sqrt(std::clamp(outgoingKeyConfidence, 0.15, 1.0) * std::clamp(incomingKeyConfidence, 0.15, 1.0));
  double score = s * c + (1 - c) * 0.55;
  // Lift and the boost and pivot flags come from the original pair, even when a shift changed the
  // score, label and class.
  const double lift = base.cell.lift;
  if (energyDelta > 0.15 && lift > 0) score += 0.06 * std::min(lift, 1.0);
  if (energyDelta < -0.15 && lift < 0) score += 0.06 * std::min(std::abs(lift), 1.0);
  a.score = std::clamp(score, 0.0, 1.0);
  a.transitionClass = cls;
  a.semitoneShift = shift;
  a.needsKeyCorrection = std::abs(pitchDriftCents) > 20 || shift != 0;
  a.label = label;
  a.energyBoost = base.cell.energyBoost;
  a.superBoost = base.superBoost;
  a.modalPivot = base.cell.modalPivot;
  return a;
}

TempoBridgeAssessment ProDjBrain::evaluateTempoBridge(DjGenreProfile genre, bool vocalRisk, double incomingBpm,
                                                      double outgoingBpm) {
  const double in = std::clamp(incomingBpm, 50.0, 220.0);
  const double out = std::clamp(outgoingBpm, 50.0, 220.0);
  TempoBridgeAssessment a;
  const double e = std::abs(in / out - 1);
  // Converts the tempo ratio to cents and folds it to the nearest semitone, from -50 up to 50;
  // adding 50 before the modulo and taking it off after centres the range. Going from 128 to 124
  // BPM is about 55 cents, which folds to -45 and is stored as 45.
  const double d = driftMod(std::log2(out / in) * 1200 + 50, 100.0) - 50;
  a.pitchDriftCents = std::abs(d);
  double g = genreFacts(genre).tempoTolerance;
  if (in >= 140 || out >= 140) g = std::min(g, 0.85);
  // Widest tempo gap that still counts as an ordinary beatmix, narrowed by genre, by either track
  // reaching 140 BPM, and by vocal risk. With g at 0.9 it is 7.2%, or 5.4% with vocal risk.
  const double h = (vocalRisk ? 0.06 : 0.08) * g;
  // A ratio that is not a number counts as above every limit.
  auto above = [e](double limit) { return std::isnan(e) || e > limit; };
  if (above(h)) {
    // l is near zero when the incoming track runs at half the outgoing tempo, m when it runs at
    // double. An incoming 87 against 174 gives l = 0 and the half-time label.
    const double l = std::abs(2 * in / out - 1);
    const double m = std::abs(0.5 * in / out - 1);
    const double u = std::min(l, m);
    if (u <= 0.06) {
      a.bridge = DjTempoBridge::halfDoubleTime;
      a.confidence = std::clamp((1 - u / 0.06 * 0.25) * 0.86, 0.55, 0.88);
      a.ratioError = u;
      a.keyLockAdvised = true;
      a.needsTempoRamp = u > 0.015;
      a.label = l <= m ? QStringLiteral("½× Half-Time Lock") : QStringLiteral("2× Double-Time Lock");
      return a;
    }
    // Tests both directions of a 4:3 relation: 120 into 90 and 90 into 120 each give an error near
    // zero.
    const double v = std::min(std::abs(0.75 * in / out - 1), std::abs(1.3333333333333333 * in / out - 1));
    if (v <= 0.04) {
      a.bridge = DjTempoBridge::polyrhythm34or43;
      a.confidence = std::clamp((1 - v / 0.04 * 0.25) * 0.74, 0.5, 0.76);
      a.ratioError = v;
      a.keyLockAdvised = true;
      a.needsTempoRamp = false;
      a.label = QStringLiteral("3/4 Polyrhythm Bridge");
      return a;
    }
    // A NaN ratio ends up here, since it fails both fold tests above. Vocal risk rules out the
    // ramp even for gaps under 14%.
    if (above(0.14) || vocalRisk) {
      a.bridge = DjTempoBridge::echoOutOrCut;
      a.confidence = 0.14;
      a.ratioError = e;
      // Overwrites the drift computed earlier, so a jump reports none.
      a.pitchDriftCents = 0;
      a.keyLockAdvised = false;
      a.needsTempoRamp = false;
      a.label = QStringLiteral("Tempo Jump (") + bpmWhole(out) + QStringLiteral("→") + bpmWhole(in) +
                QStringLiteral(")");
      return a;
    }
    a.bridge = DjTempoBridge::coupledTempoRamp;
    // Confidence drops 0.025 for each further percent beyond the limit. At 125 into 138 BPM with g
    // = 1, e is 0.104 and h is 0.08, giving 0.39.
    a.confidence = std::clamp(0.45 - (e - h) * 2.5, 0.18, 0.45);
    a.ratioError = e;
    a.keyLockAdvised = true;
    a.needsTempoRamp = true;
    a.label = QStringLiteral("Coupled Tempo Ramp");
    return a;
  }
  // Confidence falls in three joined segments: 1 to 0.95 up to l3, 0.95 to 0.75 up to g6, then
  // down to 0.40 at h. With g = 1, 120 into 126 BPM gives e = 0.05 and about 0.82. Under vocal
  // risk h equals g6, so the last segment is not reached.
  const double l3 = 0.03 * g;
  const double g6 = 0.06 * g;
  double raw = 0;
  if (e <= l3) {
    a.bridge = DjTempoBridge::directBeatmix;
    raw = 1 - e / std::max(l3, 0.0001) * 0.05;
  } else if (e <= g6) {
    a.bridge = DjTempoBridge::stretchBeatmix;
    raw = 0.95 - (e - l3) / std::max(g6 - l3, 0.0001) * 0.2;
  } else {
    a.bridge = DjTempoBridge::stretchBeatmix;
    raw = 0.75 - (e - g6) / std::max(h - g6, 0.0001) * 0.35;
  }
  a.confidence = std::clamp(raw, 0.4, 1.0);
  a.ratioError = e;
  // Both tests are needed because the drift is folded. Going from 120 to 127 BPM is almost a full
  // semitone, so its drift is only about 2 cents, yet the 5.8% change is clearly audible.
  a.keyLockAdvised = a.pitchDriftCents > 20 || e > 0.012;
  a.needsTempoRamp = e > 0.06;
  if (e <= 0.008) {
    a.label = QStringLiteral("BPM Locked");
  } else {
    const double diff = in - out;
    // Only the plus sign is added by hand; a negative difference already prints its minus.
    a.label = (in >= out ? QStringLiteral("+") : QString()) + QString::number(diff, 'f', 1) + QStringLiteral(" BPM");
  }
  return a;
}

double ProDjBrain::safeFoldedSyncRatio(double deckBpm, double targetBpm) {
  // Written as negated comparisons so that NaN is caught together with tempos under 40, and the
  // deck is left at its own speed.
  if (!(deckBpm >= 40) || !(targetBpm >= 40)) return 1;
  double target = targetBpm;
  // Folds the target by one octave at most, so half or double tempo tracks sync without an extreme
  // speed change. A 174 deck against 87 gives 0.5, the target doubles to 174 and the ratio is 1. A
  // 40 deck against 200 still gives 2.5 after halving and is clamped to 2.
  const double c = target / deckBpm;
  if (c > 1.45)
    target /= 2;
  else if (c < 0.68)
    target *= 2;
  return std::clamp(target / deckBpm, 0.5, 2.0);
}

// The first match wins, so the order of the tests is part of the result. A tempo of 162 to 185
// outranks any genre word that follows, and "melodic techno" has to be tested before plain
// "techno". Tracks that match nothing fall back to house.
DjGenreProfile ProDjBrain::classifyGenreProfile(const KavrelTrack* track) {
  using G = DjGenreProfile;
  if (!track) return G::houseTechHouse;
  const QString text = (track->genre + QLatin1Char(' ') + track->title).toLower();
  const double bpm = track->bpm;
  if (judgeHasWord(text, {"drum & bass", "drum and bass", "dnb", "d&b", "jungle", "dubstep", "riddim", "bassline"}) ||
      (bpm >= 162 && bpm <= 185))
    return G::dnbJungleBass;
  if (judgeHasWord(text, {"hip-hop", "hip hop", "rap", "r&b", "rnb", "trap", "afrobeats", "dancehall", "reggaeton",
                         "moombahton"}))
    return G::hipHopRnbTrap;
  // Slow tracks are taken as hip-hop unless house or techno is named. This runs before the pop
  // test, so a track tagged only "pop" at 100 BPM lands here.
  if (bpm >= 65 && bpm <= 104 && !judgeHasWord(text, {"house", "techno"})) return G::hipHopRnbTrap;
  if (judgeHasWord(text, {"trance", "progressive", "melodic house", "melodic techno", "organic house"}))
    return G::tranceProgressive;
  if (judgeHasWord(text, {"techno", "minimal", "industrial", "acid", "hard groove"})) return G::technoMinimal;
  if (judgeHasWord(text, {"breaks", "breakbeat", "uk garage", "2-step", "garage", "electro"})) return G::breaksUkGarage;
  if (judgeHasWord(text, {"pop", "top 40", "open format", "rock", "indie", "disco", "funk", "latin"}))
    return G::popOpenFormat;
  return G::houseTechHouse;
}

// Goes from the strongest evidence to the weakest: explicit title words, then the number of timed
// lyric lines, then softer title hints, then genre. Because lyrics come before hints, a "feat."
// title with 10 lyric lines gives 0.65, not 0.72.
double ProDjBrain::estimateVocalDensity(const KavrelTrack* track) {
  if (!track) return 0;
  const QString title = track->title.toLower();
  if (judgeHasWord(title, {"instrumental", "(dub", "dub mix", "dub version"})) return 0.05;
  if (judgeHasWord(title, {"acapella", "accapella"})) return 1.0;
  if (track->timedLyrics.size() >= 24) return 0.9;
  if (track->timedLyrics.size() >= 6) return 0.65;
  if (judgeHasWord(title, {"feat.", "ft.", "vocal mix", "radio edit"})) return 0.72;
  const DjGenreProfile genre = classifyGenreProfile(track);
  if (genreFacts(genre).vocalForward) return 0.78;
  if (genre == DjGenreProfile::technoMinimal) return 0.15;
  return 0.35;
}

// A telling title word is enough at any length. Otherwise the genre must be one of four and the
// track must last at least 230 seconds.
bool ProDjBrain::hasLikelyPercussiveEdges(const KavrelTrack* track) {
  if (!track) return false;
  if (judgeHasWord(track->title.toLower(), {"extended", "club mix", "original mix", "dub mix", "instrumental"}))
    return true;
  using G = DjGenreProfile;
  const G genre = classifyGenreProfile(track);
  return (genre == G::houseTechHouse || genre == G::technoMinimal || genre == G::dnbJungleBass ||
          genre == G::tranceProgressive) &&
         track->durationS >= 230;
}

}  // namespace kavrel::app
