#pragma once
// The AI action director: the one object per central controller that drives deck and mixer
// controls by itself. It keeps the record of which controls it holds right now, yields any
// control a human touches for 16 seconds (deck actions of source ui or hardware, controller
// hardware moves), hands everything back on release (putting the saved values back or leaving the
// controls where they are), mirrors its state to the booth controller's LEDs and to the engine's
// AI layer, drives the deck features through managed primitives that send only what changed, and
// owns the per-level action matrix with its file. UI thread only.
//
// The code lives in several files: ai_action_director.cpp (lifecycle, overrides, release, booth and
// layer mirrors), managed_deck_controls.cpp (the deck feature primitives), director_matrix.cpp
// (the action matrix), mid_track_actions.cpp (the plans) and mid_track_performer.cpp (the
// snapshot and the mid-track performer).

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "autodj/brain/dj_craft_repertoire.h"
#include "autodj/brain/dj_instruction_directive.h"
#include "controller/ai_action_matrix.h"
#include "controller/neighbour_ports.h"
#include "director/deck_timeline_snapshot.h"
#include "director/mid_track_plan.h"
#include "hardware/hardware_models.h"
#include "state/deck_action_bus.h"
#include "state/deck_state.h"

namespace kavrel::app {

class KavrelController;
class TransportBindings;
struct ProTransitionDecision;

struct AiActionDirectorOptions {
  // The matrix file; the controller's data folder joined with "ai_level_action_matrix_v1.json"
  // when empty.
  QString matrixPath = {};
  // The monotonic clock of overrides and the notification throttle; the controller's when empty.
  std::function<std::chrono::microseconds()> clock = {};
};

// A held control or a human override: the deck (none for the crossfader) and the target.
using AiControlPair = std::pair<std::optional<KavrelDeckId>, AiControlTarget>;

class AiActionDirector final : public QObject, public DirectorPort {
  Q_OBJECT
 public:
  static constexpr std::chrono::microseconds kOverrideLength = std::chrono::seconds(16);
  static constexpr std::chrono::microseconds kNotifyThrottle = std::chrono::milliseconds(80);

  explicit AiActionDirector(KavrelController& controller, AiActionDirectorOptions options = {});
  ~AiActionDirector() override;

  // The factory the controller calls on the director's first use.
  static DirectorFactory factory(AiActionDirectorOptions options = {});
  // Options with a matrix file of its own in a new temporary folder (screenshot scenes): the
  // user's matrix is neither read nor written.
  static AiActionDirectorOptions isolatedOptions();
  // The director of the controller, none when the controller has none yet (never builds one).
  static AiActionDirector* maybeFor(KavrelController& controller);
  static AiActionDirector* maybeForMixer(const MixerController* mixer);

  KavrelController& controller() const { return controller_; }
  bool isDisposed() const { return disposed_; }

  // ---- DirectorPort ----
  bool isControlAiActive(std::optional<KavrelDeckId> deck, AiControlTarget target) override;
  bool isDeckAiActive(KavrelDeckId deck) override;
  QString statusText() override { return statusText_; }
  // The performers' status line; notifies on a change.
  void setStatusText(const QString& text);
  Listenable holdChanges() override;
  // One displayed frame of the mid-track actions: each visible playing deck performs the entry
  // its snapshot shows active through the entry's envelope, and gives its controls back when the
  // entry's time is up, the deck stops or another entry takes over (mid_track_performer.cpp).
  void stepMidTrackActions(double runningSeconds) override;
  // Built on every call. Fills the deck's plan cache and forgets expired overrides on the way;
  // nothing else changes.
  AiDeckTimelineSnapshot snapshotForDeck(KavrelDeckId deck) const override;
  void syncHardwareBoothFeedback() override;
  void syncAiLayerAudioEngine() override;
  void onUserSeek(KavrelDeckId deck, double seconds) override;
  void onTrackLoaded(KavrelDeckId deck) override;
  void dispose() override;
  void releaseAllControls(bool restore) override;
  void clearHumanOverrides() override;
  // The label of the signature the last transition step played, none before the first one.
  std::optional<QString> activeTransitionSignatureLabel() override;
  Listenable matrixChanges() override { return holdChanges(); }
  std::vector<AiActionKind> enabledActionsForLevel(KavrelAiActionLevel level) override;
  std::vector<DjTransitionSignature> enabledSignaturesForLevel(KavrelAiActionLevel level) override;
  std::vector<DjScratchChild> enabledScratchChildrenForLevel(KavrelAiActionLevel level) override;
  void setActionEnabledForLevel(KavrelAiActionLevel level, AiActionKind kind, bool enabled) override;
  void setSignatureEnabledForLevel(KavrelAiActionLevel level, DjTransitionSignature signature, bool enabled) override;
  void setScratchChildEnabledForLevel(KavrelAiActionLevel level, DjScratchChild technique, bool enabled) override;
  void setAllActionsForLevel(KavrelAiActionLevel level, bool enabled) override;
  void setAllSignaturesForLevel(KavrelAiActionLevel level) override;
  void resetLevelMatrixDefaults(KavrelAiActionLevel level) override;
  bool hamsterScratchStyle() override { return hamsterScratch_; }
  void setHamsterScratchStyle(bool on) override;

