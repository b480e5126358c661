// The planned set's key flow and hand-offs: harmonic-match flags, the harmonizer's answer, the
// timeline export and its folder, the text tracklist, the saved playlist and the placeholder
// mixdown, read back with sox.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "controller_rig.h"
#include "json_support.h"
#include "scoped_temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::JsonStub;
using kavrel::app::test::ScopedTempHome;
using D = KavrelDeckId;

namespace set_polish_test {

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(20000)) return QStringLiteral("<timeout>");
  return QString::fromUtf8(p.readAll()).trimmed();
}

KavrelTrack setTrack(ControllerRig& rig, const char* id, double bpm, double seconds, const char* key) {
  KavrelTrack t = rig.track(QString::fromLatin1(id), bpm, seconds, QString::fromLatin1(key));
  t.artist = QStringLiteral("Artist ") + QString::fromLatin1(id);
  t.title = QStringLiteral("Title ") + QString::fromLatin1(id);
  return t;
}

class SetPolishTest : public QObject {
  Q_OBJECT
 private slots:
  void harmonicMatchFlagsFollowEveryLoad() {
    ControllerRig rig;
    rig.controller->loadTrack(D::a, setTrack(rig, "a", 124, 200, "8A"));
    QVERIFY(!rig.deck(D::a).harmonicMatch);
    rig.controller->loadTrack(D::b, setTrack(rig, "b", 124, 200, "9A"));
    rig.controller->loadTrack(D::c, setTrack(rig, "c", 124, 200, "3B"));
    rig.controller->loadTrack(D::d, setTrack(rig, "d", 124, 200, "9B"));
    QVERIFY(rig.deck(D::a).harmonicMatch && rig.deck(D::b).harmonicMatch);
    QVERIFY(!rig.deck(D::c).harmonicMatch);
    QVERIFY(rig.deck(D::d).harmonicMatch);
  }

  void tracklistGolden() {
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    rig.controller->loadTrack(D::a, setTrack(rig, "air", 124, 215, "8A"));
    KavrelPlannedSlot first;
    first.plannedMove = KavrelMixMove::bassSwap;
    first.blendBars = 16;
    kavrel::app::test::seedPlannedSet(*rig.controller, {setTrack(rig, "one", 126.5, 10, "9A"), setTrack(rig, "two", 0, 300, "")},
                                      {{"one", first}});
    const QString expected = QStringLiteral(
        "KavrelDJ Set Tracklist (2H · 118–136 · ALL)\n"
        "#00 00:00 Artist air - Title air [124.00 BPM · 8A] (ON AIR)\n"
        "#01 03:35 Artist one - Title one [126.50 BPM · 9A · %1 16B]\n"
        "#02 03:50 Artist two - Title two [— BPM ·  · — —B]\n")
                                 .arg(mixMoveLabel(KavrelMixMove::bassSwap));
    QCOMPARE(rig.controller->buildFormattedTracklist(), expected);
    // Nothing planned and nothing on air: the header alone.
    ControllerRig empty;
    QCOMPARE(empty.controller->buildFormattedTracklist(), QStringLiteral("KavrelDJ Set Tracklist (2H · 118–136 · ALL)\n"));
  }

