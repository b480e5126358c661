// The DJ steering a running set: room steering of the planned queue, the instant live moves, the
// booth whisper (typed instructions), the online director's refresh, the transition style and
// the key rules the steering and the polish share.
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <numeric>

#include "autodj/brain/dj_set_psychology.h"
#include "controller/kavrel_controller.h"

namespace kavrel::app {

namespace {

const QString kSteeringSetDirector = QStringLiteral("SetDirector");

}  // namespace

bool KavrelController::_areCamelotCompatible(const std::optional<QString>& a, const std::optional<QString>& b) {
  if (!a || !b || a->size() < 2 || b->size() < 2) return false;
  bool okA = false;
  bool okB = false;
  const int numberA = a->left(a->size() - 1).toInt(&okA);
  const int numberB = b->left(b->size() - 1).toInt(&okB);
  if (!okA || !okB) return false;
  if (numberA == numberB) return true;
  const int gap = std::abs(numberA - numberB);
  return a->back() == b->back() && (gap == 1 || gap == 11);
}

int KavrelController::_harmonicTransitionScore(const QString& a, const QString& b) {
  if (a == b) return 100;
  if (_areCamelotCompatible(a, b)) return 92;
  static const QRegularExpression nonDigits(QStringLiteral("\\D"));
  const int numberA = QString(a).remove(nonDigits).toInt();
  const int numberB = QString(b).remove(nonDigits).toInt();
  if (numberA <= 0 || numberB <= 0) return 54;
  const int d = std::abs(numberA - numberB);
  const int m = std::min(d, 12 - d);
  if (m <= 2) return 80;
  if (m == 3) return 68;
  return 54;
}

void KavrelController::steerRoom(const QString& mode) {
  const QString key = mode.toUpper();
  AutoDjPort& autoDj = *neighbours_.autoDj;
  // Locked slots first, each half ordered by the mode's weight.
  auto sortQueue = [&](const std::function<double(const KavrelPlannedSlot&)>& weight, bool ascending) {
    const std::vector<KavrelPlannedSlot> queue = autoDj.plannedSlotDetails();
    std::vector<int> order(queue.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const KavrelPlannedSlot& x = queue[static_cast<std::size_t>(a)];
      const KavrelPlannedSlot& y = queue[static_cast<std::size_t>(b)];
      if (x.locked != y.locked) return x.locked;
      return ascending ? weight(x) < weight(y) : weight(x) > weight(y);
    });
    autoDj.reorderPlannedSlots(order);
  };
  double& target = state_.roomEnergyTarget;
  bool known = true;
  if (key == QLatin1String("LIFT")) {
    target = std::clamp(target + 0.14, 0.1, 1.0);
    sortQueue([](const KavrelPlannedSlot& s) { return s.energy + 0.002 * s.track.bpm; }, false);
    setStatus(StatusNotice{QStringLiteral("Room Steer: LIFT ↑ (higher BPM & peak intensity queued)"), StatusKind::result});
  } else if (key == QLatin1String("HOLD")) {
    state_.autoDjHold = true;
    state_.roomHoldActive = true;
    setStatus(StatusNotice{QStringLiteral("Room Steer: HOLD (sustaining current groove pressure)"), StatusKind::result});
  } else if (key == QLatin1String("DEEPER")) {
    target = std::clamp(target - 0.14, 0.1, 1.0);
    sortQueue([](const KavrelPlannedSlot& s) { return s.energy; }, true);
    setStatus(StatusNotice{QStringLiteral("Room Steer: DEEPER ↓ (hypnotic & deeper crate prioritized)"), StatusKind::result});
  } else if (key == QLatin1String("RESCUE")) {
    target = 0.92;
    state_.mixMove = KavrelMixMove::dropSwap;
    sortQueue([this](const KavrelPlannedSlot& s) { return 10.0 * starRatingForTrack(s.track.id) + s.energy; }, false);
    setStatus(
        StatusNotice{QStringLiteral("Room Steer: RESCUE 🔥 (5★ floor filler queued next via Drop Swap)"), StatusKind::result});
  } else if (key == QLatin1String("CLOSE")) {
    target = 0.42;
    state_.mixMove = KavrelMixMove::phraseBlend;
    state_.closingBlendArmed = true;
    setStatus(
        StatusNotice{QStringLiteral("Room Steer: CLOSE 🌙 (tapered closing blend + phrase outro armed)"), StatusKind::result});
  } else {
    known = false;
  }
  // The lit HOLD key of the room bay goes out with any other known steer.
  if (known && key != QLatin1String("HOLD")) state_.roomHoldActive = false;
  appendDirectorLog(QStringLiteral("Booth Steer"), QStringLiteral("Triggered room steering: ") + key);
  notifyListeners();
}

void KavrelController::triggerInstantLiveMove(const QString& word) {
  const QString move = word.toUpper();
  const KavrelDeckId onAir = state_.onAirDeck;
  if (move == QLatin1String("LOOP")) {
    // A refused toggle leaves the transport's own error standing and nothing else.
    if (!toggleLoop(onAir, 4)) return;
    setStatus(StatusNotice{QStringLiteral("AI Live Move: 4-Beat Loop toggle requested on Deck ") + deckLetter(onAir),
                           StatusKind::result});
    appendDirectorLog(kSteeringSetDirector, QStringLiteral("Requested live move: ") + word);
    notifyListeners();
    return;
  }
  if (move == QLatin1String("REMIX")) {
    triggerLiveMashup();
  } else if (move == QLatin1String("DROP")) {
    state_.mixMove = KavrelMixMove::dropSwap;
    state_.dropSwapArmed = true;
    triggerAutoMixNow();
  } else if (move == QLatin1String("FADE")) {
    state_.mixMove = KavrelMixMove::phraseBlend;
    triggerAutoMixNow();
  } else if (move == QLatin1String("THROW")) {
    toggleFxSlot(onAir, 0, KavrelFxType::echo, 0.45);
    setStatus(
        StatusNotice{QStringLiteral("AI Live Move: 2-Beat Synced Echo Throw on Deck ") + deckLetter(onAir), StatusKind::result});
  }
  appendDirectorLog(kSteeringSetDirector, QStringLiteral("Executed live move: ") + word);
  notifyListeners();
}

void KavrelController::requestOnlineDirectorRefresh() {
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<KavrelController>(this)] {
        if (self && !self->disposed_) self->planFreshSet();
      },
      Qt::QueuedConnection);
}

void KavrelController::setAiTransitionStyle(KavrelTransitionStyle style) {
  state_.transitionStyle = style;
  notifyListeners();
}

void KavrelController::submitBoothWhisper(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  const bool continueFromOnAir = state_.autoDjOn || deck(state_.onAirDeck).isPlaying;
  (void)DjSetPsychologyService::applyFullInstruction(*this, text, continueFromOnAir);
}

void KavrelController::setBoothWhisper(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  state_.boothWhisper = trimmed;
  DjSetPsychologyService::applyLiveWhisperPosture(*this, trimmed);
  notifyListeners();
}

}  // namespace kavrel::app
