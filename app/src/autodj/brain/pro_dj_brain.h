#pragma once
// The transition brain: how an outgoing track hands over to the incoming one. It judges the pair
// (key relation with an optional semitone shift, tempo bridge, genre profile, vocal density,
// percussive edges), decides the mix move, exit effect, signature, blend length, key handling and
// vocal protection, keeps the variety of signatures over a night through the controller's session
// memory, and sets the two decks up around a live transition. Everything but the live-deck steps
// is a pure function of its arguments: equal inputs give equal decisions, and variety comes only
// from hashes of track ids and counters.

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "autodj/brain/dj_craft_repertoire.h"
#include "autodj/brain/dj_instruction_directive.h"
#include "controller/ai_action_matrix.h"
#include "controller/controller_state.h"
#include "library/kavrel_track.h"
#include "state/deck_state.h"

namespace kavrel::app {

class KavrelBindings;
class KavrelController;

// ---- Harmony ----

enum class HarmonicTransitionClass { longBlend, cleanMix, rhythmicSwap, breakOrPivot, percOrCutOnly };
QString harmonicTransitionClassName(HarmonicTransitionClass value);

struct CamelotKey {
  int number = 0;  // 1..12
  bool minor = false;
  bool operator==(const CamelotKey&) const = default;
};

struct HarmonicAssessment {
  double score = 0.58;
  HarmonicTransitionClass transitionClass = HarmonicTransitionClass::rhythmicSwap;
  int semitoneShift = 0;
  bool needsKeyCorrection = false;
  QString label = QStringLiteral("Key Unrated");
  bool energyBoost = false;
  bool superBoost = false;
  bool modalPivot = false;

  bool allowsMelodicBlend() const {
    return transitionClass == HarmonicTransitionClass::longBlend || transitionClass == HarmonicTransitionClass::cleanMix;
  }
  bool isHardClash() const { return transitionClass == HarmonicTransitionClass::percOrCutOnly; }
  bool operator==(const HarmonicAssessment&) const = default;
};

// ---- Tempo ----

enum class DjTempoBridge { directBeatmix, stretchBeatmix, halfDoubleTime, polyrhythm34or43, coupledTempoRamp, echoOutOrCut };
QString tempoBridgeName(DjTempoBridge value);

struct TempoBridgeAssessment {
  DjTempoBridge bridge = DjTempoBridge::directBeatmix;
  double confidence = 1;
  double ratioError = 0;
  double pitchDriftCents = 0;
  bool keyLockAdvised = false;
  bool needsTempoRamp = false;
  QString label;

  bool isBeatmatchSafe() const {
    return bridge == DjTempoBridge::directBeatmix || bridge == DjTempoBridge::stretchBeatmix ||
           bridge == DjTempoBridge::halfDoubleTime;
  }
  bool operator==(const TempoBridgeAssessment&) const = default;
};

// ---- Genre and vocals ----

enum class DjGenreProfile {
  houseTechHouse, technoMinimal, hipHopRnbTrap, dnbJungleBass, popOpenFormat, tranceProgressive, breaksUkGarage
};
struct DjGenreFacts {
  const char* name;
  const char* label;
  int defaultBlendBars;
  int maxBlendBars;
  bool doubleDropFriendly;
  bool vocalForward;
  double tempoTolerance;
};
const DjGenreFacts& genreFacts(DjGenreProfile profile);

enum class VocalProtectionMode { none, stemMuteOutgoingVocal, midCarveOutgoing, echoOutAfterVocal };
QString vocalProtectionName(VocalProtectionMode mode);

// ---- The decision ----

struct ProTransitionDecision {
  KavrelMixMove mixMove = KavrelMixMove::bassSwap;
  KavrelExitFx exitFx = KavrelExitFx::none;
  DjTransitionSignature signature = DjTransitionSignature::bassSwap;
  int blendBars = 8;
  DjGenreProfile genre = DjGenreProfile::houseTechHouse;
  HarmonicAssessment harmony;
  TempoBridgeAssessment tempo;
  VocalProtectionMode vocalProtection = VocalProtectionMode::none;
  int keyShiftSemitones = 0;
  bool keyLock = false;
  bool tempoRamp = false;
  bool loopOutgoing = false;
  double echoDivisionBeats = 0.5;
  int dropBreath = 0;
  double swapPoint = 0.5;
  bool gradualBass = false;
  QString title;
  QString reason;

