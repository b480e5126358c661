// The timeline exports and the harmonizer on the real engine library (simulated back end): each
// export's file read back by an outside reader (ffprobe, flac, gzip, xmllint), two worker exports
// asked for at once, and the harmonizer's order applied to the planned queue.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "controller_rig.h"
#include "planned_set_seed.h"
#include "autodj/setplan/set_plan_session.h"
#include "copilot/studio/studio_mashup_service.h"
#include "real_engine_loader.h"
#include "scoped_temp_home.h"
#include "test_registry.h"
#include "xvfb_child.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::haveAll;

namespace set_exports_engine_test {

struct Ran {
  int exitCode = -1;
  QString out;
};
Ran run(const QString& program, const QStringList& args, const QString& stdoutFile = {}) {
  QProcess p;
  if (stdoutFile.isEmpty())
    p.setProcessChannelMode(QProcess::MergedChannels);
  else
    p.setStandardOutputFile(stdoutFile);
  p.start(program, args);
  Ran r;
  if (!p.waitForFinished(60000)) return r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAll()).trimmed();
  return r;
}

// ffprobe's values of `entries` for the first stream of `kind` ("a", "v"), one a line.
QString probe(const QString& path, const char* kind, const char* entries) {
  return run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                         QString::fromLatin1(kind) + QStringLiteral(":0"), QStringLiteral("-show_entries"),
                                         QStringLiteral("stream=") + QString::fromLatin1(entries), QStringLiteral("-of"),
                                         QStringLiteral("default=nw=1:nk=1"), path})
      .out;
}

// HOME and TMPDIR in a fresh folder; with `link` its "kavrel_timeline_exports" is a link to
// another folder, as another local user could leave it in a shared temporary folder.
struct TempHome : kavrel::app::test::ScopedTempHome {
  explicit TempHome(bool link) {
    if (link) linked = QFile::link(elsewhere.path(), dir.filePath(QStringLiteral("kavrel_timeline_exports")));
  }
  QTemporaryDir elsewhere;
  bool linked = false;
};

// The controller on the real engine with one planned track of 11 s over a sox-made tone: the
// studio lays it out as a 16-s arrangement, the shortest it makes.
struct EngineRig {
  EngineRig()
      : rig("none", [](KavrelControllerOptions& o) {
          o.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
          o.bindings.simulatedEngine = true;
          kavrel::app::test::usePlannedSet(o);
        }) {}
  bool plan(const QString& tone) {
    KavrelTrack t = rig.track(QStringLiteral("tone"), 120, 11, QStringLiteral("8A"));
    t.assetPath = tone;
    kavrel::app::test::seedPlannedSet(*rig.controller, {t});
    return kavrel::app::test::soxTone(tone, 11);
  }
  // Waits for the running export's answer; the exported path, or empty after a failure.
  QString waitForExport() {
    if (!QTest::qWaitFor([this] { return !rig.state().timelineExportBusy; }, 120000)) return QStringLiteral("<timeout>");
    return rig.state().timelineExportPath.value_or(QString());
  }
  QString exportAndWait(const QString& label) {
    rig.controller->exportTimelineAsset(label);
    return waitForExport();
  }
  ControllerRig rig;
};

