// The co-pilot pane over a controller on the logging stand-in engine with the real co-pilot and
// studio services: which changes rebuild it, what each mode and lane shows, and that the card
// presses reach the services, the controller and the engine.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

#include "controller/controller_catalog.h"
#include "copilot/assistance_copilot_service.h"
#include "deck_tools_rig.h"
#include "design/k_pressable.h"
#include "widgets/copilot/copilot_panel.h"

Q_DECLARE_METATYPE(kavrel::app::BoothRadarSnapshot)

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::app::test::FrameBuilder;
using kavrel::widgets::makeBoothRadarCard;
using kavrel::widgets::SemiAssistCoPilotPanel;
using D = KavrelDeckId;

namespace copilot_panel_test {

struct PanelRig : DeckToolsRig {
  explicit PanelRig(int libraryTracks = 12) {
    std::vector<KavrelTrack> tracks;
    for (int i = 0; i < libraryTracks; ++i) {
      KavrelTrack t = track(QStringLiteral("lib%1").arg(i), 300, 124 + (i % 5));
      t.camelotKey = QStringLiteral("%1A").arg(1 + (i * 7) % 12);
      t.title = QStringLiteral("Tune %1").arg(i);
      t.assetPath = QStringLiteral("/music/house/lib%1.wav").arg(i);
      t.genre = QStringLiteral("House");
      tracks.push_back(t);
    }
    controller->catalog().replaceTracks(tracks);
    showWindow(QSize(SemiAssistCoPilotPanel::kPaneWidth, 900));
    panel = new SemiAssistCoPilotPanel(*controller, window.get());
    panel->setGeometry(0, 0, SemiAssistCoPilotPanel::kPaneWidth, 900);
    panel->show();
    settle();
  }
  AssistanceCoPilotService& copilot() { return AssistanceCoPilotService::of(*controller); }
  void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Builds caused by `change`, once the event loop has run.
  int buildsFor(const std::function<void()>& change) {
    settle();
    const int before = panel->buildCount();
    change();
    settle();
    return panel->buildCount() - before;
  }
  // One engine frame, then a controller notification, with deck `d` playing or paused at `pos`.
  void serve(int d, bool playing, double pos) {
    const KavrelDeckState& deck = controller->deck(static_cast<D>(d));
    frame.loaded(d, deck.track->id.toStdString(), deck.track->durationS);
    frame.put<std::uint8_t>(FrameBuilder::deck(d) + 2, playing ? 1 : 0);
    frame.put<double>(FrameBuilder::deck(d) + 80, pos);
    frame.put<double>(FrameBuilder::deck(d) + 96, deck.track->bpm);
    frame.sequence(++sequence);
    stub.setFrame(frame.data());
    elapsedMicros += 16000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
    // The mirrored frame reaches listeners with the controller's next notification.
    emit controller->changed();
  }
  // The stand-in engine's calls that start with `prefix`, in order.
  QStringList engineCalls(const char* prefix) const {
    QStringList out;
    for (const QString& line : QString::fromStdString(engineLog()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      if (line.startsWith(QLatin1String(prefix))) out << line;
    return out;
  }
  template <class W = QWidget>
  W* find(const QString& key) const {
    return panel->findChild<W*>(key);
  }
  QString text(const QString& key) const {
    auto* l = find<QLabel>(key);
    return l ? l->text() : QStringLiteral("<none>");
  }
  SemiAssistCoPilotPanel* panel = nullptr;
};

// What a card shows, in reading order: label texts and the plates' semantic labels (a toggle that
// is on gets "=on"), rows apart by " / ", elements of a row by " | ".
QString shownTexts(QLayout* layout);
QString shownTexts(QWidget* w) {
  if (auto* p = qobject_cast<kavrel::design::KPressable*>(w))
    return p->semanticLabel() + (p->toggled().value_or(false) ? QStringLiteral("=on") : QString());
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return w->layout() ? shownTexts(w->layout()) : QString();
}
QString shownTexts(QLayout* layout) {
  const QString gap = qobject_cast<QVBoxLayout*>(layout) ? QStringLiteral(" / ") : QStringLiteral(" | ");
  QStringList parts;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    const QString t = item->widget() ? shownTexts(item->widget()) : item->layout() ? shownTexts(item->layout()) : QString();
    if (!t.isEmpty()) parts << t;
  }
  return parts.join(gap);
}

class PanelTest : public QObject {
  Q_OBJECT
 private slots:
  void mixerMovesRebuildOnlyAcrossTheirSteps_data() {
    QTest::addColumn<int>("deck");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("builds");
    QTest::newRow("A below the step") << 0 << 0.1 << 0.2 << 0;
    QTest::newRow("A across 0.25") << 0 << 0.2 << 0.3 << 1;
    QTest::newRow("B across 0.25") << 1 << 0.3 << 0.2 << 1;
    QTest::newRow("C never") << 2 << 0.1 << 0.9 << 0;
    QTest::newRow("D never") << 3 << 0.9 << 0.1 << 0;
  }
  void mixerMovesRebuildOnlyAcrossTheirSteps() {
    QFETCH(int, deck);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, builds);
    PanelRig rig;
    const D d = static_cast<D>(deck);
    rig.controller->mixer().setFader(d, from);
    QCOMPARE(rig.buildsFor([&] { rig.controller->mixer().setFader(d, to); }), builds);
  }