  void harmonizeKeepsTheSlotsTheAnswerDoesNotName() {
    ControllerRig rig("json", kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    JsonStub json;
    KavrelPlannedSlot lockedPlan;
    lockedPlan.locked = true;
    kavrel::app::test::seedPlannedSet(*rig.controller,
                                      {setTrack(rig, "p", 124, 200, "8A"), setTrack(rig, "q", 124, 200, "3B"),
                                       setTrack(rig, "locked", 124, 200, "9A"), setTrack(rig, "r", 124, 200, "8B")},
                                      {{"locked", lockedPlan}});
    json.reply("timeline_harmonize_json",
               R"({"ok":true,"harmonicScore":0.81,"arrangement":{"tracks":[{"trackId":"r"},{"trackId":"ghost"},7,{"trackId":"p"}]}})");
    rig.controller->harmonizeTimelineArrangement();
    QStringList order;
    for (const KavrelPlannedSlot& s : rig.controller->plannedSetQueue()) order << s.track.id;
    QCOMPARE(order, (QStringList{"r", "p", "q", "locked"}));
    const std::vector<KavrelPlannedSlot> queue = rig.controller->plannedSetQueue();
    QCOMPARE(queue[1].harmonicScore, std::optional<int>(92));
    QVERIFY(queue[3].locked);
    QCOMPARE(rig.state().timelineHarmonicMatch, 0.81);
    QCOMPARE(rig.notice(), QStringLiteral("Camelot Harmonize: 81% Harmonic Match · Phrase-Aligned Transitions Updated"));
    // A refusal falls back to the polish.
    json.reply("timeline_harmonize_json", R"({"ok":false,"error":"bad"})");
    rig.controller->harmonizeTimelineArrangement();
    QVERIFY(rig.notice().startsWith(QStringLiteral("Camelot Harmonize: ")));
    QCOMPARE(rig.state().directorActivityLog.front().source, QStringLiteral("SetDirector"));
  }

  void exportsAnswerOnTheUiThreadIntoAPrivateFolder() {
    ScopedTempHome home;
    // Another user's link in the shared temporary folder is never written through.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), home.dir.filePath(QStringLiteral("kavrel_timeline_exports"))));
    ControllerRig rig("json");
    JsonStub json;
    json.reply("timeline_export_json", R"({"ok":true,"report":{"realtimeSpeedFactor":11.6}})");
    rig.controller->exportTimelineAsset(QStringLiteral("WAV Master"));
    QVERIFY(rig.state().timelineExportBusy);
    QCOMPARE(rig.notice(), QStringLiteral("Rendering WAV Master on background engine worker…"));
    QTRY_VERIFY(!rig.state().timelineExportBusy);
    const QString path = rig.state().timelineExportPath.value_or(QString());
    QVERIFY2(path.startsWith(home.dir.filePath(QStringLiteral("kavrel_timeline_exports-"))), qPrintable(path));
    QVERIFY(path.endsWith(QStringLiteral(".wav")));
    QCOMPARE(rig.notice(), QStringLiteral("Exported WAV Master (12× realtime) → ") + path);
    QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());
    QVERIFY(QDir(elsewhere.path()).isEmpty());

    // Ableton goes at once, whatever the engine.
    json.reply("timeline_export_json", R"({"ok":true,"outputPath":"/renders/set.als","encodedWithFfmpeg":true,"encoder":"gz"})");
    rig.controller->exportTimelineAsset(QStringLiteral("Ableton Live Set"));
    QVERIFY(!rig.state().timelineExportBusy);
    QCOMPARE(rig.notice(), QStringLiteral("Exported Ableton Live Set (gz) → /renders/set.als"));
    QVERIFY(json.log().find("\"format\":\"ableton_als\"") != std::string::npos);
    // "mp3" and "video" make a video; a refusal clears the path.
    json.reply("timeline_export_json", R"({"ok":false,"error":"no_tracks"})");
    rig.controller->exportTimelineAsset(QStringLiteral("MP3 video 720p"));
    QTRY_VERIFY(!rig.state().timelineExportBusy);
    QVERIFY(json.log().find("\"format\":\"mp4\"") != std::string::npos);
    QVERIFY(json.log().find("\"width\":1280") != std::string::npos);
    QCOMPARE(rig.notice(), QStringLiteral("Timeline export failed: no_tracks"));
    QVERIFY(!rig.state().timelineExportPath);
  }

  void anAnswerAfterDisposeChangesNothing() {
    ScopedTempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply("timeline_export_json", R"({"ok":true})");
    rig.controller->exportTimelineAsset(QStringLiteral("FLAC"));
    rig.controller->dispose();
    QTest::qWait(200);
    QVERIFY(rig.state().timelineExportBusy);
    QVERIFY(!rig.state().timelineExportPath);
  }

