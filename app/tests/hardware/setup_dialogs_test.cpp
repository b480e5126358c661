// The MIDI learn overlay over the controller's learn state and a scripted hardware session, and
// the Bluetooth pairing dialog over a fake runner on the in-process method channels (and over no
// runner at all).
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "../native_bindings/live_widgets.h"
#include "../native_bindings/test_registry.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "fake_hardware_port.h"
#include "fake_runner.h"
#include "hardware/ble_midi_controller.h"
#include "hardware/hardware_controller.h"
#include "support/temp_dir.h"
#include "theme/console_palette.h"
#include "widgets/account/account_kit.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "widgets/setup/midi_learn_dialog.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "../native_bindings/recording_workspace_services.h"

using namespace kavrel::app;
using kavrel::app::test::fakeDevice;
using kavrel::app::test::FakeHardwarePort;
using kavrel::app::test::FakeRunner;
using kavrel::widgets::AccountButton;
using kavrel::widgets::BluetoothControllerDialog;
using kavrel::widgets::MidiLearnDialog;
using kavrel::widgets::WizardColours;

namespace setup_dialogs_test {

// Finds a widget by object name below `root`. The result is null when no such widget is live,
// which the tests use to check that a part of the dialog is gone and not just hidden.
template <class W = QWidget>
W* live(QWidget* root, const QString& name) {
  return kavrel::app::test::liveChild<W>(root, name);
}
// Callers use the returned pointer at once, without a null check, so the name must belong to a
// button that is present at that moment.
AccountButton* button(QWidget* root, const QString& name) { return kavrel::app::test::liveKeyed<AccountButton>(root, name); }
QString text(QWidget* root, const char* name) {
  auto* l = live<QLabel>(root, QString::fromLatin1(name));
  return l ? l->text() : QStringLiteral("<none>");
}

// A controller on the recording neighbours with its workspace services at hand, and a hardware
// session over a scripted port.
struct Rig {
  // Declared first, so it is destroyed last: the accepted-devices store that `hardware` holds
  // points into this folder.
  kavrel::test_support::TempDir dir{"kavrel-setup-dialogs"};
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::widgets::RecordingWorkspaceServices> services =
      std::make_shared<kavrel::widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  // Not owned: it points at the fake that `hardware` took over, so tests can script and inspect
  // the port while `hardware` lives.
  FakeHardwarePort* port = nullptr;
  std::unique_ptr<HardwareController> hardware;

