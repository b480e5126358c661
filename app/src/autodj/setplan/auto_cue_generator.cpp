/*
 * Derives a track's structure from tempo, duration, genre and, when given, a coarse loudness
 * curve. analyzeIntroLoudness measures the quiet start against the loud body, and detectPoints
 * builds on it to find drops, break and outro. generateForTrack fills the gaps with fixed
 * fractions of the duration and turns the points into gapless sections plus matching cues.
 * ensureCuesAndSections uses that result only where a track's own data falls short, while
 * sectionsForDisplay keeps results in a cache behind a mutex, the only state held between calls.
 */
#include "autodj/setplan/auto_cue_generator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <QHash>

namespace kavrel::app {

namespace {

// floor(x) as an index within lo..hi; a value that is not a number counts as lo. The comparison
// happens before the conversion, so no value out of range is ever converted.
std::size_t floorIndex(double x, std::size_t lo, std::size_t hi) {
  const double f = std::floor(x);
  // The test is a negated greater-than because each comparison with NaN is false, which sends NaN
  // to this return.
  if (!(f > static_cast<double>(lo))) return lo;
  if (f >= static_cast<double>(hi)) return hi;
  return static_cast<std::size_t>(f);
}

// round(x) (half away from zero) as a count of at least `atLeast`.
std::size_t roundCount(double x, std::size_t atLeast, std::size_t atMost) {
  const double r = std::round(x);
  if (!(r > static_cast<double>(atLeast))) return atLeast;
  if (r >= static_cast<double>(atMost)) return atMost;
  return static_cast<std::size_t>(r);
}

// Needs from < to, since an empty range would divide zero by zero. Levels are not filtered here,
// so a NaN in the range makes the mean NaN and the threshold tests of the callers come out false.
double meanOf(std::span<const double> levels, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += levels[i];
  return sum / static_cast<double>(to - from);
}

double round2(double x) { return std::round(x * 100.0) / 100.0; }

// Below this count the index ranges built from percentages of the curve become too narrow to
// compare.
constexpr std::size_t kMinLevels = 16;

}  // namespace

IntroLoudnessAnalysis AutoCueGenerator::analyzeIntroLoudness(std::span<const double> levels,
                                                             double bpm, double durationS) {
  const std::size_t n = levels.size();
  if (n < kMinLevels || !std::isfinite(durationS) || durationS < 30) return kEmptyIntroLoudness;
  const double nd = static_cast<double>(n);

  // The body: 15 % to 85 % of the track, its finite non-negative levels in ascending order.
  const std::size_t bodyStart = floorIndex(0.15 * nd, 0, n - 1);
  // Rounded up and kept at least one past the start, so the body range is never empty. With 16
  // levels it runs from floor(2.4) = 2 up to, but not including, ceil(13.6) = 14, which is 12
  // levels.
  const double bodyEndRaw = std::ceil(0.85 * nd);
  const std::size_t bodyEnd = bodyEndRaw <= static_cast<double>(bodyStart + 1) ? bodyStart + 1
                              : bodyEndRaw >= nd                               ? n
                                                 : static_cast<std::size_t>(bodyEndRaw);
  std::vector<double> body;
  body.reserve(bodyEnd - bodyStart);
  for (std::size_t i = bodyStart; i < bodyEnd; ++i)
    if (std::isfinite(levels[i]) && levels[i] >= 0) body.push_back(levels[i]);
  if (body.empty()) return kEmptyIntroLoudness;
  std::sort(body.begin(), body.end());

  // The 75th percentile of the body.
  const double reference = body[std::min(
      floorIndex(0.75 * static_cast<double>(body.size()), 0, body.size()), body.size() - 1)];
  // Each threshold below is a fraction of this reference, so a nearly zero one would let noise
  // pass as music. With 12 body levels it is the value at index 9, the tenth smallest.
  if (reference <= 1e-4) return kEmptyIntroLoudness;

  // The search stays in the first 45 % and leaves at least 35 s of the track after it.
  const std::size_t limit =
      std::clamp(std::min(floorIndex(0.45 * nd, 0, n),
                          floorIndex(std::max(0.0, durationS - 35) / durationS * nd, 0, n)),
                 std::size_t{1}, n - 1);
  // Gives the start of a level's time slot: index 50 of 200 in a 240 s track is 60 s.
  const auto timeOf = [&](std::size_t index) {
    return static_cast<double>(index) / nd * durationS;
  };

  // Stays 0 when no level before the limit reaches 14 % of the reference.
  double firstAudible = 0;
  for (std::size_t j = 0; j < limit; ++j) {
    if (levels[j] >= 0.14 * reference) {
      firstAudible = timeOf(j);
      break;
    }
  }

  // The groove starts with the first window of about 2.5 s that is loud enough.
  const std::size_t window = roundCount(2.5 / durationS * nd, 2, n + 1);
  // Falls back to the first audible moment when no window is loud enough. The window has at least
  // 2 levels, so a single spike is averaged with a neighbour; 200 levels over 240 s give 2.08,
  // rounded to 2.
  double groove = firstAudible;
  for (std::size_t s = 0; s <= limit && s + window <= n; ++s) {
    if (meanOf(levels, s, s + window) >= 0.34 * reference) {
      groove = timeOf(s);
      break;
    }
  }

  // Turns the groove time back into a level count so that everything before it can be averaged.
  // Under 2 levels there is too little to average, and using the reference as the mean keeps such
  // a start from counting as silent.
  const std::size_t k = floorIndex(groove / durationS * nd, 0, n);
  const double introMean = k < 2 ? reference : meanOf(levels, 0, k);
  // Both conditions must hold. With a reference of 0.5, a level of 0.07 is audible, a window mean
  // of 0.17 is groove, and the intro is silent only if its mean is below 0.11 and it lasts 8 s or
  // more.
  const bool silent = groove >= 8 && introMean < 0.22 * reference;

  if (silent) {
    // Back to the bar line when the groove starts shortly after it.
    const double beatsPerMinute = std::isfinite(bpm) && bpm >= 60 && bpm <= 210 ? bpm : 126.0;
    // Four beats of 60 / BPM seconds each, so 2 s at 120 BPM.
    const double bar = 240.0 / beatsPerMinute;
    if (bar > 0.5) {
      // At 120 BPM a groove at 16.9 s lies 0.9 s after the line at 16 s, within 1.1 s, and moves
      // back to it; one at 17.5 s stays. The silent flag is already decided, so a groove just over
      // 8 s may end up below 8 s and still be reported as a silent intro.
      const double barLine = std::floor(groove / bar) * bar;
      if (groove - barLine <= 0.55 * bar) groove = barLine;
    }
  }

  // For 240 s this is min(108, 205) = 108 s, for 60 s min(27, 25) = 25 s. Up to 35 s of duration
  // it is 0, which puts both times at the very start.
  const double cap = std::max(0.0, std::min(0.45 * durationS, durationS - 35));
  IntroLoudnessAnalysis result;
  result.firstAudibleS = round2(std::clamp(firstAudible, 0.0, cap));
  result.grooveStartS = round2(std::clamp(groove, 0.0, cap));
  result.hasSilentIntro = silent;
  result.referenceLevel = reference;
  return result;
}

std::optional<double> AutoCueGenerator::detectLiveSilentIntroJump(std::span<const double> levels,
                                                                  double bpm, double playheadS,
                                                                  double durationS) {
  const std::size_t n = levels.size();
  // The negated comparisons also reject a NaN playhead or duration.
  if (!(playheadS <= 12) || n < kMinLevels || !(durationS >= 45)) return std::nullopt;
  const IntroLoudnessAnalysis intro = analyzeIntroLoudness(levels, bpm, durationS);
  if (!intro.hasSilentIntro || !(intro.grooveStartS > playheadS + 4)) return std::nullopt;

  // About 2 s from the playhead on, cut at the end of the levels.
  const double nd = static_cast<double>(n);
  // The upper limit n - 1 leaves at least one level to average, even for a playhead near the end.
  // With 200 levels over 180 s and the playhead at 3 s, this starts at index 3 and takes 2 levels.
  const std::size_t from = floorIndex(playheadS / durationS * nd, 0, n - 1);
  const std::size_t span = roundCount(2.0 / durationS * nd, 2, n);
  const std::size_t to = std::min(n, from + span);
  if (meanOf(levels, from, to) < 0.24 * intro.referenceLevel) return intro.grooveStartS;
  return std::nullopt;  // already past the quiet part
}

namespace {

// Rounds to the nearest multiple of a positive unit. The clamp comes last, so a result at the end
// of the track can lie off the grid: 100 s with a unit of 8 s rounds to 104 and returns 100 in a
// 100 s track.
double snapTo(double x, double unit, double durationS) {
  return std::clamp(std::round(x / unit) * unit, 0.0, durationS);
}

// Matches parts of words, so "trap" counts through "rap" and "k-pop" through "pop". The result
// changes labels only, not times.
bool isVocalLed(const QString& genre) {
  const QString g = genre.toLower();
  for (const char* word : {"hip-hop", "hip hop", "r&b", "pop", "rap"})
    if (g.contains(QLatin1String(word))) return true;
  return false;
}

// The points found in the levels, as seconds snapped to 4 bars.
struct DetectedPoints {
  // Copied from the intro analysis, which moves it to a single bar line at most, so it need not
  // lie on the 4-bar grid. The optional points stay empty when nothing was found, and
  // generateForTrack then uses its fixed fractions.
  double introStart = 0;
  std::optional<double> drop1, breakdown, drop2, outro;
};

// Scales the curve to its own peak and searches from front to back, each range starting from the
// point found before: first drop, quietest stretch after it, next rise, then the steepest fall
// near the end. The bpm must be positive and finite, which generateForTrack ensures by clamping. A
// silent or too short curve returns all defaults.
DetectedPoints detectPoints(std::span<const double> levels, double bpm, double d) {
  DetectedPoints out;
  const int n = static_cast<int>(levels.size());
  if (n < static_cast<int>(kMinLevels)) return out;
  double peak = 0;
  for (double v : levels)
    if (std::isfinite(v) && v > peak) peak = v;
  if (!(peak > 1e-4)) return out;
  std::vector<double> norm(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i)
    norm[i] = std::isfinite(levels[i]) ? std::clamp(levels[i] / peak, 0.0, 1.0) : 0.0;

  const double nd = n;
  // Windows that hang over an edge are cut to the curve and keep at least one value, so the
  // division is always valid.
  const auto windowMean = [&](int a, int e) {
    a = std::clamp(a, 0, n - 1);
    e = std::clamp(e, a + 1, n);
    double sum = 0;
    for (int i = a; i < e; ++i) sum += norm[static_cast<std::size_t>(i)];
    return sum / (e - a);
  };
  const auto r = [&](double x) { return static_cast<int>(std::round(x)); };
  // 4 % of the curve, at least 2 levels: 8 of 200, or 9.6 s in a 240 s track.
  const int w = std::max(2, r(0.04 * nd));
  const double bar4 = 4 * 240.0 / bpm;
  const auto timeOf = [&](int index) { return snapTo(index / nd * d, bar4, d); };

  const IntroLoudnessAnalysis intro = AutoCueGenerator::analyzeIntroLoudness(levels, bpm, d);
  out.introStart = intro.hasSilentIntro ? intro.grooveStartS : intro.firstAudibleS;

  // A rise into a loud part: the highest score whose following window is loud enough.
  const auto bestRise = [&](int from, int to, double rise, double level) {
    // Compares w levels before a position with 2w levels after it, so a brief peak counts less
    // than a lasting loud part. With weights 1.4 and 0.6, a step from 0.3 to 0.8 scores 1.4 * 0.5
    // + 0.6 * 0.8 = 1.18. Equal scores keep the earliest position.
    std::optional<std::pair<int, double>> best;
    for (int j = from; j < to; ++j) {
      const double before = windowMean(j - w, j);
      const double after = windowMean(j, j + 2 * w);
      if (after < 0.45) continue;
      const double score = rise * (after - before) + level * after;
      if (!best || score > best->second) best = std::pair(j, score);
    }
    return best;
  };

  // Starting at w or later gives the window before the rise its full length.
  const auto first = bestRise(std::max(w, r(0.10 * nd)), r(0.46 * nd), 1.4, 0.6);
  // Without a qualifying rise the drop is assumed at 24 %, because the break search needs a
  // starting point.
  const int drop1 = first ? first->first : r(0.24 * nd);
  out.drop1 = timeOf(drop1);

  // Leaves room after the drop so that its own loud part is not searched. With 200 levels, w = 8
  // and the drop at 48, the search runs from 72 up to 144.
  const int breakFrom = std::min(n - w - 1, drop1 + std::max(2 * w, r(0.12 * nd)));
  const int breakTo = std::min(n - w, r(0.72 * nd));
  if (breakFrom < breakTo) {
    int quietest = breakFrom;
    double lowest = windowMean(breakFrom, breakFrom + 2 * w);
    for (int i = breakFrom + 1; i < breakTo; ++i) {
      const double m = windowMean(i, i + 2 * w);
      if (m < lowest) lowest = m, quietest = i;
    }
    out.breakdown = timeOf(quietest);
    const auto second = bestRise(std::min(n - w - 1, quietest + std::max(w, r(0.05 * nd))),
                                 std::min(n - w, r(0.85 * nd)), 1.3, 0.7);
    // A score of zero or less means the level falls even at the best position: 0.8 before and 0.5
    // after give 1.3 * -0.3 + 0.7 * 0.5 = -0.04. Such a point is no drop.
    if (second && second->second > 0) out.drop2 = timeOf(second->first);
  }

  const int outroFrom = r(0.72 * nd), outroTo = r(0.92 * nd);
  int outro = r(0.84 * nd);
  std::optional<double> steepest;
  // Compares equally long windows on both sides; equal falls keep the earliest position.
  for (int i = outroFrom; i < outroTo; ++i) {
    const double fall = windowMean(i - w, i) - windowMean(i, i + w);
    if (!steepest || fall > *steepest) steepest = fall, outro = i;
  }
  out.outro = timeOf(outro);
  return out;
}

}  // namespace

GeneratedCues AutoCueGenerator::generateForTrack(const QString& genre, double bpm, double durationS,
                                                 std::span<const double> levels) {
  const double d = std::isfinite(durationS) ? std::max(30.0, durationS) : 30.0;
  const double b = std::isfinite(bpm) ? std::clamp(bpm, 60.0, 210.0) : 126.0;
  // At 120 BPM these are 2, 8, 16 and 32 s.
  const double bar = 240.0 / b, bars4 = 4 * bar, bars8 = 8 * bar, bars16 = 16 * bar;
  const bool vocal = isVocalLed(genre);
  const auto snap8 = [&](double x) { return snapTo(x, bars8, d); };
  const auto snap4 = [&](double x) { return snapTo(x, bars4, d); };
  const DetectedPoints found = detectPoints(levels, b, d);
  const auto label = [&](const char* vocalLabel, const char* other) {
    return QString::fromUtf8(vocal ? vocalLabel : other);
  };

  struct Candidate {
    QString label;
    double start;
  };
  std::vector<Candidate> candidates;
  const double intro = found.introStart;
  candidates.push_back({QStringLiteral("INTRO"), intro});
  if (d < 175) {
    // Placed about 4 bars before a found drop, but at least 4 bars after the intro. Without one,
    // 150 s at 120 BPM gives snap8(18) = 16 s, below the ceiling of 21 s.
    const double build = found.drop1 ? std::max(intro + bars4, std::min(*found.drop1 - bars4, snap4(*found.drop1 - bars4)))
                                     : std::min(0.14 * d, std::max(bars4, snap8(0.12 * d)));
    const double drop1 = found.drop1.value_or(std::max(build + bars4, snap8(0.24 * d)));
    const double brk = found.breakdown.value_or(std::max(drop1 + bars8, snap8(0.54 * d)));
    const double drop2 = found.drop2.value_or(std::max(brk + bars4, snap8(0.68 * d)));
    const double outro = found.outro.value_or(std::max(drop2 + bars4, snap8(0.86 * d)));
    candidates.push_back({label("VERSE 1", "BUILD"), build});
    candidates.push_back({label("CHORUS 1", "DROP 1"), drop1});
    candidates.push_back({label("BRIDGE", "BREAK"), brk});
    candidates.push_back({label("CHORUS 2", "DROP 2"), drop2});
    candidates.push_back({QStringLiteral("OUTRO"), outro});
  } else {
    const double build = found.drop1 ? std::max(intro + bars4, std::min(*found.drop1 - bars4, snap4(*found.drop1 - bars8)))
                                     : std::min(bars16, std::max(bars8, snap8(0.13 * d)));
    // Each fallback keeps a minimum distance from the point before it. With 240 s, 120 BPM and no
    // levels, the seven starts are 0, 32, 64, 112, 144, 160 and 208 s.
    const double drop1 = found.drop1.value_or(std::max(build + bars8, snap8(0.24 * d)));
    const double brk = found.breakdown.value_or(std::max(drop1 + bars16, snap8(0.48 * d)));
    // Not searched for in the levels, so it follows from the break and the 60 % mark alone.
    const double build2 = std::max(brk + bars8, snap8(0.60 * d));
    const double drop2 = found.drop2.value_or(std::max(build2 + bars8, snap8(0.68 * d)));
    const double outro = found.outro.value_or(std::max(drop2 + bars8, std::min(d - bars8, snap8(0.85 * d))));
    candidates.push_back({label("VERSE 1", "BUILD"), build});
    candidates.push_back({label("CHORUS 1", "DROP 1"), drop1});
    candidates.push_back({label("VERSE 2", "BREAK"), brk});
    candidates.push_back({label("BRIDGE", "BUILD 2"), build2});
    candidates.push_back({label("CHORUS 2", "DROP 2"), drop2});
    candidates.push_back({QStringLiteral("OUTRO"), outro});
  }

  // Starts inside the track, each more than 3 s after the one kept before it.
  std::vector<Candidate> kept;
  // The clamp leaves the last section at least 2 s. Candidates are not sorted: one that comes too
  // early for its place in the list is dropped, so the result can have fewer sections than
  // candidates.
  for (Candidate c : candidates) {
    c.start = std::clamp(c.start, 0.0, d - 2);
    if (kept.empty() || c.start > kept.back().start + 3) kept.push_back(c);
  }
  GeneratedCues out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const double end = i + 1 < kept.size() ? kept[i + 1].start : d;
    if (end - kept[i].start < 1.5) continue;
    // The section keeps the exact start and the cue gets two decimals, so the two can differ by a
    // few milliseconds.
    out.sections.push_back({kept[i].label, kept[i].start, end});
    out.cuePointsS.push_back(round2(kept[i].start));
  }
  return out;
}