  // ---- Held controls and overrides ----
  // The held pairs in the order they were taken.
  const std::vector<AiControlPair>& managedControls() const { return managedControls_; }
  // True while a human override of the pair runs; an override that has run out is forgotten.
  bool isOverridden(std::optional<KavrelDeckId> deck, AiControlTarget target);
  // The deck's and the crossfader's release; the single deck keeps the crossfader unless it is
  // the first release that finds it held (restore only).
  void releaseDeckManagedControls(KavrelDeckId deck, bool restore);
  // Integer signature of the held pairs (count and order).
  std::int64_t computeActiveControlsSig() const;
  // Notifies at most every 80 ms while the held pairs stay the same.
  void notifyUiThrottled(bool force = false);
  // The steering directive of the last DJ instruction, none for no steering.
  const std::optional<DjInstructionDirective>& steerDirective() const { return steerDirective_; }
  void steerActions(std::optional<DjInstructionDirective> directive);
  // The mid-track action a deck performs (its kind), set by the mid-track performer.
  std::optional<AiActionKind> activeMidTrackAction(KavrelDeckId deck) const;
  void setActiveMidTrackAction(KavrelDeckId deck, std::optional<AiActionKind> kind);

  // ---- Mid-track action plans (mid_track_actions.cpp) ----
  // Where a running action's time is measured from: the deck's playback-elapsed seconds and the
  // controller's frame clock at the moment the action counts as started.
  struct ActionAnchor {
    QString actionId;
    double playbackElapsedS = 0;
    double frameClockS = 0;
  };
  // The deck's plan for the track, from the cache while the track, duration, BPM, the routine
  // pack's first beat and the deck's grid offset are those it was built for.
  const std::vector<AiScheduledAction>& basePlanFor(KavrelDeckId deck, const KavrelTrack& track, double durationS,
                                                    double bpm);
  // Forgets every cached plan, moves the plan revision on and notifies.
  void invalidateDeckActionPlans();
  // Why the entry may not run now (level, auto-DJ, steering, matrix, layers, human overrides);
  // none when it may. Forgets the expired overrides it meets.
  std::optional<QString> dimReasonFor(const AiScheduledAction& action, bool autoDjOn, const std::array<bool, 5>& layers,
                                      KavrelAiActionLevel level);
  // The same test; the reason goes into `text` when one is given.
  bool isDimmed(const AiScheduledAction& action, bool autoDjOn, const std::array<bool, 5>& layers,
                KavrelAiActionLevel level, QString* text);
  // Actions performed, replaced or passed by a seek on the deck.
  const std::set<QString>& doneActionIds(KavrelDeckId deck) const { return planState(deck).done; }
  void markActionDone(KavrelDeckId deck, const QString& actionId) { planState(deck).done.insert(actionId); }
  const std::optional<ActionAnchor>& actionAnchor(KavrelDeckId deck) const { return planState(deck).anchor; }
  void setActionAnchor(KavrelDeckId deck, std::optional<ActionAnchor> anchor) { planState(deck).anchor = std::move(anchor); }
  std::optional<double> lastSeenPositionS(KavrelDeckId deck) const { return planState(deck).lastSeenS; }
  void setLastSeenPositionS(KavrelDeckId deck, double seconds) { planState(deck).lastSeenS = seconds; }
  // The mid-track action the deck performs now, with its window.
  const std::optional<AiScheduledAction>& activeMidTrackEntry(KavrelDeckId deck) const { return planState(deck).active; }
  void setActiveMidTrackEntry(KavrelDeckId deck, std::optional<AiScheduledAction> action);

