// Edit regions and censor zones of the library tools: the default regions and their edits, the
// edit export (its request as the engine reads it, the project file without an engine, real
// renders measured by ffprobe), zones added at the playhead, the per-frame censor tick against
// the logging engine, and the countdown to the next cue.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "controller_rig.h"
#include "crates/tools/pro_library_edit_service.h"
#include "json_support.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::jq;
using kavrel::app::test::JsonStub;
using kavrel::app::test::TempHome;
using D = KavrelDeckId;

namespace edit_regions_test {

// Drives the library edit service of a controller rig and checks it from outside, through its
// public state, the JSON it writes and the calls the engine stub logs. Tests that use a controller
// create the temporary home before the rig and read the store file from there. Regions and zones
// go in through the service's methods or straight into its maps under the track key. Exports run
// on after the call returns, so status, log and files are read only once the running flag drops.
// Playhead tests write position and play state into a frame, tick the rig with it and then ask the
// service.
const QString kStore = QStringLiteral("pro_library_edit_v1.json");

// ffprobe's answer for one stream entry of a file ("codec_name", "duration"); empty on failure.
QString probe(const QString& path, const QString& entry) {
  QProcess p;
  // The default writer with nw=1 and nk=1 prints bare values without section wrappers or key
  // names, so the answer needs no parsing.
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                      entry, QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path});
  // Waiting also fails when ffprobe cannot be started, so a machine without it gets an empty
  // string and a failed comparison, not a hang.
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).value(0);
}

// The title holds a space, a slash and parentheses to exercise file naming. There is no asset
// path, so the service keys this track by its id, t1.
KavrelTrack plainTrack(double durationS) {
  KavrelTrack t;
  t.id = QStringLiteral("t1");
  t.title = QStringLiteral("My Song/Remix (2)");
  t.durationS = durationS;
  t.bpm = 120;
  return t;
}

// Regions 0..10 twice and 10..10.1 once: 20.25 s of edit.
void twoRegions(ProLibraryEditService& s, const KavrelTrack& t) {
  // The fields are id, label, start, end, repeat count and muted. r0 gives 2 x 10 s, r1 is only
  // 0.1 s long but is exported as 0.25 s, and the muted r2 adds nothing. The map is written
  // directly, so the track must already have its final asset path, which is part of what decides
  // the key.
  s.editRegions[ProLibraryEditService::trackKey(t)] = {{QStringLiteral("r0"), QStringLiteral("A"), 0, 10, 2, false},
                                                       {QStringLiteral("r1"), QStringLiteral("B"), 10, 10.1, 1, false},
                                                       {QStringLiteral("r2"), QStringLiteral("C"), 20, 30, 1, true}};
}

// Serves a frame of deck A playing (or not) at `at` and runs one censor tick.
struct CensorDeck {
  // Held by reference, so the rig must outlive this helper.
  ControllerRig& rig;
  FrameBuilder frame;
  std::uint64_t seq = 100;
  void at(double s, bool playing = true) {
    // In a deck's block of the frame, offset 2 is the playing flag and offset 80 the playhead in
    // seconds. The other fields keep what loadConfirmed left in the same frame.
    frame.put<std::uint8_t>(FrameBuilder::deck(0) + 2, playing ? 1 : 0).put<double>(FrameBuilder::deck(0) + 80, s);
    // The frame has to reach the controller before the censor tick, which would otherwise judge
    // the previous position.
    rig.tick(frame.sequence(++seq));
    ProLibraryEditService::of(*rig.controller).evaluateActiveCensorTick();
  }
  int count(const std::string& line) const {
    const std::string log = rig.engineLog();
    int n = 0;
    // The newline is part of the search, so a logged call counts only where its text ends the
    // line.
    for (std::size_t i = log.find(line + "\n"); i != std::string::npos; i = log.find(line + "\n", i + 1)) ++n;
    return n;
  }
};