  // Builds both controllers but leaves the hardware session stopped. Tests that need it running
  // call `startHardware()`, after they have scripted the port's device list.
  Rig() {
    KavrelControllerOptions options;
    options.neighbours = RecordingNeighbours::all(fakes);
    // Must follow the line above, which assigns the whole set of neighbours and would replace this
    // one.
    options.neighbours.workspaceServices = services;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = true;
    controller = std::make_unique<KavrelController>(std::move(options));
    auto fake = std::make_unique<FakeHardwarePort>();
    // The raw pointer is taken before the move below, after which `fake` is empty.
    port = fake.get();
    HardwareControllerOptions o;
    o.port = std::move(fake);
    // The session is told that no engine runs. It can still become ready, which is all the dialogs
    // need here.
    o.engineRunning = [] { return false; };
    // The store lives in the rig's own temporary folder, so no accepted device carries over from
    // one rig to another.
    o.acceptedDevices = std::make_shared<AcceptedDevicesStore>(QString::fromStdString(dir.path.string()));
    hardware = std::make_unique<HardwareController>(std::move(o));
  }
  // Both are disposed explicitly while all members still exist, the hardware session first.
  ~Rig() {
    hardware->dispose();
    controller->dispose();
  }
  // Runs the event loop until the start has finished, for at most two seconds. A finished future
  // alone does not say that the session came up, so `isReady()` is asked as well; a timeout
  // returns false without asking it.
  bool startHardware() {
    QFuture<void> f = hardware->start();
    return QTest::qWaitFor([&] { return f.isFinished(); }, 2000) && hardware->isReady();
  }
  KavrelController& c() { return *controller; }
};

// Each test builds its own rig, so a binding moved or a lock set in one test is not seen by the
// next.
class SetupDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // Follows one binding through the overlay: a chip picks the target, Bind either binds or reports
  // a conflict, and the result is read back from the chip labels and from the controller's state.
  // The steps build on each other, so their order matters.
  void midiLearnTargetsConflictsAndOwnBinding() {
    Rig rig;
    rig.c().openMidiLearn();
    MidiLearnDialog dialog(rig.c(), nullptr, rig.hardware.get());
    dialog.resize(1000, 800);
    dialog.show();
    QCOMPARE(dialog.objectName(), QStringLiteral("midi_learn_dialog"));
    QVERIFY(dialog.card()->width() <= MidiLearnDialog::kCardMaxWidth && dialog.card()->height() <= MidiLearnDialog::kCardMaxHeight);
    QStringList labels;
    // The chips are keyed by position, and the rest of the test relies on it: 0 is Deck A, 2 the
    // crossfader, 3 Filter A.
    for (int i = 0; i < 5; ++i) labels << button(&dialog, QStringLiteral("midi_learn_target_%1").arg(i))->text();
    // A target without a binding shows its bare name. The number is hexadecimal without padding,
    // so 8 reads 0x8.
    QCOMPARE(labels, (QStringList{"Deck A Play/Pause (CC 0x11)", "Deck B Play/Pause (CC 0x12)", "Crossfader (CC 0x8)", "Filter A",
                                  "Hot Cue 1"}));
    // `isVisibleTo` asks whether the box would show within the dialog, so the answer does not
    // depend on the dialog's own window being on screen.
    QVERIFY(!live(&dialog, QStringLiteral("midi_learn_listening_box"))->isVisibleTo(&dialog));
    // Hexadecimal letters are upper case after a lower-case x; the default bindings have only
    // decimal digits and would not show this.
    QCOMPARE(MidiLearnDialog::chipLabel(QStringLiteral("X"), {{QStringLiteral("X"), 0xAB}}), QStringLiteral("X (CC 0xAB)"));

    // Filter A conflicts with Deck A's 0x11; Overwrite moves the binding.
    button(&dialog, QStringLiteral("midi_learn_target_3"))->activate();
    QVERIFY(button(&dialog, QStringLiteral("midi_learn_target_3"))->selected());
    QCOMPARE(text(&dialog, "midi_learn_listening_text"), QStringLiteral("Listening for hardware move on \"Filter A\" (10s)"));
    button(&dialog, QStringLiteral("midi_learn_bind_btn"))->activate();
    QVERIFY(live(&dialog, QStringLiteral("midi_learn_conflict_box"))->isVisibleTo(&dialog));
    QCOMPARE(text(&dialog, "midi_learn_conflict_text"), QStringLiteral("Conflict with \"Deck A Play/Pause\". Overwrite?"));
    // Binding again stays in the conflict.
    button(&dialog, QStringLiteral("midi_learn_bind_btn"))->activate();
    // The conflict is kept in the controller's state, so a second Bind neither overwrites the
    // other target nor clears the question.
    QCOMPARE(rig.c().state().midiLearnConflict, std::optional<QString>(QStringLiteral("Deck A Play/Pause")));
    button(&dialog, QStringLiteral("midi_learn_overwrite_btn"))->activate();
    // A number belongs to one target at a time: Filter A gains 0x11 and Deck A falls back to its
    // bare name.
    QCOMPARE(button(&dialog, QStringLiteral("midi_learn_target_3"))->text(), QStringLiteral("Filter A (CC 0x11)"));
    QCOMPARE(button(&dialog, QStringLiteral("midi_learn_target_0"))->text(), QStringLiteral("Deck A Play/Pause"));
    QVERIFY(!live(&dialog, QStringLiteral("midi_learn_conflict_box"))->isVisibleTo(&dialog));
    QVERIFY(!live(&dialog, QStringLiteral("midi_learn_listening_box"))->isVisibleTo(&dialog));

    // A target's own binding is no conflict; Cancel ends learning and keeps the overlay.
    button(&dialog, QStringLiteral("midi_learn_target_3"))->activate();
    // Filter A now holds 0x11 itself, so the same Bind that conflicted before succeeds. Learning
    // ends, which clears the target as well as the conflict.
    button(&dialog, QStringLiteral("midi_learn_bind_btn"))->activate();
    QVERIFY(!rig.c().state().midiLearnConflict && !rig.c().state().midiLearnTarget);
    button(&dialog, QStringLiteral("midi_learn_target_2"))->activate();
    button(&dialog, QStringLiteral("midi_learn_bind_btn"))->activate();
    // The conflict names Filter A, not Deck A, because the overwrite above moved 0x11 there.
    QCOMPARE(rig.c().state().midiLearnConflict, std::optional<QString>(QStringLiteral("Filter A")));
    button(&dialog, QStringLiteral("midi_learn_cancel_btn"))->activate();
    // Cancel clears the target and the conflict together but leaves `midiLearnOpen` set; the next
    // check shows that the crossfader kept its 0x8.
    QVERIFY(!rig.c().state().midiLearnConflict && !rig.c().state().midiLearnTarget && rig.c().state().midiLearnOpen);
    QCOMPARE(button(&dialog, QStringLiteral("midi_learn_target_2"))->text(), QStringLiteral("Crossfader (CC 0x8)"));

    // The close button ends the overlay.
    button(&dialog, QStringLiteral("midi_learn_close_btn"))->activate();
    QVERIFY(!rig.c().state().midiLearnOpen);
  }

