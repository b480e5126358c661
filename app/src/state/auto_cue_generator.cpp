#include "state/auto_cue_generator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kavrel::app {

namespace {

// floor(x) as an index within lo..hi; a value that is not a number counts as lo. The comparison
// happens before the conversion, so no value out of range is ever converted.
std::size_t floorIndex(double x, std::size_t lo, std::size_t hi) {
  const double f = std::floor(x);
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

double meanOf(std::span<const double> levels, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += levels[i];
  return sum / static_cast<double>(to - from);
}

double round2(double x) { return std::round(x * 100.0) / 100.0; }

constexpr std::size_t kMinLevels = 16;

}  // namespace

IntroLoudnessAnalysis AutoCueGenerator::analyzeIntroLoudness(std::span<const double> levels,
                                                             double bpm, double durationS) {
  const std::size_t n = levels.size();
  if (n < kMinLevels || !std::isfinite(durationS) || durationS < 30) return kEmptyIntroLoudness;
  const double nd = static_cast<double>(n);

  // The body: 15 % to 85 % of the track, its finite non-negative levels in ascending order.
  const std::size_t bodyStart = floorIndex(0.15 * nd, 0, n - 1);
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
  if (reference <= 1e-4) return kEmptyIntroLoudness;

  // The search stays in the first 45 % and leaves at least 35 s of the track after it.
  const std::size_t limit =
      std::clamp(std::min(floorIndex(0.45 * nd, 0, n),
                          floorIndex(std::max(0.0, durationS - 35) / durationS * nd, 0, n)),
                 std::size_t{1}, n - 1);
  const auto timeOf = [&](std::size_t index) {
    return static_cast<double>(index) / nd * durationS;
  };

  double firstAudible = 0;
  for (std::size_t j = 0; j < limit; ++j) {
    if (levels[j] >= 0.14 * reference) {
      firstAudible = timeOf(j);
      break;
    }
  }

  // The groove starts with the first window of about 2.5 s that is loud enough.
  const std::size_t window = roundCount(2.5 / durationS * nd, 2, n + 1);
  double groove = firstAudible;
  for (std::size_t s = 0; s <= limit && s + window <= n; ++s) {
    if (meanOf(levels, s, s + window) >= 0.34 * reference) {
      groove = timeOf(s);
      break;
    }
  }

  const std::size_t k = floorIndex(groove / durationS * nd, 0, n);
  const double introMean = k < 2 ? reference : meanOf(levels, 0, k);
  const bool silent = groove >= 8 && introMean < 0.22 * reference;

  if (silent) {
    // Back to the bar line when the groove starts shortly after it.
    const double beatsPerMinute = std::isfinite(bpm) && bpm >= 60 && bpm <= 210 ? bpm : 126.0;
    const double bar = 240.0 / beatsPerMinute;
    if (bar > 0.5) {
      const double barLine = std::floor(groove / bar) * bar;
      if (groove - barLine <= 0.55 * bar) groove = barLine;
    }
  }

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
  if (!(playheadS <= 12) || n < kMinLevels || !(durationS >= 45)) return std::nullopt;
  const IntroLoudnessAnalysis intro = analyzeIntroLoudness(levels, bpm, durationS);
  if (!intro.hasSilentIntro || !(intro.grooveStartS > playheadS + 4)) return std::nullopt;

  // About 2 s from the playhead on, cut at the end of the levels.
  const double nd = static_cast<double>(n);
  const std::size_t from = floorIndex(playheadS / durationS * nd, 0, n - 1);
  const std::size_t span = roundCount(2.0 / durationS * nd, 2, n);
  const std::size_t to = std::min(n, from + span);
  if (meanOf(levels, from, to) < 0.24 * intro.referenceLevel) return intro.grooveStartS;
  return std::nullopt;  // already past the quiet part
}

}  // namespace kavrel::app
