// The deck performance service's saved loops, memory cues and hot cue names over the logging
// stand-in engine, kept in the preferences file under a temporary HOME and read back by a new
// controller.
#include <QtTest>

#include "controller_rig.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using D = KavrelDeckId;

namespace deck_fx_loops_test {

QStringList names(const std::vector<TrackSavedLoop>& loops) {
  QStringList out;
  for (const TrackSavedLoop& l : loops) out << l.name + (l.isActiveLoop ? QStringLiteral("*") : QString());
  return out;
}

class DeckFxLoopsTest : public QObject {
  Q_OBJECT
 private slots:
  void savedLoopsAndTheirEngineCalls() {
    kavrel::app::test::TempHome home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    s.saveLoop(D::a);  // no track: nothing
    QVERIFY(s.savedLoops.empty());
    const KavrelTrack t = rig.track(QStringLiteral("t1"));
    KavrelDeckState& a = rig.controller->deckForServices(D::a);
    a.track = t;
    a.durationS = 11;
    a.bpm = 0;  // 120 BPM stands in
    a.positionS = 10;
    s.saveLoop(D::a);
    a.loop = KavrelLoopRegion{4, 4.25, 0.5, true};
    s.saveLoop(D::a);
    rig.clearLogs();
    s.saveLoop(D::a, true);
    QVERIFY2(rig.logged("transport(0,21,4,4.25)"), rig.engineLog().c_str());
    a.positionS = 11;
    a.loop.active = false;
    s.saveLoop(D::a);  // no room left in the track: nothing
    const std::vector<TrackSavedLoop> loops = s.savedLoopsFor(t);
    QCOMPARE(names(loops), (QStringList{"LOOP 1 (4B)", "LOOP 2 (0.50B)", "LOOP 3 (0.50B)*"}));
    QCOMPARE(loops[0].endS, 11.0);  // 10 + 2 s, held at the track's end
    QVERIFY(loops[0].id.startsWith(QStringLiteral("lp_")));

    rig.clearLogs();
    s.recallSavedLoop(D::a, loops[0]);
    QVERIFY(rig.logged("transport(0,7,10,11)"));
    rig.clearLogs();
    s.toggleSavedLoopActiveFlag(D::a, t, loops[0].id);
    QCOMPARE(names(s.savedLoopsFor(t)), (QStringList{"LOOP 1 (4B)*", "LOOP 2 (0.50B)", "LOOP 3 (0.50B)"}));
    QVERIFY(rig.logged("transport(0,21,10,11)"));
    rig.clearLogs();
    s.toggleSavedLoopActiveFlag(D::a, t, loops[0].id);
    QVERIFY(rig.logged("transport(0,21,0,0)"));
    rig.clearLogs();
    s.adjustLoopEdge(D::a, true, 0.02);
    s.adjustLoopEdge(D::a, false, -0.02);
    s.shiftLoop(D::a, -4);
    QVERIFY2(rig.logged("transport(0,20,1,0.02)") && rig.logged("transport(0,20,0,-0.02)") && rig.logged("transport(0,4,-4,0)"),
             rig.engineLog().c_str());
  }

  void memoryCuesJumpAndEverythingSurvivesARestart() {
    kavrel::app::test::TempHome home;
    KavrelTrack t;
    {
      ControllerRig rig;
      ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
      t = rig.track(QStringLiteral("t1"));
      KavrelDeckState& a = rig.controller->deckForServices(D::a);
      a.track = t;
      a.isLoaded = true;
      a.durationS = t.durationS;
      for (double at : {30.0, 10.0, 20.0}) {
        a.positionS = at;
        s.addMemoryCue(D::a);
      }
      s.addMemoryCue(D::a, QStringLiteral("DROP"));
      QStringList shown;
      for (const TrackMemoryCue& c : s.memoryCuesFor(&t)) shown << QStringLiteral("%1@%2").arg(c.name).arg(c.positionS);
      QCOMPARE(shown, (QStringList{"MEM 2@10", "MEM 3@20", "DROP@20", "MEM 1@30"}));
      QVERIFY(s.memoryCuesFor(nullptr).empty());
      // Forward past the playhead by more than 0.05 s, back by more than 0.15 s, wrapping round.
      struct Jump {
        double from;
        bool forward;
        double to;
      };
      for (const Jump& j : {Jump{10.04, true, 20}, Jump{29.9, true, 30}, Jump{30, true, 10}, Jump{20.1, false, 10},
                            Jump{10.1, false, 30}}) {
        a.positionS = j.from;
        s.jumpMemoryCue(D::a, j.forward);
        QVERIFY2(rig.deck(D::a).positionS == j.to, qPrintable(QString::number(j.from)));
      }
      s.updateHotCueMeta(t, QStringLiteral("  "));
      QCOMPARE(s.hotCueMeta[ProDjDeckFxService::_trackKey(t)][0].name, QStringLiteral("CUE 1"));
      s.updateHotCueMeta(t, QStringLiteral(" Vocal In "));
      a.loop = KavrelLoopRegion{8, 10, 4, true};
      s.saveLoop(D::a, true);
    }
    ControllerRig again("mix_full", [](KavrelControllerOptions& o) {
      o.neighbours.deckFx.reset();
      o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    });
    ProDjDeckFxService& s = ProDjDeckFxService::of(*again.controller);
    QCOMPARE(s.memoryCuesFor(&t).size(), std::size_t(4));
    QCOMPARE(names(s.savedLoopsFor(t)), QStringList{"LOOP 1 (4B)*"});
    QCOMPARE(s.hotCueMeta[ProDjDeckFxService::_trackKey(t)][0].name, QStringLiteral("Vocal In"));
    // The active loop is armed again when the track loads.
    again.clearLogs();
    s.onTrackLoaded(D::b, t);
    QVERIFY2(again.logged("transport(1,21,8,10)"), again.engineLog().c_str());
    // Loaded for real, the loop waits for the engine to show the track: sent before, the engine
    // would drop it with the track it replaces.
    again.clearLogs();
    again.controller->loadTrack(D::c, t);
    QVERIFY(!again.logged("transport(2,21,8,10)"));
    FrameBuilder frame;
    frame.loaded(2, t.id.toStdString(), t.durationS);
    for (std::uint64_t n = 1; n <= 4 && again.controller->bindings().isDeckSwapPending(2); ++n) again.tick(frame.sequence(n));
    QVERIFY(!again.controller->bindings().isDeckSwapPending(2));
    QTRY_VERIFY2(again.logged("transport(2,21,8,10)"), again.engineLog().c_str());
  }
};

KAVREL_TEST_SUITE(DeckFxLoopsTest)

}  // namespace deck_fx_loops_test

#include "deck_fx_loops_test.moc"