  // Checks the two layouts of the listening and conflict rows by comparing where the text and its
  // button lie, at a wide and a narrow dialog size.
  void midiLearnBoxesStackWhenNarrow() {
    Rig rig;
    rig.c().startMidiLearn(QStringLiteral("Hot Cue 1"));
    // With `false` nothing is overwritten and the conflict stays open. Both boxes therefore have
    // something to show when the dialog is built from this state.
    rig.c().bindMidiLearn(QStringLiteral("Hot Cue 1"), false);  // conflict with Deck A
    MidiLearnDialog dialog(rig.c(), nullptr, rig.hardware.get());
    // At 440 a card no wider than the dialog leaves a box of at most 400, below the 420 the
    // listening row needs, so that row must stack.
    for (const int width : {1000, 440}) {
      dialog.resize(width, 800);
      dialog.show();
      // Lets the layout settle at the new size before any geometry is read.
      QApplication::processEvents();
      QWidget* textLabel = live(&dialog, QStringLiteral("midi_learn_listening_text"));
      QWidget* bind = live(&dialog, QStringLiteral("midi_learn_bind_btn"));
      QWidget* conflict = live(&dialog, QStringLiteral("midi_learn_conflict_text"));
      QWidget* overwrite = live(&dialog, QStringLiteral("midi_learn_overwrite_btn"));
      // The width left to the boxes inside the card. Each check below compares two conditions for
      // equality, so it covers both cases: the button starts below the middle of its text exactly
      // when the box is too narrow.
      const int box = dialog.card()->width() - 40;
      // Side by side from 420 (listening) and 360 (conflict) on; else the text above its buttons.
      QCOMPARE(bind->y() > textLabel->y() + textLabel->height() / 2, box < MidiLearnDialog::kListenRowMinWidth);
      QCOMPARE(overwrite->y() > conflict->y() + conflict->height() / 2, box < MidiLearnDialog::kConflictRowMinWidth);
      if (box < MidiLearnDialog::kListenRowMinWidth)
        QVERIFY(bind->geometry().right() > bind->parentWidget()->width() / 2);  // right-aligned
    }
  }

