// The grid editor over the controller and its deck FX service on the logging stand-in engine: the
// start values, the clamps of the slip and tempo buttons with what reaches the engine, the anchor
// rules, the key rows, the deck chips and the scrim that swallows every press.
#include <QtTest>

#include "deck_tools_rig.h"
#include "widgets/modals/grid_editor_dialog.h"

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::widgets::GridEditorDialog;
using kavrel::widgets::ModalKey;
using D = KavrelDeckId;

namespace grid_editor_test {

// The dialog lives inside the rig's window, and `dialog` is a plain pointer that owns nothing. The
// base destructor resets the window, and the dialog with it, before it disposes of the controller
// the dialog refers to.
struct GridRig : DeckToolsRig {
  // The track is always loaded on deck A, whatever `deck` says. The load and `openGridEditor` come
  // before the dialog is built, so it starts with a deck to edit and real values to show.
  explicit GridRig(std::optional<D> deck = D::a, double bpm = 128) {
    load(D::a, QStringLiteral("ta"), 240, bpm);
    controller->openGridEditor(deck);
    dialog = new GridEditorDialog(*controller, showWindow(QSize(900, 760)));
    dialog->setGeometry(window->rect());
    dialog->show();
    QApplication::processEvents();
    // Clearing last means that the counts in a test cover only its own presses, not the load or
    // the opening.
    clearLogs();
  }
  // The key is looked up once by its visible text and then clicked `times` times, so it must
  // outlive its own clicks. A missing key ends only this helper; the calling test runs on with the
  // failure recorded.
  void press(const QString& text, int times = 1) {
    ModalKey* b = dialog->button(text);
    QVERIFY2(b != nullptr, qPrintable(text));
    for (int i = 0; i < times; ++i) click(b);
  }
  GridEditorDialog* dialog = nullptr;
};

class GridEditorTest : public QObject {
  Q_OBJECT
 private slots:
  void startValuesOfDeckA() {
    GridRig rig;
    QCOMPARE(rig.dialog->objectName(), QStringLiteral("grid_editor_dialog"));
    QCOMPARE(rig.dialog->title(), QStringLiteral("BeatGrid & Pitch Editor · Deck A"));
    QCOMPARE(rig.dialog->bpmText(), QStringLiteral("BPM: 128.00"));
    QCOMPARE(rig.dialog->offsetText(), QStringLiteral("Grid Offset: 0.0 ms"));
    QCOMPARE(rig.dialog->anchorLine(), QStringLiteral("3 Tempo Anchors Active · Variable BPM Drift Lock"));
    // Deck A starts with three anchors, the base for the counts of four and five in the anchor
    // test.
    QCOMPARE(rig.dialog->anchorChips(), (QStringList{"0.0s", "16.0s", "32.0s"}));
    QCOMPARE(rig.dialog->keyLockText(), QStringLiteral("Key Lock (+0 st)"));
    auto* fluid = rig.dialog->findChild<kavrel::widgets::ModalSwitch*>(QStringLiteral("fluid_beatgrid_switch"));
    QVERIFY(fluid && fluid->isOn());
    for (const char* key : {"grid_editor_close_btn", "grid_set_downbeat_btn", "grid_key_sync_btn", "grid_key_reset_btn",
                            "add_fluid_anchor_btn"})
      QVERIFY2(rig.dialog->findChild<QWidget*>(QString::fromLatin1(key)), key);
    // Keys are found by their visible text, while the semantic label is a separate string that can
    // be longer.
    QCOMPARE(rig.dialog->button(QStringLiteral("Set Beat 1 Here"))->semanticLabel(), QStringLiteral("Set Beat 1 Downbeat Here"));
    QCOMPARE(rig.dialog->button(QStringLiteral("Key Reset"))->semanticLabel(), QStringLiteral("Reset Musical Key"));
    // The panel keeps to its largest size in a big window.
    QVERIFY(rig.dialog->panel()->width() <= GridEditorDialog::kPanelMaxWidth);
    QVERIFY(rig.dialog->panel()->height() <= GridEditorDialog::kPanelMaxHeight);
  }

