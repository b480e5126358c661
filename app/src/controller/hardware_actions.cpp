// The default hardware application actions, bound to the central controller: what each
// application-bound record of the controller session reaches. Decks arrive as indices 0..3;
// anything else is ignored. Beat FX division steps and the load buttons' last presses live in
// the construction context of these functions.
#include "controller/kavrel_controller.h"

#include <algorithm>
#include <cmath>

#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

// The range check comes before the cast, so a deck that passes is also a valid index into the
// four-entry arrays here. A record's default deck of -1 gives nullopt.
std::optional<KavrelDeckId> hardwareDeck(int index) {
  if (index < 0 || index > 3) return std::nullopt;
  return static_cast<KavrelDeckId>(index);
}

// Bounds the type index to 0..6 and is the modulus when the type steps round.
constexpr int kBeatFxTypeCount = 7;
constexpr std::int64_t kDoublePressMicros = 400000;

// Pad modes by controller code: 0 hot cue, 1 beat loop, 2 beat jump, 3 sampler, 4 hot cue,
// 5 FX stabs, anything else hot cue. The mode index and its label.
std::pair<int, QString> hardwarePadMode(int code) {
  switch (code) {
    case 1: return {1, QStringLiteral("Beat Loop")};
    case 2: return {2, QStringLiteral("Beat Jump")};
    case 3: return {3, QStringLiteral("Sampler")};
    // Code and mode index part here: code 5 is mode 4, while code 4 falls to the default, mode 0.
    case 5: return {4, QStringLiteral("FX Stabs")};
    default: return {0, QStringLiteral("Hot Cue")};
  }
}

QString beatFxChannelLabel(int channel) {
  switch (channel) {
    case 0: return QStringLiteral("CH1");
    case 1: return QStringLiteral("CH2");
    default: return QStringLiteral("MST");
  }
}

// Channel 2 (MST) covers decks 0 and 1 together; channels 0 and 1 cover the deck of the same
// number. The third and fourth decks are not reached through MST: channel 2 with deck 2 is false.
bool beatFxChannelTargets(int channel, int deckIndex) {
  return channel == 2 ? (deckIndex == 0 || deckIndex == 1) : channel == deckIndex;
}

// The context shared by the action functions.
struct HardwareActionContext {
  int divisionStep = 3;  // 1.0 beat
  // Empty until a deck's first press, so a first press cannot count as the second of a pair.
  std::array<std::optional<std::chrono::microseconds>, 4> lastLoadPress{};
};

}  // namespace

