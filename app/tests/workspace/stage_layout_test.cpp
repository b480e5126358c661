// The stage layout over a real controller: its texts by identity key, the fusion cycle, the jog
// seeking by drag, and that telemetry reaches only the readouts and the loudness chip.
#include <QLabel>
#include <QtTest>

#include "design/k_pressable.h"
#include "hardware/hardware_controller.h"
#include "theme/camelot_wheel.h"
#include "test_registry.h"
#include "widgets/layouts/layout_kit.h"
#include "widgets/layouts/stage_layout.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::design::KPressable;
using kavrel::widgets::StageLayout;

namespace stage_test {

// Mounts a stage layout in a window over a test rig's controller, drives the controller or the
// layout's own keys, then reads back what the layout shows. Changes run from the controller to the
// layout through the event loop, so the tests process events after a change and before they read a
// text. Widgets are looked up by object name at each read, because a rebuild replaces them. The
// layout is built on the rig's controller, so the rig is declared before the host and outlives it.
struct StageHost {
  explicit StageHost(WorkspaceRig& rig) {
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* column = new QVBoxLayout(&window);
    stage = new StageLayout(*rig.controller, &window);
    column->addWidget(stage);
    window.resize(1440, 900);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
  }
  // The text of a key's plate or of a label, by identity key; views retired by a rebuild go first.
  QString text(const QString& name) {
    // A rebuild may leave the old view waiting for its deferred deletion, and processEvents() does
    // not carry that out. Without this purge findChild could return the retired widget of the same
    // name, with its stale text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* w = stage->findChild<QWidget*>(name);
    if (!w) return QStringLiteral("<missing>");
    // A pressable carries its text on its plate, so the lookup steps down to that. A missing
    // widget or one that is no label yields a marker string, which then shows up in the failed
    // comparison.
    if (auto* k = qobject_cast<KPressable*>(w)) w = k->plate();
    auto* l = qobject_cast<QLabel*>(w);
    return l ? l->text() : QStringLiteral("<not a label>");
  }
  // Null when the layout has no pressable of that name. Fetch the key again after anything that
  // may rebuild the layout: the purge here can delete one handed out earlier.
  KPressable* pressable(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return stage->findChild<KPressable*>(name);
  }
  QWidget window;
  // Owned by the window, its Qt parent, and deleted along with it.
  StageLayout* stage;
};

// Each slot that needs a layout builds its own rig and host, so no deck, effect or fusion state
// carries over from one test to the next.
class StageLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void readoutTexts() {
    // Either flag being false is enough for dashes, whatever the two times are.
    QCOMPARE(kavrel::widgets::remainingTimeText(false, true, 200, 10), QStringLiteral("--:--"));
    QCOMPARE(kavrel::widgets::remainingTimeText(true, false, 200, 10), QStringLiteral("--:--"));
    // Duration minus position, cut to whole seconds: 125.7 - 0 gives 125 s, which is 2:05. The
    // next case leaves 0.4 s and reads 00:00.
    QCOMPARE(kavrel::widgets::remainingTimeText(true, true, 125.7, 0), QStringLiteral("-02:05"));
    QCOMPARE(kavrel::widgets::remainingTimeText(true, true, 10.4, 10), QStringLiteral("-00:00"));
    // Minutes run on past two digits instead of turning into hours: 6000 s is 100 minutes.
    QCOMPARE(kavrel::widgets::remainingTimeText(true, true, 6000, 0), QStringLiteral("-100:00"));
    // A position beyond the end (10 - 30 = -20) is held at zero.
    QCOMPARE(kavrel::widgets::remainingTimeText(true, true, 10, 30), QStringLiteral("-00:00"));
    QCOMPARE(kavrel::widgets::stageBeatFxTypeText(9), QStringLiteral("VINYL BRAKE"));
    QCOMPARE(kavrel::widgets::stageBeatFxTypeText(5), QStringLiteral("LOOP ROLL"));
    // An index below the range still gets a name.
    QCOMPARE(kavrel::widgets::stageBeatFxTypeText(-3), QStringLiteral("ECHO"));
  }

