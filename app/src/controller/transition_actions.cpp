// The next transition and the planned set's timeline: zoom, mix move, exit effect and overlap,
// the engine's transition plan, harmonizing the planned order and bridging it to the decks.
#include <QVariantList>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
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

// The order that follows the wheel greedily from the first slot: each next slot is the nearest key
// still left (a matching one first, then the fewest steps round the wheel), ties in queue order.
std::vector<KavrelTrack> polishedOrder(const std::vector<KavrelTrack>& queue) {
  if (queue.size() <= 3) return queue;
  std::vector<KavrelTrack> left(queue.begin() + 1, queue.end());
  std::vector<KavrelTrack> out{queue.front()};
  auto cost = [](const KavrelTrack& a, const KavrelTrack& b) {
    if (harmonicLink(a, b)) return 0;
    const auto ka = theme::CamelotWheel::parse(a.camelotKey);
    const auto kb = theme::CamelotWheel::parse(b.camelotKey);
    if (!ka || !kb) return 100;
    return 1 + theme::CamelotWheel::clockDistance(ka->number, kb->number);
  };
  while (!left.empty()) {
    const auto best = std::min_element(left.begin(), left.end(), [&](const KavrelTrack& x, const KavrelTrack& y) {
      return cost(out.back(), x) < cost(out.back(), y);
    });
    out.push_back(*best);
    left.erase(best);
  }
  return out;
}

}  // namespace

void KavrelController::setTimelineZoomMinutes(int minutes) {
  state_.timelineZoomMinutes = std::max(minutes, 0);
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

void KavrelController::harmonizeTimelineArrangement() {
  AutoDjPort& planned = *neighbours_.autoDj;
  const std::vector<KavrelTrack> queue = planned.plannedSlotTracks();
  // The studio's canvas is the arrangement the harmonizer reads (filled from the planned set).
  const QVariantMap arrangement = StudioMashupService::of(*this).buildArrangementPayload();

  // The harmonizer's track order, when it answered one that holds exactly the planned tracks.
  std::vector<KavrelTrack> order;
  if (!queue.empty()) {
    const std::optional<QVariantMap> answer = bindings_->harmonizeTimelineJson(arrangement);
    if (answer && answer->value(QStringLiteral("ok")).toBool()) {
      std::vector<KavrelTrack> left = queue;
      const QVariantMap harmonized = answer->value(QStringLiteral("arrangement")).toMap();
      const QVariantList tracks = harmonized.value(QStringLiteral("tracks")).toList();
      for (const QVariant& v : tracks) {
        const QString id = v.toMap().value(QStringLiteral("trackId")).toString();
        const auto it = std::find_if(left.begin(), left.end(), [&](const KavrelTrack& t) { return t.id == id; });
        if (it == left.end()) break;
        order.push_back(*it);
        left.erase(it);
      }
      if (!left.empty()) order.clear();
    }
  }
  if (order.empty()) order = polishedOrder(queue);

  // Moves each track to its place in the new order (slot fields travel with the port's slots).
  for (std::size_t target = 0; target < order.size(); ++target) {
    const std::vector<KavrelTrack> now = planned.plannedSlotTracks();
    const auto it = std::find(now.begin() + static_cast<std::ptrdiff_t>(std::min(target, now.size())), now.end(),
                              order[target]);
    if (it == now.end()) continue;
    const int from = static_cast<int>(it - now.begin());
    if (from == static_cast<int>(target)) continue;
    if (std::optional<KavrelTrack> t = planned.takePlannedSlot(from))
      planned.insertPlannedSlot(static_cast<int>(target), *t);
  }
  planned.recomputeHarmonicMatches();
  recomputeTransitionPlan();
  statusNotice_ = QStringLiteral("Camelot Harmonize: %1% Harmonic Match · Phrase-Aligned Transitions Updated")
                      .arg(plannedHarmonicPercent());
  notifyListeners();
}

void KavrelController::performTimelineLive() {
  const std::vector<KavrelTrack> queue = neighbours_.autoDj->plannedSlotTracks();
  if (queue.empty()) {
    statusNotice_ = QStringLiteral("Timeline is empty — plan a set before bridging it live");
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
  statusNotice_ = QStringLiteral("Timeline Bridged Live → Decks A/B Armed with Mix Point Link");
  notifyListeners();
}

}  // namespace kavrel::app