// Builds the table of callbacks. The context is held by shared_ptr in the load and FX callbacks,
// so copies of the table share one division step and one set of press times, and a new call starts
// fresh. The callbacks capture this, so the controller must outlive them.
HardwareAppActions KavrelController::bindHardwareActions() {
  auto context = std::make_shared<HardwareActionContext>();
  // What a control of the hardware did.
  auto info = [this](const QString& text) { postStatus(StatusNotice{text, StatusKind::result}); };
  // The rows the controller's browse position walks: the library view's last rows, else the
  // controller's filtered list.
  auto browseList = [this] { return libraryBrowseRows(); };
  auto beatFxType = [this] {
    return static_cast<KavrelFxType>(std::clamp(hardware_->beatFxTypeIndex(), 0, kBeatFxTypeCount - 1));
  };
  // The amount is a parameter of its own because it may differ from the slot's wetDry: switching
  // the Beat FX off sends 0 while the slot keeps its depth.
  auto sendFxSlot = [this](int deck, int slot, const KavrelFxSlot& fx, double amount) {
    bindings_->setFx(deck, slot, static_cast<int>(fx.type), fx.enabled, amount);
  };
  auto masterGain = [this](double level) {
    try {
      if (hasEngineTable()) bindings_->mixer().setMasterGain(hardwareMasterGain(level));
    } catch (const std::exception&) {
      // Without an engine the control has no effect.
    }
  };
  auto cueMix = [this](double level) {
    try {
      // std::clamp lets NaN through, since each comparison with it is false, so NaN is replaced by
      // 1.0 first.
      if (hasEngineTable()) bindings_->mixer().setCueMix(std::clamp(std::isnan(level) ? 1.0 : level, 0.0, 1.0));
    } catch (const std::exception&) {
    }
  };

  HardwareAppActions a;
  a.syncPressed = [this](int deck) {
    if (auto d = hardwareDeck(deck)) syncDeck(*d);
  };
  // The takeover call works as a toggle. Checking autoDjOn here and in autoSetStop makes a
  // repeated run or stop harmless instead of flipping the auto-DJ back.
  a.autoSetRun = [this] {
    if (!state_.autoDjOn) triggerSeamlessAiTakeover();
  };
  a.autoSetStop = [this] {
    if (state_.autoDjOn) triggerSeamlessAiTakeover();
  };
  a.loadSelectedTrack = [this, context, browseList, info](int deck) {
    const auto d = hardwareDeck(deck);
    if (!d) return;
    const std::chrono::microseconds now = monotonicNow();
    const std::optional<std::chrono::microseconds> previous = context->lastLoadPress[static_cast<std::size_t>(deck)];
    // Stored on every press, after the old time is read, so the window runs from the latest press.
    // With presses at 0, 300 and 600 ms, the second and the third each count as a double press.
    context->lastLoadPress[static_cast<std::size_t>(deck)] = now;
    // Deck a pairs with b; b and the two remaining decks all pair with a.
    const KavrelDeckId other = *d == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a;
    // The limit is inclusive: 400000 µs still doubles, 400001 does not. If the other deck holds no
    // track, a quick second press goes on as an ordinary load.
    if (previous && (now - *previous).count() <= kDoublePressMicros && this->deck(other).track) {
      const QString title = this->deck(other).track->title;
      cloneDeckTo(other, *d);
      info(QStringLiteral("Instant Doubles: ") + title + QStringLiteral(" → Deck ") + deckLetter(*d));
      return;
    }
    const std::vector<TrackRef> rows = browseList();
    // Must come before the clamp: with no rows its upper bound would be -1, below the lower one.
    if (rows.empty()) return;
    // The browse position may come from a longer list: position 12 with 5 rows loads row 4.
    const int index = std::clamp(hardware_->selectedBrowseIndex(), 0, static_cast<int>(rows.size()) - 1);
    const KavrelTrack track = *rows[static_cast<std::size_t>(index)];
    // A load by hand first switches a running auto-DJ off. The double-press path above returns
    // before this and leaves it on.
    if (state_.autoDjOn) triggerSeamlessAiTakeover();
    loadTrack(*d, track);
    info(QStringLiteral("Loaded ") + track.title + QStringLiteral(" → Deck ") + deckLetter(*d));
  };
  a.browseStep = [this, browseList](int ticks) {
    // The rows are counted anew at each step, so the position is bounded by the list as it is now.
    hardware_->stepBrowseIndex(ticks, static_cast<int>(browseList().size()));
  };
  a.mixNow = [this, info] {
    const bool wasOn = state_.autoDjOn;
    triggerSeamlessAiTakeover();
    // Refused (nothing to play): the status says why.
    if (state_.autoDjOn == wasOn) return;
    if (state_.autoDjOn)
      info(QStringLiteral("AI DJ Resumed (Deck ") + deckLetter(state_.aiDjDeck) + QStringLiteral(") — Smart Fader ON"));
    else
      info(QStringLiteral("Manual Control Active — Smart Fader OFF"));
  };
  a.tapTempo = [this] { tapMasterTempo(); };
  // The hot-cue pads are the routine pack service's; without one (smoke mode) they do nothing.
  a.hotCue = [this](int deck, int index) {
    const auto d = hardwareDeck(deck);
    if (d && neighbours_.routinePacks) neighbours_.routinePacks->triggerHotCuePad(*d, index, true);
  };
  a.hotCueClear = [this](int deck, int index) {
    const auto d = hardwareDeck(deck);
    if (d && neighbours_.routinePacks) neighbours_.routinePacks->clearHotCuePad(*d, index);
  };
  // The deck argument is ignored: the Beat FX act on slot 0 of decks 0 and 1. Codes 0 and 3 step
  // the type, 1 and 2 the division, 4 to 6 pick the channel; other codes only notify the
  // listeners.
  a.fxControl = [this, context, info, beatFxType, sendFxSlot](std::optional<int>, int code) {
    HardwareController& hw = *hardware_;
    if (code == 0 || code == 3) {
      const int current = std::clamp(hw.beatFxTypeIndex(), 0, kBeatFxTypeCount - 1);
      // Stepping back adds 6 instead of subtracting 1, which keeps the remainder from going
      // negative: from type 0, (0 + 6) % 7 = 6, and forward from 6, (6 + 1) % 7 = 0.
      const int next = (current + (code == 0 ? 1 : kBeatFxTypeCount - 1)) % kBeatFxTypeCount;
      hw.syncBeatFxDisplay(std::nullopt, std::nullopt, next);
      const KavrelFxType type = beatFxType();
      // Both decks take the new type, whichever channel is targeted.
      for (int deck : {0, 1}) {
        KavrelFxSlot& slot = deckRef(static_cast<KavrelDeckId>(deck)).fx[0];
        slot = slot.copyWith(std::nullopt, type);
        sendFxSlot(deck, 0, slot, slot.wetDry);
      }
      info(QStringLiteral("Beat FX: ") + fxTypeLabel(type) + QStringLiteral(" (") + hw.beatFxDivisionLabel() +
           QStringLiteral(" · ") + beatFxChannelLabel(hw.beatFxChannel()) + QStringLiteral(")"));
    } else if (code == 1 || code == 2) {
      // The division stops at its ends instead of wrapping like the type: from step 3, code 1
      // gives 2, and at step 0 it stays 0.
      context->divisionStep = std::clamp(context->divisionStep + (code == 1 ? -1 : 1), 0, 6);
      const double beats = kBeatFxDivisionSteps[context->divisionStep];
      hw.syncBeatFxDisplay(std::nullopt, beats, std::nullopt);
      if (bindings_->isAvailable()) {
        for (int deck : {0, 1}) {
          // Caught per deck, so a failure on deck 0 neither keeps deck 1 from its division nor
          // holds back the status below.
          try {
            transportOps().fxDivision(deck, 0, beats);
          } catch (const std::exception&) {
          }
        }
      }
      info(QStringLiteral("Beat FX Division: ") + hw.beatFxDivisionLabel());
    } else if (code >= 4 && code <= 6) {
      const int channel = code - 4;
      hw.syncBeatFxDisplay(channel, std::nullopt, std::nullopt);
      const KavrelFxType type = beatFxType();
      for (int deck : {0, 1}) {
        const bool on = hw.beatFxEnabled() && beatFxChannelTargets(channel, deck);
        KavrelFxSlot& slot = deckRef(static_cast<KavrelDeckId>(deck)).fx[0];
        // Both slots are rebuilt so that the effect leaves a deck no longer targeted. Going from
        // MST to CH1 at depth 0.5 with the effect on, deck 0 gets 0.5 and on, deck 1 gets 0.0 and
        // off.
        slot = KavrelFxSlot{type, on ? hw.beatFxDepth() : 0.0, on};
        sendFxSlot(deck, 0, slot, slot.wetDry);
      }
      info(QStringLiteral("Beat FX Target: ") + beatFxChannelLabel(channel));
    }
    notifyListeners();
  };
  a.padModeChanged = [this, info](int deck, int code) {
    const auto d = hardwareDeck(deck);
    if (!d) return;
    const auto [mode, label] = hardwarePadMode(code);
    setPadMode(*d, mode);
    info(QStringLiteral("Deck ") + deckLetter(*d) + QStringLiteral(" Pad Mode: ") + label);
  };
  a.eqChanged = [this](int deck, std::optional<double> high, std::optional<double> mid, std::optional<double> low) {
    if (auto d = hardwareDeck(deck)) mixer_->syncHardwareEqNorm(*d, high, mid, low);
  };
  a.filterChanged = [this](int deck, double value) {
    const double clamped = std::clamp(std::isnan(value) ? 1.0 : value, 0.0, 1.0);
    // Maps 0..1 to -1..1 with the centre at 0: 0.25 becomes -0.5. NaN counts as 1.0 and so ends at
    // +1.
    if (auto d = hardwareDeck(deck)) mixer_->syncHardwareFilter(*d, clamped * 2.0 - 1.0);
  };
  a.fxKnobChanged = [this, beatFxType, sendFxSlot](int deck, int slotIndex, double value) {
    if (!hardwareDeck(deck)) return;
    const double depth = std::clamp(std::isnan(value) ? 1.0 : value, 0.0, 1.0);
    std::vector<int> targets;
    // Slot 0 is the Beat FX knob, whose decks follow the selected channel and not the deck that
    // sent it. Other slots act on the sending deck.
    if (slotIndex != 0)
      targets.push_back(deck);
    else
      for (int d : {0, 1})
        if (beatFxChannelTargets(hardware_->beatFxChannel(), d)) targets.push_back(d);
    for (int d : targets) {
      auto& deckSlots = deckRef(static_cast<KavrelDeckId>(d)).fx;
      // An index past the last slot moves the last slot, so the array access stays in range.
      const int index = std::clamp(slotIndex, 0, static_cast<int>(deckSlots.size()) - 1);
      KavrelFxSlot& slot = deckSlots[static_cast<std::size_t>(index)];
      slot = slot.copyWith(std::nullopt, slotIndex == 0 ? std::optional<KavrelFxType>(beatFxType()) : std::nullopt, depth);
      sendFxSlot(d, index, slot, depth);
    }
    notifyListeners();
  };
  a.fxToggleChanged = [this, beatFxType, sendFxSlot](int deck, int slotIndex, bool enabled) {
    if (!hardwareDeck(deck)) return;
    if (slotIndex != 0) {
      auto& deckSlots = deckRef(static_cast<KavrelDeckId>(deck)).fx;
      const int index = std::clamp(slotIndex, 0, static_cast<int>(deckSlots.size()) - 1);
      KavrelFxSlot& slot = deckSlots[static_cast<std::size_t>(index)];
      slot = slot.copyWith(enabled);
      sendFxSlot(deck, index, slot, slot.wetDry);
    } else {
      const KavrelFxType type = beatFxType();
      for (int d : {0, 1}) {
        // A deck outside the channel is switched off even when the toggle says on.
        const bool on = enabled && beatFxChannelTargets(hardware_->beatFxChannel(), d);
        KavrelFxSlot& slot = deckRef(static_cast<KavrelDeckId>(d)).fx[0];
        // Switched off, the slot keeps its wetDry while the engine gets 0.0: a slot at 0.6 still
        // shows 0.6 in the state. A channel change, in contrast, stores 0.0.
        slot = KavrelFxSlot{type, on ? hardware_->beatFxDepth() : slot.wetDry, on};
        sendFxSlot(d, 0, slot, on ? slot.wetDry : 0.0);
      }
    }
    notifyListeners();
  };
  a.setMasterVolumeOutput = masterGain;
  a.setCueMixOutput = cueMix;
  a.setHeadphoneLevelOutput = [this](double level) {
    try {
      if (hasEngineTable()) bindings_->mixer().setHeadphoneGain(hardwareHeadphoneGain(level));
    } catch (const std::exception&) {
    }
  };
  a.setLoopIn = [this](int deck) {
    if (hardwareDeck(deck)) (void)transportSession().run([this, deck] { transportOps().loopIn(deck); });
  };
  a.setLoopOut = [this](int deck) {
    if (hardwareDeck(deck)) (void)transportSession().run([this, deck] { transportOps().loopOut(deck); });
  };
  a.reloopExit = [this](int deck) {
    const auto d = hardwareDeck(deck);
    if (!d) return;
    // Read before run() and captured by value, so leaving or re-entering the loop depends on the
    // state at the press.
    const bool wasActive = this->deck(*d).loop.active;
    (void)transportSession().run([this, deck, wasActive] {
      if (wasActive)
        transportOps().exitLoop(deck);
      else
        transportOps().reloop(deck);
    });
  };
  a.other = [this, masterGain, cueMix](const HardwareRecord& r) {
    // Unlike the callbacks above, a record with a deck outside 0..3 is not dropped but acts on
    // deck a.
    const KavrelDeckId deck = hardwareDeck(r.deck).value_or(KavrelDeckId::a);
    switch (r.kind) {
      case 204:
        toggleFourDeck();
        return;
      case 207:
        triggerSeamlessAiTakeover();
        return;
      case 209:
        toggleDualScreen();
        return;
      case 210:
        toggleLoop(deck, 4);
        return;
      case 211:
        cueMix(r.value);
        return;
      case 212:
        masterGain(r.value);
        return;
      case 214:
        // Stem pad effects: deck a for an index outside 0..3.
        if (neighbours_.performancePads) {
          const KavrelDeckId target = r.deck >= 0 && r.deck <= 3 ? static_cast<KavrelDeckId>(r.deck) : KavrelDeckId::a;
          // The code is held to 0..3, and the value works as a switch: 0.5 is still off, anything
          // above is on.
          neighbours_.performancePads->triggerStemPadFx(target, std::clamp(r.code, 0, 3), r.value > 0.5);
          return;
        }
        // Reached when there is no pad service. Throwing tells the caller that nothing was done,
        // as for the unknown kinds below.
        throw HardwareActionUnconnected(r.kind);
      default:
        // 208 (the auto-DJ's mix now) has no service behind it in this build.
        throw HardwareActionUnconnected(r.kind);
    }
  };
  return a;
}

}  // namespace kavrel::app
