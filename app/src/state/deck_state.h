#pragma once
// The controller's per-deck UI state (one per deck a..d) and the small value records it holds:
// the loop region, the deck FX slots and the per-deck shadow timeline. Plain records: the
// controller, the telemetry mirror and the mixer controller write them; views read them.

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "ffi/mixer_bindings.h"
#include "library/kavrel_track.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

struct KavrelLoopRegion {
  double startS = 0;
  double endS = 0;
  double lengthBeats = 4;
  bool active = false;
  bool operator==(const KavrelLoopRegion&) const = default;
};

enum class KavrelFxType { echo, reverb, phaser, flanger, trans, loopRoll, vinylBrake };
QString fxTypeLabel(KavrelFxType type);

struct KavrelFxSlot {
  KavrelFxType type = KavrelFxType::echo;
  double wetDry = 0;
  bool enabled = false;

  KavrelFxSlot copyWith(std::optional<bool> enabledValue = std::nullopt, std::optional<KavrelFxType> typeValue = std::nullopt,
                        std::optional<double> wetDryValue = std::nullopt) const {
    return {typeValue.value_or(type), wetDryValue.value_or(wetDry), enabledValue.value_or(enabled)};
  }
  bool operator==(const KavrelFxSlot&) const = default;
};

// The wet/dry of a deck's three FX slots (echo, reverb, phaser) at start.
inline constexpr std::array<double, 3> kFxSlotStartWet{0.28, 0.22, 0.3};

// Per-deck timing values kept beside the deck state: absent until first set.
struct KavrelDeckShadowTimeline {
  std::optional<double> shadowPlayheadS;
  std::optional<double> playbackElapsedS;
  std::int64_t preTriggerFiredCount = 0;
};

struct KavrelDeckState {
  explicit KavrelDeckState(KavrelDeckId deckId = KavrelDeckId::a) : id(deckId) {}

  KavrelDeckId id;
  bool isLoaded = false;
  // The engine still loads the track the deck shows (it has not committed it yet).
  bool loading = false;
  bool isPlaying = false;
  std::optional<KavrelTrack> track;
  // In the state a deck's view shows while a load over the track the engine plays is pending
  // (KavrelController::shownDeck): the track on its way; `track` is the one the room hears.
  std::optional<KavrelTrack> loadingTrack;
  double positionS = 0;
  double durationS = 0;
  double bpm = 128;
  double tempoRatio = 1;
  double beatPhase = 0;
  int barIndex = 1;
  double platterAngleDeg = 0;
  QString keyText = QStringLiteral("--");
  bool remainingWarning = false;
  bool harmonicMatch = false;
  bool keyLock = true;
  // Key shift in whole semitones (-12..12) and the same shift in cents (semitones x 100).
  int keyShiftSemitones = 0;
  double keyShiftCents = 0;
  // From telemetry; quantizeOn is also set by the quantize settings while no engine runs.
  bool quantizeOn = false;
  bool slipOn = false;
  KavrelLoopRegion loop;
  double levelLeft = 0;
  double levelRight = 0;
  std::array<double, 6> stemGains{1, 1, 1, 1, 1, 1};
  std::array<bool, 6> stemMuted{};
  QString stemIsolation = QStringLiteral("FULL");
  std::array<KavrelFxSlot, 3> fx{KavrelFxSlot{KavrelFxType::echo, kFxSlotStartWet[0], false},
                                 KavrelFxSlot{KavrelFxType::reverb, kFxSlotStartWet[1], false},
                                 KavrelFxSlot{KavrelFxType::phaser, kFxSlotStartWet[2], false}};
  int starRating = 4;
  double beatGridOffsetMs = 0;
  bool scratchTouch = false;
  std::vector<double> scratchWaveform;
  // Written by the mixer controller on every channel publish.
  double eqHighDb = 0;
  double eqMidDb = 0;
  double eqLowDb = 0;
  double filter = 0;
  bool headphoneCue = false;
  KavrelEqMode eqMode = KavrelEqMode::classicIsolator;
  KavrelDeckShadowTimeline shadow;

  // The playhead as a share of the track, 0..1; 0 while the duration is unknown.
  double normalizedPlayhead() const {
    if (!(durationS > 0)) return 0;
    return std::clamp(positionS / durationS, 0.0, 1.0);
  }
};

// One sound of the effect kit ("fx") or the voice packs ("mc"), from the asset bundle.
struct KavrelFxPackItem {
  QString id;
  QString title;
  QString category;
  QString assetPath;
  double durationS = 0;
  bool operator==(const KavrelFxPackItem&) const = default;
};

inline QString deckLetter(KavrelDeckId deck) { return QString(QChar(u'A' + deckIndex(deck))); }

}  // namespace kavrel::app
