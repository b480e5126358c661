/*
 * Runs deck transport commands, turning their errors into status notices, and follows deck copies
 * through telemetry. copy() sends the command and files one receipt per destination deck;
 * observe() takes the telemetry frames, settles receipts as confirmed, refused or timed out, and
 * reports new command errors. cancel() and resetTrack() end a receipt early. The free functions at
 * the end derive per-deck records that are recomputed on frame ticks and notify when they differ.
 */
#include "state/transport_session.h"

#include <algorithm>
#include <exception>

#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "state/kavrel_controller.h"

namespace kavrel::app {

std::unique_ptr<TransportSession> TransportSession::forController(KavrelController& controller) {
  // The hooks keep this pointer, so the controller must outlive the session.
  KavrelController* c = &controller;
  return std::make_unique<TransportSession>(Hooks{
      [c] { return c->statusNotice(); },
      [c] { emit c->changed(); },
      [c](const StatusNotice& notice) { c->setStatus(notice); },
  });
}

void TransportSession::notice(const StatusNotice& notice) {
  lastNotice_ = notice.text;
  if (hooks_.setStatus) hooks_.setStatus(notice);
}

bool TransportSession::run(const std::function<void()>& action) {
  bool ok = true;
  // The first matching handler wins, so StateError has to come before std::exception to be posted
  // as a refusal.
  try {
    action();
  } catch (const StateError& e) {
    notice(StatusNotice{QStringLiteral("Transport unavailable: ") + QString::fromUtf8(e.what()), StatusKind::refusal});
    ok = false;
  } catch (const std::exception& e) {
    notice(StatusNotice{QStringLiteral("Transport unavailable: ") + QString::fromUtf8(e.what()), StatusKind::failure});
    ok = false;
  } catch (...) {
    notice(StatusNotice{QStringLiteral("Transport unavailable: unknown error"), StatusKind::failure});
    ok = false;
  }
  if (hooks_.notifyListeners) hooks_.notifyListeners();
  return ok;
}

void TransportSession::copy(KavrelBindings& bindings, int fromDeck, int toDeck, const QString& trackId,
                            std::function<void()> onApplied) {
  // Comes first: if it throws, no receipt is filed and nothing waits for the copy.
  bindings.transport().copyDeck(fromDeck, toDeck);
  (void)bindings.deckCopiedOver(toDeck);
  // With 1000 as the newest known sequence, frame 1001 is passed over, 1002 to 1255 can settle the
  // copy and 1256 times out.
  const std::uint64_t base = std::max<std::uint64_t>(lastSequence_, bindings.lastFrame() ? bindings.lastFrame()->sequence : 0);
  KavrelBindings* b = &bindings;
  // A second copy onto the same deck replaces the first receipt, whose callback then never runs.
  // The bindings must outlive the receipt, which holds a pointer to them.
  pendingCopies_[toDeck] = CopyReceipt{
      KavrelBindings::expectedNativeTrackId(trackId), base + 2, base + 256,
      [b, toDeck, trackId, onApplied = std::move(onApplied)](const DeckTelemetry& telemetry) {
        b->confirmDeckCopy(toDeck, telemetry, trackId);
        if (onApplied) onApplied();
      }};
}

std::optional<CopyReceipt> TransportSession::cancel(int deck) {
  auto it = pendingCopies_.find(deck);
  if (it == pendingCopies_.end()) return std::nullopt;
  CopyReceipt receipt = std::move(it->second);
  pendingCopies_.erase(it);
  return receipt;
}

std::optional<StatusNotice> TransportSession::observe(const TelemetryFrame& frame) {
  lastSequence_ = frame.sequence;
  // One notice per frame: a later assignment wins, so a failed copy replaces a command error found
  // in the first loop.
  std::optional<StatusNotice> text;
  for (int i = 0; i < 4; ++i) {
    const DeckTelemetry& deck = frame.decks[static_cast<std::size_t>(i)];
    // Without a reading the last code is kept, so the same error is not reported again after a
    // gap.
    if (!deck.transportState.hasValue()) continue;
    const int code = deck.transportState.value().commandError;
    const int before = lastTransportErrors_[static_cast<std::size_t>(i)];
    lastTransportErrors_[static_cast<std::size_t>(i)] = code;
    // Reports a change to a non-zero code: 0, 5, 5, 0, 5 gives a notice at the second and the
    // fifth frame.
    if (code != 0 && code != before)
      text = StatusNotice{
          QStringLiteral("Deck %1: transport command unavailable (%2)").arg(deckLetter(static_cast<KavrelDeckId>(i))).arg(code),
          StatusKind::refusal};
  }
  for (auto it = pendingCopies_.begin(); it != pendingCopies_.end();) {
    const int d = it->first;
    const CopyReceipt& receipt = it->second;
    const DeckTelemetry& deck = frame.decks[static_cast<std::size_t>(d)];
    bool settled = false;
    // The deadline is tested first, so a frame that reaches it times out even if its track
    // matches. The empty branches below leave the receipt waiting.
    if (frame.sequence >= receipt.deadlineSequence) {
      text = StatusNotice{QStringLiteral("Instant doubles confirmation timed out. Check the destination deck before retrying."),
                          StatusKind::failure, status_subject::instantDoubles};
      settled = true;
    } else if (frame.sequence < receipt.firstSequence) {
    } else if (deck.transportState.hasValue() && deck.transportState.value().commandError != 0) {
      text = StatusNotice{QStringLiteral("Instant doubles could not be applied by the engine"), StatusKind::failure,
                          status_subject::instantDoubles};
      settled = true;
    } else if (!deck.transportState.hasValue() || !deck.loaded) {
    } else {
      const QByteArray expected = receipt.expectedTrackId.toUtf8();
      // A different track id is not a failure; the receipt waits on until the deadline.
      if (deck.trackId.view() == std::string_view(expected.constData(), static_cast<std::size_t>(expected.size()))) {
        // Settled before the confirmation runs: a failing confirmation does not leave it behind.
        const auto onConfirmed = receipt.onConfirmed;
        // Erasing destroys the receipt, which is why onConfirmed was copied out first.
        it = pendingCopies_.erase(it);
        onConfirmed(deck);
        continue;
      }
    }
    it = settled ? pendingCopies_.erase(it) : std::next(it);
  }
  // The notice is returned, not posted; visibleNotice() shows it once the caller has made it the
  // status text.
  if (text) lastNotice_ = text->text;
  return text;
}

void TransportSession::resetTrack(KavrelDeckState& deck) {
  // Ends the receipt without its callback, so the newly loaded track is not judged as the copy.
  cancel(deckIndex(deck.id));
  for (KavrelFxSlot& slot : deck.fx)
    if (slot.type == KavrelFxType::loopRoll || slot.type == KavrelFxType::vinylBrake) slot = slot.copyWith(false);
}

std::optional<QString> TransportSession::visibleNotice() const {
  if (!lastNotice_) return std::nullopt;
  const std::optional<QString> current = hooks_.statusText ? hooks_.statusText() : std::nullopt;
  return current == lastNotice_ ? lastNotice_ : std::nullopt;
}

DeckVisuals deckVisualsOf(const KavrelDeckState& d, bool hasTelemetry) {
  // Filled by position: neighbours of one type, such as the two levels, would swap unnoticed. A
  // bpm of 120 at ratio 1.05 gives 126 and about 5 percent.
  return DeckVisuals{hasTelemetry,
                     d.track,
                     d.isLoaded,
                     d.loading,
                     d.isPlaying,
                     d.positionS,
                     d.durationS,
                     d.bpm * d.tempoRatio,
                     (d.tempoRatio - 1) * 100,
                     d.beatPhase,
                     d.platterAngleDeg,
                     d.keyText,
                     d.harmonicMatch,
                     d.slipOn,
                     d.keyLock,
                     d.loop.active,
                     d.loop.lengthBeats,
                     d.levelLeft,
                     d.levelRight};
}

DeckTransportControls deckTransportControlsOf(const KavrelDeckState& d) {
  return DeckTransportControls{d.quantizeOn, d.slipOn, d.loop.active, d.loop.lengthBeats};
}

std::unique_ptr<SelectedValue<DeckVisuals>> selectDeckVisuals(ValueNotifier<std::int64_t>& frameTicks,
                                                              std::function<bool()> hasTelemetry,
                                                              const KavrelDeckState& deck) {
  // The selector reads the deck through this pointer at each evaluation, so `deck` must outlive
  // the returned value.
  const KavrelDeckState* d = &deck;
  return select({frameTicks.listenable()}, [d, hasTelemetry = std::move(hasTelemetry)] {
    return deckVisualsOf(*d, hasTelemetry ? hasTelemetry() : false);
  });
}

std::unique_ptr<SelectedValue<DeckVisuals>> selectDeckVisuals(KavrelController& controller, const KavrelDeckState& deck) {
  KavrelController* c = &controller;
  return selectDeckVisuals(controller.frameTicks(), [c] { return c->engineSession().hasTelemetry(); }, deck);
}

std::unique_ptr<SelectedValue<DeckVisuals>> selectShownDeckVisuals(KavrelController& controller, KavrelDeckId deck) {
  KavrelController* c = &controller;
  // Looks the deck up by id at each evaluation instead of holding on to one state object.
  return select({controller.frameTicks().listenable()},
                [c, deck] { return deckVisualsOf(c->shownDeck(deck), c->engineSession().hasTelemetry()); });
}

std::unique_ptr<SelectedValue<DeckTransportControls>> selectDeckTransportControls(ValueNotifier<std::int64_t>& frameTicks,
                                                                                  const KavrelDeckState& deck) {
  const KavrelDeckState* d = &deck;
  // A moving playhead changes DeckVisuals but not this smaller record, so its listeners stay quiet
  // while a deck just plays.
  return select({frameTicks.listenable()}, [d] { return deckTransportControlsOf(*d); });
}

std::unique_ptr<SelectedValue<DeckTransportControls>> selectDeckTransportControls(KavrelController& controller,
                                                                                  const KavrelDeckState& deck) {
  return selectDeckTransportControls(controller.frameTicks(), deck);
}

}  // namespace kavrel::app
