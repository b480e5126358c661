// The auto-DJ playing a planned set over the real engine and its set planner on a private JACK
// server (dummy driver): six sox-made tracks, two automatic mixes driven by the frame ticker
// alone. The engine's telemetry shows the incoming deck playing, the crossfader reaching its side
// and the outgoing deck stopped with the next track; the status line tells each mix and what
// follows; the master ring holds no silence over a second.
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <filesystem>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace autodj_jack_test {

class AutoDjJackTest : public QObject {
  Q_OBJECT
 private slots:
  void twoAutomaticMixesOnTheRealEngine() {
    kavrel::test::JackServer server(7);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-autodj-jack");
    const QString folder = QString::fromStdString(dir.path.string());
    struct Made {
      const char* hz;
      double seconds;
      double bpm;
      const char* key;
    };
    const Made made[] = {{"220", 62, 126, "8A"}, {"247", 64, 128, "9A"}, {"262", 66, 124, "8B"},
                         {"294", 68, 126, "8A"}, {"330", 70, 127, "9A"}, {"349", 66, 125, "8A"}};
    std::vector<KavrelTrack> tracks;
    // The library takes files under temporary, build and work folders for studio parts, not
    // songs: the tracks live in shared memory.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kavrel-autodj-songs-XXXXXX"));
    if (!shm.isValid()) QSKIP("no /dev/shm here");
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

    kavrel::app::test::RealEngineController rig;
    rig.start(folder, std::make_shared<kavrel::app::test::NoWaveformBuilds>(), [](KavrelControllerOptions& o) {
      o.neighbours.makeDirector = AiActionDirector::factory();
      o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
    });
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    auto frame = [&c]() -> const TelemetryFrame& { return *c.bindings().lastFrame(); };
    c.catalog().replaceTracks(tracks);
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
};

KAVREL_TEST_SUITE(AutoDjJackTest)

}  // namespace autodj_jack_test

#include "autodj_jack_test.moc"
