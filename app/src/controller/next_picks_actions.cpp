// The next-picks list and its filters, the fresh plan and the planned-set queue key, the co-pilot's
// assistance mode and the library's co-pilot split drawer. The planned set belongs to the auto-DJ
// service behind AutoDjPort and StartupPort, the mode to the co-pilot behind CoPilotPort and the
// drawer flag to the track metadata store behind LibraryPort.
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "autodj/brain/dj_set_psychology.h"

namespace kavrel::app {

namespace {

constexpr double kBpmScoreReach = 4.0;
constexpr double kMinBpmWindow = 2.0;
constexpr double kMaxBpmWindow = 24.0;

}  // namespace

std::vector<KavrelTrack> KavrelController::rankedNextPicks() const {
  const KavrelDeckState& a = deck(KavrelDeckId::a);
  const KavrelDeckState& b = deck(KavrelDeckId::b);
  const KavrelDeckState& ref = b.isPlaying && !a.isPlaying ? b : a;
  // An empty deck tells neither key nor BPM: nothing is scored or filtered against them then.
  std::optional<QString> refKey;
  std::optional<double> refBpm;
  if (ref.track) {
    if (!ref.keyText.isEmpty()) refKey = ref.keyText;
    const double bpm = ref.bpm * ref.tempoRatio;
    if (std::isfinite(bpm) && bpm > 0) refBpm = bpm;
  }
  const bool harmonicOnly = state_.nextPicksHarmonicOnly;
  const double window = state_.nextPicksBpmWindow;

  struct Scored {
    int score;
    const KavrelTrack* track;
  };
  std::vector<Scored> scored;
  LibraryPort& library = *neighbours_.library;
  for (const KavrelTrack& t : library.tracks()) {
    if (ref.track && t.id == ref.track->id) continue;
    int score = 0;
    if (refKey) {
      if (_areCamelotCompatible(refKey, t.camelotKey)) score += 50;
      else if (harmonicOnly) continue;
    }
    if (refBpm) {
      const double gap = std::abs(t.bpm - *refBpm);
      if (!(gap <= window)) continue;  // also drops an unknown BPM
      if (gap <= kBpmScoreReach) score += static_cast<int>(std::lround(40.0 - 5.0 * gap));
    }
    score += 5 * std::clamp(library.ratingFor(t), 0, 5);
    scored.push_back({score, &t});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) { return x.score > y.score; });
  std::vector<KavrelTrack> out;
  out.reserve(scored.size());
  for (const Scored& s : scored) out.push_back(*s.track);
  return out;
}

void KavrelController::setNextPicksFilters(std::optional<double> bpmWindow, std::optional<bool> harmonicOnly) {
  if (harmonicOnly) state_.nextPicksHarmonicOnly = *harmonicOnly;
  if (bpmWindow && std::isfinite(*bpmWindow)) state_.nextPicksBpmWindow = std::clamp(*bpmWindow, kMinBpmWindow, kMaxBpmWindow);
  notifyListeners();
}

void KavrelController::planFreshSet() {
  neighbours_.startup->planFreshSet(true);
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::planNextSet() {
  if (neighbours_.autoDj->planNextSet()) DjSetPsychologyService::recueStandbyDeckIfIdle(*this);
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::enqueueTrackToPlannedSet(const KavrelTrack& track) {
  AutoDjPort& autoDj = *neighbours_.autoDj;
  autoDj.clearPlannerFailure();
  const int end = static_cast<int>(autoDj.plannedSlotTracks().size());
  autoDj.insertPlannedSlot(end, track);
  const std::size_t length = autoDj.plannedSlotTracks().size();
  setStatus(StatusNotice{QStringLiteral("Added \"%1\" to AI Set Queue (#%2)").arg(track.title).arg(length), StatusKind::result});
  recomputeTransitionPlan();
  notifyListeners();
}

AssistanceMode KavrelController::assistanceMode() const { return neighbours_.coPilot->assistanceMode(); }

void KavrelController::setAssistanceMode(AssistanceMode mode) {
  CoPilotPort& coPilot = *neighbours_.coPilot;
  if (coPilot.assistanceMode() == mode) return;
  coPilot.setAssistanceMode(mode);
  if ((mode == AssistanceMode::fullAi) != state_.autoDjOn) {
    toggleAutoDj();  // notifies
    return;
  }
  notifyListeners();
}

bool KavrelController::coPilotSplitShown() const { return libraryView_->showCoPilotSplit(); }

void KavrelController::toggleCoPilotSplit() {
  libraryView_->toggleCoPilotSplit();
  notifyListeners();
}

}  // namespace kavrel::app