  void beatFxBarFollowsTheHardwareState() {
    WorkspaceRig rig(QSize(1440, 900), false);
    StageHost host(rig);
    HardwareController& h = rig.controller->hardware();
    // 55.5 % must round up to 56; cutting the fraction off would show 55.
    h.setBeatFxDepth(0.555);
    QApplication::processEvents();
    QCOMPARE(host.text(QStringLiteral("stage_beat_fx_depth_label")), QStringLiteral("DEPTH 56%"));
    // Steps until channel 2, the one labelled MST. The limit of three steps makes a cycle that
    // never gets there fail at the label check below instead of hanging.
    for (int i = 0; i < 3 && h.beatFxChannel() != 2; ++i) h.cycleBeatFxChannel();
    QApplication::processEvents();
    QCOMPARE(host.text(QStringLiteral("stage_beat_fx_channel_btn")), QStringLiteral("MST"));
    QCOMPARE(host.text(QStringLiteral("stage_beat_fx_on_btn")), QStringLiteral("FX OFF"));
    KPressable* on = host.pressable(QStringLiteral("stage_beat_fx_on_btn"));
    QCOMPARE(on->semanticLabel(), QStringLiteral("Toggle Beat FX"));
    on->activate();
    QApplication::processEvents();
    QVERIFY(h.beatFxEnabled());
    QCOMPARE(host.text(QStringLiteral("stage_beat_fx_on_btn")), QStringLiteral("FX ON"));
    QCOMPARE(host.text(QStringLiteral("stage_beat_fx_division_label")), h.beatFxDivisionLabel());
    // Only the presence of these keys is checked; the message names the one that is missing.
    for (const char* name : {"stage_beat_fx_select_btn", "stage_beat_fx_left_btn", "stage_beat_fx_right_btn",
                             "stage_quantize_toggle_btn", "stage_quantize_div_btn", "stage_ai_set_btn"})
      QVERIFY2(host.stage->findChild<QWidget*>(QLatin1String(name)), name);
  }

