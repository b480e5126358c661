// The studio on the engine library as it ships (simulated back end): a two-clip canvas of
// sox-made WAVs exported on the engine's worker and checked with the outside readers, cancelled
// and overlapping exports, and the transition vetting with its audition WAV, pair lab line and
// headphone cue playback; the stem house-remix bounce into the mashup vault.

#include <QDir>
#include <QFile>
#include <QtTest>

#include "studio_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

using T = StudioRig;

// A stereo 16-bit sine of `seconds` made by sox in `folder`.
QString makeWav(const QString& folder, const QString& name, double hz, int seconds = 16) {
  // The path is built before sox runs because sox takes the output file as one of its arguments;
  // `folder` has to exist already, as sox does not create it.
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
  const auto [rc, out] = runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                         QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                                         QStringLiteral("16"), path, QStringLiteral("synth"),
                                                         QString::number(seconds), QStringLiteral("sine"), QString::number(hz)});
  // A sox failure only warns and the path is still returned, so the test that later reads the
  // missing file is the one that fails.
  if (rc != 0) qWarning("sox failed: %s", out.constData());
  return path;
}

// Every test builds its own instance: two tracks with real WAVs in a scratch folder, and a rig on
// the simulated engine that reads them. The files must outlive the rig, and both the constructor
// and the destructor keep that order.
struct EngineStudio {
  EngineStudio() {
    // The process id keeps two test runs on one machine apart. Tests within a run share the name,
    // which works because each destructor removes the folder before the next instance makes it
    // again.
    music = QDir(QDir::tempPath()).filePath(QStringLiteral("kavrel-studio-music-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(music);
    KavrelTrack a = T::track(QStringLiteral("first"), 126, QStringLiteral("8A"), 0.7, 16);
    KavrelTrack b = T::track(QStringLiteral("second"), 128, QStringLiteral("9A"), 0.7, 16);
    // The asset paths are filled in before `tracks` is set, because the list and the rig take
    // copies of `a` and `b`; a path set afterwards would reach neither.
    a.assetPath = makeWav(music, QStringLiteral("first"), 220);
    b.assetPath = makeWav(music, QStringLiteral("second"), 330);
    tracks = {a, b};
    rig = std::make_unique<StudioRig>(T::Engine::simulated, tracks);
  }
  ~EngineStudio() {
    // Members are destroyed only after this body ends, so without the explicit reset the
    // controller would still be alive while the WAVs it refers to are deleted.
    rig.reset();
    QDir(music).removeRecursively();
  }
  StudioMashupService& studio() { return rig->studio(); }
  QString exports() const { return rig->home.root() + QStringLiteral("/.kavreldj/exports"); }

  QString music;
  std::vector<KavrelTrack> tracks;
  std::unique_ptr<StudioRig> rig;
};

// `audioFormat` decides the file format only for the audio target; the other targets leave the WAV
// default in place. The depth is fixed at 16 bits.
StudioExportSpec specFor(StudioExportTarget target, const QString& audioFormat = QStringLiteral("WAV")) {
  StudioExportSpec spec;
  spec.target = target;
  spec.audioFormat = audioFormat;
  spec.bitDepth = 16;
  return spec;
}

}  // namespace

// Each test first checks what the studio itself reports and only then calls outside tools. A
// missing tool therefore skips just the file checks at the end, after the in-process checks have
// run.
class StudioEngineTest : public QObject {
  Q_OBJECT
 private slots:
  // A QSKIP in initTestCase skips the whole suite, so no test has to repeat these two checks.
  void initTestCase() {
    if (!haveTool(QStringLiteral("sox"))) QSKIP("sox is not installed: no track files can be made");
    if (!QFileInfo::exists(realEngineLibraryPath())) QSKIP("the engine library is not built");
  }