  // The blend fraction at which a cut lands, on a whole bar of the blend.
  double cutLanding() const;
  // The blend's length in seconds for the outgoing deck's effective tempo and track duration.
  double blendDurationSeconds(double bpm, double durationS) const;
  bool operator==(const ProTransitionDecision&) const = default;
};

// The named arguments of the pair decision.
struct PairTransitionOptions {
  KavrelAiActionLevel aiActionLevel = KavrelAiActionLevel::balanced;
  // None: no restriction.
  std::optional<std::vector<DjTransitionSignature>> allowedSignatures = std::nullopt;
  int consecutivePeakTracks = 0;
  std::vector<DjTransitionSignature> preferredSignatures = {};
  // Oldest first.
  std::vector<KavrelMixMove> recentMoves = {};
  std::vector<DjTransitionSignature> recentSignatures = {};
  bool stemsAvailable = false;
  int tracksSinceDramaticFx = 8;
  int transitionSeed = 0;
  std::optional<int> userPreferredBlendBars = std::nullopt;
};

// What the varied creative choice settles.
struct CreativeSignatureChoice {
  double swapPoint = 0.5;
  double echoDivisionBeats = 0.5;
  KavrelExitFx exitFx = KavrelExitFx::none;
  bool keyLock = true;
  KavrelMixMove mixMove = KavrelMixMove::bassSwap;
  int blendBars = 8;
  int dropBreath = 0;
  QString reason;
  QString title;
  DjTransitionSignature signature = DjTransitionSignature::bassSwap;
  bool gradualBass = false;
};

// ---- The emergency loop against dead air ----

// Where a deck's emergency loop goes: the last whole bar that ends inside the track (so set at
// least its own length before the end); without a usable tempo the 2 s that end 0.5 s before the
// track's end. In track seconds.
struct EmergencyLoopPlacement {
  double startS = 0;
  double endS = 0;
  int beats = 0;  // 4 (a bar), or 0 without a usable tempo
  double lengthS() const { return endS - startS; }
};

// How the emergency loop set on a deck stands, from what the engine reports of the deck.
enum class EmergencyLoopHold {
  none,     // no emergency loop is set
  set,      // set ahead of the playhead; the engine takes it when the playhead gets there
  holding,  // the engine loops the deck there while it plays
  lost,     // set, but the deck no longer plays in it (the loop was left, the deck stopped)
};

// The emergency loop a session has set: on which deck and track, where.
struct EmergencyLoopRecord {
  KavrelDeckId deck = KavrelDeckId::a;
  QString trackId;
  EmergencyLoopPlacement placement;
  bool jumped = false;  // set behind the playhead: the deck jumped back into it
  bool held = false;    // the engine has reported the deck looping in it
};

// ---- Session memory: one per controller ----

struct ProDjSessionState {
  static constexpr std::size_t kRecentMoves = 8;
  static constexpr std::size_t kRecentSignatures = 10;
  static constexpr std::size_t kRecentEnergies = 8;
  static constexpr std::size_t kRecentVocals = 8;

  std::optional<ProTransitionDecision> activeDecision;
  double rampFromBpm = 126;
  double rampToBpm = 126;
  int shiftedDeckIndex = -1;
  int shiftedSemitones = 0;
  bool transitionLoopEngaged = false;
  int loopedDeckIndex = -1;
  bool emergencyLoopEngaged = false;
  // The emergency loop set last, until it is let go (one per track of a deck).
  std::optional<EmergencyLoopRecord> emergencyLoop;
  int tracksSinceDramaticFx = 6;
  int transitionCount = 0;
  std::vector<KavrelMixMove> recentMoves;
  std::vector<DjTransitionSignature> recentSignatures;
  std::vector<int> recentEnergyRatings;
  std::vector<bool> recentVocalFlags;

  int consecutivePeakTracks() const;
  int consecutiveVocalTracks() const;
  void recordExecutedTransition(const ProTransitionDecision& decision, const KavrelTrack& incoming);
  void clearActiveTransition();
};

class ProDjBrain {
 public:
  // ---- Judgement ----
  static std::optional<CamelotKey> parseKey(const std::optional<QString>& key);
  static HarmonicAssessment evaluateHarmony(const std::optional<QString>& outgoingKey, bool percussiveEdges,
                                            bool stemsAvailable, const std::optional<QString>& incomingKey,
                                            double pitchDriftCents, double outgoingKeyConfidence,
                                            double incomingVocalDensity, double energyDelta,
                                            double incomingKeyConfidence);
  static TempoBridgeAssessment evaluateTempoBridge(DjGenreProfile genre, bool vocalRisk, double incomingBpm,
                                                   double outgoingBpm);
  static double safeFoldedSyncRatio(double deckBpm, double targetBpm);
  static DjGenreProfile classifyGenreProfile(const KavrelTrack* track);
  static double estimateVocalDensity(const KavrelTrack* track);
  static bool hasLikelyPercussiveEdges(const KavrelTrack* track);