  // ---- Mid-track performer (mid_track_performer.cpp) ----
  // How long the action has run: from the deck's playback-elapsed seconds and the tempo-scaled
  // frame clock since its anchor (loops and rolls hold the playhead, these keep counting), the
  // playhead past the action's start without a matching anchor.
  double computeMonotonicActionElapsedS(KavrelDeckId deck, const AiScheduledAction& action) const;
  // The controls of `kind` at `progress` (0..1; 1 is the closing call) scaled by the level gain.
  void applyMidTrackEnvelope(KavrelDeckId deck, AiActionKind kind, const QString& actionId, double progress,
                             double gain);
  // The level gain of the envelopes: 0.55 subtle, 0.84 balanced, 1.0 wild, 0 off.
  static double midTrackLevelGain(KavrelAiActionLevel level);

  // ---- Mixer writes of the performers (source ai) ----
  // Each yields to a running human override (answers false, nothing written), saves the control's
  // value before its first move, marks the control held and writes through the mixer controller.
  bool setAiFader(KavrelDeckId deck, double level);
  // The deck's channel fader as the engine applies it (a DJ controller on the bridge moves it
  // without the app); the app's request only where the engine gives no report.
  double faderReading(KavrelDeckId deck) const;
  bool setAiEq(KavrelDeckId deck, std::optional<double> lowDb, std::optional<double> midDb,
               std::optional<double> highDb);
  bool setAiFilter(KavrelDeckId deck, double value);
  bool setAiCrossfader(double position);

  // ---- Managed deck controls ----
  void setAiGrooveCircuit(KavrelDeckId deck, int mode, int pattern, double gain = 1.0, double rollBeats = 0.0);
  void setAiMergeFx(KavrelDeckId deck, int effect, double amount);
  void setAiColorFx(KavrelDeckId deck, int effect, double amount);
  void setAiExtendedFx(KavrelDeckId deck, int effect, double amount, double divisionBeats = 0.5, double param = 0.62,
                       int stemMask = 15, double tone = 0.55);
  void setAiSlipReverse(KavrelDeckId deck, bool on);
  void setAiSlipRoll(KavrelDeckId deck, bool on, double beats);
  void setAiLoop(KavrelDeckId deck, bool on, double beats, bool slipLock = false);
  void setAiTonePlay(KavrelDeckId deck, bool on, double cents);
  void setAiRtFlipRhythmFlip(KavrelDeckId deck, int pattern);
  void setAiRtScratchRoutine(KavrelDeckId deck, int routine, double intensity = 1.0);
  void setFxSlot(KavrelDeckId deck, int slot, KavrelFxType effect, bool enabled, double wet);
  // Before the director's first write of FX slot 0 or 1: keeps the slot's wet/dry for the release.
  void rememberFxSlotWet(KavrelDeckId deck, int slot);
  // The release of slot 0 or 1: the slot's own kind (echo, reverb) with the wet/dry it had before
  // the director took it, so that the DJ's key sounds again; off with `switchOff`, else on or off
  // as the director left it.
  void handBackFxSlot(KavrelDeckId deck, int slot, bool switchOff);
  void setStemMute(KavrelDeckId deck, KavrelStemRole stem, bool muted);
  void restoreDeckStems(KavrelDeckId deck, const std::optional<std::vector<double>>& saved);
  void disarmLiveDeckScratchCleanly(KavrelDeckId deck);
  // Arms a live scratch on the deck (the performers' part): its routine and whether it switched
  // slip mode on.
  void armLiveScratch(KavrelDeckId deck, int routine, bool slip);

  // ---- Transition performer ----
  // Lets go of the outgoing and then the incoming deck, putting their controls back, and takes
  // where the blend starts the crossfader (where it stands when the room already hears the
  // incoming deck, else the outgoing side).
  void beginTransition(KavrelDeckId incoming, KavrelDeckId outgoing);
  // One displayed frame of an automatic transition at `progress` (0..1) with the auto-DJ's shaped
  // crossfader `curve` for the move: signature gating, crossfader with cuts and flips, the
  // incoming scratch, the move's control ramps and the status line.
  void stepTransition(const ProTransitionDecision* decision, KavrelDeckId incoming, KavrelMixMove move,
                      KavrelDeckId outgoing, double progress, double curve);
  // Lets go of both decks and the crossfader and shows the incoming deck on air.
  void completeTransition(KavrelDeckId incoming, KavrelDeckId outgoing);
  static bool shouldScratchForTransition(const KavrelTrack* incomingTrack, KavrelAiActionLevel level,
                                         KavrelMixMove move, const KavrelTrack* outgoingTrack,
                                         std::optional<DjTransitionSignature> signature);
  static bool shouldFlipCrossfaderForTransition(KavrelAiActionLevel level, bool mashupsLayer, KavrelMixMove move,
                                                std::optional<DjTransitionSignature> signature);
  // The signature in effect at the previous transition step (kept across transitions).
  std::optional<DjTransitionSignature> lastTransitionSignature() const { return lastTransitionSignature_; }