  // Covers what the overlay sends or opens beyond learning: the showman lock on the port, the
  // pairing dialog and the pad editor.
  void midiLearnShowmanSwitchAndPlates() {
    Rig rig;
    QVERIFY(rig.startHardware());
    rig.port->showman = 1;  // whatever the lock is, the switch starts off
    rig.c().openMidiLearn();
    // Declared after the rig, so the window and the dialog it owns are destroyed before the
    // controllers they refer to.
    QWidget window;
    window.resize(1000, 800);
    auto* dialog = new MidiLearnDialog(rig.c(), &window, rig.hardware.get());
    dialog->resize(window.size());
    window.show();
    QVERIFY(!dialog->showmanLockOn());
    QCOMPARE(button(dialog, QStringLiteral("midi_learn_showman_switch"))->text(), QStringLiteral("OFF"));
    button(dialog, QStringLiteral("midi_learn_showman_switch"))->activate();
    QVERIFY(dialog->showmanLockOn());
    button(dialog, QStringLiteral("midi_learn_showman_switch"))->activate();
    // Each press sends the new position to the port, 1 for on and 0 for off. Two entries also
    // prove that opening the dialog sent nothing by itself.
    QCOMPARE(rig.port->showmanSets, (QList<int>{1, 0}));
    QCOMPARE(button(dialog, QStringLiteral("midi_learn_showman_switch"))->text(), QStringLiteral("OFF"));

    // Without a running session the switch still moves (the lock refuses with -6).
    Rig idle;
    MidiLearnDialog stopped(idle.c(), nullptr, idle.hardware.get());
    button(&stopped, QStringLiteral("midi_learn_showman_switch"))->activate();
    // The switch shows what was asked for, not what the port accepted: it turns on although the
    // empty list proves that the request never reached the port.
    QVERIFY(stopped.showmanLockOn() && idle.port->showmanSets.isEmpty());

    // The Bluetooth plate opens the pairing dialog over the window and changes no learn state.
    rig.c().startMidiLearn(QStringLiteral("Filter A"));
    button(dialog, QStringLiteral("midi_learn_bt_pair_btn"))->activate();
    auto* bt = window.findChild<QDialog*>(QStringLiteral("bt_dialog"));
    QVERIFY(bt && bt->isVisible());
    QCOMPARE(rig.c().state().midiLearnTarget, std::optional<QString>(QStringLiteral("Filter A")));
    // Closes the pairing dialog before the next plate is pressed on the overlay beneath it.
    bt->reject();

    // The pad editor plate closes the overlay and opens the suite's pads tab.
    button(dialog, QStringLiteral("midi_learn_pad_editor_btn"))->activate();
    QVERIFY(!rig.c().state().midiLearnOpen);
    const auto* suite = kavrel::widgets::ProDjSuiteDialog::openOver(&window);
    // The pads tab is the suite's tab with index 7, counted from 0.
    QVERIFY(suite != nullptr && suite->tabIndex() == 7);
  }

