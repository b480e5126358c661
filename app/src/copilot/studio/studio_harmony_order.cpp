// The studio's harmonised order: the rows of the harmonise card, the greedy harmonic chain, the
// harmonise action and the canvas rebuilt from an ordered set.
#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"

namespace kavrel::app {

void StudioMashupService::recomputeRows(const std::vector<KavrelTrack>& tracks) {
  // A tempo of 40 or less counts as unknown and the master tempo stands in, which also keeps a
  // zero out of the percentage division below.
  const auto bpmOf = [this](const KavrelTrack& t) { return t.bpm > 40 ? t.bpm : masterBpm_; };
  std::vector<HarmonizedTrackRow> rows;
  double scoreSum = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const KavrelTrack& t = tracks[i];
    HarmonizedTrackRow row;
    row.track = t;
    row.position = static_cast<int>(i);
    row.energy = clampedEnergy(t);
    row.bpm = bpmOf(t);
    if (i == 0) {
      row.relation = TransitionRelationKind::exactMatch;
      row.label = QStringLiteral("Opening track");
    } else {
      const KavrelTrack& prev = tracks[i - 1];
      const double prevBpm = bpmOf(prev);
      row.relation = classifyCamelotRelation(prev.camelotKey, t.camelotKey);
      scoreSum += studioPairScore(prev.camelotKey, energyTenths(prev), t.camelotKey, row.energy, prevBpm, row.bpm);
      // Relative to the previous track: 124 to 128 BPM is about 3.2 percent, 120 to 128 about 6.7.
      // A change above 6 in either direction is flagged as a big jump.
      row.bpmDeltaPct = (row.bpm - prevBpm) / prevBpm * 100.0;
      row.bigTempoJump = std::abs(row.bpmDeltaPct) > 6;
      row.label = transitionRelationLabel(row.relation);
    }
    rows.push_back(std::move(row));
  }
  rows_ = std::move(rows);
  // The mean over the pairs, one fewer than the tracks. With no pair to judge the score is 1.0.
  harmonicScore_ = tracks.size() >= 2 ? scoreSum / static_cast<double>(tracks.size() - 1) : 1.0;
}

// Fills the rows on first use and then returns the stored ones until recomputeRows runs again. An
// empty queue leaves rows and score as they were.
std::vector<HarmonizedTrackRow> StudioMashupService::harmonizedRows() {
  if (rows_.empty()) {
    const std::vector<KavrelTrack> queue = plannedTracks();
    if (!queue.empty()) recomputeRows(queue);
  }
  return rows_;
}

// Builds a greedy chain: the track with the lowest energy opens, then the best-scoring remaining
// track follows the last one chosen. Earlier picks are not revisited. The stable sort keeps the
// input order for equal energy and tempo, so the same input gives the same chain.
std::vector<KavrelTrack> StudioMashupService::orderHarmonically(const std::vector<KavrelTrack>& tracks) {
  if (tracks.size() <= 2) return tracks;
  std::vector<KavrelTrack> left = tracks;
  std::stable_sort(left.begin(), left.end(), [](const KavrelTrack& a, const KavrelTrack& b) {
    if (a.energy != b.energy) return a.energy < b.energy;
    return a.bpm < b.bpm;
  });
  std::vector<KavrelTrack> out{left.front()};
  left.erase(left.begin());
  while (!left.empty()) {
    const KavrelTrack& from = out.back();
    // Starts below the score's range so the first candidate is taken. The strict comparison keeps
    // the earlier candidate on a tie, which is the calmer or slower one after the sort.
    double best = -1;
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const KavrelTrack& to = left[i];
      const double s = studioPairScore(from.camelotKey, energyTenths(from), to.camelotKey, energyTenths(to), from.bpm,
                                       to.bpm);
      if (s > best) {
        best = s;
        bestAt = i;
      }
    }
    // The reference to the last track must not be used after this, as push_back may move the
    // vector's storage.
    out.push_back(left[bestAt]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(bestAt));
  }
  return out;
}

void StudioMashupService::rebuildCanvasFrom(const std::vector<KavrelTrack>& ordered) {
  clips_.clear();
  layOutClips(ordered, QStringLiteral("harm_"), 2, 24.0, false);
  syncAllClipsToMaster(false);
}

// The tracks are read after the controller's own harmonise step, so any change it makes to them is
// picked up. Rows, score and canvas are all replaced before the signal; with no tracks nothing
// changes and 1.0 is returned.
double StudioMashupService::harmonizeCurrentSet() {
  controller_.harmonizeTimelineArrangement();
  const std::vector<KavrelTrack> source = plannedOrLibrary(12);
  if (source.empty()) return 1.0;
  const std::vector<KavrelTrack> ordered = orderHarmonically(source);
  recomputeRows(ordered);
  rebuildCanvasFrom(ordered);
  emit changed();
  return harmonicScore_;
}

bool StudioMashupService::mixedInKeyActivated() const {
  const std::vector<KavrelTrack>& library = libraryTracks();
  // Looks at the first 250 tracks at most, which bounds the cost on a large library. One track
  // with both a key and a positive energy is enough.
  const std::size_t n = std::min<std::size_t>(250, library.size());
  return std::any_of(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const KavrelTrack& t) { return !t.camelotKey.trimmed().isEmpty() && t.energy > 0; });
}

}  // namespace kavrel::app
