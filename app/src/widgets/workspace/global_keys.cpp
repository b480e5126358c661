/*
 * Filters key presses for the whole application and turns some into controller, deck or dialog
 * calls. Each press passes from eventFilter to handleKey, whose order of tests is the rule:
 * command shortcuts, then Escape, then keys that yield to text entry, then the plain deck keys
 * with the strictest conditions. Returning true consumes the press, so the focused widget does not
 * see it; false lets it travel on.
 */
#include "widgets/workspace/global_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "design/k_modal_dialog.h"
#include "widgets/deck/deck_services.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"

namespace kavrel::widgets {

namespace {

// Read-only fields do not count, so shortcuts keep working while one has focus. A null widget
// gives false, as qobject_cast passes null through.
bool isEditableText(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  return false;
}

// Closes the grid editor; false when the controller has no way to.
template <class C>
bool closeGridEditor(C& c) {
  // The branch not taken is discarded when the template is instantiated, so a controller without
  // this form of openGridEditor still compiles.
  if constexpr (kCanCloseGridEditor<C>) {
    c.openGridEditor(std::optional<app::KavrelDeckId>{});
    return true;
  } else {
    return false;
  }
}

}  // namespace

GlobalKeyFilter::GlobalKeyFilter(app::KavrelController& controller, QWidget* context, QObject* parent)
    : QObject(parent), controller_(controller), context_(context) {
  // Installed on the application object, the filter sees events for every widget, not just those
  // inside the context.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

GlobalKeyFilter::~GlobalKeyFilter() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool GlobalKeyFilter::textEntryActive() {
  // Walks up from the focus because the focused widget may be an inner part of an editable field.
  for (const QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
    if (isEditableText(w)) return true;
  return false;
}

bool GlobalKeyFilter::eventFilter(QObject*, QEvent* event) {
  // A key press reaches the filter once for its window and again for each view it is offered to;
  // the first sight decides, and a consumed press goes no further.
  if (event->type() != QEvent::KeyPress) return false;
  return handleKey(*static_cast<QKeyEvent*>(event));
}

bool GlobalKeyFilter::handleKey(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
  const bool alt = mods & Qt::AltModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const int key = event.key();

  if (command && key == Qt::Key_K) {
    controller_.toggleCommandPalette();
    return true;
  }
  if (command && key == Qt::Key_P) {
    // The press is consumed even when the context widget is gone; only the opening is skipped.
    if (context_) (void)ProDjSuiteDialog::open(context_, controller_, 0);
    return true;
  }
  // Tested before the typing check and the modifier tests, so Escape closes an overlay from inside
  // a text field too. With nothing open it is not consumed and reaches the focused widget.
  if (key == Qt::Key_Escape) return closeTopOverlay();
  // Other command combinations, such as copy and paste, belong to the focused widget.
  if (command) return false;

  const bool typing = textEntryActive();
  if (shift && !alt && key == Qt::Key_Q) {
    // A capital Q typed into a field must reach that field.
    if (typing) return false;
    deckServicesOf(controller_).toggleGlobalQuantize();
    return true;
  }
  // From here on the keys are plain characters, so they act only without Alt or Shift and outside
  // text entry.
  if (alt || shift || typing) return false;
  const app::KavrelControllerState& s = controller_.state();
  if (s.commandPaletteOpen || s.onboardingOpen || s.midiLearnOpen) return false;
  // The pro DJ suite is modal: the deck keys wait until it closes.
  if (ProDjSuiteDialog::openOver(context_)) return false;
  if (library::AiCrateAssistantDialog::openOver(context_)) return false;
  if (!app::ProLibraryEditService::of(controller_).laptopShortcutsEnabled) return false;

  using app::KavrelDeckId;
  switch (key) {
    case Qt::Key_Space: controller_.togglePlayPause(KavrelDeckId::a); return true;
    case Qt::Key_W: controller_.cueDeck(KavrelDeckId::a); return true;
    case Qt::Key_S: controller_.syncDeck(KavrelDeckId::a); return true;
    case Qt::Key_Z: controller_.toggleLoop(KavrelDeckId::a, 4); return true;
    case Qt::Key_B: controller_.togglePlayPause(KavrelDeckId::b); return true;
    case Qt::Key_N: controller_.cueDeck(KavrelDeckId::b); return true;
    case Qt::Key_M: controller_.syncDeck(KavrelDeckId::b); return true;
    case Qt::Key_Slash: controller_.toggleLoop(KavrelDeckId::b, 4); return true;
    // Qt's digit key codes are consecutive, so the subtraction gives a zero-based pad: key 1 gives
    // 0 and key 4 gives 3.
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
      // A press only: the pad never hears a release from the keyboard.
      deckServicesOf(controller_).triggerHotCuePad(KavrelDeckId::a, key - Qt::Key_1, true);
      return true;
    // Unassigned keys pass through to the focused widget.
    default: return false;
  }
}

// Closes at most one overlay per press, the first open one in this order, so two open overlays
// take two presses. The toggle calls act as closes only because their flag has just been found
// set. The grid editor is closed inside its own condition: when the controller cannot close it,
// the chain moves on to the next overlay.
bool GlobalKeyFilter::closeTopOverlay() {
  app::KavrelController& c = controller_;
  const app::KavrelControllerState& s = c.state();
  // A modal dialog (pairing, export, inspector) lies over everything it was opened from.
  if (auto* dialog = design::KModalDialog::openOver(context_)) dialog->reject();
  // The suite lies over everything else.
  else if (ProDjSuiteDialog* suite = ProDjSuiteDialog::openOver(context_)) suite->closeSuite();
  // So does the crate studio, a modal layer of its own.
  else if (auto* studio = library::AiCrateAssistantDialog::openOver(context_)) studio->closeDialog();
  else if (s.commandPaletteOpen) c.closeCommandPalette();
  else if (s.slyPopoverOpen) c.toggleSlyPopover();
  else if (s.scratchPopoverOpen) c.toggleScratchPopover();
  else if (s.gridEditorDeck && closeGridEditor(c)) {
    // closed
  }
  else if (s.onboardingOpen) c.closeOnboarding();
  else if (s.clubUsbManagerOpen) c.closeClubUsbManager();
  else if (s.midiLearnOpen) c.closeMidiLearn();
  else if (s.dualScreenOn) c.toggleDualScreen();
  else if (s.setArchitectOpen) c.closeSetArchitect();
  else if (s.onlineDirectorDialogOpen) c.closeOnlineDirectorDialog();
  else if (s.musicDiscoveryOpen) c.closeMusicDiscoveryDialog();
  else if (c.streaming().hubOpen()) c.streaming().closeHub();
  else if (s.autoDjExpandedWorkspace) c.toggleAutoDjExpandedWorkspace();
  else if (c.hardware().libraryExpanded()) c.hardware().toggleLibraryExpanded();
  else return false;
  return true;
}

}  // namespace kavrel::widgets