  void slipStopsAtMinusFiveHundredAndSendsTheGrid() {
    GridRig rig;
    // A hundred presses of -5 ms reach -500 exactly, and the 101st runs into the limit.
    rig.press(QStringLiteral("Slip -5 ms"), 101);
    QCOMPARE(rig.deck(D::a).beatGridOffsetMs, -500.0);
    QCOMPARE(rig.dialog->offsetText(), QStringLiteral("Grid Offset: -500.0 ms"));
    // The press at the limit still sends its command, so the count is 101 and not 100.
    QCOMPARE(rig.count("transport(0,30,"), 101);
    rig.press(QStringLiteral("Slip +5 ms"));
    // One step back gives -495. Had the offset secretly run on to -505, this press would show
    // -500.
    QCOMPARE(rig.dialog->offsetText(), QStringLiteral("Grid Offset: -495.0 ms"));
  }

  void tempoButtonsClampTheGrid_data() {
    QTest::addColumn<double>("bpm");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shown");
    // 150 doubled is 300, which is held at 240.
    QTest::newRow("double at 150") << 150.0 << "2x BPM" << "BPM: 240.00";
    // 70 halved is 35, which is raised to 40.
    QTest::newRow("half at 70") << 70.0 << "1/2x BPM" << "BPM: 40.00";
    // 100 doubled is 200, inside the limits, so it shows the plain doubling without a clamp.
    QTest::newRow("double at 100") << 100.0 << "2x BPM" << "BPM: 200.00";
  }
  void tempoButtonsClampTheGrid() {
    QFETCH(double, bpm);
    QFETCH(QString, button);
    QFETCH(QString, shown);
    GridRig rig(D::a, bpm);
    rig.press(button);
    QCOMPARE(rig.dialog->bpmText(), shown);
    // A clamped press still sends exactly one command.
    QVERIFY2(rig.count("transport(0,30,") == 1, rig.engineLog().c_str());
  }

  void anchorsAddOnceAndShowFourChips() {
    GridRig rig;
    rig.controller->seekDeck(D::a, 50);
    // The tick serves a frame built from the controller's own deck state, so the position is read
    // back only after the engine side has confirmed the seek.
    rig.tick();
    const double at = rig.deck(D::a).positionS;
    // Both presses fall on the same position, so the second adds nothing: three anchors become
    // four, not five.
    rig.press(QStringLiteral("+ Warp Anchor Here"), 2);
    QCOMPARE(rig.controller->fluidWarpAnchorsForDeck(D::a).size(), std::size_t(4));
    QVERIFY2(rig.notice().startsWith(QStringLiteral("Added Fluid Warp Anchor @ ")), qPrintable(rig.notice()));
    QVERIFY(rig.notice().endsWith(QStringLiteral("s on Deck A (4 anchors)")));
    QCOMPARE(rig.dialog->anchorChips().size(), 4);
    // The expected chip is built from the position read back, with one decimal. It comes last
    // because that position lies after the 32.0 s anchor.
    QCOMPARE(rig.dialog->anchorChips().last(), QString::number(at, 'f', 1) + QLatin1Char('s'));
    // A fifth anchor raises the count but adds no chip.
    rig.controller->seekDeck(D::a, 90);
    rig.tick();
    rig.press(QStringLiteral("+ Warp Anchor Here"));
    QCOMPARE(rig.dialog->anchorLine(), QStringLiteral("5 Tempo Anchors Active · Variable BPM Drift Lock"));
    QCOMPARE(rig.dialog->anchorChips().size(), 4);
  }

  void fluidSwitchFlipsTheOneFlag() {
    GridRig rig;
    auto* fluid = rig.dialog->findChild<kavrel::widgets::ModalSwitch*>(QStringLiteral("fluid_beatgrid_switch"));
    // The switch starts on, so the first click turns the flag off and the second restores it.
    // State and switch are both checked, as the switch has to follow the controller.
    click(fluid);
    QVERIFY(!rig.controller->state().fluidBeatgridOn);
    QVERIFY(!fluid->isOn());
    QCOMPARE(rig.notice(), QStringLiteral("Constant Beatgrid Mode"));
    click(fluid);
    QVERIFY(rig.controller->state().fluidBeatgridOn);
  }

