#pragma once
// The autonomous auto-DJ: plays the planned set queue on decks A and B by itself. Every displayed
// frame (while the engine delivers telemetry) it keeps the next slot's track loaded, cued and
// synced on the idle deck, waits for the mix point of the track on air (and for the DJ's approval
// when the mix authority asks for it), begins the automatic mix on a beat boundary, advances it
// over the blend length while the AI action director performs it, and at its end stops the old
// deck, makes the new one the on-air deck, records the played track, refills the queue and
// preloads the following track. UI thread only; one per controller, owned by its planned set.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "autodj/brain/pro_dj_brain.h"
#include "autodj/room_hands.h"
#include "autodj/set_planner.h"
#include "autodj/setplan/auto_cue_plans.h"
#include "controller/controller_state.h"
#include "state/deck_state.h"
#include "state/status_notice.h"

namespace kavrel::app {

class KavrelController;
struct RoomMix;

class KavrelAutonomousAutoDj {
 public:
  // `situation` gives what a plan would be made from now.
  KavrelAutonomousAutoDj(KavrelController& controller, KavrelSetPlanner& planner,
                         std::function<SetPlanSituation()> situation);

  // One displayed frame of `dt` seconds.
  void step(double dt);
  // Begins the automatic mix from `outgoing` into `incoming` with `slot`'s track. With `chosen`
  // (the move and exit effect the DJ picked) the mix performs that move in place of the planned one.
  // A mix that would load the track over what the room hears on `incoming` does not begin: the
  // status line says so and false is returned.
  bool beginMixToIncoming(KavrelDeckId outgoing, KavrelDeckId incoming, const KavrelTrack& slot,
                          std::optional<KavrelMixChoice> chosen = std::nullopt);
  // Ends the mix: `incoming` is on air, `outgoing` stopped and loaded with the next slot's track.
  void completeMix(KavrelDeckId outgoing, KavrelDeckId incoming);
  // Refills the queue with an appending plan (and starts the library over once it is used up).
  SetPlanOutcome replenishQueue();
  // Takes in the loads the controller reported as failed (refused by the engine, or a file it
  // could not read) since the last call. A card of the queue that did not load is skipped: its
  // slots leave the queue, later plans of the set keep it out and the status line names its file
  // and why; a mix into it is called off and the deck on air plays on.
  void takeInLoadFailures();

  // Whether the next mix waits for the DJ to open `deck`'s channel fader: AUTO on at AI actions
  // None, no mix running, `deck` the one the mix brings in, holding the set's next card, and its
  // channel fader shut in the engine. Opening it begins the mix (it is no takeover).
  bool waitsForChannel(KavrelDeckId deck);

  // The shaped crossfader curve of a move at progress `p`.
  static double shapeMixCurve(KavrelMixMove move, double p);

  // The decision planned for the next slot and its cue plan (tests, screens).
  const std::optional<ProTransitionDecision>& cachedDecision() const { return cachedDecision_; }
  const std::optional<QString>& decisionCacheKey() const { return decisionCacheKey_; }

