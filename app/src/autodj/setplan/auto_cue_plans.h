#pragma once
// Transition cue plans: for an incoming track the automatic DJ is about to mix in, where it is
// cued (the entry, chosen so that the mix move lands on the right section) and where in the
// outgoing track the mix begins (the exit). Arming a plan for a deck keeps the plan and leaves a
// load point that the next load of that same track onto the deck starts from. The set opener has
// its own, simpler plan. Choices are deterministic: equal inputs give equal plans. One store per
// controller; UI thread only.

#include <QString>

#include <map>
#include <optional>
#include <span>

#include "controller/controller_state.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

struct ProTransitionDecision;

struct SmartTransitionCuePlan {
  // Where the incoming track is cued, and the label of that point ("MIX IN → DROP 1").
  double incomingCueS = 0;
  QString incomingCueLabel;
  // Where the automatic mix begins in the outgoing track (2 decimals; 0 without one).
  double outgoingExitS = 0;
  QString outgoingExitLabel;

  QString incomingTimestampText() const { return formatCueTime(incomingCueS); }
  // Whole minutes, ":" and two-digit seconds; a negative time counts as 0 (125.5 gives "2:05").
  static QString formatCueTime(double seconds);
  bool operator==(const SmartTransitionCuePlan&) const = default;
};

// What a cue plan is chosen from.
struct TransitionCueRequest {
  // The pair decision; the brain's own decision for the pair when none.
  const ProTransitionDecision* decision = nullptr;
  // Required.
  const KavrelTrack* incoming = nullptr;
  KavrelMixMove move = KavrelMixMove::phraseBlend;
  const KavrelTrack* outgoing = nullptr;
  // The number of tracks played in the set so far.
  int setPosition = 0;
  KavrelTransitionStyle style = KavrelTransitionStyle::smooth;
  double blendSeconds = 16;
  double outgoingPlayheadS = 0;
  // The incoming track's overview levels.
  std::span<const double> levels = {};
};

class AutoCuePlans {
 public:
  // The plan for one transition; keeps nothing.
  static SmartTransitionCuePlan selectTransitionCues(const TransitionCueRequest& request);
  // The opener's plan: the first beat or the groove after a silent intro, or, for a peak opening
  // of a track of 90 s or more, 8 bars before its first drop.
  static SmartTransitionCuePlan openerCues(const KavrelTrack& track, bool peakOpening, KavrelTransitionStyle style,
                                           std::span<const double> levels);

  // Chooses the plan, keeps it as the deck's and leaves its entry (when 1 s or more) as the
  // deck's load point for that incoming track; a smaller entry removes the deck's load point.
  SmartTransitionCuePlan armIncomingAutoCue(int deckIndex, const TransitionCueRequest& request);
  SmartTransitionCuePlan armOpenerAutoCue(int deckIndex, const KavrelTrack& track, bool peakOpening,
                                          KavrelTransitionStyle style, std::span<const double> levels);
  // The deck's last armed plan.
  std::optional<SmartTransitionCuePlan> planForDeck(int deckIndex) const;
  // The deck's load point when it was armed for `trackId`; the point is removed either way, so a
  // point made for another track never moves this load.
  std::optional<double> consumePendingLoadPoint(int deckIndex, const QString& trackId);

 private:
  struct LoadPoint {
    QString trackId;
    double seconds = 0;
  };
  SmartTransitionCuePlan keep(int deckIndex, const QString& trackId, SmartTransitionCuePlan plan);

  std::map<int, SmartTransitionCuePlan> plans_;
  std::map<int, LoadPoint> loadPoints_;
};

}  // namespace kavrel::app