  void keyRowsAndPitchInCents() {
    GridRig rig;
    rig.press(QStringLiteral("Key +1 st"));
    // One semitone is 100 cents, the unit the engine call takes.
    QVERIFY2(rig.logged("set_pitch_cents(0,100)"), rig.engineLog().c_str());
    QCOMPARE(rig.dialog->keyLockText(), QStringLiteral("Key Lock (+1 st)"));
    rig.press(QStringLiteral("Key -1 st"), 4);
    // From +1, four steps down give -3, so the shift passes through zero without stopping.
    QCOMPARE(rig.dialog->keyLockText(), QStringLiteral("Key Lock (-3 st)"));
    // Key Reset goes through the deck FX service: the row follows without a controller notice.
    rig.press(QStringLiteral("Key Reset"));
    QCOMPARE(rig.deck(D::a).keyShiftSemitones, 0);
    QCOMPARE(rig.dialog->keyLockText(), QStringLiteral("Key Lock (+0 st)"));
    auto* lock = rig.dialog->findChild<kavrel::widgets::ModalSwitch*>(QStringLiteral("grid_key_lock_switch"));
    // The starting value is read and not assumed, so the test holds whichever way key lock is set
    // by default.
    const bool before = rig.deck(D::a).keyLock;
    click(lock);
    QCOMPARE(rig.deck(D::a).keyLock, !before);
    QCOMPARE(lock->isOn(), !before);
  }

  void downbeatSendsThePlayhead() {
    GridRig rig;
    rig.controller->seekDeck(D::a, 12);
    rig.tick();
    // The log is cleared after the seek and the tick, so that only the button's own command can be
    // counted.
    rig.clearLogs();
    rig.press(QStringLiteral("Set Beat 1 Here"));
    // 128 is the tempo the rig gave the track by default.
    QVERIFY2(rig.count("transport(0,30,128,") == 1, rig.engineLog().c_str());
  }

  void deckChipsFollowTheVisibleDecks() {
    GridRig rig;
    QCOMPARE(rig.dialog->deckChips().size(), std::size_t(2));
    QVERIFY(rig.dialog->deckChips()[0]->selected());
    // The chips are fetched anew for each use, because their number and order change with the deck
    // mode.
    click(rig.dialog->deckChips()[1]);
    QCOMPARE(rig.controller->state().gridEditorDeck, std::optional<D>(D::b));
    QCOMPARE(rig.dialog->title(), QStringLiteral("BeatGrid & Pitch Editor · Deck B"));
    // The rig loads nothing on deck B, and its two anchors differ from deck A's three, which shows
    // that the chips were refreshed along with the title.
    QCOMPARE(rig.dialog->anchorChips(), (QStringList{"0.0s", "16.0s"}));
    // Deck C in two-deck mode: no chip is selected but deck C is edited.
    rig.controller->openGridEditor(D::c);
    for (ModalKey* chip : rig.dialog->deckChips()) QVERIFY(!chip->selected());
    QCOMPARE(rig.dialog->title(), QStringLiteral("BeatGrid & Pitch Editor · Deck C"));
    rig.controller->toggleFourDeck();
    QStringList labels;
    for (ModalKey* chip : rig.dialog->deckChips()) labels << chip->text();
    // In four-deck mode the chips run C, A, B, D, so index 0 is now deck C, which is still the
    // edited deck and becomes selected.
    QCOMPARE(labels, (QStringList{"Deck C", "Deck A", "Deck B", "Deck D"}));
    QVERIFY(rig.dialog->deckChips()[0]->selected());
  }

  void closeClearsTheDeckAndTheScrimSwallowsPresses() {
    GridRig rig;
    int below = 0;
    // A key under the layer would fire if the scrim let the press through.
    auto* under = new ModalKey(QStringLiteral("under"), QStringLiteral("under"), rig.window.get());
    under->setTap([&below] { ++below; });
    under->setGeometry(2, 2, 60, 30);
    under->show();
    // A newly made sibling is stacked on top, so the dialog has to be raised to cover the key.
    rig.dialog->raise();
    // The dialog fills the window from its origin, so (20, 15) lies over the key, which spans 60 x
    // 30 from (2, 2).
    QTest::mouseClick(rig.dialog, Qt::LeftButton, {}, QPoint(20, 15));
    QCOMPARE(below, 0);
    // A press on the scrim does not close the editor either; the deck stays set until the close
    // button clears it.
    QVERIFY(rig.controller->state().gridEditorDeck.has_value());
    click(rig.dialog->findChild<QWidget*>(QStringLiteral("grid_editor_close_btn")));
    QVERIFY(!rig.controller->state().gridEditorDeck.has_value());
  }
};

KAVREL_TEST_SUITE(GridEditorTest)

}  // namespace grid_editor_test

#include "grid_editor_test.moc"
