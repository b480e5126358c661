#pragma once
// The moves the AI action director plans inside one playing track: a mix-in at the start, up to
// twenty mid-track moves on whole bars of the track's grid between the protected mix-in and
// mix-out zones (each a bar after the one before, kept off the first bars of a drop and off sung
// lyrics where the move would disturb them), and the mix-out at the end. A plan depends only on
// the track and the deck's timing values: equal inputs give equal plans.

#include <QString>

#include <optional>
#include <vector>

#include "controller/ai_action_matrix.h"
#include "controller/neighbour_ports.h"
#include "library/kavrel_track.h"
#include "state/deck_state.h"

namespace kavrel::app {

enum class AiActionStatus { upcoming, active, done, dimmed };

struct AiScheduledAction {
  // The track id and "_in", "_out" or "_" and the move's three-letter code.
  QString id;
  KavrelDeckId deckId = KavrelDeckId::a;
  AiActionKind kind = AiActionKind::mixIn;
  // The window in seconds of deck position; the move lands on `endS`.
  double startS = 0;
  double endS = 0;
  QString description;
  // The controls the move takes over.
  std::vector<AiControlTarget> targets;
  AiActionStatus status = AiActionStatus::upcoming;
  // Filled by the snapshot only.
  std::optional<QString> statusDetail;
  std::optional<int> barsUntilStart;

  // "01:04–01:12".
  QString timeWindowLabel() const;
  // Whole minutes and seconds, each at least two digits ("03:07", "125:40"); anything not above 0
  // (NaN and infinity included) is 00:00.
  static QString formatTimestamp(double seconds);
  bool operator==(const AiScheduledAction&) const = default;
};

struct MidTrackPlanInputs {
  KavrelDeckId deck = KavrelDeckId::a;
  double durationS = 0;
  double bpm = 0;
  // The routine pack's first beat of the track, if any.
  std::optional<double> firstBeatS;
  double gridOffsetS = 0;
};

// The 31-bit FNV-1a hash of the track id, "|" and the title; its parity picks plan variants.
std::int64_t midTrackPlanHash(const KavrelTrack& track);
std::vector<AiScheduledAction> buildMidTrackPlan(const KavrelTrack& track, const MidTrackPlanInputs& inputs);

}  // namespace kavrel::app