  void theMixdownIsAnHonestPlaceholder() {
    ScopedTempHome home;
    // A link where the renders folder would be is passed over too.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), home.dir.filePath(QStringLiteral("KavrelDJ_Renders"))));
    ControllerRig rig;
    const std::optional<QString> path = rig.controller->renderPlannedSetMixdownWav();
    QVERIFY(path);
    QVERIFY2(path->startsWith(home.dir.filePath(QStringLiteral("KavrelDJ_Renders-"))), qPrintable(*path));
    QCOMPARE(rig.notice(), QStringLiteral("Wrote 2-s placeholder WAV (set not rendered) → ") + *path);
    QCOMPARE(rig.state().directorActivityLog.front().text, rig.notice());
    QCOMPARE(QFileInfo(*path).size(), 384044);
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) {
      qWarning("sox is not installed: the mixdown is not read back");
    } else {
      QCOMPARE(run(QStringLiteral("soxi"), {QStringLiteral("-c"), *path}), QStringLiteral("2"));
      QCOMPARE(run(QStringLiteral("soxi"), {QStringLiteral("-r"), *path}), QStringLiteral("48000"));
      QCOMPARE(run(QStringLiteral("soxi"), {QStringLiteral("-b"), *path}), QStringLiteral("16"));
      QCOMPARE(run(QStringLiteral("soxi"), {QStringLiteral("-D"), *path}), QStringLiteral("2.000000"));
      const QString stat = run(QStringLiteral("sox"), {*path, QStringLiteral("-n"), QStringLiteral("stat")});
      QVERIFY2(QRegularExpression(QStringLiteral("Maximum amplitude:\\s+0\\.0+\\b")).match(stat).hasMatch(), qPrintable(stat));
    }
    QVERIFY(QDir(elsewhere.path()).isEmpty());

    // With a music folder at home the file goes below it.
    QVERIFY(QDir(home.dir.path()).mkdir(QStringLiteral("Music")));
    const std::optional<QString> second = rig.controller->renderPlannedSetMixdownWav();
    QVERIFY(second && second->startsWith(home.dir.filePath(QStringLiteral("Music/KavrelDJ Renders/kavreldj_set_mix_"))));
  }

  void smallSetActions() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(port));
    rig.controller->saveCurrentSetAsPlaylist(QStringLiteral("  "));
    QCOMPARE(rig.notice(), QStringLiteral("Saved playlist \"Kavrel Set 1\" (0 tracks)"));
    QVERIFY(rig.controller->catalog().savedPlaylists().front().id.startsWith(QStringLiteral("pl_")));

    kavrel::app::test::seedPlannedSet(
        *rig.controller, {setTrack(rig, "x", 124, 200, "8A"), setTrack(rig, "y", 124, 200, "9A"), setTrack(rig, "z", 124, 200, "2B")});
    rig.controller->swapTimelineSlots(0, 2);
    QCOMPARE(kavrel::app::test::plannedIds(*rig.controller), (QStringList{"z", "y", "x"}));
    QCOMPARE(rig.notice(), QStringLiteral("Reordered Timeline Slot #1 ⇄ #3"));
    rig.changed->clear();
    rig.controller->swapTimelineSlots(1, 1);
    rig.controller->swapTimelineSlots(0, 3);
    rig.controller->updateTimelineBezierPoint(7, 0.5);
    QCOMPARE(rig.changed->count(), 0);
    rig.controller->updateTimelineBezierPoint(0, 2);
    QCOMPARE(rig.state().bezierPoints.front(), 0.98);
    for (int i = 0; i < 8; ++i) rig.controller->addTimelineSampleLane();
    QCOMPARE(rig.state().timelineSampleLanes, 10);
    QCOMPARE(rig.notice(), QStringLiteral("Added Beat-Locked Sample Lane 10 / 10"));

    // The prompt plans the set afresh from the library.
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{rig.song(QStringLiteral("s1")), rig.song(QStringLiteral("s2"))});
    port->requests.clear();
    rig.controller->runAiPromptArchitect(QStringLiteral("  deeper rollers  "));
    QCOMPARE(rig.state().aiPrompt, QStringLiteral("deeper rollers"));
    QCOMPARE(rig.state().boothWhisper, QStringLiteral("deeper rollers"));
    QCOMPARE(port->requests.size(), std::size_t{1});
    QCOMPARE(kavrel::app::test::plannedIds(*rig.controller), (QStringList{"s1", "s2"}));
  }
};

}  // namespace set_polish_test

using namespace set_polish_test;
KAVREL_TEST_SUITE(SetPolishTest)
#include "set_polish_test.moc"