  // ---- The pair decision ----
  static ProTransitionDecision planPairTransition(const KavrelTrack& incoming, const KavrelTrack* outgoing,
                                                  KavrelTransitionStyle style, const PairTransitionOptions& options = {});

  // ---- Session memory ----
  static ProDjSessionState& sessionFor(KavrelController& controller);
  static ProTransitionDecision planSessionTransition(KavrelAiActionLevel level, KavrelController& controller,
                                                     const KavrelTrack& incoming, const KavrelTrack* outgoing,
                                                     bool stemsAvailable, KavrelTransitionStyle style,
                                                     std::optional<int> userOverlapBars);

  // ---- Live transition decks ----
  static void prepareLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                         const ProTransitionDecision& decision, KavrelDeckState& incoming,
                                         KavrelDeckState& outgoing, double fallbackBpm);
  static std::optional<double> stepCoupledTempoRamp(KavrelBindings& bindings, KavrelController& controller,
                                                    KavrelDeckState& incoming, KavrelDeckState& outgoing,
                                                    double progress);
  // The emergency loop. `placeEmergencyLoop` is the placement for a deck at `positionS` of a
  // track of `durationS` seconds whose tempo is `bpm` (the track's own, 40..240 to be usable) with
  // the playhead `beatInBar` whole beats and `beatPhase` of a beat into its bar; nothing when the
  // track is too short for it.
  static std::optional<EmergencyLoopPlacement> placeEmergencyLoop(double positionS, double durationS, double bpm,
                                                                  int beatInBar, double beatPhase);
  // Sets the emergency loop on `deck` (the deck on air), placed as above from the engine's last
  // report of it: ahead of the playhead the engine takes the loop when the playhead gets there,
  // inside it at once, past it (under a bar left) it jumps back into it. Nothing is set on a deck
  // that does not play, already loops, or had its emergency loop for the track it plays; the
  // placement set is answered.
  static std::optional<EmergencyLoopPlacement> engageEmergencyLoop(KavrelBindings& bindings, KavrelController& controller,
                                                                   KavrelDeckState& deck);
  // For the outgoing deck while no card is left to mix in: sets its emergency loop once it has
  // less than the loop's length and 2 s left; true when it set it now.
  static bool engageEmergencyLoopIfNeeded(KavrelBindings& bindings, KavrelController& controller,
                                          KavrelDeckState& outgoing);
  // How the emergency loop set stands, read from the deck's reported loop, playhead and track.
  static EmergencyLoopHold emergencyLoopHold(KavrelController& controller);
  // Lets the emergency loop go: its deck leaves the loop (or the loop set ahead is taken back)
  // and the session forgets it.
  static void releaseEmergencyLoop(KavrelBindings& bindings, KavrelController& controller);
  static void finishLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                        KavrelDeckState& incoming, KavrelDeckState& outgoing);
  // A transition called off before it was done: the outgoing deck leaves the transition's loop and
  // goes on as it plays (its key lock is left alone), the incoming deck's key shift is undone, and
  // the session forgets the transition without counting it as played.
  static void callOffLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                         KavrelDeckState& incoming, KavrelDeckState& outgoing);

  // ---- Signature variety (shared by the branches of the decision) ----
  static std::vector<DjTransitionSignature> filterSignaturePool(
      const std::vector<DjTransitionSignature>& candidates,
      const std::optional<std::vector<DjTransitionSignature>>& allowed);
  static DjTransitionSignature pickAntiRepeatingSignature(
      const std::optional<std::vector<DjTransitionSignature>>& allowed,
      const std::vector<DjTransitionSignature>& candidates, std::int64_t seedHash,
      const std::vector<KavrelMixMove>& recentMoves, const std::vector<DjTransitionSignature>& recentSignatures);
  // (h mod 13) × 1.1 of the hash of the seed in decimal, "|" and the signature's name.
  static double signatureVariation(std::int64_t seedHash, DjTransitionSignature signature);
};

}  // namespace kavrel::app
