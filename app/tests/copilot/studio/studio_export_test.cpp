// The arrangement document and the export request in their declared key order, the export's
// names and status texts without an engine, the club USB short-cut, and the studio's own score
// cards with their audition file names.

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "studio_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

using T = StudioRig;

// ordered_json keeps members in the order they were inserted or parsed. The plain nlohmann::json
// type sorts them by name, so a wrong order would go unnoticed with it.
QStringList keysOf(const nlohmann::ordered_json& object) {
  QStringList out;
  for (auto it = object.begin(); it != object.end(); ++it) out << QString::fromStdString(it.key());
  return out;
}

}  // namespace

// Key order is treated as part of the format here: the documents are compared as exact text or as
// key lists. Most of the rigs ask for no engine, so the replies and texts come from the studio
// itself.
class StudioExportTest : public QObject {
  Q_OBJECT
 private slots:
  void arrangementMatchesGolden() {
    StudioRig rig(T::Engine::none, {T::track("a", 126, "4A", 0.6, 200), T::track("b", 128, "8A", 0.8, 15)});
    StudioMashupService& s = rig.studio();
    // The id is copied out before the toggles change the clip, so it does not depend on what
    // happens to the clip list.
    const QString b = s.clips()[1].id;
    // Only the second clip is altered, so the golden file covers both an untouched clip and one
    // with its effect and a stem mute switched.
    s.toggleClipFx(b);
    s.toggleClipStemMute(b, 1);
    QFile golden(QStringLiteral(KAVREL_TEST_SOURCE_DIR "/studio/arrangement_golden.json"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    // Trimming removes the golden file's final line break; everything else has to match byte for
    // byte, including number formatting.
    QCOMPARE(s.arrangementJson(), golden.readAll().trimmed());
    // An outside reader that keeps member order sees the declared order too.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3"))) {
      // The hook replaces each object by the list of its key names, except objects starting with
      // trackId, which stay as pairs. The outermost object thus becomes its own key list, and the
      // join prints the keys in file order.
      const QString script = QStringLiteral(
          "import json,sys\n"
          "d=json.loads(sys.argv[1],object_pairs_hook=lambda p:[k for k,_ in p] if p[0][0]!='trackId' else p)\n"
          "print(','.join(d))");
      const auto [rc, out] = runTool(QStringLiteral("/usr/bin/python3"),
                                     {QStringLiteral("-c"), script, QString::fromUtf8(s.arrangementJson())});
      QCOMPARE(rc, 0);
      QCOMPARE(out.trimmed(), QByteArray("projectName,masterBpm,mashupMode,masterKey,tracks,transitions,automation,sampleClips"));
    }
    // The map form carries the same document for the controller's engine calls.
    QCOMPARE(s.buildArrangementPayload().value(QStringLiteral("tracks")).toList().size(), 2);
  }

  void emptyCanvasGivesEmptyLists() {
    StudioRig rig;
    const nlohmann::ordered_json doc = rig.studio().arrangementDocument();
    // All eight keys are present even without clips, so a reader never has to handle a missing
    // list.
    QCOMPARE(keysOf(doc), QStringList({"projectName", "masterBpm", "mashupMode", "masterKey", "tracks", "transitions",
                                       "automation", "sampleClips"}));
    QVERIFY(doc["tracks"].empty() && doc["automation"].empty());
  }

  void automationSpreadsOverTheFirstClip() {
    MashupCanvasClip first;
    // A start other than zero shows whether the points are offset by the clip's position.
    first.trackId = QStringLiteral("t");
    first.startS = 16;
    first.durationS = 4;
    const nlohmann::ordered_json curve =
        StudioMashupService::automationCurve(first, {0.0, 0.5, 1.0, 2.0, 1.0, 0.5, 0.2});
    QCOMPARE(keysOf(curve), QStringList({"param", "targetTrackId", "points"}));
    const auto& points = curve["points"];
    QCOMPARE(points.size(), std::size_t(7));
    QCOMPARE(points[0]["timeS"].get<double>(), 16.0);
    // Seven points leave six gaps over the eight seconds from 16 to 24, so point 1 lies at 16 +
    // 8/6, about 17.33. That has no exact binary form, hence the tolerance.
    QVERIFY(std::abs(points[1]["timeS"].get<double>() - (16 + 8.0 / 6)) < 1e-9);
    // The curve ends at 24 although the clip lasts only 4 seconds and would end at 20.
    QCOMPARE(points[6]["timeS"].get<double>(), 24.0);
    // Values are held between 0.05 and 1.5: the first input, 0.0, comes out as 0.05, and the
    // fourth, 2.0, as 1.5.
    QCOMPARE(points[0]["value"].get<double>(), 0.05);
    QCOMPARE(points[3]["value"].get<double>(), 1.5);
    QCOMPARE(keysOf(points[0]), QStringList({"timeS", "value", "inHandleDt", "inHandleDv", "outHandleDt", "outHandleDv"}));
    // A single value leaves no gaps to divide the span by, so its point has to sit at the clip's
    // start, 16.
    const nlohmann::ordered_json single = StudioMashupService::automationCurve(first, {0.7});
    QCOMPARE(single["points"][0]["timeS"].get<double>(), 16.0);
  }

  void exportNames_data() {
    // The target travels as an int and is cast back in the test, which spares the enum a meta-type
    // registration.
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("audioFormat");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    using X = StudioExportTarget;
    QTest::newRow("flac") << int(X::audio) << "FLAC" << "flac" << "flac";
    QTest::newRow("mp3") << int(X::audio) << "MP3" << "mp3" << "mp3";
    // Format and extension differ here: the engine is asked for aiff, but the file is named .wav.
    QTest::newRow("aiff as wav") << int(X::audio) << "AIFF" << "aiff" << "wav";
    QTest::newRow("video") << int(X::video) << "WAV" << "mp4" << "mp4";
    QTest::newRow("playlist") << int(X::playlist) << "WAV" << "playlist" << "m3u8";
    QTest::newRow("rekordbox") << int(X::rekordbox) << "WAV" << "rekordbox_xml" << "xml";
    QTest::newRow("serato") << int(X::serato) << "WAV" << "serato_crate" << "crate";
    QTest::newRow("mixcloud") << int(X::mixcloud) << "WAV" << "mixcloud" << "txt";
    QTest::newRow("ableton") << int(X::ableton) << "WAV" << "ableton_als" << "als";
    // This extension has two parts, so code that cuts at the last dot would see only "json".
    QTest::newRow("backup") << int(X::backup) << "WAV" << "project_backup" << "kavrelproj.json";
  }
  void exportNames() {
    QFETCH(int, target);
    QFETCH(QString, audioFormat);
    QFETCH(QString, format);
    QFETCH(QString, extension);
    StudioExportSpec spec;
    spec.target = StudioExportTarget(target);
    spec.audioFormat = audioFormat;
    QCOMPARE(widgets::studioExportFormat(spec), format);
    QCOMPARE(widgets::studioExportExtension(spec), extension);
  }

  void requestKeyOrder() {
    StudioRig rig(T::Engine::none, {T::track("a")});
    StudioExportSpec spec;
    spec.audioFormat = QStringLiteral("FLAC");
    spec.bitDepth = 16;
    // Parsing into ordered_json is what lets the key order be checked after the trip through text.
    const nlohmann::ordered_json r = nlohmann::ordered_json::parse(
        rig.studio().exportRequestJson(spec, QStringLiteral("/x/mega_mashup_final.flac")).toStdString());
    // The picture size and frame rate are sent for an audio export as well; the set of keys does
    // not shrink with the target.
    QCOMPARE(keysOf(r), QStringList({"format", "outputPath", "arrangement", "sampleRate", "bitDepth", "width", "height",
                                     "fps", "cueMode", "addFileNumbers", "includeTrackEdits", "audioFormat"}));
    // The spec's upper-case "FLAC" is sent in lower case in both fields.
    QCOMPARE(r["format"].get<std::string>(), std::string("flac"));
    QCOMPARE(r["audioFormat"].get<std::string>(), std::string("flac"));
    // The test sets no sample rate, so this is the default.
    QCOMPARE(r["sampleRate"].get<int>(), 44100);
    QCOMPARE(r["bitDepth"].get<int>(), 16);
  }

  void exportWithoutEngineFails() {
    StudioRig rig(T::Engine::none, {T::track("a")});
    StudioMashupService& s = rig.studio();
    QSignalSpy spy(&s, &StudioMashupService::changed);
    std::vector<double> progress;
    QStringList statuses;
    // Every signal is recorded, repeats included, so the two lists below also fix the number of
    // changes at three. Unlike the bounce test, nothing is filtered out.
    connect(&s, &StudioMashupService::changed, this, [&] {
      progress.push_back(s.exportProgress());
      statuses << s.exportStatus();
    });
    const QVariantMap reply = await(s.exportArrangement(StudioExportSpec{}));
    QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("native_engine_unavailable"));
    QCOMPARE(statuses, QStringList({"Preparing Audio export...", "Rendering Audio...",
                                    "Export failed: native_engine_unavailable"}));
    // Each progress value pairs with the status at the same position: 0.12 while preparing, 0.45
    // while rendering, and back to 0 on failure.
    QCOMPARE(progress, (std::vector<double>{0.12, 0.45, 0.0}));
    QVERIFY(!s.isExporting());
    QVERIFY(!s.lastOutputPath());
    // The folder is made before the engine is needed, so it exists even though the export failed.
    QVERIFY(QFileInfo(rig.home.root() + QStringLiteral("/.kavreldj/exports")).isDir());
    // Nothing to cancel any more.
    s.cancelExport();
    QCOMPARE(s.exportStatus(), QStringLiteral("Export failed: native_engine_unavailable"));
  }