  // Deck A's track bounces into the vault under its own name and lands first in the library; two
  // quick presses render one after the other, the second replacing the first, and leave one whole
  // file.
  void bouncesDeckAIntoTheVaultOneAtATime() {
    EngineStudio e;
    StudioMashupService& s = e.studio();
    KavrelTrack night = T::track(QStringLiteral("night"), 124, QStringLiteral("8A"), 0.7, 4);
    night.title = QStringLiteral("Night Drive (Club Mix)");
    night.assetPath = makeWav(e.music, QStringLiteral("night"), 110, 4);
    // The library is cut down to this single track, so the count of 2 further down means one remix
    // was added and the second bounce did not add another.
    e.rig->controller->catalog().replaceTracks({night});
    e.rig->controller->loadTrack(KavrelDeckId::a, night);
    s.setRemixGrooveTemplate(QStringLiteral("Afro Percussive"));
    // The target tempo ends up in the file name, the title and the status text, all of which are
    // compared below.
    s.setRemixTargetBpm(122);
    QStringList statuses;
    // `changed` also fires when the remix text has not moved, so a text is kept only if it differs
    // from the last one kept. Renders that overlapped would break the strict rendering, bounced,
    // rendering, bounced sequence expected below.
    connect(&s, &StudioMashupService::changed, this, [&] {
      if (statuses.isEmpty() || statuses.last() != s.remixStatusText()) statuses << s.remixStatusText();
    });
    QFuture<void> first = s.bounceStemHouseRemix();
    // The second press comes before the first render has been waited for, so the studio has to
    // queue it.
    QFuture<void> second = s.bounceStemHouseRemix();
    QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 240000);
    // The wait above was only for the second future; the first being finished as well shows that
    // the second did not overtake it.
    QVERIFY(first.isFinished());
    // The lambda writes to the local `statuses`, which is destroyed before `e`. Disconnecting here
    // keeps a change signalled while the studio shuts down from touching a dead list.
    s.disconnect(this);

    // The title is lowered and its spaces and brackets become single underscores: "Night Drive
    // (Club Mix)" gives night_drive_club_mix, followed by the target tempo as _122bpm_remix.
    const QString path = e.rig->home.root() + QStringLiteral("/.kavreldj/MashupVault/FINAL/night_drive_club_mix_122bpm_remix.wav");
    const QString rendering = QStringLiteral("Rendering beat-warped stems + Afro Percussive @ 122 BPM...");
    const QString title = QStringLiteral("Night Drive (Club Mix) (Afro Percussive 122 BPM Remix)");
    const QString bounced = QStringLiteral("Bounced \"") + title + QStringLiteral("\" → ") + path;
    QCOMPARE(statuses, (QStringList{rendering, bounced, rendering, bounced}));
    const std::vector<KavrelTrack>& library = e.rig->controller->catalog().crateTracks();
    QCOMPARE(library.size(), std::size_t{2});
    QCOMPARE(library.back().id, QStringLiteral("night"));
    QCOMPARE(library.front().assetPath, path);
    // The genre follows the groove template, Afro Percussive here; the key below is the source
    // track's own.
    QCOMPARE(library.front().genre, QStringLiteral("Afro House"));
    QCOMPARE(library.front().title, title);
    QCOMPARE(library.front().camelotKey, QStringLiteral("8A"));
    QVERIFY(library.front().durationS > 1);
    if (!haveTool(QStringLiteral("soxi"))) QSKIP("soxi is not installed: the written file is not checked");
    const auto [rc, out] = runTool(QStringLiteral("soxi"), {QStringLiteral("-D"), path});
    // `soxi -D` prints the length in seconds, so a file with a header but no audio fails this
    // check.
    QVERIFY2(rc == 0 && out.trimmed().toDouble() > 1, out.constData());
    // Both bounces wrote to the same path, and nothing else may remain in the folder, such as a
    // partly written file under another name.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
  }