  void eqAndCrossfaderCountInSteps() {
    PanelRig rig;
    QCOMPARE(rig.buildsFor([&] { rig.controller->mixer().setEq(D::a, std::nullopt, std::nullopt, -3.0); }), 0);
    QCOMPARE(rig.buildsFor([&] { rig.controller->mixer().setEq(D::a, std::nullopt, std::nullopt, -9.0); }), 1);
    // 0.5 → 0.6 stays on step 2; 0.6 → 0.7 reaches step 3.
    QCOMPARE(rig.buildsFor([&] { rig.controller->mixer().setCrossfader(0.6); }), 0);
    QCOMPARE(rig.buildsFor([&] { rig.controller->mixer().setCrossfader(0.7); }), 1);
  }

  void playbackRebuildsAtMostEveryTwoSeconds() {
    PanelRig rig;
    rig.load(D::a, QStringLiteral("t1"), 300, 128);
    rig.settle();
    // A paused deck's seek moves no step.
    QCOMPARE(rig.buildsFor([&] { rig.serve(0, false, 37.0); }), 0);

    // Starting playback does.
    QCOMPARE(rig.buildsFor([&] { rig.serve(0, true, 38.0); }), 1);
    // Every frame notifies; playback up to 40 s stays in step 19, crossing 40 s adds one.
    int builds = 0;
    for (double pos = 38.016; pos < 39.99; pos += 0.016) builds += rig.buildsFor([&] { rig.serve(0, true, pos); });
    QCOMPARE(builds, 0);
    QCOMPARE(rig.buildsFor([&] { rig.serve(0, true, 40.01); }), 1);
    QCOMPARE(rig.buildsFor([&] { emit rig.controller->changed(); }), 0);
  }