  // The key badge: the Camelot code on the wheel's colours, outlined in amber while the two decks'
  // keys match.
  void keyBadgeTakesTheWheelColours() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    KavrelTrack a = rig.track(QStringLiteral("a")), b = rig.track(QStringLiteral("b"));
    a.camelotKey = QStringLiteral("8A");
    b.camelotKey = QStringLiteral("3B");
    c.loadTrack(KavrelDeckId::a, a);
    c.loadTrack(KavrelDeckId::b, b);
    StageHost host(rig);
    using kavrel::theme::CamelotWheel;
    // Looks the badge up afresh at each call, since loading a track may replace it.
    auto badge = [&](const char* deck) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return host.stage->findChild<kavrel::widgets::LayoutPlate*>(QStringLiteral("stage_deck_key_") + QLatin1String(deck));
    };
    // 8A and 3B do not match, so the badges must take the wheel's plain colours.
    QVERIFY(!c.deck(KavrelDeckId::a).harmonicMatch);
    QCOMPARE(badge("A")->text(), CamelotWheel::displayCode(QStringLiteral("8A")));
    QCOMPARE(badge("A")->fill(), CamelotWheel::badgeBgFor(QStringLiteral("8A"), false));
    QCOMPARE(badge("A")->outline(), CamelotWheel::badgeBorderFor(QStringLiteral("8A"), false));
    QCOMPARE(badge("A")->palette().color(QPalette::WindowText), CamelotWheel::colorFor(QStringLiteral("8A"), false));
    QCOMPARE(badge("B")->fill(), CamelotWheel::badgeBgFor(QStringLiteral("3B"), false));

    // Only deck B is loaded again, yet the match has to show on both decks: deck A's outline must
    // change without a load of its own.
    b.camelotKey = QStringLiteral("8A");
    c.loadTrack(KavrelDeckId::b, b);
    QApplication::processEvents();
    QVERIFY(c.deck(KavrelDeckId::a).harmonicMatch);
    QCOMPARE(badge("A")->outline(), kavrel::widgets::kLayoutAmber);
    QCOMPARE(badge("B")->outline(), kavrel::widgets::kLayoutAmber);
  }

  void fusionChipCyclesBackToOff() {
    WorkspaceRig rig(QSize(1440, 900), false);
    StageHost host(rig);
    QCOMPARE(host.text(QStringLiteral("stage_fusion_chip")), QStringLiteral("FUSION: OFF"));
    // Starting from OFF, five modes and then OFF again: six presses close the cycle.
    const QStringList expected{QStringLiteral("RISER"), QStringLiteral("VOCAL"), QStringLiteral("ECHO"),
                               QStringLiteral("BASS"), QStringLiteral("DRUM"), QStringLiteral("OFF")};
    for (const QString& label : expected) {
      // The chip is fetched anew for each press, as the press before may have rebuilt it.
      host.pressable(QStringLiteral("stage_fusion_chip"))->activate();
      QApplication::processEvents();
      QCOMPARE(host.text(QStringLiteral("stage_fusion_chip")), QStringLiteral("FUSION: ") + label);
    }
    QCOMPARE(rig.controller->state().crossfaderFusion, KavrelCrossfaderFusion::off);
  }

  void jogDragSeeksAndTelemetryReachesOnlyTheReadouts() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    c.loadTrack(KavrelDeckId::b, rig.track(QStringLiteral("b")));
    StageHost host(rig);
    QApplication::processEvents();
    QVERIFY(c.deck(KavrelDeckId::a).isLoaded);
    QCOMPARE(host.text(QStringLiteral("stage_deck_title_A")), QStringLiteral("Deck A · a"));

    // A 100 px drag to the right moves the playhead 4.5 s.
    c.seekDeck(KavrelDeckId::a, 10);
    QWidget* jog = host.stage->findChild<QWidget*>(QStringLiteral("stage_jog_A"));
    QVERIFY(jog);
    // Starts 50 px left of the centre and ends 50 px right of it, so the drag is centred on the
    // jog. From 10 s it must end at 10 + 4.5 = 14.5 s.
    const QPoint from(jog->width() / 2 - 50, jog->height() / 2);
    QTest::mousePress(jog, Qt::LeftButton, {}, from);
    QTest::mouseMove(jog, from + QPoint(100, 0));
    QTest::mouseRelease(jog, Qt::LeftButton, {}, from + QPoint(100, 0));
    QCOMPARE(c.deck(KavrelDeckId::a).positionS, 14.5);

    c.togglePlayPause(KavrelDeckId::a);
    c.togglePlayPause(KavrelDeckId::b);
    // Lets the change to PAUSE settle before the build counts are taken, so that starting the
    // decks does not count as a rebuild below.
    QApplication::processEvents();
    QCOMPARE(host.text(QStringLiteral("stage_deck_play_A")), QStringLiteral("PAUSE"));
    const int a = host.stage->deckBuilds(KavrelDeckId::a), b = host.stage->deckBuilds(KavrelDeckId::b);
    const int mixer = host.stage->mixerBuilds(), fx = host.stage->beatFxBuilds();
    // Moves deck A from 20 s to 79.5 s in 120 steps, raising the frame tick each time so that
    // every set is a real change.
    for (int i = 0; i < 120; ++i) {
      c.seekDeck(KavrelDeckId::a, 20 + i * 0.5);
      c.frameTicks().set(c.frameTicks().value() + 1);
    }
    // The sync falls between the two readings of the counts as well, so it too must leave all four
    // unchanged.
    c.syncDeck(KavrelDeckId::b);
    QApplication::processEvents();
    QCOMPARE(host.stage->deckBuilds(KavrelDeckId::a), a);
    QCOMPARE(host.stage->deckBuilds(KavrelDeckId::b), b);
    QCOMPARE(host.stage->mixerBuilds(), mixer);
    QCOMPARE(host.stage->beatFxBuilds(), fx);
    // The simulated engine reports no telemetry here: the readouts say so.
    QCOMPARE(host.text(QStringLiteral("stage_deck_remaining_A")), QStringLiteral("--:--"));
    QCOMPARE(host.text(QStringLiteral("stage_lufs_chip")), QStringLiteral("-- LUFS"));
    QCOMPARE(host.text(QStringLiteral("stage_deck_bpm_A")), QStringLiteral("124.00"));

    // Listening follows visibility at once: no events are processed between hide() or show() and
    // the check.
    QVERIFY(host.stage->loudnessListening());
    host.stage->hide();
    QVERIFY(!host.stage->loudnessListening());
    host.stage->show();
    QVERIFY(host.stage->loudnessListening());
  }
};

KAVREL_TEST_SUITE(StageLayoutTest)

}  // namespace stage_test

#include "stage_layout_test.moc"
