#pragma once
// The value snapshots the root view and the workspace are rebuilt from, and the UI scale.

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

#include "controller/controller_state.h"
#include "state/engine_status.h"

namespace kavrel::app {

class KavrelController;

enum class RootScreen { authGate, onboardingWizard, workspace };

struct RootShellState {
  RootScreen screen = RootScreen::workspace;
  bool daylight = false;
  double uiScale = 1.0;
  EngineStatus engineStatus;

  static RootShellState read(const KavrelController& controller, double uiScale);
  // Statuses compare by kind and technical line, so an equal new status object rebuilds nothing.
  bool operator==(const RootShellState& other) const {
    return screen == other.screen && daylight == other.daylight && uiScale == other.uiScale &&
           engineStatus.sameAs(other.engineStatus);
  }
};

struct WorkspaceShellState {
  KavrelLayoutMode layoutMode = KavrelLayoutMode::proBooth;
  bool fourDeck = false;
  KavrelMobileTab mobileTab = KavrelMobileTab::decks;
  KavrelStudioSection activeSection = KavrelStudioSection::perform;
  // Sorted ascending, so the order in which overlays opened does not matter.
  QStringList openOverlays;
  // The compact layout's dual-deck view and its focused deck.
  std::pair<bool, KavrelDeckId> mobileDeck{true, KavrelDeckId::a};
  bool separateStemsMode = false;
  bool autoDjExpandedWorkspace = false;
  bool daylight = false;

  static WorkspaceShellState read(const KavrelController& controller);
  bool operator==(const WorkspaceShellState&) const = default;
};

// The UI scale of the design scope.
class AppearanceController : public QObject {
  Q_OBJECT
 public:
  explicit AppearanceController(QObject* parent = nullptr) : QObject(parent) {}
  double scale() const { return scale_; }
  // Stores the clamped scale; notifies when it changed.
  void setScale(double scale);
  // 0.85..1.35 on the 0.05 grid counted from 0.85, rounded to two decimals.
  static double clampScale(double value);

 signals:
  void changed();

 private:
  double scale_ = 1.0;
};

}  // namespace kavrel::app