  // What the engine's answer to a guarded send was.
  enum class SendResult { noEngine, accepted, refused };
  SendResult tryTransport(const std::function<void(TransportBindings&)>& action);

  // ---- Per-level action matrix ----
  const AiLevelActionMatrix& matrix() const { return matrix_; }
  const QString& matrixPath() const { return matrixPath_; }
  int planRevision() const { return planRevision_; }
  bool isActionEnabledForLevel(KavrelAiActionLevel level, AiActionKind kind) const;
  bool isSignatureEnabledForLevel(KavrelAiActionLevel level, DjTransitionSignature signature) const;
  std::vector<int> enabledScratchMoveIdsForLevel(KavrelAiActionLevel level) const;
  // Whether that list has an id, without building it (asked on every frame).
  bool hasEnabledScratchMoves(KavrelAiActionLevel level) const;
  bool allowsTransition(KavrelAiActionLevel level, DjTransitionSignature signature) const;
  std::vector<DjTransitionSignature> effectiveSignaturesForPlanning(KavrelAiActionLevel level) const;
  static std::vector<DjTransitionSignature> preferredSignaturesFor(KavrelController& controller);
  static std::optional<std::vector<DjTransitionSignature>> maybeEnabledSignaturesFor(KavrelController& controller,
                                                                                     KavrelAiActionLevel level);
  bool loadActionMatrixFromDisk();
  bool saveActionMatrixToDisk();

  // ---- Held feature state (read by views and tests) ----
  struct DeckHolds;
  const DeckHolds& holds(KavrelDeckId deck) const { return decks_[static_cast<std::size_t>(deckIndex(deck))]; }

  // Per deck: the features the director holds with their held values and last-sent records.
  struct DeckHolds {
    // Mixer channel controls moved, with the values to put back.
    bool eqLow = false, eqMidHigh = false, filter = false, fader = false, echoSlot = false, reverbSlot = false,
         stems = false;
    std::optional<double> eqLowRestore;
    std::optional<std::pair<double, double>> eqMidHighRestore;  // mid, high
    std::optional<double> filterRestore;
    std::optional<double> faderRestore;
    std::optional<std::vector<double>> stemRestore;
    // The wet/dry FX slots 0 (echo) and 1 (reverb) had before the director first wrote them.
    std::array<std::optional<double>, 2> fxSlotWetRestore;
    // Loop, roll and reverse.
    bool loop = false, loopSlip = false, slipRoll = false, slipReverse = false;
    std::optional<double> loopBeats, slipRollBeats;
    // Continuous features.
    struct Groove {
      int mode, pattern;
      double gain, rollBeats, transBeats;
    };
    struct EffectAmount {
      int effect;
      double amount;
    };
    struct Extended {
      int effect;
      double amount, divisionBeats, param, tone;
      int stemMask;
    };
    struct Routine {
      int routine;
      double intensity;
      bool hamster;
    };
    bool groove = false, mergeFx = false, colorFx = false, extendedFx = false, tonePlay = false, flip = false,
         scratchRoutine = false;
    std::optional<int> grooveMode, colorFxKind, extendedFxKind, flipPattern;
    std::optional<double> mergeFxAmount, tonePlayCents;
    std::optional<Groove> grooveSent;
    std::optional<EffectAmount> mergeFxSent, colorFxSent;
    std::optional<Extended> extendedFxSent;
    std::optional<Routine> scratchRoutineSent;
    // Live scratch, transition brake and the merge drop of the current action.
    bool liveScratch = false, scratchSlip = false, brakeStarted = false, mergeDropFired = false;
    std::optional<int> liveScratchRoutine;
    std::optional<DjScratchTechnique> liveScratchTechnique;
    std::optional<AiActionKind> activeAction;
  };

 signals:
  void changed();