KavrelTrack AutoCueGenerator::ensureCuesAndSections(const KavrelTrack& track, std::span<const double> levels) {
  const double d = track.durationS;
  if (!std::isfinite(d) || d < 30) return track;
  const bool sectionsUsable = track.sections.size() >= 4 && track.sections.back().endS > 0.65 * d;
  const bool cuesUsable = track.cuePointsS.size() >= 4 &&
                          std::any_of(track.cuePointsS.begin(), track.cuePointsS.end(), [](double c) { return c > 6; });
  if (!sectionsUsable || !cuesUsable) {
    // Generation clamps again, so a tempo of 50 passes here and is laid out as 60, while NaN fails
    // both comparisons and becomes 126.
    const double bpm = track.bpm > 40 && track.bpm < 240 ? track.bpm : 126.0;
    GeneratedCues generated = generateForTrack(track.genre, bpm, d, levels);
    KavrelTrack::Changes changes;
    if (!sectionsUsable) changes.sections = std::move(generated.sections);
    return track.copyWith(cuesUsable ? track.cuePointsS : std::move(generated.cuePointsS), changes);
  }
  if (levels.size() < kMinLevels) return track;
  const IntroLoudnessAnalysis intro = analyzeIntroLoudness(levels, track.bpm, d);
  if (!intro.hasSilentIntro) return track;
  // A groove at 16 s turns the cues 0, 18, 32 and 64 into 16, 32 and 64; 18 goes because it is
  // within 3 s of the new first cue.
  std::vector<double> cues{intro.grooveStartS};
  for (double c : track.cuePointsS)
    if (c > intro.grooveStartS + 3) cues.push_back(c);
  return track.copyWith(std::move(cues));
}