  void unwritableExportsFolderFails() {
    StudioRig rig(T::Engine::none, {T::track("a")});
    // HOME names a file: no folder can be made under it.
    const QString blocker = rig.home.root() + QStringLiteral("/not-a-folder");
    rig.home.write(QStringLiteral("x"), "x");
    // The small file is copied to the blocker path, so that path names a plain file and creating a
    // folder beneath it has to fail.
    QVERIFY(QFile(rig.home.file(QStringLiteral("x"))).copy(blocker));
    // The environment belongs to the whole process. HOME is put back right after the export and
    // before any check, because a failing check returns from the test at once and would leave the
    // wrong HOME for later tests.
    qputenv("HOME", blocker.toUtf8());
    const QVariantMap reply = await(rig.studio().exportArrangement(StudioExportSpec{}));
    qputenv("HOME", rig.home.root().toUtf8());
    QVERIFY(!reply.value(QStringLiteral("ok")).toBool());
    // The message names the full folder, so the user can tell which path could not be made.
    QCOMPARE(rig.studio().exportStatus(),
             QStringLiteral("Export failed: cannot create the exports folder ") + blocker + QStringLiteral("/.kavreldj/exports"));
    QCOMPARE(rig.studio().exportProgress(), 0.0);
    QVERIFY(!rig.studio().isExporting());
  }

