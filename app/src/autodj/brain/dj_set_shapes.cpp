// The pure half of the set psychology: track contours, the crowd reading of a window of tracks
// and the reshaping of unlocked planned slots along a set shape.
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "autodj/brain/dj_set_psychology.h"
#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_plan_session.h"

namespace kavrel::app {

namespace {

// Inclusive threshold shared by the crowd reading and the run counter in _reshapeUnlockedSlots, so
// both agree on what counts as a high-energy track.
constexpr double kHighEnergy = 0.84;

// What a position would ideally hold. `energy` is a 0..1 place within the pool's own energy range,
// not an absolute track energy, while `bpm` is absolute. An empty contour means no preference.
struct ShapeTarget {
  double energy = 0.5;
  double bpm = 126;
  std::optional<DjTrackContour> contour;
};

// Range of the tracks being dealt. The energy bounds start inverted so the first track replaces
// both. The two BPM bounds are set together and stay empty when no track has a tempo; `base` is
// then 126.
struct PoolStats {
  double lowest = 1;
  double highest = 0;
  double span = 0.12;
  std::optional<double> smallestBpm;
  std::optional<double> largestBpm;
  double base = 126;
};

PoolStats poolStatsOf(const std::vector<KavrelPlannedSlot>& pool) {
  PoolStats s;
  for (const KavrelPlannedSlot& slot : pool) {
    s.lowest = std::min(s.lowest, slot.track.energy);
    s.highest = std::max(s.highest, slot.track.energy);
    const double bpm = slot.track.bpm;
    if (bpm > 0) {
      s.smallestBpm = s.smallestBpm ? std::min(*s.smallestBpm, bpm) : bpm;
      s.largestBpm = s.largestBpm ? std::max(*s.largestBpm, bpm) : bpm;
    }
  }
  // The floor keeps the score's division by `span` away from zero when the tracks have equal
  // energy. Energies 0.60..0.64 count as a span of 0.12.
  s.span = std::max(s.highest - s.lowest, 0.12);
  // Midpoint of the extremes, not the average: 120, 121 and 130 give 125.
  if (s.smallestBpm) s.base = (*s.smallestBpm + *s.largestBpm) / 2;
  return s;
}

// `k` is the position among the unlocked slots and `b` the same position as a 0..1 fraction.
// Patterns that alternate or repeat use `k`; arcs over the whole set use `b`.
ShapeTarget shapeTargetAt(DjSetShape shape, int k, double b, const PoolStats& s) {
  using C = DjTrackContour;
  ShapeTarget t;
  switch (shape) {
    case DjSetShape::archClassic: {
      const bool spiking = k % 2 == 1 && b < 0.82;
      // Rises from 0.25 to 0.95 at 58% of the set, then falls to 0.30 at the end. Odd positions
      // before 82% go 0.14 above this line and the others 0.1 below, so the set opens at 0.15 and
      // closes at 0.20.
      const double a = b <= 0.58 ? b / 0.58 * 0.7 + 0.25 : 0.95 - (b - 0.58) / 0.42 * 0.65;
      t.energy = std::clamp(spiking ? a + 0.14 : a - 0.1, 0.0, 1.0);
      t.bpm = s.base + 3 * std::sin(std::numbers::pi * b);
      t.contour = spiking ? C::peakySpiker : C::flatGroove;
      break;
    }
    case DjSetShape::upwardCurve:
      t.energy = std::clamp(0.2 + 0.8 * b, 0.0, 1.0);
      // Climbs from the pool's slowest to its fastest tempo: with 120..130 the middle aims at 125.
      t.bpm = s.smallestBpm ? *s.smallestBpm + b * (*s.largestBpm - *s.smallestBpm) : s.base + 4 * b;
      if (b > 0.55) t.contour = C::peakySpiker;
      break;
    case DjSetShape::rollercoaster:
      // Repeats groove, peak and reset. With base 126 the tempos are 126.5, 130 and 120.
      switch (k % 3) {
        case 0: t.energy = 0.58; t.bpm = s.base + 0.5; break;
        case 1: t.energy = 0.96; t.bpm = s.base + 4; t.contour = C::peakySpiker; break;
        default: t.energy = 0.08; t.bpm = std::max(s.base - 6, 70.0); t.contour = C::flatGroove; break;
      }
      break;
    case DjSetShape::theWorkOut: {
      // Four equal gears; the clamp is needed because the last position has b = 1, which would
      // index a fifth.
      const int step = std::clamp(static_cast<int>(std::floor(4 * b)), 0, 3);
      static constexpr double kGears[] = {0.25, 0.5, 0.75, 0.94};
      t.energy = kGears[step];
      // Each third position after the opening eases off within its gear. With nine slots, k = 3 is
      // in the 0.5 gear and aims at 0.28; the tempo stays with the gear.
      const bool breather = k >= 1 && k % 3 == 0;
      if (breather) {
        t.energy = std::max(t.energy - 0.22, 0.15);
        t.contour = C::flatGroove;
      }
      t.bpm = s.base - 2 + 2 * step;
      break;
    }
    case DjSetShape::ridingTheWaves: {
      // One and a half waves: crests near 1/6 and 5/6 of the set (energy 0.90) and a trough in the
      // middle (0.14).
      const double wave = std::sin(3 * std::numbers::pi * b);
      t.energy = std::clamp(0.52 + 0.38 * wave, 0.1, 0.95);
      t.bpm = s.base + 3 * wave;
      t.contour = wave > 0.35 ? C::peakySpiker : C::flatGroove;
      break;
    }
    case DjSetShape::flatTracky:
      t.energy = 0.48;
      t.bpm = s.base;
      t.contour = C::flatGroove;
      break;
  }
  return t;
}

}  // namespace

QString trackContourName(DjTrackContour c) {
  return c == DjTrackContour::flatGroove ? QStringLiteral("flatGroove") : QStringLiteral("peakySpiker");
}

QString trackContourLabel(DjTrackContour c) {
  return c == DjTrackContour::flatGroove ? QStringLiteral("FLAT GROOVE") : QStringLiteral("PEAKY SPIKER");
}

std::vector<KavrelPhaseStage> DjSetPsychologyService::shapeStages(DjSetShape shape) {
  // The shape's label is the lookup key here and in shapeVibePrompt, so rewording a label means
  // changing the occasion name with it.
  return SetPlanBriefAdapter::phasesForOccasion(setShapeLabel(shape));
}

QString DjSetPsychologyService::shapeVibePrompt(DjSetShape shape) {
  return SetPlanBriefAdapter::defaultVibePromptForOccasion(setShapeLabel(shape));
}

// Estimates an energy for each section from its label, since the track's own energy is one overall
// value. Then the first rule that applies decides: groove words, overall energy, and last the
// section spread, a strong drop or plenty of timed lyrics.
DjTrackContour DjSetPsychologyService::classifyTrackContour(const KavrelTrack& track) {
  double lowest = 1;
  double highest = 0;
  bool dropLikeHigh = false;
  for (const TrackSection& section : track.sections) {
    const QString label = section.label.toLower();
    const bool dropLike = label.contains(QLatin1String("drop")) || label.contains(QLatin1String("climax")) ||
                          label.contains(QLatin1String("peak"));
    double estimate = track.energy;
    if (label.contains(QLatin1String("drop")))
      estimate = 0.94;
    else if (label.contains(QLatin1String("break")) || label.contains(QLatin1String("intro")) ||
             label.contains(QLatin1String("outro")))
      estimate = 0.42;
    lowest = std::min(lowest, estimate);
    highest = std::max(highest, estimate);
    if (dropLike && estimate >= 0.72) dropLikeHigh = true;
  }
  const QString words = (track.title + QLatin1Char(' ') + track.genre).toLower();
  const bool groovy = words.contains(QLatin1String("tool")) || words.contains(QLatin1String("minimal")) ||
                      words.contains(QLatin1String("hypnotic")) || words.contains(QLatin1String("roller")) ||
                      words.contains(QLatin1String("dub"));
  // Tested before the energy rule, so a "minimal" track at 0.83 is still flat, whereas the same
  // energy without such a word makes a spiker.
  if (groovy && track.energy < 0.84) return DjTrackContour::flatGroove;
  if (track.energy >= 0.82) return DjTrackContour::peakySpiker;
  const double spread = track.sections.size() >= 2 ? highest - lowest : 0;
  if (spread >= 0.42 || dropLikeHigh || track.timedLyrics.size() >= 12) return DjTrackContour::peakySpiker;
  return DjTrackContour::flatGroove;
}

DjCrowdArousalSnapshot DjSetPsychologyService::crowdStateOf(const std::vector<KavrelTrack>& window, DjSetShape shape,
                                                            DjManipulationPosture posture) {
  // Returns before the mean is taken, which would divide by zero.
  if (window.empty()) return {false, setShapeLabel(shape) + QStringLiteral(" · ") + manipulationPostureLabel(posture)};
  int run = 0;
  int longest = 0;
  double sum = 0;
  for (const KavrelTrack& t : window) {
    run = t.energy >= kHighEnergy ? run + 1 : 0;
    longest = std::max(longest, run);
    sum += t.energy;
  }
  const double mean = std::clamp(sum / static_cast<double>(window.size()), 0.1, 0.99);
  const QString percent = QString::number(std::lround(mean * 100));
  // Needs three high tracks in a row, anywhere in the window. Energies 0.90, 0.85, 0.84 and 0.50
  // give a run of 3 and a mean of 77%, so a dip is advised. An upward curve is exempt because
  // sustained energy is its aim.
  const bool dip = longest >= 3 && shape != DjSetShape::upwardCurve;
  const QString head = setShapeTag(shape) + QStringLiteral(" · Arousal ") + percent;
  if (dip) return {true, head + QStringLiteral("% (Pacing dip recommended to prevent room burnout)")};
  return {false, head + QStringLiteral("% · ") + manipulationPostureLabel(posture)};
}

// Greedy dealing: copies the unlocked slots into a pool, then walks their positions in order and
// gives each the best-scoring slot left. Whole slots move, each is used once, and earlier choices
// are not revisited.
void DjSetPsychologyService::_reshapeUnlockedSlots(std::vector<KavrelPlannedSlot>& planned, std::optional<double> liveBpm,
                                                   const DjInstructionDirective& d, const KavrelTrack* liveTrack,
                                                   DjSetShape shape) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < planned.size(); ++i)
    if (!planned[i].locked) positions.push_back(i);
  // With fewer than two there is nothing to rearrange, and `n - 1` below would be zero.
  if (positions.size() < 2) return;
  std::vector<KavrelPlannedSlot> pool;
  pool.reserve(positions.size());
  for (std::size_t p : positions) pool.push_back(planned[p]);
  const PoolStats stats = poolStatsOf(pool);

  // "1990s" names the decade "199"; a candidate matches on "1990", "1994", "1990s" ...
  std::optional<QRegularExpression> decade;
  static const QRegularExpression decadeWord(QStringLiteral("\\b((?:19|20)\\d)0s\\b"));
  if (const QRegularExpressionMatch m = decadeWord.match(d.text.toLower()); m.hasMatch())
    decade.emplace(QStringLiteral("\\b") + QRegularExpression::escape(m.captured(1)) + QStringLiteral("\\d(?:s)?\\b"));
  const bool deepMood = d.moods.contains(QStringLiteral("Deep"));
  const bool vocalMood = d.moods.contains(QStringLiteral("Vocal"));
  const int ramp = d.rampTracks.value_or(1);

  int highRun = liveTrack && liveTrack->energy >= kHighEnergy ? 1 : 0;
  const int n = static_cast<int>(positions.size());
  for (int k = 0; k < n; ++k) {
    const std::size_t a = positions[static_cast<std::size_t>(k)];
    // Positions are visited in ascending order, so the slot before is already final, whether
    // locked or just dealt. At the first position this is the live track, which may be null.
    const KavrelTrack* previous = a == 0 ? liveTrack : &planned[a - 1].track;
    const double b = static_cast<double>(k) / static_cast<double>(n - 1);
    ShapeTarget target = shapeTargetAt(shape, k, b, stats);

    // Bias and delta fade from full strength at the first position to 45% at the last. A bias of
    // 0.16 adds about 0.35 to the first energy target and 0.16 to the last.
    const double weight = std::max(1 - 0.55 * b, 0.35);
    if (std::abs(d.energyBias) > 0.01) target.energy = std::clamp(target.energy + 2.2 * d.energyBias * weight, 0.0, 1.0);

    double tempo = target.bpm;
    if (!d.targetBpm) {
      if (std::abs(d.bpmDelta) > 0.1) {
        // A delta replaces the shape's tempo curve and starts from the live track: 126 with delta
        // -6 aims at 120 first and 123.3 last.
        const double from = liveTrack && liveTrack->bpm > 40 ? liveTrack->bpm : stats.base;
        tempo = std::clamp(from + weight * d.bpmDelta, 65.0, 200.0);
      }
    } else {
      const double start = liveBpm && *liveBpm > 40 ? *liveBpm : stats.smallestBpm.value_or(stats.base);
      // Counts plan positions, locked ones included. From 120 to 128 over 4 tracks the first aims
      // at 122, the fourth at 128, and later ones stay there. Without a ramp the first position
      // already aims at the target.
      tempo = start + (*d.targetBpm - start) * std::clamp(static_cast<double>(a + 1) / ramp, 0.0, 1.0);
    }

    // After two high tracks in a row the next aims low, unless the shape or the instruction asks
    // for rising energy.
    if (highRun >= 2 && shape != DjSetShape::upwardCurve && d.energyBias <= 0.05) {
      target.energy = std::min(target.energy, 0.42);
      target.contour = DjTrackContour::flatGroove;
    }

    std::size_t best = 0;
    double bestScore = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      const KavrelTrack& t = pool[i].track;
      // Full marks at the wanted energy, falling linearly and below zero beyond one span. With
      // lowest 0.5, span 0.4 and target 0.75 the ideal is 0.8, and a track at 0.7 scores 31.5.
      double score = 42 * (1 - std::abs(t.energy - (stats.lowest + target.energy * stats.span)) / stats.span);
      // A requested ramp makes tempo dominate: 3 BPM off costs 120, more than the decade bonus. An
      // unknown tempo costs as much as 25 BPM off.
      if (d.targetBpm && d.rampTracks) score -= t.bpm > 0 ? 40 * std::abs(t.bpm - tempo) : 1000;
      if (decade && decade->match(t.album + QLatin1Char(' ') + t.title + QLatin1Char(' ') + t.genre).hasMatch())
        score += 96;
      if (deepMood && (t.genre.toLower().contains(QLatin1String("deep")) ||
                       t.title.toLower().contains(QLatin1String("roller"))))
        score += 24;
      if (t.bpm > 0) score += 24 * (1 - std::clamp(std::abs(t.bpm - tempo) / 18, 0.0, 1.0));
      if (previous) {
        // Keys without a score count as 72. Harmony weighs less on a rollercoaster, leaving more
        // room for its jumps.
        const int harmonic = SetPlanService::harmonicScore(previous->camelotKey, t.camelotKey).value_or(72);
        score += harmonic / 100.0 * (shape == DjSetShape::rollercoaster ? 12 : 22);
      }
      if (target.contour && *target.contour == classifyTrackContour(t)) score += 14;
      if (vocalMood && !t.timedLyrics.empty()) score += 10;
      // The first candidate is taken whatever its score, since scores can be negative. On a tie
      // the earlier planned slot stays.
      if (i == 0 || score > bestScore) {
        best = i;
        bestScore = score;
      }
    }
    planned[a] = std::move(pool[best]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(best));
    // Reads the energy from the plan because the pool entry has been moved out and erased.
    highRun = planned[a].track.energy >= kHighEnergy ? highRun + 1 : 0;
  }
}

}  // namespace kavrel::app
