// The deck performance service's mixer and microphone settings, EQ kills and the persisted mixer
// settings sent whenever the engine session runs, over the logging stand-in engine, and fader
// start over the engine on its simulated back end; the files under a temporary HOME.
#include <QtTest>

#include "controller_rig.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "real_engine_loader.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "state/engine_session.h"
#include "state/mixer_controller.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using D = KavrelDeckId;
using Home = kavrel::app::test::TempHome;

namespace deck_fx_mixer_test {

// Every line of `lines` was logged.
bool allLogged(const ControllerRig& rig, const QStringList& lines) {
  // The order and number of calls are not checked, and other log entries do no harm. An empty list
  // passes.
  for (const QString& line : lines)
    if (!rig.logged(line.toStdString())) return false;
  return true;
}

// Puts deck indexes 0 to 3 in place of %1, so "set_fader_curve(%1,3)" becomes set_fader_curve(0,3)
// up to set_fader_curve(3,3). It serves the settings that go out once per deck instead of once for
// the mixer.
QStringList fourDecks(const char* pattern) {
  QStringList out;
  for (int d = 0; d < 4; ++d) out << QString::fromLatin1(pattern).arg(d);
  return out;
}

class DeckFxMixerTest : public QObject {
  Q_OBJECT
 private slots:
  // The rows run in order on one service, so a row can build on the state left by those before it
  // and cannot be moved freely. The microphone rows show it: level 3 is held at 2 and goes out
  // with route mask 5, toggling bit 0 turns 5 into 4, and bit 9 is held at bit 3, which turns 4
  // into 12.
  void settersClampAndSend() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    struct Case {
      const char* what;
      std::function<void()> call;
      QStringList lines;
    };
    // Pairs of close values pin down a threshold: contour 0.329 gives curve 0 and 0.33 gives curve
    // 1, while limiter -0.65 snaps to -1 and -0.64 to -0.3. Out-of-range input is expected at the
    // nearest limit, as with headroom 3 sent as 0 and -20 sent as -12.
    const std::vector<Case> cases{
        {"cut-in 0.5", [&] { s.setCrossfaderCutIn(0.5); }, {"set_crossfader_cut_in(0.1)"}},
        {"contour 0.329", [&] { s.setCrossfaderContour(0.329); }, {"set_crossfader_contour(0.329)", "set_crossfader_curve(0)"}},
        {"contour 0.33", [&] { s.setCrossfaderContour(0.33); }, {"set_crossfader_curve(1)"}},
        {"contour 0.67", [&] { s.setCrossfaderContour(0.67); }, {"set_crossfader_curve(2)"}},
        {"limiter -0.65", [&] { s.setLimiterCeilingDb(-0.65); }, {"set_limiter_ceiling(-1)"}},
        {"limiter -0.64", [&] { s.setLimiterCeilingDb(-0.64); }, {"set_limiter_ceiling(-0.3)"}},
        {"headroom 3", [&] { s.setHeadroomDb(3); }, {"transport(0,36,0,0)"}},
        {"headroom -20", [&] { s.setHeadroomDb(-20); }, {"transport(0,36,-12,0)"}},
        {"fader curve 7", [&] { s.setChannelFaderCurve(7); }, fourDecks("set_fader_curve(%1,3)")},
        {"auto gain -1", [&] { s.setAutoGainTarget(-1); }, fourDecks("set_auto_gain_target(%1,0)")},
        {"classic EQ", [&] { s.setClassicEqMode(true); }, fourDecks("transport(%1,29,1,0)")},
        {"mic level 3", [&] { s.setMicLevel(3); }, {"transport(0,38,2,5)"}},
        {"route bit 0", [&] { s.toggleMicRouteBit(0); }, {"transport(0,38,2,4)"}},
        {"route bit 9", [&] { s.toggleMicRouteBit(9); }, {"transport(0,38,2,12)"}},
        {"mic EQ -30", [&] { s.setMicEq(-30); }, {"transport(0,39,0,-18)"}},
        {"mic reverb 2", [&] { s.setMicReverb(2); }, {"transport(0,39,3,1)"}},
        {"booth 5", [&] { s.setBoothVolume(5); }, {"set_booth_gain(1.99)"}},
        {"split cue", [&] { s.setSplitCue(true); }, {"set_split_cue(1)"}},
        {"master cue", [&] { s.setMasterCue(true); }, {"transport(0,44,1,0)"}},
    };
    for (const Case& c : cases) {
      // Without this, a call logged by an earlier row could satisfy a later one.
      rig.clearLogs();
      c.call();
      QVERIFY2(allLogged(rig, c.lines), qPrintable(QStringLiteral("%1: %2").arg(c.what, rig.engineLog().c_str())));
    }
    // The fields hold the clamped values that were sent, not the arguments: the last headroom call
    // passed -20 and the microphone EQ call passed -30.
    QCOMPARE(s.headroomDb, -12.0);
    QCOMPARE(s.micRouteMask, 12);
    QCOMPARE(s.micEqDb()[0], -18.0);
    // No save is requested here, so the content shows that the setters write the file themselves.
    const QByteArray file = Home::read(home.file(QStringLiteral("pro_dj_prefs_v1.json")));
    QCOMPARE(jq(file, QStringLiteral("[.limiterCeilingDb,.headroomDb,.channelFaderCurveCode,.autoGainTargetCode,.classicEqMode,.splitCue]")),
             QByteArray("[-0.3,-12,3,0,true,true]"));

