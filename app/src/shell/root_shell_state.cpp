/*
 * Copies the controller's state into plain values and puts the UI scale on its grid. Both `read`
 * functions only look at the controller, so a snapshot can be kept and compared with a later one.
 * What could differ without meaning anything is levelled out first, the overlay names by sorting
 * and the scale by rounding.
 */
#include "shell/root_shell_state.h"

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"

namespace kavrel::app {

// The order of the tests is the priority: the auth gate hides the wizard, and the wizard hides the
// workspace.
RootShellState RootShellState::read(const KavrelController& controller, double uiScale) {
  RootShellState s;
  if (controller.mustShowAuthGate())
    s.screen = RootScreen::authGate;
  else if (controller.mustShowOnboardingWizard() || controller.onboardingWizardRequested())
    s.screen = RootScreen::onboardingWizard;
  else
    s.screen = RootScreen::workspace;
  s.daylight = controller.state().daylightTheme;
  s.uiScale = uiScale;
  s.engineStatus = controller.engineSession().status();
  return s;
}

WorkspaceShellState WorkspaceShellState::read(const KavrelController& controller) {
  const KavrelControllerState& st = controller.state();
  WorkspaceShellState w;
  w.layoutMode = st.layoutMode;
  w.fourDeck = st.fourDeck;
  w.mobileTab = st.mobileTab;
  w.activeSection = st.activeSection;
  // An overlay missing from this table does not show in `openOverlays`, so opening it alone leaves
  // that list equal.
  const std::pair<const char*, bool> overlays[] = {
      {"commandPalette", st.commandPaletteOpen},
      {"sly", st.slyPopoverOpen},
      {"scratch", st.scratchPopoverOpen},
      {"grid", st.gridEditorDeck.has_value()},
      {"midiLearn", st.midiLearnOpen},
      {"dualScreen", st.dualScreenOn},
      {"setArchitect", st.setArchitectOpen},
      {"onlineDirector", st.onlineDirectorDialogOpen},
      {"clubUsb", st.clubUsbManagerOpen},
      {"musicDiscovery", st.musicDiscoveryOpen},
      {"streaming", controller.streaming().hubOpen()},
      {"onboarding", st.onboardingOpen},
  };
  for (const auto& [name, open] : overlays)
    if (open) w.openOverlays.append(QString::fromLatin1(name));
  std::sort(w.openOverlays.begin(), w.openOverlays.end());
  w.mobileDeck = {st.mobileDualDeckView, st.mobileFocusedDeck};
  w.separateStemsMode = st.separateStemsMode;
  w.autoDjExpandedWorkspace = st.autoDjExpandedWorkspace;
  w.daylight = st.daylightTheme;
  return w;
}

// NaN is replaced first because `std::clamp` would let it through. 1.07 lies 4.4 steps above 0.85,
// rounds to 4 steps and gives 1.05. The last rounding removes floating-point residue, which the
// exact comparison in `setScale` needs.
double AppearanceController::clampScale(double value) {
  if (std::isnan(value)) value = 1.0;
  const double clamped = std::clamp(value, 0.85, 1.35);
  const double snapped = std::round((clamped - 0.85) / 0.05) * 0.05 + 0.85;
  return std::round(snapped * 100.0) / 100.0;
}

void AppearanceController::setScale(double scale) {
  const double next = clampScale(scale);
  if (next == scale_) return;
  scale_ = next;
  emit changed();
}

}  // namespace kavrel::app