  void bluetoothWithoutABridge() {
    Rig rig;
    // A null channel object stands for a platform without a Bluetooth runner. The dialog must
    // still open and explain itself.
    BleMidiController ble(nullptr);
    BluetoothControllerDialog dialog(rig.c(), ble, *rig.hardware);
    dialog.show();
    const WizardColours c = WizardColours::of(false);
    QTRY_COMPARE(text(&dialog, "bt_status_text"), QStringLiteral("Bluetooth MIDI unavailable on this platform"));
    // The colour is read from a property of the widget, so the test needs no rendered pixels.
    QCOMPARE(live(&dialog, QStringLiteral("bt_status_text"))->property("colour").value<QColor>(), c.amber);
    QCOMPARE(live(&dialog, QStringLiteral("bt_status_dot"))->property("colour").value<QColor>(), c.amber);
    QVERIFY(live(&dialog, QStringLiteral("bt_error_box"))->isVisibleTo(&dialog));
    QCOMPARE(text(&dialog, "bt_error_box"), QStringLiteral("Bluetooth MIDI bridge is unavailable in this environment."));
    QVERIFY(live(&dialog, QStringLiteral("bt_empty_note"))->isVisibleTo(&dialog));
    button(&dialog, QStringLiteral("bt_system_midi_btn"))->activate();
    // The same box is used again: the newer error takes the place of the one about the bridge.
    QTRY_COMPARE(text(&dialog, "bt_error_box"), QStringLiteral("System Bluetooth MIDI setup is unavailable in this environment."));
    QVERIFY(dialog.card()->width() <= BluetoothControllerDialog::kCardWidth);
  }

