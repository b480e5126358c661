// The global keys through the application event filter, as key presses reach a focused view:
// the command keys, the laptop deck keys and when they stand back (text focus, open dialogs, the
// setting off, other modifiers, auto-repeat, releases), and Escape closing one overlay at a time
// in its fixed order.
#include <QKeyEvent>
#include <QLineEdit>
#include <QtTest>

#include <functional>

#include "crates/tools/pro_library_edit_service.h"
#include "performance/routines/routine_pack_service.h"
#include "test_registry.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/workspace/global_keys.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;

namespace keys_test {

// Sends one press (and its release) to `target` as the platform would deliver it.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false,
           const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, mods, text, repeat);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, mods, text, repeat);
  QApplication::sendEvent(target, &up);
}

class GlobalKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void commandKTogglesThePaletteEvenWhileTyping() {
    WorkspaceRig rig;
    auto* field = new QLineEdit(rig.workspace);
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    press(field, Qt::Key_K, Qt::ControlModifier, false, QStringLiteral("k"));
    QVERIFY(rig.controller->state().commandPaletteOpen);
    QVERIFY(rig.workspace->overlay(QStringLiteral("commandPalette")) != nullptr);
    rig.controller->setCommandPaletteQuery(QStringLiteral("quant"));
    press(field, Qt::Key_K, Qt::MetaModifier, false, QStringLiteral("k"));
    QVERIFY(!rig.controller->state().commandPaletteOpen);
    QVERIFY(rig.controller->state().commandPaletteQuery.isEmpty());
    QVERIFY(field->text().isEmpty());  // the field never saw the key
    // Command + P opens the pro DJ suite at its first tab.
    press(field, Qt::Key_P, Qt::ControlModifier, false, QStringLiteral("p"));
    const auto* suite = kavrel::widgets::ProDjSuiteDialog::openOver(rig.workspace);
    QVERIFY(suite != nullptr && suite->tabIndex() == 0);
    QVERIFY(field->text().isEmpty());
  }

  // The crate studio is modal: Escape closes it before any overlay below it, and the deck keys
  // wait until it is gone.
  void crateStudioTakesEscapeFirst() {
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    c.openMusicDiscoveryDialog();
    using kavrel::widgets::library::AiCrateAssistantDialog;
    QPointer<AiCrateAssistantDialog> studio = AiCrateAssistantDialog::show(rig.workspace, c, 0);
    QVERIFY(studio);
    press(studio, Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" "));
    QVERIFY(!c.deck(KavrelDeckId::a).isPlaying);
    press(studio, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!studio);
    QVERIFY(c.state().musicDiscoveryOpen);
    press(rig.workspace, Qt::Key_Escape);
    QVERIFY(!c.state().musicDiscoveryOpen);
  }

  // The pairing dialog lies over the overlay it was opened from: Escape closes it first.
  void pairingDialogTakesEscapeFirst() {
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    c.openMidiLearn();
    using kavrel::widgets::BluetoothControllerDialog;
    (void)BluetoothControllerDialog::show(rig.workspace, c);
    QPointer<BluetoothControllerDialog> pairing = BluetoothControllerDialog::openOver(rig.workspace);
    QVERIFY(pairing && !pairing->isWindow());
    press(pairing, Qt::Key_Escape);
    QVERIFY(!BluetoothControllerDialog::openOver(rig.workspace));
    QVERIFY(c.state().midiLearnOpen);
    press(rig.workspace, Qt::Key_Escape);
    QVERIFY(!c.state().midiLearnOpen);
  }

  void spacePlaysDeckAUnlessTyping() {
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    QVERIFY(c.deck(KavrelDeckId::a).isLoaded);
    press(rig.workspace, Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" "));
    QVERIFY(c.deck(KavrelDeckId::a).isPlaying);
    // Held down: the repeats do nothing.
    for (int i = 0; i < 5; ++i) press(rig.workspace, Qt::Key_Space, Qt::NoModifier, true, QStringLiteral(" "));
    QVERIFY(c.deck(KavrelDeckId::a).isPlaying);
    press(rig.workspace, Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" "));
    QVERIFY(!c.deck(KavrelDeckId::a).isPlaying);

    // With a text field focused, Space types a space and the deck stays.
    auto* field = new QLineEdit(rig.workspace);
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    press(field, Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" "));
    QCOMPARE(field->text(), QStringLiteral(" "));
    QVERIFY(!c.deck(KavrelDeckId::a).isPlaying);
    // Shift + Q stands back while typing too.
    QSignalSpy quantize(&RoutinePackService::of(c), &RoutinePackService::changed);
    press(field, Qt::Key_Q, Qt::ShiftModifier, false, QStringLiteral("Q"));
    QCOMPARE(field->text(), QStringLiteral(" Q"));
    QCOMPARE(quantize.count(), 0);
    // A read-only field is not text entry.
    field->setReadOnly(true);
    press(field, Qt::Key_Space, Qt::NoModifier, false, QStringLiteral(" "));
    QVERIFY(c.deck(KavrelDeckId::a).isPlaying);
  }

  void laptopKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("expected");  // what the key did, as read back by `effect`
    QTest::newRow("Space") << int(Qt::Key_Space) << "A playing";
    QTest::newRow("W") << int(Qt::Key_W) << "A cued";
    QTest::newRow("S") << int(Qt::Key_S) << "deckFx.toggleSyncDeck(A)";
    QTest::newRow("Z") << int(Qt::Key_Z) << "loop A";
    QTest::newRow("B") << int(Qt::Key_B) << "B playing";
    QTest::newRow("N") << int(Qt::Key_N) << "B cued";
    QTest::newRow("M") << int(Qt::Key_M) << "deckFx.toggleSyncDeck(B)";
    QTest::newRow("/") << int(Qt::Key_Slash) << "loop B";
    QTest::newRow("1") << int(Qt::Key_1) << "A at cue 1";
    QTest::newRow("4") << int(Qt::Key_4) << "A cue 4 set";
  }
  void laptopKeys() {
    QFETCH(int, key);
    QFETCH(QString, expected);
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    const bool loopRow = expected.startsWith(QLatin1String("loop"));
    // Loops are read back by their refusal on an empty deck; the others need loaded decks.
    if (!loopRow) {
      c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
      c.loadTrack(KavrelDeckId::b, rig.track(QStringLiteral("b")));
      if (expected.endsWith(QLatin1String("cued"))) {
        c.togglePlayPause(KavrelDeckId::a);
        c.togglePlayPause(KavrelDeckId::b);
      }
      // Away from the track's one cue (at 0 s), so a jump back to it shows.
      c.deckForServices(KavrelDeckId::a).positionS = 30;
    }
    rig.fakes->calls.clear();
    c.clearStatusNotice();
    auto effect = [&]() -> QString {
      if (expected == QLatin1String("A playing")) return c.deck(KavrelDeckId::a).isPlaying ? expected : QString();
      if (expected == QLatin1String("B playing")) return c.deck(KavrelDeckId::b).isPlaying ? expected : QString();
      if (expected == QLatin1String("A cued")) return !c.deck(KavrelDeckId::a).isPlaying ? expected : QString();
      if (expected == QLatin1String("B cued")) return !c.deck(KavrelDeckId::b).isPlaying ? expected : QString();
      if (expected == QLatin1String("A at cue 1")) return c.deck(KavrelDeckId::a).positionS < 1 ? expected : QString();
      if (expected == QLatin1String("A cue 4 set")) {
        const std::vector<double>& cues = c.deck(KavrelDeckId::a).track->cuePointsS;
        return cues.size() > 3 && cues[3] >= 0 ? expected : QString();
      }
      if (loopRow) {
        const QString deck = expected.right(1);
        return c.statusNotice().value_or(QString()).contains(QStringLiteral("Deck %1 before looping").arg(deck))
                   ? expected
                   : QString();
      }
      const QStringList all = rig.fakes->calls;
      return all.contains(expected) ? expected : all.join(QLatin1Char(';'));
    };
    const QString before = effect();
    QVERIFY(before != expected);

    // Not while the palette is open, nor with the laptop setting off, nor with Alt or Shift.
    c.openCommandPalette();
    press(rig.workspace, Qt::Key(key));
    QVERIFY(effect() != expected);
    c.closeCommandPalette();
    ProLibraryEditService::of(c).setLaptopShortcutsEnabled(false);
    press(rig.workspace, Qt::Key(key));
    QVERIFY(effect() != expected);
    ProLibraryEditService::of(c).setLaptopShortcutsEnabled(true);
    press(rig.workspace, Qt::Key(key), Qt::AltModifier);
    press(rig.workspace, Qt::Key(key), Qt::ShiftModifier);
    QVERIFY(effect() != expected);

    press(rig.workspace, Qt::Key(key));
    QCOMPARE(effect(), expected);
  }

  void dialogsHoldTheLaptopKeysButNotQuantize() {
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    for (const std::function<void()>& open :
         std::initializer_list<std::function<void()>>{[&] { c.openOnboarding(); }, [&] { c.openMidiLearn(); }}) {
      open();
      press(rig.workspace, Qt::Key_Space);
      QVERIFY(!c.deck(KavrelDeckId::a).isPlaying);
      press(rig.workspace, Qt::Key_Escape);
      QVERIFY(!c.state().onboardingOpen && !c.state().midiLearnOpen);
    }
    // The palette's search field takes the focus, so MIDI learn stands for an open dialog here.
    c.openMidiLearn();
    QSignalSpy quantize(&RoutinePackService::of(c), &RoutinePackService::changed);
    press(rig.workspace, Qt::Key_Q, Qt::ShiftModifier, false, QStringLiteral("Q"));
    QCOMPARE(quantize.count(), 1);
  }

  void otherChordsAreNotHandled() {
    WorkspaceRig rig;
    kavrel::widgets::GlobalKeyFilter& keys = rig.workspace->keys();
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      QEvent::Type type;
      bool repeat;
    } rows[] = {
        {Qt::Key_Space, Qt::ShiftModifier, QEvent::KeyPress, false},
        {Qt::Key_W, Qt::AltModifier, QEvent::KeyPress, false},
        {Qt::Key_Space, Qt::NoModifier, QEvent::KeyRelease, false},
        {Qt::Key_K, Qt::ControlModifier, QEvent::KeyPress, true},
        {Qt::Key_Escape, Qt::NoModifier, QEvent::KeyPress, false},  // nothing open
        {Qt::Key_X, Qt::NoModifier, QEvent::KeyPress, false},
        {Qt::Key_Q, Qt::NoModifier, QEvent::KeyPress, false},
    };
    for (const auto& row : rows) {
      const QKeyEvent e(row.type, row.key, row.mods, QString(), row.repeat);
      QVERIFY2(!keys.handleKey(e), qPrintable(QKeySequence(row.key | row.mods).toString()));
    }
    QVERIFY(!rig.controller->state().commandPaletteOpen);
  }

  void escapeClosesOneOverlayAtATimeInOrder() {
    WorkspaceRig rig;
    KavrelController& c = *rig.controller;
    c.hardware().setLibraryExpanded(true);
    c.toggleAutoDjExpandedWorkspace();
    c.streaming().openHub();
    c.openMusicDiscoveryDialog();
    c.openOnlineDirectorDialog();
    c.openSetArchitect();
    c.toggleDualScreen();
    c.openMidiLearn();
    c.openClubUsbManager();
    c.openOnboarding();
    constexpr bool gridClosable = kavrel::widgets::kCanCloseGridEditor<KavrelController>;
    if (gridClosable) c.openGridEditor(KavrelDeckId::b);
    c.toggleScratchPopover();
    c.openCommandPalette();
    // The recovery dialog is not Escape's to close.
    rig.services->recoverable = {QStringLiteral("take.wav")};
    rig.services->recoveryOpen = true;
    rig.services->touch();
    const KavrelControllerState& s = c.state();
    std::vector<std::pair<const char*, std::function<bool()>>> order{
        {"palette", [&] { return s.commandPaletteOpen; }},
        {"scratch", [&] { return s.scratchPopoverOpen; }},
        {"grid", [&] { return s.gridEditorDeck.has_value(); }},
        {"onboarding", [&] { return s.onboardingOpen; }},
        {"club USB", [&] { return s.clubUsbManagerOpen; }},
        {"MIDI learn", [&] { return s.midiLearnOpen; }},
        {"dual screen", [&] { return s.dualScreenOn; }},
        {"set architect", [&] { return s.setArchitectOpen; }},
        {"online director", [&] { return s.onlineDirectorDialogOpen; }},
        {"music discovery", [&] { return s.musicDiscoveryOpen; }},
        {"streaming hub", [&] { return c.streaming().hubOpen(); }},
        {"auto-DJ full view", [&] { return s.autoDjExpandedWorkspace; }},
        {"expanded library", [&] { return c.hardware().libraryExpanded(); }},
    };
    // The grid editor's row counts where the controller can close it.
    if (!gridClosable) order.erase(order.begin() + 2);
    auto* field = new QLineEdit(rig.workspace);  // Escape works while typing too
    field->show();
    field->setFocus();
    for (std::size_t i = 0; i < order.size(); ++i) {
      press(field, Qt::Key_Escape);
      for (std::size_t j = 0; j < order.size(); ++j)
        QVERIFY2(order[j].second() == (j > i), qPrintable(QStringLiteral("after Escape %1: %2").arg(i + 1).arg(order[j].first)));
    }
    QVERIFY(rig.workspace->overlayKeys() == QStringList{"recordingRecovery"});
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!rig.workspace->keys().handleKey(escape));
  }

  void theFilterLeavesWithTheWorkspace() {
    auto rig = std::make_unique<WorkspaceRig>();
    KavrelController* c = rig->controller.get();
    QPointer<QWidget> window = rig->window.get();
    delete rig->workspace;
    rig->workspace = nullptr;
    press(window, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(!c->state().commandPaletteOpen);
  }
};

KAVREL_TEST_SUITE(GlobalKeysTest)

}  // namespace keys_test

#include "keys_test.moc"