  void manualShowsOnlyThePlaceholderButStillEvaluates() {
    PanelRig rig;
    auto* manual = rig.find<kavrel::design::KPressable>(QStringLiteral("assistance_mode_manual"));
    QVERIFY(manual);
    QCOMPARE(manual->semanticLabel(), QStringLiteral("Set assistance mode to 0 · MANUAL"));
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("assistance_mode_coPilot"))->semanticLabel(),
             QStringLiteral("Set assistance mode to 1 · CO-PILOT"));
    click(manual);
    rig.settle();
    QCOMPARE(rig.copilot().mode, AssistanceMode::manual);
    QVERIFY(rig.find(QStringLiteral("copilot_manual_placeholder")));
    QVERIFY(!rig.find(QStringLiteral("copilot_booth_radar_card")));
    QVERIFY(!rig.find(QStringLiteral("copilot_transition_lab_card")));
    // The radar still runs on each build: a playing deck with a closed path to the room is
    // evaluated even with nothing shown (its mix score is read only through the evaluation).
    const int before = rig.panel->buildCount();
    rig.copilot().shuffleSuggestions();
    rig.settle();
    QCOMPARE(rig.panel->buildCount(), before + 1);
    click(rig.find(QStringLiteral("assistance_mode_coPilot")));
    rig.settle();
    QVERIFY(rig.find(QStringLiteral("copilot_booth_radar_card")));
    QVERIFY(!rig.find(QStringLiteral("copilot_manual_placeholder")));
  }

  void emptyLibraryShowsTheEmptyLaneText() {
    PanelRig rig(0);
    const auto record = rig.panel->record();
    QCOMPARE(record.librarySize, std::size_t(0));
    QCOMPARE(record.firstTrackId, QString());
    QCOMPARE(record.lastTrackId, QString());
    QVERIFY(rig.find(QStringLiteral("copilot_lane_SMART PICKS")));
    QVERIFY(rig.find(QStringLiteral("copilot_smart_picks_empty")));
    QVERIFY(!rig.find(QStringLiteral("copilot_lane_YOU PLAYED NEXT")));
    QVERIFY(!rig.find(QStringLiteral("copilot_lane_FLOOR RESCUE · 5★ THUMPERS")));
  }

  void cardPressesReachControllerAndServices() {
    PanelRig rig;
    rig.load(D::a, QStringLiteral("t1"), 300, 126);
    rig.copilot().setBpmWindow(CoPilotBpmWindow::any);
    rig.settle();
    const auto picks = rig.copilot().computeSuggestions()->smartPicks;
    QVERIFY(!picks.empty());
    const KavrelTrack pick = picks.front().track;

    click(rig.find(QStringLiteral("copilot_load_a_") + pick.id));
    QVERIFY(rig.logged("load_track_async(0," + pick.id.toStdString() + "," + pick.assetPath.toStdString() + ",126,8A,nan)") ||
            rig.engineLog().find("load_track_async(0," + pick.id.toStdString() + ",") != std::string::npos);
    rig.settle();

    const auto next = rig.copilot().computeSuggestions()->smartPicks;
    QVERIFY(!next.empty());
    const KavrelTrack queued = next.front().track;
    click(rig.find(QStringLiteral("copilot_queue_") + queued.id));
    QVERIFY(rig.notice().startsWith(QStringLiteral("Added \"") + queued.title + QStringLiteral("\" to AI Set Queue (#")));
    rig.settle();

    const KavrelTrack hidden = rig.copilot().computeSuggestions()->smartPicks.front().track;
    auto* hide = rig.find<kavrel::design::KPressable>(QStringLiteral("copilot_hide_") + hidden.id);
    QVERIFY(hide);
    QCOMPARE(hide->semanticLabel(), QStringLiteral("Hide ") + hidden.title + QStringLiteral(" for tonight"));
    click(hide);
    rig.settle();
    QVERIFY(!rig.find(QStringLiteral("copilot_suggestion_") + hidden.id));
    // The prior decays from -4 with time; a moment later it still reads -4.
    QVERIFY(qAbs(rig.copilot().memory().recordPriorFor(hidden, QDateTime::currentMSecsSinceEpoch()) + 4.0) < 1e-3);

    // PFL on a card turns it into STOP.
    const KavrelTrack auditioned = rig.copilot().computeSuggestions()->smartPicks.front().track;
    auto* pfl = rig.find<kavrel::design::KPressable>(QStringLiteral("copilot_pfl_") + auditioned.id);
    QCOMPARE(pfl->semanticLabel(), QStringLiteral("PFL ") + auditioned.title);
    click(pfl);
    rig.settle();
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("copilot_pfl_") + auditioned.id)->semanticLabel(),
             QStringLiteral("STOP ") + auditioned.title);
  }

  // A build that changes nothing shown keeps every card; a kept card acts on the record of the
  // latest build, and a card whose contents change is made again with them.
  void buildsKeepUnchangedCardsWithFreshRecords() {
    PanelRig rig;
    rig.load(D::a, QStringLiteral("t1"), 300, 126);
    rig.copilot().setBpmWindow(CoPilotBpmWindow::any);
    rig.settle();
    const KavrelTrack pick = rig.copilot().computeSuggestions()->smartPicks.front().track;
    QWidget* card = rig.find(QStringLiteral("copilot_suggestion_") + pick.id);
    QVERIFY(card);
    const QString shownBefore = shownTexts(card);
    const int made = rig.panel->madeCount();
    QCOMPARE(rig.buildsFor([&] { emit rig.copilot().changed(); }), 1);
    QCOMPARE(rig.panel->madeCount(), made);
    QCOMPARE(rig.find(QStringLiteral("copilot_suggestion_") + pick.id), card);

    // The file moved (and a short sample joined the library, so the ranking runs again): the card
    // shows the same, so it stays, and loads the file where it is now.
    std::vector<KavrelTrack> tracks = rig.controller->catalog().tracks();
    for (KavrelTrack& t : tracks)
      if (t.id == pick.id) t.assetPath = QStringLiteral("/music/moved/") + pick.id + QStringLiteral(".wav");
    KavrelTrack sample = rig.track(QStringLiteral("sample1"), 12, 124);
    sample.assetPath = QStringLiteral("/music/samples/sample1.wav");
    tracks.push_back(sample);
    rig.controller->catalog().replaceTracks(tracks);
    QCOMPARE(rig.buildsFor([&] { emit rig.controller->changed(); }), 1);
    const auto picks = rig.copilot().computeSuggestions()->smartPicks;
    QVERIFY(std::any_of(picks.begin(), picks.end(), [&](const CoPilotSuggestion& s) {
      return s.track.id == pick.id && s.track.assetPath.startsWith(QStringLiteral("/music/moved/"));
    }));
    QCOMPARE(rig.find(QStringLiteral("copilot_suggestion_") + pick.id), card);
    QCOMPARE(shownTexts(card), shownBefore);
    click(rig.find(QStringLiteral("copilot_load_b_") + pick.id));
    QVERIFY(rig.engineLog().find("load_track_async(1," + pick.id.toStdString() + ",/music/moved/") != std::string::npos);
    rig.settle();

    // Auditioning changes what the card shows: it is made again, the others stay.
    const KavrelTrack other = rig.copilot().computeSuggestions()->smartPicks.front().track;
    QPointer<QWidget> auditioned = rig.find(QStringLiteral("copilot_suggestion_") + other.id);
    QVERIFY(auditioned);
    const int before = rig.panel->madeCount();
    rig.copilot().togglePflDropAudition(other);
    rig.settle();
    QVERIFY(auditioned.isNull());
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("copilot_pfl_") + other.id)->semanticLabel(),
             QStringLiteral("STOP ") + other.title);
    QVERIFY(rig.panel->madeCount() > before);
    QVERIFY(rig.panel->madeCount() < before + int(rig.copilot().computeSuggestions()->smartPicks.size()));
  }

  void radarCardShowsItsSnapshot_data() {
    QTest::addColumn<BoothRadarSnapshot>("radar");
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<QString>("shown");
    const QString toggles = QStringLiteral(" / SANDBOX PFL | SAFE LOOP=on | BASS GUARD");
    BoothRadarSnapshot standby;
    QTest::newRow("standby") << standby << false << QStringLiteral("STANDBY | MIX 88/100") + toggles;

    BoothRadarSnapshot all;
    all.onAirDeckId = D::b;
    all.targetDeckId = D::a;
    all.onAirKey = QStringLiteral("9A");
    all.onAirBpm = 124;
    all.barsToNextSection = 8;
    all.playBarToDrop = 3;
    all.keyNudgeSemitones = 1;
    all.keyNudgeTargetKey = QStringLiteral("9A");
    all.vocalClash = true;
    all.vocalClashBars = 4;
    all.lowClash = true;
    all.emergencyLoopEngaged = true;
    all.mixScore = 78;
    QTest::newRow("every hint, three to a row")
        << all << false
        << QStringLiteral("ON AIR B | 9A | 124.0 BPM | MIX 78/100 / OUTRO IN 8B | PLAY BAR 3 → DROP | SHIFT +1st → 9A / "
                          "VOCAL CLASH 4B · DUCK | LOW CLASH <150Hz | EMERGENCY LOOP") +
               toggles + QStringLiteral(" / JUMP DROP | LOOP 4B");

    // Without a target deck the drop and key hints have nowhere to act; a negative shift carries
    // its own sign; no key and no tempo leave the header to the status and the score.
    BoothRadarSnapshot noTarget;
    noTarget.onAirDeckId = D::a;
    noTarget.playBarToDrop = 2;
    noTarget.keyNudgeSemitones = -2;
    noTarget.keyNudgeTargetKey = QStringLiteral("4B");
    noTarget.nextSectionLabel = QStringLiteral("BREAK");
    noTarget.barsToNextSection = 16;
    noTarget.mixScore = 0;
    QTest::newRow("no target deck") << noTarget << false
                                    << QStringLiteral("ON AIR A | MIX 0/100 / BREAK IN 16B") + toggles +
                                           QStringLiteral(" / JUMP DROP | LOOP 4B");
    BoothRadarSnapshot down = noTarget;
    down.targetDeckId = D::b;
    down.barsToNextSection.reset();
    QTest::newRow("negative shift") << down << false
                                    << QStringLiteral("ON AIR A | MIX 0/100 / PLAY BAR 2 → DROP | SHIFT -2st → 4B") + toggles +
                                           QStringLiteral(" / JUMP DROP | LOOP 4B");
    BoothRadarSnapshot zero = down;
    zero.playBarToDrop.reset();
    zero.keyNudgeSemitones = 0;
    QTest::newRow("zero shift has no sign") << zero << false
                                            << QStringLiteral("ON AIR A | MIX 0/100 / SHIFT 0st → 4B") + toggles +
                                                   QStringLiteral(" / JUMP DROP | LOOP 4B");
    // A vocal clash needs an on-air deck to duck.
    BoothRadarSnapshot clashOffAir;
    clashOffAir.vocalClash = true;
    clashOffAir.vocalClashBars = 2;
    clashOffAir.lowClash = true;
    QTest::newRow("clash in standby, sandbox on")
        << clashOffAir << true
        << QStringLiteral("STANDBY | MIX 88/100 / LOW CLASH <150Hz / EXIT SANDBOX=on | SAFE LOOP=on | BASS GUARD");
  }
  void radarCardShowsItsSnapshot() {
    QFETCH(BoothRadarSnapshot, radar);
    QFETCH(bool, sandbox);
    QFETCH(QString, shown);
    DeckToolsRig rig;
    AssistanceCoPilotService& copilot = AssistanceCoPilotService::of(*rig.controller);
    if (sandbox) copilot.toggleHeadphoneSandbox(D::a);
    QWidget* card = makeBoothRadarCard(*rig.controller, radar, copilot, false, nullptr);
    QCOMPARE(shownTexts(card), shown);
    delete card;
  }

  void radarActionsArmTheOnAirDeck() {
    PanelRig rig;
    rig.load(D::a, QStringLiteral("t1"), 300, 128);
    rig.serve(0, true, 10);
    rig.settle();
    QCOMPARE(rig.text(QStringLiteral("copilot_radar_status")), QStringLiteral("ON AIR A"));
    rig.clearLogs();
    click(rig.find(QStringLiteral("copilot_loop_4b_btn")));
    const auto& armed = rig.copilot().armedPreTriggers(D::a);
    QVERIFY(!armed.empty());
    QCOMPARE(armed.front().kind, PreTriggerKind::engageLoop);
    QCOMPARE(armed.front().loopBeats.value_or(0), 16.0);
    // The engine queue: the loop (kind 4, 16 beats) on the next bar, then its exit (kind 5) on the
    // explicit beat 16 beats after the bar line that follows 10 s (beat 21.3 at 128 BPM).
    QCOMPARE(rig.engineCalls("queue_pre_trigger("), (QStringList{"queue_pre_trigger(0,4,1,8,16,0,1)",
                                                                 "queue_pre_trigger(0,5,4,40,0,0,1)"}));
    rig.settle();
    rig.clearLogs();
    click(rig.find(QStringLiteral("copilot_jump_drop_btn")));
    const auto& chain = rig.copilot().sectionChain(D::a);
    QCOMPARE(chain.size(), std::size_t(1));
    QCOMPARE(chain.front().label, QStringLiteral("Jump to Drop"));
    // No section says DROP: 40 % of the 300 s track.
    QCOMPARE(chain.front().startS, 120.0);
    QCOMPARE(rig.engineCalls("queue_pre_trigger("), QStringList{"queue_pre_trigger(0,3,1,8,120,0,1)"});
  }

  // What assistive technology reads: the pane's accessible tree, walked from the pane down.
  void controlsAreNamedInTheAccessibleTree() {
    PanelRig rig;
    QMultiMap<QString, QAccessibleInterface*> named;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      if (!node) return;
      if (const QString name = node->text(QAccessible::Name); !name.isEmpty()) named.insert(name, node);
      for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(rig.panel));
    for (const char* name : {"Set assistance mode to 0 · MANUAL", "Set assistance mode to 1 · CO-PILOT",
                             "Set assistance mode to 2 · FULL AI", "Pre-Mix Acoustic Score Card",
                             "Audition Transition in Headphones", "Cycle BPM suggestion window"}) {
      QCOMPARE(named.count(QString::fromUtf8(name)), 1);
      QAccessibleInterface* node = named.value(QString::fromUtf8(name));
      QVERIFY2(node->role() == QAccessible::Button || node->role() == QAccessible::RadioButton, name);
      QVERIFY2(node->actionInterface() && !node->actionInterface()->actionNames().isEmpty(), name);
    }
    QCOMPARE(named.value(QStringLiteral("Pre-Mix Acoustic Score Card"))->text(QAccessible::Value), QStringLiteral("SCORE MIX"));
    // The current mode reads as selected, the others not.
    QVERIFY(named.value(QStringLiteral("Set assistance mode to 1 · CO-PILOT"))->state().selected);
    QVERIFY(!named.value(QStringLiteral("Set assistance mode to 0 · MANUAL"))->state().selected);
  }

  void steerControlsCycleAndKeepThePrompt() {
    PanelRig rig;
    const CoPilotBpmWindow start = rig.copilot().bpmWindow;
    for (int i = 0; i < 5; ++i) {
      click(rig.find(QStringLiteral("copilot_bpm_window_btn")));
      rig.settle();
    }
    QCOMPARE(rig.copilot().bpmWindow, start);
    QLineEdit* field = rig.panel->promptField();
    QCOMPARE(field->objectName(), QStringLiteral("copilot_prompt_field"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("  "));
    QCOMPARE(rig.copilot().promptFilter, QString());
    QTest::keyClicks(field, QStringLiteral("deep"));
    rig.settle();
    QCOMPARE(rig.copilot().promptFilter, QStringLiteral("deep"));
    // A prompt set elsewhere leaves the field alone; another controller keeps the typed text.
    rig.copilot().setPromptFilter(QStringLiteral("other"));
    rig.settle();
    QCOMPARE(rig.panel->promptField()->text(), QStringLiteral("  deep"));
    DeckToolsRig second;
    rig.panel->setController(*second.controller);
    rig.settle();
    QCOMPARE(rig.panel->promptField()->text(), QStringLiteral("  deep"));
    QCOMPARE(rig.panel->record().librarySize, second.controller->catalog().crateTracks().size());
    rig.panel->setController(*rig.controller);
    rig.settle();
  }
};

KAVREL_TEST_SUITE(PanelTest)

}  // namespace copilot_panel_test

#include "panel_test.moc"