class SetExportsEngineTest : public QObject {
  Q_OBJECT
 private slots:
  void exportsAreReadableByOutsideReaders() {
    TempHome home(true);
    QVERIFY(home.linked);
    EngineRig e;
    QVERIFY2(e.rig.controller->engineSession().isRunning(), "the engine library did not start");
    QVERIFY(e.plan(home.dir.filePath(QStringLiteral("tone.wav"))));
    const QString privateFolder = home.dir.filePath(QStringLiteral("kavrel_timeline_exports-"));

    // The Ableton set at once: a gzip'd XML document.
    e.rig.controller->exportTimelineAsset(QStringLiteral("Ableton Live Set"));
    QVERIFY(!e.rig.state().timelineExportBusy);
    const QString als = e.rig.state().timelineExportPath.value_or(QString());
    QVERIFY2(als.startsWith(privateFolder) && als.endsWith(QStringLiteral(".als")), qPrintable(e.rig.notice()));
    if (haveAll({"gzip", "xmllint"})) {
      QCOMPARE(run(QStringLiteral("gzip"), {QStringLiteral("-t"), als}).exitCode, 0);
      const QString xml = home.dir.filePath(QStringLiteral("set.xml"));
      QCOMPARE(run(QStringLiteral("gzip"), {QStringLiteral("-dc"), als}, xml).exitCode, 0);
      const Ran lint = run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml});
      QVERIFY2(lint.exitCode == 0, qPrintable(lint.out));
    } else {
      qWarning("gzip or xmllint is not installed: the Ableton set is not read back");
    }

    if (!haveAll({"ffmpeg", "ffprobe", "flac"}))
      QSKIP("ffmpeg, ffprobe and flac are needed for the FLAC and MP4 exports (scripts/setup.sh installs them)");
    e.rig.controller->exportTimelineAsset(QStringLiteral("FLAC + MP3 Bundle"));
    QCOMPARE(e.rig.notice(), QStringLiteral("Rendering FLAC + MP3 Bundle on background engine worker…"));
    const QString flac = e.waitForExport();
    QVERIFY2(flac.startsWith(privateFolder) && flac.endsWith(QStringLiteral(".flac")), qPrintable(e.rig.notice()));
    QCOMPARE(e.rig.notice(), QStringLiteral("Exported FLAC + MP3 Bundle (ffmpeg/flac+libmp3lame) → ") + flac);
    const Ran test = run(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), flac});
    QVERIFY2(test.exitCode == 0, qPrintable(test.out));

    // The cheapest scene to draw keeps the 16-s render short.
    e.rig.controller->setVisualizerScene(KavrelVisualizerScene::starfieldRave);
    const QString mp4 = e.exportAndWait(QStringLiteral("MP4 Video"));
    QVERIFY2(mp4.startsWith(privateFolder) && mp4.endsWith(QStringLiteral(".mp4")), qPrintable(e.rig.notice()));
    QVERIFY2(e.rig.notice().startsWith(QStringLiteral("Exported MP4 Video (1920×1080 MP4/ffmpeg/libx264+aac · ")),
             qPrintable(e.rig.notice()));
    QCOMPARE(probe(mp4, "v", "width,height,r_frame_rate"), QStringLiteral("1920\n1080\n30/1"));
    QVERIFY(QDir(home.elsewhere.path()).isEmpty());
  }

  // A second worker export asked for while the first renders waits for it and writes a file of
  // its own: neither file is cut short or written twice at once. Both WAVs are the arrangement's
  // 16 s at the requested 44100 Hz.
  void overlappingExportsKeepEachFileWhole() {
    TempHome home(false);
    EngineRig e;
    QVERIFY(e.plan(home.dir.filePath(QStringLiteral("tone.wav"))));
    QStringList paths;
    QObject::connect(e.rig.controller.get(), &KavrelController::changed, [&] {
      const std::optional<QString>& p = e.rig.state().timelineExportPath;
      if (p && !paths.contains(*p)) paths << *p;
    });
    e.rig.controller->exportTimelineAsset(QStringLiteral("WAV one"));
    QCOMPARE(e.rig.notice(), QStringLiteral("Rendering WAV one on background engine worker…"));
    e.rig.controller->exportTimelineAsset(QStringLiteral("WAV two"));
    QCOMPARE(e.rig.notice(), QStringLiteral("Queued WAV two until the running timeline export finishes"));
    // An export answered at once neither ends the render's busy state nor starts the waiting one.
    e.rig.controller->exportTimelineAsset(QStringLiteral("Ableton Live Set"));
    QVERIFY(e.rig.state().timelineExportBusy);
    QVERIFY(paths.takeLast().endsWith(QStringLiteral(".als")));
    QTRY_VERIFY_WITH_TIMEOUT(!e.rig.state().timelineExportBusy, 120000);
    QCOMPARE(paths.size(), 2);
    QVERIFY2(e.rig.notice().startsWith(QStringLiteral("Exported WAV two (")), qPrintable(e.rig.notice()));
    QCOMPARE(e.rig.state().timelineExportPath, std::optional<QString>(paths[1]));
    QCOMPARE(QFileInfo(paths[0]).path(), home.dir.filePath(QStringLiteral("kavrel_timeline_exports")));
    QCOMPARE(QDir(QFileInfo(paths[0]).path()).entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 2);
    if (!haveAll({"ffprobe"})) QSKIP("ffprobe is not installed: the two WAVs are not read back");
    for (const QString& p : paths) QCOMPARE(probe(p, "a", "sample_rate,duration"), QStringLiteral("44100\n16.000000"));
  }

  // The engine's harmonizer orders the tracks of the studio's arrangement; a planned slot the
  // arrangement does not hold (added after the studio laid out its canvas) stays, after them.
  void harmonizeOnTheEngineKeepsTheSlotsItDoesNotName() {
    EngineRig e;
    ControllerRig& rig = e.rig;
    auto planned = [&rig](const char* id, double bpm, const char* key) {
      return rig.track(QString::fromLatin1(id), bpm, 200, QString::fromLatin1(key));
    };
    std::vector<KavrelTrack> tracks = {planned("p", 120, "8A"), planned("q", 124, "4B"), planned("r", 125, "9A"),
                                       planned("s", 126, "9B")};
    kavrel::app::test::seedPlannedSet(*rig.controller, tracks);
    QCOMPARE(StudioMashupService::of(*rig.controller).clips().size(), std::size_t(4));
    tracks.push_back(planned("late", 128, "2A"));
    KavrelPlannedSlot pinned;
    pinned.locked = true;
    kavrel::app::test::seedPlannedSet(*rig.controller, tracks, {{"late", pinned}});

    rig.controller->harmonizeTimelineArrangement();
    QStringList order;
    for (const KavrelPlannedSlot& s : rig.controller->plannedSetQueue()) order << s.track.id;
    // From the calmest opener each next track is the best key fit: 8A, 9A, 9B, then 4B.
    QCOMPARE(order, (QStringList{"p", "r", "s", "q", "late"}));
    const std::vector<KavrelPlannedSlot> queue = rig.controller->plannedSetQueue();
    QVERIFY(queue.back().locked);
    QCOMPARE(queue[1].harmonicScore, SetPlanService::harmonicScore(QStringLiteral("8A"), QStringLiteral("9A")));
    const double factor = rig.state().timelineHarmonicMatch;
    QVERIFY2(factor >= 0.5 && factor <= 1.0, qPrintable(QString::number(factor)));
    QCOMPARE(rig.notice(), QStringLiteral("Camelot Harmonize: %1% Harmonic Match · Phrase-Aligned Transitions Updated")
                               .arg(std::lround(factor * 100)));
  }
};

}  // namespace set_exports_engine_test

using namespace set_exports_engine_test;
KAVREL_TEST_SUITE(SetExportsEngineTest)
#include "set_exports_engine_test.moc"