std::vector<TrackSection> AutoCueGenerator::sectionsForDisplay(const KavrelTrack& track) {
  if (!track.sections.empty() && track.sections.back().endS > 0.65 * track.durationS) return track.sections;
  const double d = track.durationS;
  if (!std::isfinite(d) || d < 30) return track.sections;
  // Without levels the generated sections follow from the genre, the tempo and the duration
  // alone, so those are the key: equal values share an entry, a changed track gets its own.
  struct Key {
    QString genre;
    double bpm, durationS;
    // NaN would never equal itself and would add an entry on each call, but both numbers are
    // finite by the time a key is built.
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return qHash(k.genre) ^ (std::hash<double>{}(k.bpm) * 31) ^ (std::hash<double>{}(k.durationS) * 131);
    }
  };
  static std::mutex mutex;
  static std::unordered_map<Key, std::vector<TrackSection>, KeyHash> cache;
  const double bpm = track.bpm > 40 && track.bpm < 240 ? track.bpm : 126.0;
  // The genre affects only the choice between two label sets, so all genres with the same choice
  // can share entries.
  const Key key{isVocalLed(track.genre) ? QStringLiteral("vocal") : QString(), bpm, d};
  // Held while generating as well, which works because generateForTrack never takes this mutex.
  const std::lock_guard lock(mutex);
  if (const auto it = cache.find(key); it != cache.end()) return it->second;
  // Bounds the memory by starting over. It must come before the emplace, whose entry is copied out
  // on return.
  if (cache.size() >= 4096) cache.clear();
  return cache.emplace(key, generateForTrack(track.genre, bpm, d).sections).first->second;
}

double AutoCueGenerator::fallbackNonZeroCue(const KavrelTrack& track, int ordinal) {
  std::vector<double> candidates;
  for (double c : track.cuePointsS)
    if (c >= 4 && c < track.durationS - 20) candidates.push_back(c);
  // In a 180 s track the cues 0, 16, 48 and 170 leave 16 and 48. Ordinal 1 or lower gives 16, and
  // 2 or higher gives 48.
  if (!candidates.empty())
    return candidates[static_cast<std::size_t>(std::clamp(ordinal - 1, 0, static_cast<int>(candidates.size()) - 1))];
  const double bpm = std::isfinite(track.bpm) ? std::clamp(track.bpm, 60.0, 210.0) : 126.0;
  return std::min(0.22 * track.durationS, 8 * 240.0 / bpm);
}

}  // namespace kavrel::app
