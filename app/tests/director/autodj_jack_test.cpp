// The auto-DJ playing a planned set over the real engine and its set planner on a private JACK
// server (dummy driver): six sox-made tracks, two automatic mixes driven by the frame ticker
// alone. The engine's telemetry shows the incoming deck playing, the crossfader reaching its side
// and the outgoing deck stopped with the next track; the status line tells each mix and what
// follows; the master ring holds no silence over a second. MIX NOW into a deck that holds the
// set's first track but has played it to its end starts that track again: the recorded master
// keeps its level through the blend.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "jack_recorder.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::dbfs;
using kavrel::app::test::JackRecorder;
using D = KavrelDeckId;

namespace autodj_jack_test {

// Six sox-made songs (a tone pulsing on the beat) in the library of the controller over the real
// engine, with the director and the planned set.
struct SetRig {
  kavrel::test::JackServer server{7};
  kavrel::test_support::TempDir dir{"kavrel-autodj-jack"};
  // The library takes files under temporary, build and work folders for studio parts, not
  // songs: the tracks live in shared memory.
  QTemporaryDir shm{QStringLiteral("/dev/shm/kavrel-autodj-songs-XXXXXX")};
  std::vector<KavrelTrack> tracks;
  kavrel::app::test::RealEngineController engine;
  KavrelController* c = nullptr;

  // Fails the test when something does not start (the caller has seen to /dev/shm).
  void start() {
    QVERIFY2(server.start(), server.failure().c_str());
    struct Made {
      const char* hz;
      double seconds;
      double bpm;
      const char* key;
    };
    const Made made[] = {{"220", 62, 126, "8A"}, {"247", 64, 128, "9A"}, {"262", 66, 124, "8B"},
                         {"294", 68, 126, "8A"}, {"330", 70, 127, "9A"}, {"349", 66, 125, "8A"}};
    const std::filesystem::path songs = shm.path().toStdString();
    for (int i = 0; i < 6; ++i) {
      const std::string wav = (songs / ("song" + std::to_string(i) + ".wav")).string();
      const QString beatHz = QString::number(made[i].bpm / 60.0, 'f', 4);
      const auto run = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                                  std::to_string(static_cast<int>(made[i].seconds)), "sine", made[i].hz,
                                                  "tremolo", beatHz.toStdString(), "60", "gain", "-12"});
      QVERIFY2(run.status == 0, run.output.c_str());
      KavrelTrack t;
      t.id = QStringLiteral("song%1").arg(i);
      t.title = QStringLiteral("Song %1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i);
      t.genre = QStringLiteral("House");
      t.bpm = made[i].bpm;
      t.camelotKey = QString::fromLatin1(made[i].key);
      t.keyConfidence = 0.9;
      t.durationS = made[i].seconds;
      t.energy = 0.6 + 0.05 * i;
      t.isAnalyzed = true;
      t.assetPath = QString::fromStdString(wav);
      tracks.push_back(t);
    }
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [](KavrelControllerOptions& o) {
                   o.neighbours.makeDirector = AiActionDirector::factory();
                   o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
                 });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    c->catalog().replaceTracks(tracks);
  }

  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }
};

// The level (RMS) of the master take over [from, to) in windows of half a second without a
// break: the lowest window, and the median of them.
struct Levels {
  double lowest = 0, median = 0;
  std::size_t windows = 0;
};
Levels masterLevels(const JackRecorder& recorder, std::size_t from, std::size_t to) {
  const float* x = recorder.take(JackRecorder::master);
  const std::uint8_t* breaks = recorder.breaks();
  constexpr std::size_t kWindow = 24000;
  std::vector<double> rms;
  for (std::size_t at = from; at + kWindow <= std::min(to, recorder.frames()); at += kWindow) {
    if (std::any_of(breaks + at, breaks + at + kWindow, [](std::uint8_t b) { return b != 0; })) continue;
    double e = 0;
    for (std::size_t i = at; i < at + kWindow; ++i) e += double(x[i]) * x[i];
    rms.push_back(std::sqrt(e / kWindow));
  }
  Levels l;
  l.windows = rms.size();
  if (rms.empty()) return l;
  l.lowest = *std::min_element(rms.begin(), rms.end());
  std::nth_element(rms.begin(), rms.begin() + std::ptrdiff_t(rms.size() / 2), rms.end());
  l.median = rms[rms.size() / 2];
  return l;
}