// Qt Test runs each private slot as a test case. As the class is declared in a source file, the
// generated moc file has to be included at the end.
class EditRegionsTest : public QObject {
  Q_OBJECT
 private slots:
  void defaultRegions() {
    // Without sections the track is cut into four equal parts, 200 s into 50 s each. Durations of
    // 0 and 1 s fall back to 180 s, hence parts of 45 s. Existing sections are taken as they are,
    // even when they stop at 96 s of 200.
    struct Row {
      double durationS;
      std::vector<TrackSection> sections;
      QStringList expected;  // "id label start..end"
    } rows[] = {
        {200, {}, {"reg_0 INTRO 0..50", "reg_1 VERSE 50..100", "reg_2 DROP 100..150", "reg_3 OUTRO 150..200"}},
        {0, {}, {"reg_0 INTRO 0..45", "reg_1 VERSE 45..90", "reg_2 DROP 90..135", "reg_3 OUTRO 135..180"}},
        {1, {}, {"reg_0 INTRO 0..45", "reg_1 VERSE 45..90", "reg_2 DROP 90..135", "reg_3 OUTRO 135..180"}},
        {200, {{QStringLiteral("Build"), 0, 32}, {QStringLiteral("Drop"), 32, 96}}, {"reg_0 Build 0..32", "reg_1 Drop 32..96"}},
    };
    for (const Row& row : rows) {
      KavrelTrack t = plainTrack(row.durationS);
      t.sections = row.sections;
      QStringList got;
      for (const TrackEditRegion& r : ProLibraryEditService::defaultEditRegions(t)) {
        QVERIFY(r.repeatCount == 1 && !r.muted);
        // Doubles are formatted without trailing zeros, so 50.0 appears as 50 in the expected
        // text.
        got << QStringLiteral("%1 %2 %3..%4").arg(r.id, r.label).arg(r.startS).arg(r.endS);
      }
      QCOMPARE(got, row.expected);
    }
  }

  void regionEditsSaveOnlyWhenTheyChangeSomething() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    const KavrelTrack t = plainTrack(200);
    QCOMPARE(s.editRegionsFor(t).size(), std::size_t(4));
    // Reading the defaults, unknown ids and moves off the list store nothing.
    s.toggleRemoveEditRegion(t, QStringLiteral("nope"));
    // Index 3 is the last of four regions, so moving it down has no target, and -1 is no region at
    // all.
    s.moveEditRegion(t, 3, 1);
    s.moveEditRegion(t, -1, 1);
    QVERIFY(!QFile::exists(home.file(kStore)));

    s.toggleRemoveEditRegion(t, QStringLiteral("reg_1"));
    QVERIFY(s.editRegionsFor(t)[1].muted);
    // Swaps reg_0 with the muted reg_1, which now leads the list and keeps its mute.
    s.moveEditRegion(t, 0, 1);
    // The repeat count starts at 1 and four calls would make it 5, but it stops at 4.
    for (int i = 0; i < 4; ++i) s.extendOutroRegion(t);
    // The list is returned by reference, so this assignment changes the service's own state and
    // sets the first region to 0 repeats. The next call raises it to 1. It acts on the first
    // region by position, which is reg_1 by now, and not on the one labelled INTRO.
    s.editRegionsFor(t).front() = s.editRegionsFor(t).front().copyWith(0);
    s.extendIntroRegion(t);
    QStringList order;
    for (const TrackEditRegion& r : s.editRegionsFor(t)) order << QStringLiteral("%1x%2").arg(r.id).arg(r.repeatCount);
    QCOMPARE(order, (QStringList{"reg_1x1", "reg_0x1", "reg_2x1", "reg_3x4"}));
    const QByteArray saved = TempHome::read(home.file(kStore));
    QCOMPARE(jq(saved, QStringLiteral("[.editRegions[\"t1\"][] | [.id, .repeatCount, .muted]]")),
             QByteArray("[[\"reg_1\",1,true],[\"reg_0\",1,false],[\"reg_2\",1,false],[\"reg_3\",4,false]]"));