 private:
  KavrelDeckState& deckState(KavrelDeckId deck);
  DeckHolds& hold(KavrelDeckId deck) { return decks_[static_cast<std::size_t>(deckIndex(deck))]; }
  std::chrono::microseconds now() const;
  void onActionEvent(const DeckActionEvent& event);
  void onHardwareControl(const HardwareControlEvent& event);
  // The DJ moved the deck's channel fader to `level` (on the screen, the keyboard or a DJ
  // controller) while AUTO is on: the DJ takes the set over, unless the move opens the channel the
  // set's next mix waits for, or goes on with that opening; that begins the mix instead.
  void djMovedChannelFader(std::optional<KavrelDeckId> deck, double level);
  // Whether a bus action of `kind` moves a mixer control (as the mixer's take-in of the engine
  // records a DJ controller's move on the bridge).
  static bool isMixerMove(DeckActionKind kind);
  // Whether the director holds the mixer control a bus action of `kind` moves.
  bool holdsControl(std::optional<KavrelDeckId> deck, DeckActionKind kind);
  void override(std::optional<KavrelDeckId> deck, AiControlTarget target, std::chrono::microseconds until);
  void holdPair(std::optional<KavrelDeckId> deck, AiControlTarget target);
  // A human override takes the mixer control: its hold and saved value go.
  void yieldMixerHold(KavrelDeckId deck, AiControlTarget target);
  void dropPair(std::optional<KavrelDeckId> deck, AiControlTarget target);
  void endLiveScratch(KavrelDeckId deck);
  void endScratchSlip(KavrelDeckId deck);
  // Switches off the director's own effects on the deck (extended, colour and merge FX, the groove
  // circuit), whichever release lets go of them; a merge FX whose drop fired is only forgotten.
  void switchOffAiEffects(KavrelDeckId deck, bool mergeDropFired);
  void dropFlip(KavrelDeckId deck);
  void notify() { emit changed(); }
  // Slip off for the deck unless one of the named holders still holds it.
  void slipOffUnlessHeld(KavrelDeckId deck, bool byRoll, bool byReverse, bool byLoop, bool byScratch);
  // Halving and doubling steps from `from` to `to` below `ceiling`, sent in one guarded action.
  SendResult resizeSteps(KavrelDeckId deck, double from, double to, double ceiling);
  // The snapshot's walk over the deck's plan: the entry active now (in the cached plan), none
  // when there is none. Fills `out` when given; without it nothing is copied or written, which
  // keeps the performer's frame free of allocations.
  const AiScheduledAction* walkDeckPlan(KavrelDeckId deck, AiDeckTimelineSnapshot* out);
  // Envelope writes that record their hold: an FX slot (off only when held), the stems (refused
  // under an override) and the transport pair.
  void envelopeFxSlot(KavrelDeckId deck, int slot, bool enabled, double wet);
  void envelopeStemMute(KavrelDeckId deck, KavrelStemRole stem, bool muted);
  double envelopeFaderBase(KavrelDeckId deck) const;
  // Whether the DJ keeps the deck out of the room: its channel fader closed, or the crossfader,
  // where the DJ left it, at the far end from the deck's side. The performer never brings such a
  // deck in.
  bool djKeepsOutOfRoom(KavrelDeckId deck) const;
  // Lets go of the crossfader without putting it back.
  void yieldCrossfaderHold();
  // Whether putting back a channel fader (`faderDeck` to `fader`) or the crossfader (to
  // `crossfader`) would shut the deck on air the room hears now: no release or call-off does.
  bool shutsDeckOnAir(std::optional<KavrelDeckId> faderDeck, double fader, std::optional<double> crossfader) const;
  void endVinylScratch(KavrelDeckId deck);
  // The matrix changed: revision, file, listeners.
  void matrixChanged();
  void releaseDecksRunning(AiActionKind kind);