  // Plays the runner's side by hand: calls from the dialog are read from `runner.methods()` and
  // `callsOf()`, and reports go back with `runner.send()`. The dialog's state follows those
  // reports.
  void bluetoothOverAFakeRunner() {
    Rig rig;
    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // The future finishes when the dialog closes, which the end of the test relies on.
    QFuture<void> closed = BluetoothControllerDialog::show(&window, rig.c(), ble, *rig.hardware);
    auto* dialog = window.findChild<BluetoothControllerDialog*>(QStringLiteral("bt_dialog"));
    QVERIFY(dialog);
    // Opening the dialog starts the scan without a press, and makes no other call.
    QTRY_COMPARE(runner.methods(), QStringList{QStringLiteral("startScan")});
    // Before the runner's first report: the idle adapter, normal text colour, deck A dot.
    const WizardColours c = WizardColours::of(false);
    QCOMPARE(text(dialog, "bt_status_text"), QStringLiteral("Initializing Bluetooth…"));
    QCOMPARE(live(dialog, QStringLiteral("bt_status_text"))->property("colour").value<QColor>(), c.text);
    QCOMPARE(live(dialog, QStringLiteral("bt_status_dot"))->property("colour").value<QColor>(), c.deckA);

    // `connected` and `connecting` describe the single device; the list of connected ids is a
    // separate field of the report, and the two may disagree.
    auto dev = [](const char* id, const char* name, int rssi, bool connected, bool connecting) {
      return QVariantMap{{"id", id}, {"name", name}, {"rssi", rssi}, {"connected", connected}, {"connecting", connecting}};
    };
    runner.send(QStringLiteral("onState"),
                QVariantMap{{"bluetoothState", "poweredOn"},
                            {"scanning", true},
                            {"devices", QVariantList{dev("p1", "my flx4", -50, false, false), dev("p2", "Keys", -40, false, true),
                                                     dev("p3", "Pad", -70, true, false)}},
                            {"connectedIds", QVariantList{}}});
    // Compared without waiting: a report has reached the labels by the time `send` returns.
    QCOMPARE(text(dialog, "bt_status_text"), QStringLiteral("Scanning for BLE-MIDI controllers…"));
    QCOMPARE(button(dialog, QStringLiteral("bt_scan_toggle"))->text(), QStringLiteral("STOP SCAN"));
    // The given name "my flx4" is recognised as a known model, which the detail line names. "Keys"
    // below matches none and gets the general wording.
    QCOMPARE(text(dialog, "bt_detail_p1"), QStringLiteral("Pioneer DJ DDJ-FLX4 · BLE-MIDI · -50 dBm"));
    QCOMPARE(live(dialog, QStringLiteral("bt_device_p1"))->property("edge").value<QColor>(), kavrel::theme::consoleAlpha(c.deckA, 0.6));
    QCOMPARE(text(dialog, "bt_detail_p2"), QStringLiteral("BLE-MIDI Peripheral · -40 dBm"));
    QCOMPARE(button(dialog, QStringLiteral("bt_connect_p2"))->text(), QStringLiteral("PAIRING…"));
    // While pairing runs the button is blocked, so a second press cannot send another request.
    QVERIFY(button(dialog, QStringLiteral("bt_connect_p2"))->isBlocked());
    // Connected but not yet among the connected ids: DISCONNECT, and the dot stays deck A.
    QCOMPARE(button(dialog, QStringLiteral("bt_connect_p3"))->text(), QStringLiteral("DISCONNECT"));
    QCOMPARE(live(dialog, QStringLiteral("bt_device_p3"))->property("edge").value<QColor>(), c.amber);
    // The device's button and edge follow its own `connected` flag, but the status dot follows the
    // connected ids, which are still empty here.
    QCOMPARE(live(dialog, QStringLiteral("bt_status_dot"))->property("colour").value<QColor>(), c.deckA);
    QVERIFY(!live(dialog, QStringLiteral("bt_empty_note")));

    button(dialog, QStringLiteral("bt_connect_p1"))->activate();
    QTRY_COMPARE(runner.callsOf(QStringLiteral("connect")), (QList<QVariantMap>{QVariantMap{{"id", "p1"}}}));
    // A refused connection shows the runner's message.
    runner.answer = [](const QString& m) {
      return m == QLatin1String("connect") ? KavrelMethodResult::error(QStringLiteral("x"), QStringLiteral("Pairing refused")) :
                                             KavrelMethodResult::success(true);
    };
    // No report has marked p1 as connected since the first press, so the button still means
    // connect and sends the request again.
    button(dialog, QStringLiteral("bt_connect_p1"))->activate();
    QTRY_COMPARE(text(dialog, "bt_error_box"), QStringLiteral("Pairing refused"));
    // This report leaves out the adapter state, which a report may do. It names p1 in both places,
    // so the button turns to DISCONNECT and the dot to amber.
    runner.send(QStringLiteral("onState"),
                QVariantMap{{"scanning", true},
                            {"devices", QVariantList{dev("p1", "my flx4", -50, true, false)}},
                            {"connectedIds", QVariantList{"p1"}}});
    QCOMPARE(button(dialog, QStringLiteral("bt_connect_p1"))->text(), QStringLiteral("DISCONNECT"));
    QCOMPARE(live(dialog, QStringLiteral("bt_status_dot"))->property("colour").value<QColor>(), c.amber);
    button(dialog, QStringLiteral("bt_connect_p1"))->activate();
    QTRY_COMPARE(runner.callsOf(QStringLiteral("disconnect")), (QList<QVariantMap>{QVariantMap{{"id", "p1"}}}));

    // A press on the barrier closes the dialog, which stops the scan.
    QVERIFY(!closed.isFinished());
    // The dialog covers the whole window, so a point 4 pixels from its corner lies on the barrier,
    // outside the card.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    QTRY_VERIFY(closed.isFinished());
    QTRY_COMPARE(runner.methods().count(QStringLiteral("stopScan")), 1);
    // The dialog is deleted some time after it has closed, hence the wait.
    QTRY_VERIFY(!window.findChild<BluetoothControllerDialog*>(QStringLiteral("bt_dialog")));
  }