  void clubUsbOpensTheManager() {
    StudioRig rig;
    StudioExportSpec spec;
    spec.target = StudioExportTarget::clubUsb;
    const QVariantMap reply = await(rig.studio().exportArrangement(spec));
    QCOMPARE(reply.value(QStringLiteral("format")).toString(), QStringLiteral("club_usb"));
    QVERIFY(reply.value(QStringLiteral("ok")).toBool());
    // This target writes no file: the request only opens the manager and answers ok, so no export
    // starts and the status stays empty.
    QVERIFY(rig.controller->state().clubUsbManagerOpen);
    QVERIFY(!rig.studio().isExporting());
    QCOMPARE(rig.studio().exportStatus(), QString());
  }

  // ---- Score cards without an engine ----

  void heuristicCards_data() {
    // Each row is the incoming track; the outgoing one is fixed at 126 BPM in 8A. The rows
    // separate the influences: the key alone, the tempo alone, then both at once down to the
    // lowest score.
    QTest::addColumn<QString>("toKey");
    QTest::addColumn<double>("toBpm");
    QTest::addColumn<double>("score");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("move");
    QTest::newRow("same key, clamped") << "8A" << 126.0 << 99.0 << true << "bass_swap";
    // A key clash lowers the score to 62.5, which still passes, and the move stays bass_swap
    // because the tempos are equal.
    QTest::newRow("clash") << "11A" << 126.0 << 62.5 << true << "bass_swap";
    // The tempo gap of 133 - 126 = 7 BPM changes the move to echo_out even though the keys match.
    QTest::newRow("7 BPM apart") << "8A" << 133.0 << 82.5 << true << "echo_out";
    QTest::newRow("floor") << "2B" << 160.0 << 35.0 << false << "echo_out";
  }
  void heuristicCards() {
    QFETCH(QString, toKey);
    QFETCH(double, toBpm);
    QFETCH(double, score);
    QFETCH(bool, passed);
    QFETCH(QString, move);
    const PreMixScoreCard card = StudioMashupService::heuristicCard(T::track("a", 126, "8A", 0.7),
                                                                    T::track("b", toBpm, toKey, 0.7), std::nullopt);
    QVERIFY2(std::abs(card.score - score) < 1e-9, qPrintable(QString::number(card.score)));
    QCOMPARE(card.passed, passed);
    QCOMPARE(card.chosenMove, move);
    // These two figures are the same in every row, since without an engine no audio is measured.
    QCOMPARE(card.flamMs, 2.1);
    QCOMPARE(card.doubleBassBeats, 0.0);
  }

