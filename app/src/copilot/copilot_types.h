#pragma once
// The co-pilot's value types: its steering enumerations with their labels, the suggestion and the
// booth radar records, and the armed pre-triggers.

#include <QString>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "controller/neighbour_ports.h"
#include "library/kavrel_track.h"
#include "state/deck_action_bus.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {

inline constexpr std::array<AssistanceMode, 3> kAssistanceModes{AssistanceMode::manual, AssistanceMode::coPilot,
                                                                 AssistanceMode::fullAi};
// "MANUAL", "CO-PILOT", "FULL AI".
QString assistanceModeShortName(AssistanceMode mode);

enum class CoPilotVibeSteer { hold, lift, deeper, rescue, moreLikeThis, changeItUp };
inline constexpr std::array<CoPilotVibeSteer, 6> kVibeSteers{CoPilotVibeSteer::hold,         CoPilotVibeSteer::lift,
                                                             CoPilotVibeSteer::deeper,       CoPilotVibeSteer::rescue,
                                                             CoPilotVibeSteer::moreLikeThis, CoPilotVibeSteer::changeItUp};
QString vibeSteerLabel(CoPilotVibeSteer steer);

enum class CoPilotBpmWindow { plusMinus2, plusMinus4, plusMinus6, plusMinus8, any };
inline constexpr std::array<CoPilotBpmWindow, 5> kBpmWindows{CoPilotBpmWindow::plusMinus2, CoPilotBpmWindow::plusMinus4,
                                                             CoPilotBpmWindow::plusMinus6, CoPilotBpmWindow::plusMinus8,
                                                             CoPilotBpmWindow::any};
QString bpmWindowLabel(CoPilotBpmWindow window);
// The width in BPM; infinite for `any`.
double bpmWindowWidth(CoPilotBpmWindow window);

// Tempo distance with half- and double-time matching.
struct BpmComparison {
  double absDiffBpm = 0;
  bool halfDouble = false;
  double pct = 0;
};

struct CoPilotSuggestion {
  KavrelTrack track;
  double score = 0;
  theme::HarmonicRelation relation;
  double bpmDeltaPct = 0;
  bool halfDouble = false;
  int energyNow = 6;
  int energyNext = 6;
  QString mixMove;

  // "+2.3%", "-0.8% (½×/2×)"; "—" for a value that is not finite.
  QString bpmDeltaLabel() const;
  // "6 → 8".
  QString energyDeltaLabel() const;
};

struct CoPilotSuggestions {
  std::vector<CoPilotSuggestion> floorRescue;
  std::optional<KavrelDeckId> onAirDeckId;
  std::vector<CoPilotSuggestion> smartPicks;
  KavrelDeckId targetDeckId = KavrelDeckId::a;
  std::vector<CoPilotSuggestion> youPlayedNext;
};

struct BoothRadarSnapshot {
  std::optional<KavrelDeckId> onAirDeckId;
  std::optional<KavrelDeckId> targetDeckId;
  QString onAirKey;
  double onAirBpm = 0;
  QString nextSectionLabel = QStringLiteral("OUTRO");
  std::optional<int> barsToNextSection;
  std::optional<int> playBarToDrop;
  bool vocalClash = false;
  int vocalClashBars = 0;
  bool lowClash = false;
  std::optional<int> keyNudgeSemitones;
  std::optional<QString> keyNudgeTargetKey;
  bool emergencyLoopEngaged = false;
  int mixScore = 88;
};

// The engine queue's codes of the boundaries and kinds.
int preTriggerBoundaryCode(PreTriggerBoundary boundary);
// None for `restoreBassEq`, which the UI performs itself.
std::optional<int> preTriggerKindCode(PreTriggerKind kind);

struct ArmedPreTrigger {
  KavrelDeckId deckId = KavrelDeckId::a;
  PreTriggerKind kind = PreTriggerKind::startDeck;
  PreTriggerBoundary boundary = PreTriggerBoundary::nextBar;
  QString label;
  int targetBar = 1;
  std::optional<double> loopBeats;
  std::optional<double> sectionStartS;
  std::optional<int> stemSlot;
  bool paramBool = false;
  std::optional<double> explicitTargetBeat;
};

// One pending jump of a deck's section chain: only the count and order matter.
struct LiveSectionChainItem {
  QString label;
  double startS = 0;
};

// The named arguments of arming.
struct PreTriggerArming {
  std::optional<int> explicitTargetBar;
  std::optional<double> explicitTargetBeat;
  std::optional<double> loopBeats;
  int loopCycles = 0;
  bool paramBool = true;
  std::optional<double> sectionStartS;
  std::optional<int> stemSlot;
};

}  // namespace kavrel::app