  // Over a window the dialog is a layer of it: the window's content shows through the dimmed
  // barrier and follows the window's size, Tab goes round the dialog's own controls only, and the
  // focus comes back to where it was when the dialog closes.
  void bluetoothDialogLeavesTheBoothInSight() {
    Rig rig;
    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* booth = new QLineEdit(&window);
    booth->setObjectName(QStringLiteral("booth_field"));
    // A flat colour without a border gives known pixels to compare once the barrier dims them.
    booth->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(200, 120, 40); border: none; }"));
    booth->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(booth);
    window.resize(1280, 800);
    window.show();
    // A widget can report focus only in the active window, so this comes before `setFocus`.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Must happen before the dialog opens: this is the widget the focus has to return to at the
    // end.
    booth->setFocus();
    QVERIFY(booth->hasFocus());
    (void)BluetoothControllerDialog::show(booth, rig.c(), ble, *rig.hardware);
    // The dialog was opened with the field as its anchor, yet it is found below the window and
    // fills all of it.
    auto* dialog = window.findChild<BluetoothControllerDialog*>(QStringLiteral("bt_dialog"));
    QVERIFY(dialog && dialog->isVisible() && !dialog->isWindow());
    QCOMPARE(dialog->geometry(), window.rect());
    // The booth, dimmed to 46 % by the barrier, beside the card.
    const QColor behind = window.grab().toImage().pixelColor(6, 6);
    // 200, 120 and 40 at 46 % give 92, 55.2 and 18.4; the tolerance of 3 leaves room for rounding.
    QVERIFY2(qAbs(behind.red() - 92) <= 3 && qAbs(behind.green() - 55) <= 3 && qAbs(behind.blue() - 18) <= 3,
             qPrintable(behind.name()));
    // Tab and Shift+Tab stay among the dialog's controls.
    QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == dialog);
    QSet<QWidget*> visited;
    for (int i = 0; i < 10; ++i) {
      // Seven presses go forward and the last three (7 to 9) backward. Each goes to whichever
      // widget has the focus at that moment.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, i >= 7 ? Qt::ShiftModifier : Qt::NoModifier);
      QWidget* now = QApplication::focusWidget();
      QVERIFY2(now && dialog->isAncestorOf(now), now ? qPrintable(now->objectName()) : "no focus");
      visited.insert(now);
    }
    // Shows that the focus really travels; staying on one control would pass the loop above.
    QVERIFY(visited.contains(button(dialog, QStringLiteral("bt_dialog_close"))));
    QVERIFY(visited.contains(button(dialog, QStringLiteral("bt_scan_toggle"))));
    window.resize(1440, 900);
    QApplication::processEvents();
    QCOMPARE(dialog->geometry(), window.rect());
    button(dialog, QStringLiteral("bt_dialog_close"))->activate();
    // Checked at once, before the dialog is deleted: closing it gives the focus back, not its
    // destruction.
    QVERIFY(booth->hasFocus());
    QTRY_VERIFY(!window.findChild<BluetoothControllerDialog*>(QStringLiteral("bt_dialog")));
  }

  // Every text of the dialog stands whole, in every adapter state, with long names, at the
  // window sizes that matter: wrapped where it is long, never cut.
  void bluetoothTextsStandWhole() {
    Rig rig;
    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    // No name and no preset, so the session line has to fall back on this long id, the hardest
    // case for wrapping.
    QVariantMap bare{{"slot", 1}, {"id", "midi:A very long hardware controller name from a club booth"},
                     {"transport", "ble_midi"}, {"input", QVariantMap{{"state", "open"}}}, {"output", QVariantMap{{"state", "absent"}}}};
    // Set before the session starts, so that the device is already listed when the dialogs open.
    rig.port->deviceDoc[QStringLiteral("devices")] = QVariantList{bare};
    QVERIFY(rig.startHardware());
    auto dev = [](const char* id, const char* name, bool connected) {
      return QVariantMap{{"id", id}, {"name", name}, {"rssi", -100}, {"connected", connected}, {"connecting", false}};
    };
    // Three sizes with five adapter states each make 15 layouts. The runner and the Bluetooth
    // controller are shared, while window and dialog are new for each size.
    for (const QSize size : {QSize(1280, 800), QSize(1024, 700), QSize(640, 560)}) {
      QWidget window;
      window.resize(size);
      window.show();
      (void)BluetoothControllerDialog::show(&window, rig.c(), ble, *rig.hardware);
      auto* dialog = window.findChild<BluetoothControllerDialog*>(QStringLiteral("bt_dialog"));
      QVERIFY(dialog);
      for (const char* state : {"unauthorized", "poweredOff", "unsupported", "resetting", "poweredOn"}) {
        runner.send(QStringLiteral("onState"),
                    QVariantMap{{"bluetoothState", state},
                                {"scanning", false},
                                {"devices", QVariantList{dev("h1", "Hercules DJControl Mix Ultra with a long given name", true),
                                                         dev("p2", "Pad", false)}},
                                {"connectedIds", QVariantList{"h1"}}});
        QApplication::processEvents();
        QWidget* card = dialog->card();
        for (QLabel* l : card->findChildren<QLabel*>()) {
          // Labels that are hidden, empty or belong to a replaced view can still be children of
          // the card, but nobody sees them and their geometry says nothing.
          if (!l->isVisibleTo(card) || kavrel::app::test::isRetiredView(l) || l->text().isEmpty()) continue;
          const QString at = QStringLiteral("%1x%2 %3: %4").arg(size.width()).arg(size.height()).arg(state, l->text());
          // The label's position is turned into card coordinates, because it may be nested several
          // layouts deep.
          const QRect r(l->mapTo(card, QPoint(0, 0)), l->size());
          // `right()` is the last pixel inside the rectangle, so a label that ends exactly at the
          // card's edge still passes.
          QVERIFY2(r.left() >= 0 && r.right() < card->width(), qPrintable(at));
          if (l->wordWrap()) {
            // A wrapped label may need more lines at its present width, so the height is what can
            // cut it.
            QVERIFY2(l->heightForWidth(l->width()) <= l->height(), qPrintable(at));
          } else {
            // On a single line both directions can cut the text, so the full size hint has to fit.
            QVERIFY2(l->sizeHint().width() <= l->width() && l->sizeHint().height() <= l->height(), qPrintable(at));
          }
        }
      }
      dialog->reject();
    }
  }

  void bluetoothSessionLines() {
    Rig rig;
    QVariantMap bare{{"slot", 1}, {"id", "midi:Bare"}, {"transport", "ble_midi"}, {"input", QVariantMap{{"state", "open"}}},
                     {"output", QVariantMap{{"state", "absent"}}}};
    // One device with a preset and one without name or preset, to show both forms of the line.
    rig.port->deviceDoc[QStringLiteral("devices")] =
        QVariantList{fakeDevice(0, QStringLiteral("midi:DDJ"), QStringLiteral("ddj-flx4")), bare};
    QVERIFY(rig.startHardware());
    QCOMPARE(rig.hardware->devices().size(), 2);
    BleMidiController ble(nullptr);
    BluetoothControllerDialog dialog(rig.c(), ble, *rig.hardware);
    // Read before the dialog is shown: the session part is filled in on construction.
    QCOMPARE(text(&dialog, "bt_session_heading"), QStringLiteral("Active Hardware Session Controllers (2)"));
    QStringList lines;
    // The lines share one object name, so they are collected as a list; replaced ones are left
    // out, or a line could be counted twice.
    for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("bt_session_line")))
      if (!kavrel::app::test::isRetiredView(l)) lines << l->text();
    // The second line shows both fallbacks: the id stands in for the name, and "Unmatched" for the
    // preset.
    QCOMPARE(lines, (QStringList{"• DDJ (usb_midi) — ddj-flx4 [HardwareInputState.open]",
                                 "• midi:Bare (ble_midi) — Unmatched [HardwareInputState.open]"}));
    // The close plate closes it.
    dialog.show();
    // The dialog has to be shown first, or the check that it is no longer visible would pass
    // without the press.
    button(&dialog, QStringLiteral("bt_dialog_close"))->activate();
    QVERIFY(!dialog.isVisible());
  }
};

KAVREL_TEST_SUITE(SetupDialogsTest)

}  // namespace setup_dialogs_test

#include "setup_dialogs_test.moc"