    // Resetting drops the track's whole entry from the store, and the next read builds the
    // defaults again.
    s.resetEditRegions(t);
    QCOMPARE(jq(TempHome::read(home.file(kStore)), QStringLiteral(".editRegions | length")), QByteArray("0"));
    QCOMPARE(s.editRegionsFor(t).front().label, QStringLiteral("INTRO"));
  }

  void exportSendsTheEngineAnArrangementOfCuts() {
    TempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply("timeline_export_json", R"({"ok":true,"format":"wav","outputPath":"/renders/fallback.wav"})");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    KavrelTrack t = plainTrack(200);
    t.assetPath = QStringLiteral("/music/song.wav");
    t.artist = QStringLiteral("Artist");
    t.camelotKey = QStringLiteral("8A");
    twoRegions(s, t);
    const QString out = s.exportEditedTrack(t, QStringLiteral("flac"));
    // Every space, slash and parenthesis of the title becomes an underscore, so the slash cannot
    // open a subfolder. The home path is escaped because it may contain characters special to a
    // pattern.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/\\.kavreldj/track_edits/My_Song_Remix__2__edit_\\d+\\.flac$")
                                    .arg(QRegularExpression::escape(home.root())))
                 .match(out)
                 .hasMatch(),
             qPrintable(out));
    // The path is returned before the export is done. This keeps the event loop running until it
    // has finished.
    QTRY_VERIFY(!s.editExportRunning());
    // The engine names the file it wrote (a WAV when no encoder made the FLAC).
    QCOMPARE(s.statusMessage, QStringLiteral("Edited track exported: /renders/fallback.wav"));
    const std::string log = json.log();
    // Takes the last logged call; 21 is the length of the searched name with its parenthesis. The
    // argument ends at a parenthesis followed by a newline, since the title inside the request has
    // closing parentheses of its own.
    const std::size_t open = log.rfind("timeline_export_json(") + 21;
    const QByteArray request = QByteArray::fromStdString(log.substr(open, log.find(")\n", open) - open));
    QCOMPARE(jq(request, QStringLiteral("[.format, (.outputPath == \"%1\"), .arrangement.projectName, .arrangement.masterBpm]").arg(out)),
             QByteArray("[\"flac\",true,\"My Song/Remix (2) (Edit)\",120]"));
    // Each repeat becomes its own clip with a numbered id. Both r0 clips read from 0 s in the
    // source and are placed at 0 and 10. r1 follows at 20, reads from 10 s and is lengthened from
    // 0.1 to 0.25 s. The muted r2 is absent.
    QCOMPARE(jq(request, QStringLiteral("[.arrangement.tracks[] | [.trackId, .startS, .trimInS, .durationS, .filePath, .camelotKey]]")),
             QByteArray("[[\"r0_0\",0,0,10,\"/music/song.wav\",\"8A\"],[\"r0_1\",10,0,10,\"/music/song.wav\",\"8A\"],"
                        "[\"r1_0\",20,10,0.25,\"/music/song.wav\",\"8A\"]]"));
    // Three clips in a row need two transitions, one between each pair of neighbours.
    QCOMPARE(jq(request, QStringLiteral("[.arrangement.transitions[] | [.fromTrackId, .toTrackId, .move]]")),
             QByteArray("[[\"r0_0\",\"r0_1\",\"cut\"],[\"r0_1\",\"r1_0\",\"cut\"]]"));
    QVERIFY(!QFile::exists(out + QStringLiteral(".edit.json")));

    // A refusal leaves the entries as an edit project beside the path.
    json.reply("timeline_export_json", R"({"ok":false,"error":"invalid export request JSON"})");
    const QString second = s.exportEditedTrack(t, QStringLiteral("wav"));
    QTRY_VERIFY(!s.editExportRunning());
    // The status names the audio path, while the project file has .edit.json appended to it.
    QCOMPARE(s.statusMessage, QStringLiteral("Edited track saved as edit project: ") + second);
    QCOMPARE(jq(TempHome::read(second + QStringLiteral(".edit.json")), QStringLiteral("[.[] | .title]")),
             QByteArray("[\"My Song/Remix (2) [A]\",\"My Song/Remix (2) [A]\",\"My Song/Remix (2) [B]\"]"));
  }

  void exportWithoutAnEngineWritesTheProject() {
    TempHome home;
    ControllerRig rig("none");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    const KavrelTrack t = plainTrack(200);
    twoRegions(s, t);
    const QString out = s.exportEditedTrack(t, QStringLiteral("wav"));
    QTRY_VERIFY(!s.editExportRunning());
    QCOMPARE(s.statusMessage, QStringLiteral("Edited track saved as edit project: ") + out);
    // No audio file may appear at the returned path, only the project beside it.
    QVERIFY(!QFile::exists(out));
    QCOMPARE(jq(TempHome::read(out + QStringLiteral(".edit.json")), QStringLiteral("[.[] | [.id, .startS, .durationS, .trimInS]]")),
             QByteArray("[[\"r0_0\",0,10,0],[\"r0_1\",10,10,0],[\"r1_0\",20,0.25,10]]"));
  }

  void exportRendersThroughTheRealEngine() {
    TempHome home;
    ControllerRig rig("none", [](KavrelControllerOptions& o) {
      o.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
      o.bindings.simulatedEngine = true;
    });
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    KavrelTrack t = plainTrack(30);
    t.assetPath = home.root() + QStringLiteral("/tone.wav");
    QVERIFY(kavrel::app::test::soxTone(t.assetPath, 30));
    // Called after the asset path is set, so that the regions are stored under the key the export
    // looks up.
    twoRegions(s, t);
    const QString wav = s.exportEditedTrack(t, QStringLiteral("wav"));
    // A real render takes longer than a stubbed reply, hence a full minute in place of the default
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(!s.editExportRunning(), 60000);
    QCOMPARE(s.statusMessage, QStringLiteral("Edited track exported: ") + wav);
    // ffprobe calls little-endian 24-bit PCM pcm_s24le; the first eight characters are compared.
    QCOMPARE(probe(wav, QStringLiteral("stream=codec_name")).left(8), QStringLiteral("pcm_s24l"));
    // 10 + 10 + 0.25 s. Without the lengthening of r1 the file would last 20.1 s and miss the
    // tolerance, and an empty probe answer converts to 0 and fails too.
    QVERIFY2(std::abs(probe(wav, QStringLiteral("format=duration")).toDouble() - 20.25) < 0.01,
             qPrintable(probe(wav, QStringLiteral("format=duration"))));

    s.exportEditedTrack(t, QStringLiteral("flac"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.editExportRunning(), 60000);
    const QString prefix = QStringLiteral("Edited track exported: ");
    QVERIFY2(s.statusMessage.startsWith(prefix), qPrintable(s.statusMessage));
    // The file is taken from the status because the engine may have written another name than the
    // one requested. The codec check needs a working FLAC encoder, as a WAV fallback would fail
    // it.
    const QString written = s.statusMessage.mid(prefix.size());
    QCOMPARE(probe(written, QStringLiteral("stream=codec_name")), QStringLiteral("flac"));
  }

  void zonesAddedAtThePlayhead() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    FrameBuilder frame;
    struct Row {
      // A zone lasts two beats: 120 / 128 = 0.9375 s. At 60 BPM it would end at 12 s but is cut to
      // the track's 11 s. Without a tempo it lasts 1 s. With only 0.05 s of track left no zone is
      // made.
      double bpm, durationS, playheadS;
      std::optional<double> endS;
    } rows[] = {{128, 200, 10.0, 10.9375}, {60, 11, 10.0, 11.0}, {0, 200, 10.0, 11.0}, {128, 10.05, 10.0, std::nullopt}};
    int n = 0;
    for (const Row& row : rows) {
      // A new id per row gives a new track key, so zones of earlier rows are not counted.
      KavrelTrack t = rig.track(QStringLiteral("z%1").arg(++n), row.bpm, row.durationS);
      rig.loadConfirmed(D::a, t, frame);
      frame.put<double>(FrameBuilder::deck(0) + 80, row.playheadS).put<double>(FrameBuilder::deck(0) + 96, row.bpm);
      rig.tick(frame.sequence(50 + n));
      s.addActiveCensorZone(D::a, QStringLiteral("mute"));
      // Without a mode the zone is a reverse. It starts at the same playhead as the first, and
      // both are kept.
      s.addActiveCensorZone(D::a);
      const std::vector<ActiveCensorZone> zones = s.censorZonesFor(&t);
      if (!row.endS) {
        QVERIFY(zones.empty());
        continue;
      }
      QCOMPARE(zones.size(), std::size_t(2));
      QCOMPARE(zones[0].startS, row.playheadS);
      QCOMPARE(zones[0].endS, *row.endS);
      QCOMPARE(zones[0].mode, QStringLiteral("mute"));
      QCOMPARE(zones[1].mode, QStringLiteral("reverse"));
      QCOMPARE(zones[1].label, QStringLiteral("CENSOR 2"));
      QVERIFY(zones[0].id.startsWith(QStringLiteral("cz_")) && zones[0].id != zones[1].id);
    }
    QVERIFY(s.censorZonesFor(nullptr).empty());
    // Saved under the track key; deleting saves too.
    const KavrelTrack first = rig.track(QStringLiteral("z1"), 128, 200);
    const QString id = s.censorZonesFor(&first)[0].id;
    // The remaining zone keeps its label CENSOR 2; labels are not renumbered.
    s.deleteActiveCensorZone(first, id);
    QCOMPARE(jq(TempHome::read(home.file(kStore)), QStringLiteral("[.censorZones[\"%1\"][] | .label]").arg(first.assetPath)),
             QByteArray("[\"CENSOR 2\"]"));
  }

  void censorTickAppliesOnEntryAndReleasesOnLeaving() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    CensorDeck deck{rig};
    const KavrelTrack t = rig.track(QStringLiteral("c1"), 120, 200);
    rig.loadConfirmed(D::a, t, deck.frame);
    // z2 and z3 touch at 22 s, which allows a move from one zone into the next with no gap.
    s.censorZones[ProLibraryEditService::trackKey(t)] = {
        {QStringLiteral("z1"), 10, 12, QStringLiteral("mute"), QStringLiteral("CENSOR 1")},
        {QStringLiteral("z2"), 20, 22, QStringLiteral("roll"), QStringLiteral("CENSOR 2")},
        {QStringLiteral("z3"), 22, 24, QStringLiteral("mute"), QStringLiteral("CENSOR 3")},
        {QStringLiteral("z4"), 30, 32, QStringLiteral("other"), QStringLiteral("CENSOR 4")}};
    rig.clearLogs();
    deck.at(5);
    QCOMPARE(deck.count("set_stem_gain(0,0,0)"), 0);
    // Entering the mute zone mutes the vocals once, however many frames follow.
    for (int i = 0; i < 100; ++i) deck.at(10 + i * 0.01);
    QCOMPARE(deck.count("set_stem_gain(0,0,0)"), 1);
    QCOMPARE(rig.deck(D::a).stemGains[0], 0.0);
    QCOMPARE(*s.activeCensorZoneIds[0], QStringLiteral("z1"));
    // Pausing inside releases all four steps; resuming applies the mute again.
    rig.clearLogs();
    deck.at(11, false);
    // Leaving a zone undoes all modes, not just the mute that was on.
    for (const char* line : {"transport(0,14,0,0)", "transport(0,13,0,0)", "transport(0,8,0.25,0)", "set_stem_gain(0,0,1)"})
      QVERIFY2(rig.logged(line), rig.engineLog().c_str());
    QVERIFY(!s.activeCensorZoneIds[0]);
    deck.at(11);
    QCOMPARE(deck.count("set_stem_gain(0,0,0)"), 1);
    // Leaves the zone, so the next part starts with none active.
    deck.at(15);

    // Roll straight into mute: the roll stays and the mute adds; leaving releases both.
    rig.clearLogs();
    deck.at(21);
    QVERIFY2(rig.logged("transport(0,8,0.25,1)"), rig.engineLog().c_str());
    deck.at(22.5);
    QVERIFY(rig.logged("set_stem_gain(0,0,0)"));
    // Going from zone to zone sends no release; that waits until the playhead is in no zone.
    QVERIFY(!rig.logged("transport(0,8,0.25,0)"));
    deck.at(25);
    QVERIFY(rig.logged("transport(0,8,0.25,0)") && rig.logged("set_stem_gain(0,0,1)"));

    // Any other mode slips and reverses; unloading releases it.
    rig.clearLogs();
    deck.at(31);
    QVERIFY2(rig.logged("transport(0,13,1,0)") && rig.logged("transport(0,14,1,0)"), rig.engineLog().c_str());
    rig.controller->ejectDeck(D::a);
    // Runs the tick without another frame, since a frame from the helper would still report the
    // deck as playing.
    s.evaluateActiveCensorTick();
    QVERIFY(rig.logged("transport(0,14,0,0)"));
    QVERIFY(!s.activeCensorZoneIds[0]);
  }

  void countdownToTheNextCue() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    FrameBuilder frame;
    KavrelTrack t = rig.track(QStringLiteral("cd"), 120, 200);
    // Deliberately out of time order. 30.04 lies just 0.04 s ahead of the playhead and is passed
    // over as too near.
    t.cuePointsS = {20, 45, 30.04};
    rig.loadConfirmed(D::a, t, frame);
    frame.put<double>(FrameBuilder::deck(0) + 80, 30.0).put<double>(FrameBuilder::deck(0) + 96, 120.0);
    rig.tick(frame.sequence(60));
    ProDjDeckFxService& fx = ProDjDeckFxService::of(*rig.controller);
    fx.memoryCues[ProDjDeckFxService::_trackKey(t)] = {{QStringLiteral("m1"), 40, QStringLiteral("DROP"), 0}};
    // The memory cue at 40 s comes before the hot cue at 45 s. It is 10 s away, which at 120 BPM
    // is 20 beats or 5 bars.
    QCOMPARE(s.nextCueCountdown(D::a), (ProLibraryEditService::NextCueCountdown{5, 20, QStringLiteral("DROP")}));
    // On the same position the hot cue wins.
    fx.memoryCues[ProDjDeckFxService::_trackKey(t)] = {{QStringLiteral("m1"), 45, QStringLiteral("LATE"), 0},
                                                       {QStringLiteral("m2"), 45.5, QStringLiteral("LATER"), 0}};
    // The number is the cue's place in the list, not in time: 45 s is the second entry though the
    // latest position.
    QCOMPARE(s.nextCueCountdown(D::a)->label, QStringLiteral("CUE 2"));
    fx.memoryCues[ProDjDeckFxService::_trackKey(t)] = {};
    frame.put<double>(FrameBuilder::deck(0) + 80, 46.0);
    rig.tick(frame.sequence(61));
    // Past the last hot cue and with no memory cues there is nothing to count to; deck B has no
    // track loaded.
    QVERIFY(!s.nextCueCountdown(D::a));
    QVERIFY(!s.nextCueCountdown(D::b));
  }
};

KAVREL_TEST_SUITE(EditRegionsTest)

}  // namespace edit_regions_test

#include "edit_regions_test.moc"