 private:
  KavrelDeckState& deck(KavrelDeckId id);
  ProTransitionDecision planDecision(const KavrelTrack& incoming, const KavrelTrack* outgoing);
  double decisionSeconds(const ProTransitionDecision& decision, const KavrelDeckState& outgoing) const;
  // The cue plan request for `track` against the outgoing deck (no overview levels).
  TransitionCueRequest cueRequest(const KavrelTrack& track, const ProTransitionDecision& decision,
                                  const KavrelDeckState& outgoing, double seconds) const;
  SmartTransitionCuePlan armIncoming(KavrelDeckId incoming, const KavrelTrack& track, const ProTransitionDecision& decision,
                                     const KavrelDeckState& outgoing, double seconds);
  void setPlaying(KavrelDeckId id);
  bool roomHears(KavrelDeckId id) const;
  // A mix into a deck whose load is still pending, with the outgoing deck down to its emergency
  // loop's length and 2 s more: it is called off (or not begun), with this notice, so that the
  // deck on air plays on. None while there is time to wait for the load.
  std::optional<QString> incomingLoadTooLate(KavrelDeckId outgoing, KavrelDeckId incoming);
  // Ends a mix whose incoming deck can no longer play: the outgoing deck stays on air. The status
  // line tells `why`, or that the incoming track ended before the blend was done; the notice is
  // about `subject` (a mix of the auto-DJ's: the next one that runs ends it).
  void callOffMix(KavrelDeckId outgoing, KavrelDeckId incoming, const std::optional<QString>& why = std::nullopt,
                  const QString& subject = status_subject::autoMix);
  // `separator` and "Deck <letter> stays on air" while that deck plays and the room hears it;
  // nothing otherwise.
  QString staysOnAir(KavrelDeckId id, const QString& separator) const;
  // The DJ's own track on a deck that a card replaces is told gone once the card has landed there
  // (a card that fails leaves the DJ's track where it was).
  void tellGaveWayOnceLanded(KavrelDeckId deck, const KavrelTrack& card, const std::optional<QString>& gaveWay);
  void followPendingNotices();
  bool allowsAutomaticPlan();
  // AUTO switched on over two empty decks: the set starts on the deck on air with its next card,
  // played once it has loaded (a card that does not load is skipped and the next one tried). True
  // while it does (the step ends there).
  bool startOnEmptyDecks();
  // Every card of the set failed to load and neither deck plays: AUTO goes off and says why.
  bool offWhenNoCardLoads();
  // AUTO off: the emergency loop stays while the room hears it, until the DJ leaves it or a mix
  // takes the room off it; then it is let go.
  void keepEmergencyLoopWhileHeard();
  bool libraryEmpty() const;
  void stepMixing(double dt, KavrelDeckId outgoing, KavrelDeckId incoming);
  void stepWaiting(KavrelDeckId outgoing, KavrelDeckId incoming);

  KavrelController& controller_;
  KavrelSetPlanner& planner_;
  std::function<SetPlanSituation()> situation_;
  std::optional<QString> decisionCacheKey_;
  std::optional<ProTransitionDecision> cachedDecision_;
  std::optional<SmartTransitionCuePlan> cachedCuePlan_;
  // The card the mix in progress brings in, and its deck.
  struct MixCard {
    KavrelDeckId deck;
    QString trackId;
  };
  std::optional<MixCard> mixCard_;
  // Whether AUTO was on at the last step; whether it came on over two empty decks and no card has
  // played since; the card such a start loads, to be played once it lands.
  bool wasOn_ = false;
  bool starting_ = false;
  std::optional<MixCard> startCard_;
  // The notice of the last card skipped since a deck last played.
  std::optional<QString> lastSkipped_;
  // Per deck: the number of the last failed load taken in (the controller's load watch).
  std::array<std::uint64_t, 4> failureSeen_{};
  void skipCard(KavrelDeckId deck, const KavrelTrack& asked, const QString& alert);
  // The status line tells how the emergency loop stands when that changes: "engaged" only while
  // the engine holds the deck in it.
  void showEmergencyLoop();
  EmergencyLoopHold emergencyShown_ = EmergencyLoopHold::none;
  std::optional<QString> emergencyShownWhy_;

  // The one guard on what the room hears, after each step's own work while AUTO is on: when the
  // deck on air has less than its emergency loop's length and 2 s left and no mix into a heard
  // channel runs or can begin, whatever the cause, the deck is held in its emergency loop (never
  // beside a loop of its own) and the status line names the cause and what the DJ can do; when
  // the deck on air plays unheard and the control that keeps it out was not last moved by the
  // DJ, the status line says so at once. It moves no fader, crossfader or master.
  void guardTheRoom(const RoomMix& room);
  // Why no mix into a heard channel can begin from the deck on air, with what the DJ can do;
  // none while a blend runs.
  std::optional<QString> whyNoMix(const RoomMix& room, KavrelDeckId onAir, KavrelDeckId incoming);
  RoomHands hands_;
  // Why the guard holds the deck on air in its emergency loop.
  std::optional<QString> emergencyWhy_;
  // The unheard deck the status line last told of, and the control that kept it out.
  std::optional<QString> unheardShown_;
  // A notice waiting for a load to land before it is told.
  struct LandingNotice {
    KavrelDeckId deck;
    QString trackId;
    QString text;
  };
  std::optional<LandingNotice> gaveWay_;
  // A skipped card's notice that says the deck on air stays there: once the next mix runs, it
  // reads the rest only.
  std::optional<std::pair<QString, QString>> skipOnAir_;
};

}  // namespace kavrel::app