  // ---- Transition ramps (transition_ramps.cpp) ----
  struct RampInputs;
  void runTransitionRamps(const RampInputs& r);
  void rampFadeOrPhrase(const RampInputs& r);
  void rampEqSwap(const RampInputs& r);
  void rampBassSwap(const RampInputs& r);
  void rampFilterBlend(const RampInputs& r);
  void rampCut(const RampInputs& r);
  void rampDropMix(const RampInputs& r);
  void rampDropSwap(const RampInputs& r);
  void rampDoubleDrop(const RampInputs& r);
  void rampFxExit(const RampInputs& r);
  void rampStems(const RampInputs& r);
  // Managed setters: each leaves a control the DJ holds alone, clamps and records the hold.
  void setManagedFader(KavrelDeckId deck, double value);
  void setManagedLow(KavrelDeckId deck, double db);
  void setManagedMidHigh(KavrelDeckId deck, std::optional<double> midDb, std::optional<double> highDb);
  void setManagedFilter(KavrelDeckId deck, double value);
  void setManagedStemGain(KavrelDeckId deck, int stem, double gain);
  void setManagedFxSlot(KavrelDeckId deck, int slot, bool enabled, double wet);
  // The incoming deck's scratch inside its window; may set the crossfader value `c`.
  void stepTransitionScratch(const ProTransitionDecision* decision, KavrelDeckId incoming, KavrelDeckId outgoing,
                             KavrelMixMove move, double t, double landing, bool scratch, bool flipActive, double& c);

  KavrelController& controller_;
  std::function<std::chrono::microseconds()> clock_;
  QString matrixPath_;
  int actionSub_ = 0;
  QMetaObject::Connection hwControlSub_;
  bool disposed_ = false;
  QString statusText_ = QStringLiteral("AI Actions standing by");
  std::chrono::microseconds lastUiNotifyAt_{0};
  std::int64_t lastControlsSig_ = 0;

  std::vector<AiControlPair> managedControls_;
  std::map<AiControlPair, std::chrono::microseconds> humanOverrides_;
  std::map<std::pair<std::optional<KavrelDeckId>, int>, double> lastHardwareValues_;
  // Per deck, the last move of the DJ's opening of a channel the set waits for: the moves of the
  // same fader that follow within kOpeningGap are that opening still.
  static constexpr std::chrono::microseconds kOpeningGap = std::chrono::milliseconds(1500);
  std::array<std::optional<std::chrono::microseconds>, 4> openingAt_{};
  std::array<DeckHolds, 4> decks_{};
  bool crossfaderHeld_ = false;
  std::optional<double> crossfaderRestore_;
  // Where the running transition started the crossfader.
  std::optional<double> transitionCrossfaderFrom_;
  bool hamsterScratch_ = false;
  std::optional<DjInstructionDirective> steerDirective_;
  // Per deck: the cached plan with its key, the done set, the anchor, the last position seen and
  // the running action.
  struct DeckPlanState {
    struct Cache {
      KavrelTrack track;
      std::optional<double> firstBeatS;
      double gridOffsetS = 0;
      double durationS = 0;
      double bpm = 0;
      std::vector<AiScheduledAction> actions;
    };
    std::optional<Cache> cache;
    std::set<QString> done;
    std::optional<ActionAnchor> anchor;
    std::optional<double> lastSeenS;
    std::optional<AiScheduledAction> active;
  };
  DeckPlanState& planState(KavrelDeckId deck) { return planStates_[static_cast<std::size_t>(deckIndex(deck))]; }
  const DeckPlanState& planState(KavrelDeckId deck) const {
    return planStates_[static_cast<std::size_t>(deckIndex(deck))];
  }
  std::array<DeckPlanState, 4> planStates_{};
  // The mid-track performer's last status line with what it was built from: the live deck and
  // kind, the level and whether the auto-DJ was on.
  struct PerformerStatusKey {
    std::optional<KavrelDeckId> deck;
    std::optional<AiActionKind> kind;
    KavrelAiActionLevel level;
    bool autoDjOn;
    bool operator==(const PerformerStatusKey&) const = default;
  };
  std::optional<std::pair<PerformerStatusKey, QString>> performerStatus_;
  int planRevision_ = 0;
  std::optional<DjTransitionSignature> lastTransitionSignature_;
  AiLevelActionMatrix matrix_;

  // Booth and engine mirrors: the last values sent.
  std::optional<bool> boothAutoDjSent_, boothAiLayersSent_, boothDropSwapSent_;
  std::array<std::optional<std::array<bool, 2>>, 2> boothFxLedsSent_{};
  std::array<std::optional<std::array<bool, 8>>, 2> boothHotCueLedsSent_{};
  std::array<double, 4> boothQuantizeSent_{-1.0, -1.0, -1.0, -1.0};
  std::optional<int> aiLayerMaskSent_, aiLayerLevelSent_;
  std::optional<double> aiLayerGainSent_;
};

}  // namespace kavrel::app
