#pragma once
// The small object through which the controller runs deck transport commands: a failing command
// becomes one status line instead of an error, and an instant double (a deck copied onto another)
// is followed until telemetry shows the engine applied it. Once per telemetry frame it reports
// transport commands the engine refused. Also the two per-deck visual selectors. UI thread only.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "state/deck_state.h"
#include "state/status_notice.h"
#include "state/telemetry/telemetry_frame.h"
#include "state/value_notifier.h"

namespace kavrel::app {

class KavrelBindings;
class KavrelController;

// One pending instant double.
struct CopyReceipt {
  QString expectedTrackId;
  std::uint64_t firstSequence = 0;
  std::uint64_t deadlineSequence = 0;
  std::function<void(const DeckTelemetry&)> onConfirmed;
};

class TransportSession {
 public:
  struct Hooks {
    // The controller's current status text, its notification, and the poster of a status
    // (without a notification).
    std::function<std::optional<QString>()> statusText;
    std::function<void()> notifyListeners;
    std::function<void(const StatusNotice&)> setStatus;
  };

  explicit TransportSession(Hooks hooks) : hooks_(std::move(hooks)) {}
  static std::unique_ptr<TransportSession> forController(KavrelController& controller);

  // Runs one command; an error becomes "Transport unavailable: " + its text and answers false: a
  // command refused in the deck's state (a StateError) is a refusal, any other error a failure.
  // Never throws.
  bool run(const std::function<void()>& action);
  // The notice to show for this frame, or none.
  std::optional<StatusNotice> observe(const TelemetryFrame& frame);
  // Asks the engine to copy the deck (throws on failure) and follows the copy.
  void copy(KavrelBindings& bindings, int fromDeck, int toDeck, const QString& trackId, std::function<void()> onApplied);
  std::optional<CopyReceipt> cancel(int deck);
  // A track was loaded onto the deck: its pending copy ends, its loop roll and vinyl brake go off.
  void resetTrack(KavrelDeckState& deck);
  // The last notice while it is still the controller's status text.
  std::optional<QString> visibleNotice() const;

  const std::map<int, CopyReceipt>& pendingCopies() const { return pendingCopies_; }

 private:
  void notice(const StatusNotice& notice);

  Hooks hooks_;
  std::map<int, CopyReceipt> pendingCopies_;
  std::uint64_t lastSequence_ = 0;
  std::array<int, 4> lastTransportErrors_{};
  std::optional<QString> lastNotice_;
};

// What a deck view shows, compared by value.
struct DeckVisuals {
  bool hasTelemetry = false;
  std::optional<KavrelTrack> track;
  bool loaded = false;
  bool loading = false;
  bool playing = false;
  double positionS = 0;
  double durationS = 0;
  double effectiveBpm = 0;
  double pitchPercent = 0;
  double beatPhase = 0;
  double platterAngleDeg = 0;
  QString keyText;
  bool harmonicMatch = false;
  bool slip = false;
  bool keyLock = false;
  bool loopActive = false;
  double loopBeats = 0;
  double levelLeft = 0;
  double levelRight = 0;
  bool operator==(const DeckVisuals&) const = default;
};

struct DeckTransportControls {
  bool quantize = false;
  bool slip = false;
  bool loopActive = false;
  double loopBeats = 0;
  bool operator==(const DeckTransportControls&) const = default;
};

DeckVisuals deckVisualsOf(const KavrelDeckState& deck, bool hasTelemetry);
DeckTransportControls deckTransportControlsOf(const KavrelDeckState& deck);

// Recomputed on every frame tick; notify only when the record changes.
std::unique_ptr<SelectedValue<DeckVisuals>> selectDeckVisuals(ValueNotifier<std::int64_t>& frameTicks,
                                                              std::function<bool()> hasTelemetry,
                                                              const KavrelDeckState& deck);
std::unique_ptr<SelectedValue<DeckVisuals>> selectDeckVisuals(KavrelController& controller, const KavrelDeckState& deck);
// The deck as its view shows it (KavrelController::shownDeck), read anew at each tick.
std::unique_ptr<SelectedValue<DeckVisuals>> selectShownDeckVisuals(KavrelController& controller, KavrelDeckId deck);
std::unique_ptr<SelectedValue<DeckTransportControls>> selectDeckTransportControls(ValueNotifier<std::int64_t>& frameTicks,
                                                                                  const KavrelDeckState& deck);
std::unique_ptr<SelectedValue<DeckTransportControls>> selectDeckTransportControls(KavrelController& controller,
                                                                                  const KavrelDeckState& deck);

}  // namespace kavrel::app
