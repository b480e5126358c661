// The next transition and the planned set's timeline: zoom, mix move, exit effect and overlap,
// the engine's transition plan and bridging the planned order to the decks (the harmonizer is in
// autodj/set_polish_actions.cpp).
#include <QVariantList>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {

namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The link from `from` into `to` counts as harmonic when the keys match on the wheel.
bool harmonicLink(const KavrelTrack& from, const KavrelTrack& to) {
  return theme::CamelotWheel::isHarmonicMatch(from.camelotKey, to.camelotKey);
}

int harmonicPercentOf(const std::vector<KavrelTrack>& queue) {
  if (queue.size() <= 1) return 100;
  // The first slot follows the set deck; it counts as a match, like a slot without a previous key.
  int matches = 1;
  for (std::size_t i = 1; i < queue.size(); ++i)
    if (harmonicLink(queue[i - 1], queue[i])) ++matches;
  return std::clamp(static_cast<int>(std::lround(100.0 * matches / static_cast<double>(queue.size()))), 0, 100);
}

}  // namespace

void KavrelController::setTimelineZoomMinutes(int minutes) {
  state_.timelineZoomMinutes = minutes;
  notifyListeners();
}

void KavrelController::selectMixMove(KavrelMixMove move) {
  state_.mixMove = move;
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::selectExitFx(KavrelExitFx fx) {
  state_.exitFx = fx;
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::setTransitionOverlapBars(int bars) {
  state_.transitionOverlapBars = std::clamp(bars, 1, 16);
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::recomputeTransitionPlan() {
  const KavrelDeckState& out = deck(KavrelDeckId::a);
  const KavrelDeckState& in = deck(KavrelDeckId::b);
  auto durationOf = [](const KavrelDeckState& d) {
    const double s = finiteOr(d.durationS, 0);
    return s > 0 ? s : 180.0;
  };
  const QVariantMap request{
      {QStringLiteral("moveKind"), mixMoveWireName(state_.mixMove)},
      {QStringLiteral("exitFx"), exitFxWireName(state_.exitFx)},
      {QStringLiteral("outBpm"), finiteOr(out.bpm * out.tempoRatio, 0)},
      {QStringLiteral("inBpm"), finiteOr(in.bpm * in.tempoRatio, 0)},
      {QStringLiteral("outDurationS"), durationOf(out)},
      {QStringLiteral("inDurationS"), durationOf(in)},
      {QStringLiteral("outKey"), out.keyText},
      {QStringLiteral("inKey"), in.keyText},
      {QStringLiteral("overlapBars"), state_.transitionOverlapBars},
      {QStringLiteral("style"), transitionStyleName(state_.transitionStyle)},
  };
  state_.transitionPlan = transitionPlanner_ ? transitionPlanner_(request) : bindings_->planTransition(request);
}

int KavrelController::plannedHarmonicPercent() const {
  return harmonicPercentOf(neighbours_.autoDj->plannedSlotTracks());
}

void KavrelController::performTimelineLiveInBooth() { performTimelineLive(); }

void KavrelController::performTimelineLive() {
  const std::vector<KavrelTrack> queue = neighbours_.autoDj->plannedSlotTracks();
  if (queue.empty()) {
    setStatus(StatusNotice{QStringLiteral("Timeline is empty — plan a set before bridging it live"), StatusKind::refusal});
    notifyListeners();
    return;
  }
  // A deck that refuses the load (track load lock on a playing deck) leaves its notice standing.
  loadTrack(KavrelDeckId::a, queue[0]);
  if (deck(KavrelDeckId::a).track != queue[0]) return;
  if (queue.size() >= 2) {
    loadTrack(KavrelDeckId::b, queue[1]);
    if (deck(KavrelDeckId::b).track != queue[1]) return;
  }
  const KavrelDeckState& a = deck(KavrelDeckId::a);
  const double bpm = std::clamp(finiteOr(a.bpm * a.tempoRatio, 60.0), 60.0, 200.0);
  const double seconds = std::max(0.72 * finiteOr(a.durationS, 0.0), 16.0);
  bindings_->armMixPointLink(seconds * bpm / 60.0);
  state_.mixPointLinkArmed = true;
  state_.layoutMode = KavrelLayoutMode::proBooth;
  state_.activeSection = KavrelStudioSection::perform;
  recomputeTransitionPlan();
  setStatus(StatusNotice{QStringLiteral("Timeline Bridged Live → Decks A/B Armed with Mix Point Link"), StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