  void exportsAudioThatReadersAccept() {
    EngineStudio e;
    StudioMashupService& s = e.studio();
    // Without a loaded engine the export would fail with an error of its own; checking first makes
    // that cause plain.
    QVERIFY(e.rig->controller->bindings().engineTable() != nullptr);
    QCOMPARE(s.clips().size(), std::size_t(2));
    const QVariantMap reply = await(s.exportArrangement(specFor(StudioExportTarget::audio, QStringLiteral("FLAC"))));
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    QCOMPARE(s.exportProgress(), 1.0);
    QVERIFY(!s.isExporting());
    QVERIFY(s.lastOutputPath().has_value());
    // An engine without an encoder still answers ok but writes a WAV. That path has its own status
    // text, and the FLAC checks below would not apply to it.
    if (reply.value(QStringLiteral("fallbackUsed")).toBool()) {
      QVERIFY(s.exportStatus().startsWith(QStringLiteral("FFmpeg unavailable — exported WAV fallback → ")));
      QSKIP("the engine found no encoder: the FLAC checks need ffmpeg");
    }
    const QString flacPath = e.exports() + QStringLiteral("/mega_mashup_final.flac");
    QCOMPARE(*s.lastOutputPath(), flacPath);
    // The speed factor depends on the machine, so only the text on either side of it is compared.
    QVERIFY2(s.exportStatus().startsWith(QStringLiteral("Exported Audio (")) && s.exportStatus().endsWith(QStringLiteral("× speed)")),
             qPrintable(s.exportStatus()));
    if (!haveTool(QStringLiteral("flac")) || !haveTool(QStringLiteral("ffprobe")))
      QSKIP("flac or ffprobe is not installed: the written file is not checked");
    // `flac -t` decodes the whole file and checks it without writing anything, and `-s` keeps it
    // quiet unless something is wrong.
    const auto [flacRc, flacOut] = runTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), flacPath});
    QVERIFY2(flacRc == 0, flacOut.constData());
    const auto [probeRc, probeOut] = runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), flacPath});
    QVERIFY2(probeRc == 0, probeOut.constData());
  }

  void exportsDjSetFiles() {
    EngineStudio e;
    StudioMashupService& s = e.studio();

    QVariantMap reply = await(s.exportArrangement(specFor(StudioExportTarget::playlist)));
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    QFile playlist(e.exports() + QStringLiteral("/mega_mashup_final.m3u8"));
    QVERIFY(playlist.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the final line break, which would otherwise count
    // as an entry.
    const QStringList lines = QString::fromUtf8(playlist.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first().trimmed(), QStringLiteral("#EXTM3U"));
    int entries = 0;
    for (const QString& line : lines) {
      // Lines starting with # are playlist directives; every other line is a file path and has to
      // exist on disk.
      if (line.startsWith(QLatin1Char('#'))) continue;
      ++entries;
      QVERIFY2(QFileInfo::exists(line.trimmed()), qPrintable(line));
    }
    QCOMPARE(entries, 2);

    reply = await(s.exportArrangement(specFor(StudioExportTarget::rekordbox)));
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    reply = await(s.exportArrangement(specFor(StudioExportTarget::ableton)));
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    // The text can be compared whole, unlike the audio export's, because the speed shown for this
    // target is a fixed 0.0.
    QCOMPARE(s.exportStatus(), QStringLiteral("Exported Ableton Live (.als) (0.0× speed)"));
    if (!haveTool(QStringLiteral("xmllint")) || !haveTool(QStringLiteral("zcat")))
      QSKIP("xmllint or zcat is not installed: the XML files are not checked");
    const QString xml = e.exports() + QStringLiteral("/mega_mashup_final.xml");
    const auto [xmlRc, xmlOut] = runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), xml});
    QVERIFY2(xmlRc == 0, xmlOut.constData());
    // An .als file is gzip-compressed XML, so it is unpacked first and the result is passed to
    // xmllint below.
    const auto [zRc, als] = runTool(QStringLiteral("zcat"), {e.exports() + QStringLiteral("/mega_mashup_final.als")});
    QCOMPARE(zRc, 0);
    // The process is driven by hand because xmllint must read the unpacked bytes from standard
    // input. The channels are merged so that its error text shows up in the failure message.
    QProcess lint;
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")});
    QVERIFY(lint.waitForStarted());
    lint.write(als);
    // Closing the channel signals the end of input; without it xmllint would wait for more until
    // the timeout.
    lint.closeWriteChannel();
    QVERIFY(lint.waitForFinished(60000));
    QVERIFY2(lint.exitCode() == 0, lint.readAll().constData());
  }

  void cancelKeepsItsStatus() {
    EngineStudio e;
    StudioMashupService& s = e.studio();
    QFuture<QVariantMap> running = s.exportArrangement(specFor(StudioExportTarget::playlist));
    QVERIFY(s.isExporting());
    s.cancelExport();
    QCOMPARE(s.exportStatus(), QStringLiteral("Export cancelled"));
    // The engine's reply still arrives after the cancel. It must be marked cancelled and must not
    // replace the status text already shown.
    const QVariantMap reply = await(running);
    QVERIFY(reply.value(QStringLiteral("cancelled")).toBool());
    QCOMPARE(s.exportStatus(), QStringLiteral("Export cancelled"));
    // 0.45 is the progress of the rendering step. Cancelling leaves it there instead of resetting
    // it to 0 as a failure does.
    QCOMPARE(s.exportProgress(), 0.45);
    QVERIFY(!s.isExporting());
    QVERIFY(!s.lastOutputPath());
  }

  void exportsRunOneAtATime() {
    // A cancelled export still writes its file; the new export of the same project waits for it
    // instead of writing the same file at once.
    EngineStudio e;
    StudioMashupService& s = e.studio();
    QFuture<QVariantMap> first = s.exportArrangement(specFor(StudioExportTarget::backup));
    s.cancelExport();
    QFuture<QVariantMap> second = s.exportArrangement(specFor(StudioExportTarget::backup));
    // The second request is accepted straight away, but its future stays open while the cancelled
    // first one is still running.
    QVERIFY(!second.isFinished());
    QVERIFY(await(first).value(QStringLiteral("cancelled")).toBool());
    // The first reply is discarded: the second export is still the one on show.
    QVERIFY(s.isExporting());
    QCOMPARE(s.exportProgress(), 0.45);
    const QVariantMap reply = await(second);
    QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
    QCOMPARE(s.exportStatus(), QStringLiteral("Exported Project Backup (0.0× speed)"));
    const QString backup = e.exports() + QStringLiteral("/mega_mashup_final.kavrelproj.json");
    // Both exports share one output name, so the folder must hold exactly one file once they are
    // done.
    QCOMPARE(QDir(e.exports()).entryList(QDir::Files), QStringList{QFileInfo(backup).fileName()});
    if (!haveTool(QStringLiteral("jq"))) QSKIP("jq is not installed: the backup is not checked");
    // A backup that is not valid JSON makes jq exit with a non-zero code.
    const auto [rc, out] = runTool(QStringLiteral("jq"), {QStringLiteral("-e"), QStringLiteral(".tracks | length"), backup});
    QVERIFY2(rc == 0, out.constData());
  }

  void vettingRendersTheAudition() {
    EngineStudio e;
    StudioMashupService& s = e.studio();
    KavrelTrack from = e.tracks[0];
    KavrelTrack to = e.tracks[1];
    // The ids hold path separators while the asset paths still point to the real WAVs, so the
    // tracks load normally and only names built from the ids are put to the test.
    from.id = QStringLiteral("../x");
    to.id = QStringLiteral("a/b");
    e.rig->controller->deckForServices(KavrelDeckId::a).track = from;
    e.rig->controller->deckForServices(KavrelDeckId::b).track = to;
    const std::optional<PreMixScoreCard> card = await(s.vetAndAuditionDecks(true));
    QVERIFY(card.has_value());
    const QString data = e.rig->home.root() + QStringLiteral("/.kavreldj");
    // Each slash becomes an underscore and dots stay: "../x" gives ".._x" and "a/b" gives "a_b",
    // which keeps the name a single file inside the data folder.
    const QString wav = data + QStringLiteral("/audition_.._x_to_a_b.wav");
    QVERIFY2(QFileInfo::exists(wav), qPrintable(card->auditionWavPath.value_or(QStringLiteral("(none)"))));
    QVERIFY(card->score >= 0 && card->score <= 100);
    QVERIFY(!card->chosenMove.isEmpty());
    // The audition is left playing by the vetting, so it takes an explicit stop to end it.
    QVERIFY(s.isAuditioning());
    s.stopTransitionAudition();
    QVERIFY(!s.isAuditioning());

    QFile lab(data + QStringLiteral("/pairs-v1.jsonl"));
    QVERIFY(lab.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = lab.readAll().split('\n');
    // A file ending in a line break splits into one extra empty piece: one record gives two
    // pieces, less one makes 1. The subtraction is conditional so that a file without the final
    // break counts correctly too.
    QCOMPARE(lines.size() - (lines.last().isEmpty() ? 1 : 0), 1);
    if (!haveTool(QStringLiteral("soxi")) || !haveTool(QStringLiteral("jq")))
      QSKIP("soxi or jq is not installed: the written files are not checked");
    QCOMPARE(runTool(QStringLiteral("soxi"), {QStringLiteral("-c"), wav}).second.trimmed(), QByteArray("2"));
    QCOMPARE(runTool(QStringLiteral("soxi"), {QStringLiteral("-b"), wav}).second.trimmed(), QByteArray("16"));
    // jq reads the file as a series of JSON values, which suits one record per line, and fails if
    // a line does not parse.
    const auto [jqRc, jqOut] = runTool(QStringLiteral("jq"), {QStringLiteral("-e"), QStringLiteral("."), lab.fileName()});
    QVERIFY2(jqRc == 0, jqOut.constData());
  }
};

// The suite is registered by constructing this static object, so adding a suite needs no edit to a
// central list.
static RegisterSuite<StudioEngineTest> registerStudioEngineTest;

}  // namespace kavrel::app::test

#include "studio_engine_test.moc"
