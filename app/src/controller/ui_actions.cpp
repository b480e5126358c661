// The screen-state actions: layout, four-deck and compact layouts, sections, dock, rail, command
// palette, onboarding and the first-run wizard, theme, dual screen, overlays, waveform style and
// height, popovers, grid editor, automation parameter and audio routing. The onboarding actions
// write the stage name and the first-run flag through the settings writer.
#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/club_usb/club_usb_manager.h"
#include "ffi/binding_errors.h"

namespace kavrel::app {

namespace {
// Both onboarding exits and updateStageName write through these keys, so changing a string leaves
// values saved under the old key unread.
const QString kStageName = QStringLiteral("app.stageName");
const QString kFirstRunCompleted = QStringLiteral("app.firstRun.completed");
}  // namespace

// Plain setters: store, then notify.
#define KAVREL_STORE_AND_NOTIFY(method, Type, field) \
  void KavrelController::method(Type value) {        \
    state_.field = value;                            \
    notifyListeners();                               \
  }
// Each expansion notifies even when the value is unchanged. Setters that must stay quiet on a
// repeat, such as setLayoutMode, are written out by hand below.
KAVREL_STORE_AND_NOTIFY(setActiveSection, KavrelStudioSection, activeSection)
KAVREL_STORE_AND_NOTIFY(setActiveDockTab, KavrelDockTab, activeDockTab)
KAVREL_STORE_AND_NOTIFY(setMobileFocusedDeck, KavrelDeckId, mobileFocusedDeck)
KAVREL_STORE_AND_NOTIFY(setDualScreenMode, KavrelDualScreenMode, dualScreenMode)
KAVREL_STORE_AND_NOTIFY(setVisualizerScene, KavrelVisualizerScene, visualizerScene)
KAVREL_STORE_AND_NOTIFY(setActiveAutomationParam, KavrelAutomationParam, activeAutomationParam)
KAVREL_STORE_AND_NOTIFY(openGridEditor, KavrelDeckId, gridEditorDeck)
KAVREL_STORE_AND_NOTIFY(setCommandPaletteQuery, const QString&, commandPaletteQuery)
#undef KAVREL_STORE_AND_NOTIFY

void KavrelController::setCrowdMemoryVenue(const QString& venue) {
  const QString trimmed = venue.trimmed();
  // A venue of only spaces is ignored without a notification, so the previous venue stands.
  if (trimmed.isEmpty()) return;
  state_.crowdMemoryVenue = trimmed;
  notifyListeners();
}

// Toggles: flip, then notify.
#define KAVREL_TOGGLE(method, field)            \
  void KavrelController::method() {             \
    state_.field = !state_.field;               \
    notifyListeners();                          \
  }
// These flip whatever is current, so two calls cancel out. Callers that know the state they want
// use the setters with a bool, such as setFourDeckMode, which can be repeated without effect.
KAVREL_TOGGLE(toggleFourDeck, fourDeck)
KAVREL_TOGGLE(toggleMobileDualDeckView, mobileDualDeckView)
KAVREL_TOGGLE(toggleDualScreen, dualScreenOn)
KAVREL_TOGGLE(toggleTheme, daylightTheme)
KAVREL_TOGGLE(toggleRailExpanded, railExpanded)
KAVREL_TOGGLE(toggleAutoDjExpandedWorkspace, autoDjExpandedWorkspace)
KAVREL_TOGGLE(toggleAutoDjLiveBayOpen, autoDjLiveBay)
#undef KAVREL_TOGGLE

void KavrelController::openCommandPalette() {
  state_.commandPaletteOpen = true;
  notifyListeners();
}

void KavrelController::closeCommandPalette() {
  state_.commandPaletteOpen = false;
  // The query is dropped on closing so the palette doesn't reopen with old search text;
  // toggleCommandPalette does the same on its closing half.
  state_.commandPaletteQuery.clear();
  notifyListeners();
}

void KavrelController::openSetArchitect(int initialTab) {
  // Out-of-range tabs go to the nearest end: -1 opens tab 0 and 9 opens tab 4. The tab is stored
  // before the single notification, so listeners see the tab and the open flag together.
  state_.setArchitectTab = std::clamp(initialTab, 0, 4);
  state_.setArchitectOpen = true;
  notifyListeners();
}

void KavrelController::closeSetArchitect() {
  state_.setArchitectOpen = false;
  notifyListeners();
}

void KavrelController::openOnlineDirectorDialog() {
  state_.onlineDirectorDialogOpen = true;
  notifyListeners();
}

void KavrelController::closeOnlineDirectorDialog() {
  state_.onlineDirectorDialogOpen = false;
  notifyListeners();
}

void KavrelController::setAutoDjLiveBayOpen(bool open) {
  // A repeat of the current state returns early, so no listener is woken for nothing.
  if (state_.autoDjLiveBay == open) return;
  state_.autoDjLiveBay = open;
  notifyListeners();
}

void KavrelController::openClubUsbManager() {
  // The crates are rebuilt before the open flag is announced, so listeners that react to the
  // opening find the new crates.
  clubUsb_->rebuildCrates();
  state_.clubUsbManagerOpen = true;
  notifyListeners();
}

void KavrelController::toggleClubUsbManager() {
  // Tested before the flip: only the opening half rebuilds the crates, closing leaves them as they
  // are.
  if (!state_.clubUsbManagerOpen) clubUsb_->rebuildCrates();
  state_.clubUsbManagerOpen = !state_.clubUsbManagerOpen;
  notifyListeners();
}

void KavrelController::closeClubUsbManager() {
  state_.clubUsbManagerOpen = false;
  notifyListeners();
}

void KavrelController::openMusicDiscoveryDialog() {
  state_.musicDiscoveryOpen = true;
  notifyListeners();
}

void KavrelController::closeMusicDiscoveryDialog() {
  state_.musicDiscoveryOpen = false;
  notifyListeners();
}

void KavrelController::openOnboarding() {
  state_.onboardingOpen = true;
  notifyListeners();
}

void KavrelController::closeOnboarding() {
  state_.onboardingOpen = false;
  notifyListeners();
}

void KavrelController::openOnboardingWizard() {
  // The wizard takes the place of the onboarding screen; both flags change before one
  // notification, so the two are not announced as open together.
  state_.onboardingOpen = false;
  state_.onboardingWizardOpen = true;
  notifyListeners();
}

void KavrelController::closeOnboardingWizard() {
  state_.onboardingWizardOpen = false;
  notifyListeners();
}

void KavrelController::toggleCommandPalette() {
  state_.commandPaletteOpen = !state_.commandPaletteOpen;
  // Runs after the flip, so the flag already holds the new state and the query is cleared only on
  // closing.
  if (!state_.commandPaletteOpen) state_.commandPaletteQuery.clear();
  notifyListeners();
}

void KavrelController::toggleSlyPopover() {
  state_.slyPopoverOpen = !state_.slyPopoverOpen;
  // The sly and scratch popovers exclude each other: opening one closes the other, while closing
  // one leaves the other's flag alone.
  if (state_.slyPopoverOpen) state_.scratchPopoverOpen = false;
  notifyListeners();
}

void KavrelController::toggleScratchPopover() {
  state_.scratchPopoverOpen = !state_.scratchPopoverOpen;
  if (state_.scratchPopoverOpen) state_.slyPopoverOpen = false;
  notifyListeners();
}

void KavrelController::toggleOverlay(KavrelOverlay overlay) {
  // erase returns the number of entries removed. Zero means the overlay was not showing, so it is
  // inserted; otherwise the erase itself was the toggle.
  if (!state_.overlays.erase(overlay)) state_.overlays.insert(overlay);
  notifyListeners();
}

void KavrelController::toggleAiPerformerLayer(int index) {
  // An index outside the layer list is dropped silently. The negative test has to come before the
  // cast to size_t below, which would turn -1 into a huge index.
  if (index < 0 || index >= static_cast<int>(state_.aiPerformerLayers.size())) return;
  auto& flag = state_.aiPerformerLayers[static_cast<std::size_t>(index)];
  flag = !flag;
  // The action level is derived from the whole set of layers, so it must be worked out after the
  // flip. The director calls below depend on it.
  state_.aiActionLevel = DirectorPort::intensityForLayers(state_.aiPerformerLayers);
  // There may be no director; the flag and level are still stored and announced then.
  if (DirectorPort* director = aiActionDirector()) {
    // When the last change brings the level to off, the director lets go of its controls first,
    // and only then is the audio engine brought in line with the layers.
    if (state_.aiActionLevel == KavrelAiActionLevel::off) director->releaseAllControls(true);
    director->syncAiLayerAudioEngine();
  }
  notifyListeners();
}

void KavrelController::setLayoutMode(KavrelLayoutMode mode) {
  if (state_.layoutMode == mode) return;
  state_.layoutMode = mode;
  notifyListeners();
}

void KavrelController::setFourDeckMode(bool on) {
  if (state_.fourDeck == on) return;
  state_.fourDeck = on;
  notifyListeners();
}

void KavrelController::setDaylightTheme(bool on) {
  if (state_.daylightTheme == on) return;
  state_.daylightTheme = on;
  notifyListeners();
}

void KavrelController::setMobileTab(KavrelMobileTab tab) {
  if (state_.mobileTab == tab) return;
  state_.mobileTab = tab;
  // Picking the decks tab also moves the studio to the perform section; the other tabs leave the
  // section alone. This happens only on a real tab change because of the early return above.
  if (tab == KavrelMobileTab::decks) state_.activeSection = KavrelStudioSection::perform;
  notifyListeners();
}

void KavrelController::setAudioRouting(KavrelAudioRouting routing) {
  state_.audioRouting = routing;
  // The enum crosses to the engine as a plain int, so the numeric values of KavrelAudioRouting are
  // part of the contract; reordering them would change the routing requested. A repeat of the same
  // routing is sent again.
  bindings_->setAudioRouting(static_cast<int>(routing));
  notifyListeners();
}

void KavrelController::setWaveformStyle(KavrelWaveformStyle style) {
  // The style is held by waveformView_, not by state_, so the comparison and the write both go
  // there.
  if (waveformView_->style() == style) return;
  waveformView_->setStyle(style);
  notifyListeners();
}

void KavrelController::setWaveformHeightFraction(double fraction) {
  const double next = clampHigh(fraction, 0.14, 0.40);
  // Compared after limiting, with a small tolerance, so dragging on past a limit or rounding noise
  // causes no further notifications.
  if (std::abs(next - state_.waveformHeightFraction) < 0.000001) return;
  state_.waveformHeightFraction = next;
  notifyListeners();
}

void KavrelController::adjustWaveformSplitByDelta(double delta, double availableHeight) {
  // Written as a negated test so that NaN is refused along with zero and negative heights, before
  // the division.
  if (!(availableHeight > 0)) return;
  // The drag becomes a share of the height: 40 over 800 adds 0.05, taking 0.30 to 0.35. Limits and
  // notification are left to setWaveformHeightFraction.
  setWaveformHeightFraction(state_.waveformHeightFraction + delta / availableHeight);
}

QString KavrelController::stageName() const { return neighbours_.settings->stageName(); }

void KavrelController::updateStageName(const QString& text) {
  const QString name = neighbours_.settings->normalizeStageName(text);
  // A name that normalizes to nothing keeps the stored one.
  if (name.isEmpty()) return;
  neighbours_.settings->set(kStageName, name);
  notifyListeners();
}

void KavrelController::completeOnboarding(const QString& stageName) {
  const QString name = neighbours_.settings->normalizeStageName(stageName);
  // An empty name is skipped but onboarding still completes: the first-run flag below is set
  // either way.
  if (!name.isEmpty()) neighbours_.settings->set(kStageName, name);
  neighbours_.settings->set(kFirstRunCompleted, true);
  state_.onboardingOpen = false;
  state_.onboardingWizardOpen = false;
  (void)saveAccountSession();
  notifyListeners();
}

void KavrelController::finishOnboardingWizard(const QString& stageName) {
  const QString name = neighbours_.settings->normalizeStageName(stageName);
  if (!name.isEmpty()) neighbours_.settings->set(kStageName, name);
  neighbours_.settings->set(kFirstRunCompleted, true);
  state_.onboardingWizardOpen = false;
  state_.onboardingOpen = false;
  const std::vector<KavrelTrack>& library = neighbours_.library->tracks();
  // Only tracks that pass the catalog metadata filter may be put on the decks, though the status
  // below counts the whole library.
  const std::vector<KavrelTrack> eligible = filterEligibleGroupTracks(library, catalog_->metadata());
  if (!eligible.empty()) {
    // Decks already loaded are left alone. Deck A takes the first eligible track and deck B the
    // second, even if A was occupied; with a single eligible track B stays as it is.
    if (!deck(KavrelDeckId::a).isLoaded) loadTrack(KavrelDeckId::a, eligible[0]);
    if (!deck(KavrelDeckId::b).isLoaded && eligible.size() >= 2) loadTrack(KavrelDeckId::b, eligible[1]);
  }
  (void)saveAccountSession();
  // Comes after the settings writes because the name is read back from them, so a blank entry
  // shows the name in force. The this-> is needed: the parameter stageName hides the method.
  setStatus(
      StatusNotice{QStringLiteral("Booth ready, %1 (%2 tracks)").arg(this->stageName()).arg(library.size()), StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
