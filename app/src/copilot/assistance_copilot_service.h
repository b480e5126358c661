#pragma once
// The DJ's live assistant, one per controller: which deck is on air and which deck takes the next
// track, the assistance mode kept in step with the auto-DJ, the steering of the next-track
// suggestions, the booth aids (bass guard, dead-air loop, headphone sandbox, vocal duck, key
// nudge, drop audition), the ranking itself (copilot_suggestions.cpp), the booth radar
// (booth_radar.cpp) and the quantized pre-triggers with their section chains (pre_triggers.cpp).

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "autodj/brain/pro_dj_brain.h"
#include "copilot/copilot_types.h"
#include "copilot/selection_memory.h"

namespace kavrel::app {

class KavrelController;

class AssistanceCoPilotService final : public QObject {
  Q_OBJECT
 public:
  // The transition brain's judgement of a pair (the real brain unless a test scripts one).
  using PairJudge = std::function<ProTransitionDecision(const KavrelTrack& incoming, const KavrelTrack* outgoing,
                                                       KavrelTransitionStyle style, const PairTransitionOptions& options)>;

  // The controller's service, made on first use.
  static AssistanceCoPilotService& of(KavrelController& controller);
  // The service when one was made, else none.
  static AssistanceCoPilotService* find(KavrelController& controller);
  ~AssistanceCoPilotService() override;

  KavrelController& controller() { return controller_; }
  SelectionMemory& memory() { return *memory_; }

  // ---- State ----
  AssistanceMode mode = AssistanceMode::coPilot;
  CoPilotVibeSteer vibeSteer = CoPilotVibeSteer::hold;
  CoPilotBpmWindow bpmWindow = CoPilotBpmWindow::plusMinus6;
  QString promptFilter;
  int shuffleSeed = 0;
  std::set<QString> hiddenForTonight;
  int hideCounter = 0;
  bool softBassGuardEnabled = false;
  bool emergencyDeadAirLoopEnabled = true;
  bool emergencyLoopEngaged = false;
  bool headphoneSandboxActive = false;
  std::optional<QString> pflDropAuditionTrackId;

  // ---- Mode ----
  void setMode(AssistanceMode next);
  // Stores the mode without touching the auto-DJ (the controller's own mode setter switches it).
  void storeMode(AssistanceMode next);
  void syncModeFromAutoDj(bool autoDjOn);

  // ---- Deck readings ----
  std::optional<KavrelDeckId> resolveOnAirDeckId() const;
  KavrelDeckId resolveTargetDeckId(std::optional<std::optional<KavrelDeckId>> onAir = std::nullopt) const;
  double effectiveBpmForDeck(KavrelDeckId deck) const;
  QString audibleKeyForDeck(KavrelDeckId deck) const;

  // ---- Steering and booth aids (each notifies as described on the field) ----
  void setVibeSteer(CoPilotVibeSteer steer);
  void setBpmWindow(CoPilotBpmWindow window);
  void setPromptFilter(const QString& text);
  void shuffleSuggestions();
  void toggleSoftBassGuard();
  void toggleEmergencyDeadAirLoop();
  void toggleHeadphoneSandbox(KavrelDeckId deck);
  void duckOutgoingVocal(KavrelDeckId deck);
  void applyKeyMatchNudge(KavrelDeckId deck, int semitones);
  void togglePflDropAudition(const KavrelTrack& track);
  void hideForTonight(const KavrelTrack& track);

  // ---- Next-track suggestions ----
  // The three lists; the same object while no input changed.
  std::shared_ptr<const CoPilotSuggestions> computeSuggestions();
  static BpmComparison _bpmDeltaWithHalfDouble(double nowBpm, double candidateBpm);
  void setPairJudgeForTesting(PairJudge judge) { judge_ = std::move(judge); }

  // ---- Booth radar ----
  BoothRadarSnapshot evaluateBoothRadar();
  // The dead-air loop step of the radar, also run from the frame step (so a hidden panel never
  // leaves the room in silence).
  void runEmergencyDeadAirLoop();

  // ---- Pre-triggers and section chains ----
  ArmedPreTrigger armPreTrigger(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label, PreTriggerKind kind,
                                const PreTriggerArming& options = {});
  int processQuantizedBoundaryTick(KavrelDeckId deck, int barIndex);
  // The deck's bar index at its position: the bar the engine's grid puts that position in, read
  // (like the bar index) as 1 in the first bar. A seek, cue or jump moves the deck's position at
  // once while the bar index the engine reports follows a frame or more later, so bars counted
  // from a command are counted from here. Without a usable reading of the deck's grid: its bar index.
  int deckBarAtPosition(KavrelDeckId deck) const;
  void clearDeckPreTriggersOnTrackSwap(KavrelDeckId deck);
  LiveSectionChainItem queueSectionChain(KavrelDeckId deck, const QString& label, double startS);
  const std::vector<ArmedPreTrigger>& armedPreTriggers(KavrelDeckId deck) const {
    return armed_[std::size_t(deckIndex(deck))];
  }
  const std::deque<LiveSectionChainItem>& sectionChain(KavrelDeckId deck) const {
    return chains_[std::size_t(deckIndex(deck))];
  }

  // Emits `changed` (for the operations of the command service that notify the co-pilot).
  void notify() { emit changed(); }

 signals:
  void changed();

 private:
  explicit AssistanceCoPilotService(KavrelController& controller);
  void _enqueueNativePreTrigger(const ArmedPreTrigger& trigger);
  void _resyncNativePreTriggerQueue(KavrelDeckId deck);
  ArmedPreTrigger armOne(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label, PreTriggerKind kind,
                         const PreTriggerArming& options, double& resolvedTargetBeat);

  KavrelController& controller_;
  SelectionMemory* memory_ = nullptr;
  PairJudge judge_;

  // Headphone sandbox.
  std::optional<KavrelDeckId> sandboxDeck_;
  double sandboxPositionS_ = 0;
  bool sandboxPlaying_ = false;
  double sandboxFader_ = 1;
  bool sandboxPfl_ = false;

  // Suggestion cache.
  std::optional<QString> cacheKey_;
  std::shared_ptr<const CoPilotSuggestions> cached_;

  // Pre-triggers.
  std::array<std::vector<ArmedPreTrigger>, 4> armed_;
  std::array<std::deque<LiveSectionChainItem>, 4> chains_;
  std::array<std::optional<std::int64_t>, 4> lastSeenFiredCount_;
};

}  // namespace kavrel::app