class AutoDjJackTest : public QObject {
  Q_OBJECT
 private slots:
  void twoAutomaticMixesOnTheRealEngine() {
    SetRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    const QString folder = QString::fromStdString(rig.dir.path.string());
    auto frame = [&rig]() -> const TelemetryFrame& { return rig.frame(); };
    QStringList statuses;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString s = c.statusNotice().value_or(QString());
      if (statuses.isEmpty() || statuses.back() != s) statuses << s;
    });

    c.playOrResumeSet();
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    const int a = deckIndex(D::a), b = deckIndex(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].loaded && frame().decks[b].loaded && frame().decks[a].playing, 10000);

    for (int mix = 0; mix < 2; ++mix) {
      const D out = c.state().onAirDeck;
      const D in = out == D::a ? D::b : D::a;
      const int o = deckIndex(out), n = deckIndex(in);
      const QString incomingId = c.deck(in).track ? c.deck(in).track->id : QString();
      QVERIFY(!incomingId.isEmpty());
      // Close to the mix point, to keep the run short.
      const double exit = c.cuePlans().planForDeck(n)->outgoingExitS;
      c.seekDeck(out, std::max(exit - 3, 0.0));
      QTRY_VERIFY_WITH_TIMEOUT(c.state().autoMixInProgress, 10000);
      QTRY_VERIFY_WITH_TIMEOUT(frame().decks[n].playing, 5000);
      QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 60000);
      QCOMPARE(c.state().onAirDeck, in);
      const double side = in == D::b ? 1.0 : 0.0;
      QTRY_VERIFY_WITH_TIMEOUT(frame().master.crossfaderReading.hasValue() &&
                                   std::abs(frame().master.crossfaderReading.value() - side) < 0.02,
                               3000);
      QTRY_VERIFY_WITH_TIMEOUT(!frame().decks[o].playing && frame().decks[n].playing, 3000);
      QVERIFY(c.deck(out).track && c.deck(out).track->id != incomingId);
      QCOMPARE(c.playedSetHistory().size(), std::size_t(mix + 1));
    }
    int mixing = 0, playing = 0;
    for (const QString& s : statuses) {
      if (s.startsWith(QStringLiteral("Auto-Mixing (")) && s.contains(QStringLiteral(") → ")) && s.contains(QStringLiteral(" @ ")))
        ++mixing;
      if (s.startsWith(QStringLiteral("Playing ")) && s.contains(QStringLiteral(" · Next ("))) ++playing;
    }
    // Each completion names what plays and what is next, unless refilling the queue failed
    // (a small library runs dry), which then shows instead.
    QVERIFY2(mixing >= 2 && playing >= 1, qPrintable(statuses.join(QStringLiteral("\n"))));

    // The last seconds of output hold no silence over a second.
    const QString wav = folder + QStringLiteral("/master.wav");
    QVERIFY(c.bindings().exportMasterRingWav(wav));
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), wav,
                                       QStringLiteral("-af"), QStringLiteral("silencedetect=noise=-50dB:d=1"),
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QString report = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(!report.contains(QStringLiteral("silence_start")), qPrintable(report.right(600)));
  }

  // The incoming deck holds the set's first track, played to its end by hand ("-00:00"); the
  // other deck is on air. MIX NOW loads that track again: the incoming deck plays within a second,
  // well before its end, and the recorded master stays within 6 dB of the outgoing deck's level
  // through the blend. Both ways round: into B with A on air, into A with B on air.
  void mixNowIntoADeckThatPlayedTheFirstTrackToItsEnd_data() {
    QTest::addColumn<int>("onAir");
    QTest::newRow("into B") << int(D::a);
    QTest::newRow("into A") << int(D::b);
  }
  void mixNowIntoADeckThatPlayedTheFirstTrackToItsEnd() {
    QFETCH(int, onAir);
    const D out = static_cast<D>(onAir);
    const D in = out == D::a ? D::b : D::a;
    SetRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(48000 * 60);
    QVERIFY(recorder.open(rig.server.name()));
    c.setAiActionLevel(KavrelAiActionLevel::off);
    c.selectMixMove(KavrelMixMove::fade);
    c.selectExitFx(KavrelExitFx::none);
    c.planFreshSet();
    QTRY_VERIFY_WITH_TIMEOUT(c.plannedSetQueue().size() >= 2, 10000);
    const KavrelTrack first = c.plannedSetQueue().front().track;
    const auto other = std::find_if(rig.tracks.begin(), rig.tracks.end(), [&](const KavrelTrack& t) { return t.id != first.id; });

    // The first track plays out on the incoming deck.
    c.loadTrack(in, first);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).loaded && c.deck(in).durationS > 60, 10000);
    c.seekDeck(in, c.deck(in).durationS - 1.5);
    c.togglePlayPause(in);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(in).playing, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.deck(in).playing && !c.deck(in).isPlaying, 10000);
    QVERIFY2(c.deck(in).positionS >= c.deck(in).durationS - 0.05,
             qPrintable(QStringLiteral("%1 of %2 s").arg(c.deck(in).positionS).arg(c.deck(in).durationS)));

    // Another track on air, the crossfader on its side.
    c.loadTrack(out, *other);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(out).loaded, 10000);
    c.seekDeck(out, 10);
    c.togglePlayPause(out);
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(out).playing, 5000);
    QCOMPARE(c.mixer().setCrossfader(out == D::a ? 0.0 : 1.0), 0);
    c.setAutoDjStatus(false, out, false);
    QCOMPARE(c.state().onAirDeck, out);

    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    QTest::qWait(300);
    recorder.start();
    // At least three unbroken half-seconds of the outgoing deck before the press: a loaded machine
    // makes the recorder miss cycles, and a window with a break does not count.
    QTest::qWait(2500);
    QVERIFY2(QTest::qWaitFor([&] { return masterLevels(recorder, 0, recorder.frames()).windows >= 3; }, 20000),
             "the recorder missed a cycle in every half-second for 20 s");
    const std::size_t pressed = recorder.frames();
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    QElapsedTimer sincePress;
    sincePress.start();
    QVERIFY2(QTest::qWaitFor([&] { return rig.deck(in).playing; }, 1000), "the incoming deck did not play within a second");
    const double at = c.deck(in).positionS;
    qInfo().noquote() << QStringLiteral("the incoming deck plays %1 ms after MIX NOW, at %2 s of %3 s")
                             .arg(sincePress.elapsed()).arg(at, 0, 'f', 2).arg(c.deck(in).durationS, 0, 'f', 2);
    QVERIFY2(at < c.deck(in).durationS - 5, qPrintable(QString::number(at)));
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress || recorder.full(); }, 60000));
    const std::size_t done = recorder.frames();
    recorder.stop();
    QVERIFY2(!c.state().autoMixInProgress, "the blend did not end within the take");
    QCOMPARE(c.state().onAirDeck, in);
    QVERIFY(rig.deck(in).playing);

    const Levels before = masterLevels(recorder, 0, pressed);
    const Levels blend = masterLevels(recorder, pressed, done);
    qInfo().noquote() << QStringLiteral("master before %1 dBFS; through the blend (%2 windows) lowest %3 dBFS, median %4 dBFS")
                             .arg(dbfs(before.median), 0, 'f', 1).arg(blend.windows).arg(dbfs(blend.lowest), 0, 'f', 1)
                             .arg(dbfs(blend.median), 0, 'f', 1);
    QVERIFY2(before.windows >= 3 && blend.windows >= 4,
             qPrintable(QStringLiteral("%1 unbroken windows before, %2 through the blend").arg(before.windows).arg(blend.windows)));
    QVERIFY2(dbfs(blend.lowest) >= dbfs(before.median) - 6, qPrintable(QString::number(dbfs(blend.lowest))));
  }

};

KAVREL_TEST_SUITE(AutoDjJackTest)

}  // namespace autodj_jack_test

#include "autodj_jack_test.moc"