    // Without an engine every setter still stores and saves.
    rig.controller->dispose();
    // The table left this code at 3, so both checks fail if the setter gives up for want of an
    // engine.
    s.setChannelFaderCurve(1);
    QCOMPARE(s.channelFaderCurveCode, 1);
    QCOMPARE(jq(Home::read(home.file(QStringLiteral("pro_dj_prefs_v1.json"))), QStringLiteral(".channelFaderCurveCode")),
             QByteArray("1"));
  }

  // A killed band sits at -60 dB, and toggling it again brings back the gain it had before the
  // kill. Each kill is released on its own, without disturbing another band that is still killed.
  void eqKillsStackPerBand() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    rig.controller->mixer().setEq(D::a, -3.0, 2.0, 0.0);
    // Gains come out as high, mid, low, the order of the setEq arguments; band 0 is the high one
    // and band 1 the mid one.
    const auto eq = [&rig] {
      const MixerChannelState& c = rig.controller->mixer().requested(D::a);
      return std::array<double, 3>{c.eqHighDb, c.eqMidDb, c.eqLowDb};
    };
    s.toggleEqKill(D::a, 0);
    QCOMPARE(eq(), (std::array<double, 3>{-60, 2, 0}));
    s.toggleEqKill(D::a, 0);
    QCOMPARE(eq(), (std::array<double, 3>{-3, 2, 0}));
    s.toggleEqKill(D::a, 0);
    s.toggleEqKill(D::a, 1);
    QCOMPARE(eq(), (std::array<double, 3>{-60, -60, 0}));
    rig.clearLogs();
    // High returns to -3 while mid stays at -60, and one set_eq call carries all three bands.
    s.toggleEqKill(D::a, 0);
    QCOMPARE(eq(), (std::array<double, 3>{-3, -60, 0}));
    QVERIFY2(rig.logged("set_eq(0,-3,-60,0)"), rig.engineLog().c_str());
    s.toggleEqKill(D::a, 7);  // the low band
    QCOMPARE(eq(), (std::array<double, 3>{-3, -60, -60}));
  }

  void faderStartOnTheSimulatedEngine() {
    Home home;
    // Declared before the controller, so it is destroyed after it and the tone file stays in place
    // while the deck has it loaded.
    kavrel::test_support::TempDir dir("kavrel-fader-start");
    const QString wav = QString::fromStdString((dir / "tone.wav").string());
    QVERIFY(kavrel::app::test::soxTone(wav, 30));
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    KavrelController controller(std::move(options));
    QVERIFY2(controller.engineSession().isRunning(), qPrintable(controller.engineSession().status().technicalLine()));
    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.assetPath = wav;
    track.bpm = 120;
    track.durationS = 30;
    controller.loadTrack(D::a, track);
    ProDjDeckFxService& s = ProDjDeckFxService::of(controller);
    MixerController& mixer = controller.mixer();
    const KavrelDeckState& a = controller.deck(D::a);

    mixer.setFader(D::a, 0);
    mixer.setFader(D::a, 0.6);  // fader start off: only remembered
    QVERIFY(!a.isPlaying);
    QCOMPARE(s.lastFaderLevel[0], 0.6);
    // Back to the bottom before the option goes on, so that the first step below is a rise from 0.
    mixer.setFader(D::a, 0);
    s.setFaderStart(D::a, true);
    // Leaves the start of the track, so that the final position of 0 proves a jump back and not a
    // deck that never moved.
    controller.seekDeck(D::a, 12);
    struct Step {
      std::vector<double> moves;
      bool playingAfter;
    };
    // From 0, a single move to 0.6 starts the deck, and the move back to 0 stops it. Reaching 0.6
    // by way of 0.04 does not start it, so the level before the move matters as well as the one it
    // ends on.
    for (const Step& step : {Step{{0.6}, true}, Step{{0}, false}, Step{{0.04, 0.6}, false}}) {
      for (double level : step.moves) mixer.setFader(D::a, level);
      QCOMPARE(a.isPlaying, step.playingAfter);
    }
    QCOMPARE(a.positionS, 0.0);  // cued back to the start (the track has no cue point)
    controller.dispose();
  }

  void persistedSettingsReachTheEngineWheneverItRuns() {
    Home home;
    // Written before the rig is built, so the settings are on disk when the controller and its
    // service start.
    home.write(QStringLiteral("pro_dj_prefs_v1.json"),
               R"({"limiterCeilingDb":-0.3,"channelFaderCurveCode":1,"headroomDb":-4,"autoGainTargetCode":2,)"
               R"("classicEqMode":true,"splitCue":true})");
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Three calls for the whole mixer, then three settings for each of four decks: 15 entries in
    // all.
    QStringList lines{"set_limiter_ceiling(-0.3)", "transport(0,36,-4,0)", "set_split_cue(1)"};
    lines << fourDecks("set_fader_curve(%1,1)") << fourDecks("set_auto_gain_target(%1,2)") << fourDecks("transport(%1,29,1,0)");
    QVERIFY2(allLogged(rig, lines), rig.engineLog().c_str());

    // A restarted engine gets them again once its session runs.
    rig.clearLogs();
    EngineSessionController& session = rig.controller->engineSession();
    // A result of 0 does not yet mean a running session, so the settings must not have gone out at
    // this point.
    QCOMPARE(session.restartAudioEngine(), 0);
    QVERIFY(!rig.logged("set_limiter_ceiling(-0.3)"));
    // The ticks carry rising sequence numbers from 100 and stop once the session runs. The limit
    // of five makes a session that never comes up fail the next check instead of looping for ever.
    for (int i = 0; i < 5 && !session.status().is<EngineRunning>(); ++i) rig.tick(FrameBuilder().sequence(100 + i));
    QVERIFY(session.status().is<EngineRunning>());
    QVERIFY2(allLogged(rig, lines), rig.engineLog().c_str());
    QCOMPARE(s.limiterCeilingDb, -0.3);
  }
};

KAVREL_TEST_SUITE(DeckFxMixerTest)

}  // namespace deck_fx_mixer_test

#include "deck_fx_mixer_test.moc"