  void vettingWithoutEngine() {
    StudioRig rig;
    StudioMashupService& s = rig.studio();
    // With no tracks on the decks there is nothing to compare: the result is empty and no card is
    // stored.
    QVERIFY(!await(s.vetAndAuditionDecks()).has_value());
    QVERIFY(s.scoreCards().empty());

    // Ids are catalog text: the audition file stays in the data folder whatever they hold.
    rig.controller->deckForServices(KavrelDeckId::a).track = T::track("../x", 0, "8A", 0.7);
    rig.controller->deckForServices(KavrelDeckId::b).track = T::track("a/b", 126, "8A", 0.7);
    const std::optional<PreMixScoreCard> card = await(s.vetAndAuditionDecks(true));
    QVERIFY(card.has_value());
    QCOMPARE(*card->auditionWavPath, rig.home.root() + QStringLiteral("/.kavreldj/audition_.._x_to_a_b.wav"));
    // A card can be made without an engine but nothing can be played, so the path is set while the
    // audition stays off.
    QVERIFY(!s.isAuditioning());
    QVERIFY(!s.isVetting());
    // Cards are stored under the raw ids joined by "->", not under the cleaned form used for file
    // names.
    QCOMPARE(s.scoreCards().count(QStringLiteral("../x->a/b")), std::size_t(1));
    QCOMPARE(s.lastScoreCard(), card);
    // The heuristic card scores the tempo as stored (0 BPM) while the request sends 126.
    QCOMPARE(card->chosenMove, QStringLiteral("echo_out"));
    const nlohmann::ordered_json request = nlohmann::ordered_json::parse(
        StudioMashupService::vetRequestJson(*rig.controller->deck(KavrelDeckId::a).track,
                                            *rig.controller->deck(KavrelDeckId::b).track, card->auditionWavPath)
            .toStdString());
    QCOMPARE(keysOf(request), QStringList({"fromTrackId", "toTrackId", "fromPath", "toPath", "fromBpm", "toBpm", "fromKey",
                                           "toKey", "preferredMove", "overlapBars", "pairLabPath", "auditionOutputPath"}));
    // The request also carries the id unchanged; the cleaning applies to the audition file name
    // only.
    QCOMPARE(request["fromTrackId"].get<std::string>(), std::string("../x"));
    QCOMPARE(request["fromBpm"].get<double>(), 126.0);
  }

  void safeIds() {
    // Letters a to z in either case, digits, dots, hyphens and underscores stay. The slash, the
    // backslash, the space and the accented letter each become one underscore.
    QCOMPARE(StudioMashupService::safeFileId(QStringLiteral("a/b\\c d..e_f-G9é")), QStringLiteral("a_b_c_d..e_f-G9_"));
  }
};

static RegisterSuite<StudioExportTest> registerStudioExportTest;

}  // namespace kavrel::app::test

#include "studio_export_test.moc"
