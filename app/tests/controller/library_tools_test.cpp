// The library tools over real files under a temporary HOME: the store's defaults, save order and
// read rules, damaged files set aside; the play history with its setlists and recorded mixes; the
// overlays, backup, relocation and artwork; the booth settings against the logging engine.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "controller/controller_catalog.h"
#include "controller_rig.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/pro_library_edit_service.h"
#include "library/catalog/track_metadata_store.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::jq;
using kavrel::app::test::TempHome;
using D = KavrelDeckId;

namespace library_tools_test {

// The store's file name; home.file(kStore) and home.write(kStore, ...) turn it into the path the
// service loads from and saves to.
const QString kStore = QStringLiteral("pro_library_edit_v1.json");

// Blocks for up to 60 seconds. A program that cannot be started, runs out of time, crashes or
// exits with a code other than 0 gives false, so one QVERIFY around the call covers all four.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Title and artist are derived from the id, so "one" becomes "one title" by "one artist", and the
// setlist checks rely on that wording. With the default path the track has no file, which matters
// for the overlay key and the missing-file count.
KavrelTrack track(const QString& id, const QString& path = {}, double bpm = 124, const QString& key = QStringLiteral("8A")) {
  KavrelTrack t;
  t.id = id;
  t.title = id + QStringLiteral(" title");
  t.artist = id + QStringLiteral(" artist");
  t.assetPath = path;
  t.bpm = bpm;
  t.camelotKey = key;
  return t;
}

// Qt Test calls the private slots as tests and feeds readRules once per row of readRules_data.
// Each test makes its TempHome before its ControllerRig, because the service takes its files from
// HOME. A second rig under the same HOME stands for a restart: it sees only what the first one
// saved.
class LibraryToolsTest : public QObject {
  Q_OBJECT
 private slots:
  void freshStoreAndItsDocument() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    // of() gives one service per controller, so a second call must return the same object and not
    // a fresh load.
    QCOMPARE(&ProLibraryEditService::of(*rig.controller), &s);
    QCOMPARE(s.myTagCategories.size(), std::size_t(4));
    QCOMPARE(s.myTagCategories.entries()[3].second.last(), QStringLiteral("Breakbeat"));
    QCOMPARE(s.customShortcuts().size(), std::size_t(12));
    // The shortcuts keep their insertion order, which is why entries can be checked by index here
    // and in the merge row of readRules_data.
    QCOMPARE(s.customShortcuts().entries()[9].second, QStringLiteral("Ctrl+F"));
    QCOMPARE(s.lightingScenes.size(), std::size_t(5));
    QCOMPARE(s.lightingScenes[2].name, QStringLiteral("Coral Peak"));
    QCOMPARE(s.dmxFixtures.size(), std::size_t(5));
    QCOMPARE(s.dmxFixtures[4].channelCount, 4);
    QCOMPARE(s.sessionId(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QVERIFY(!QFile::exists(home.file(kStore)));  // loading writes nothing

    // Any stored setting would do here: the toggle makes the service write its whole document for
    // the first time, defaults included.
    s.toggleVocalOverlay();
    const QByteArray saved = TempHome::read(home.file(kStore));
    // The store is written in compact form on a single line, unlike the library backup, which is
    // indented.
    QVERIFY(!saved.contains('\n'));
    // Key order as Python's json reads it back.
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                         QStringLiteral("import json,sys; print(','.join(json.load(sys.stdin).keys()))")});
    py.write(saved);
    py.closeWriteChannel();
    QVERIFY(py.waitForFinished(30000));
    // The order is part of the check: a key that is moved, added or dropped in the document fails
    // this comparison.
    QCOMPARE(py.readAllStandardOutput().trimmed(),
             QByteArray("verticalWaveforms,threeBandWaveform,showVocalOverlay,subCrateParents,playlistFolders,"
                        "trackOverlays,prepareTrackIds,history,myTagCategories,censorZones,editRegions,dmxTargetHost,"
                        "dmxUniverse,dmxFixtures,lightingScenes,dvsCarrierProfile,dvsPhonoPreamp,dvsNoiseFloorDb,"
                        "sampleRate,bufferFrames,laptopShortcutsEnabled,customShortcuts"));
    // The overlay flag is on by default, so false here shows that the toggled value was saved and
    // not the default.
    QCOMPARE(jq(saved, QStringLiteral("[.showVocalOverlay, .dmxFixtures[0].name, .lightingScenes[0].dimmer, .myTagCategories.Mood[0]]")),
             QByteArray("[false,\"Booth Wash L\",230,\"Hypnotic\"]"));
  }

  // Each row gives the store file's content, the name of the branch in readRules that formats the
  // result, and the text that branch must produce.
  void readRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty fixtures keep the built-ins") << QByteArray(R"({"dmxFixtures":[]})") << "fixtures" << QByteArray("5");
    // The fraction is cut off, so 4.7 becomes channel 4, and the missing name falls back to
    // "Fixture". One readable record is enough to replace all five built-ins.
    QTest::newRow("one fixture replaces them") << QByteArray(R"({"dmxFixtures":[{"id":"x","startChannel":4.7}]})")
                                               << "fixtures" << QByteArray("1:x:4:Fixture");
    // Universes are held within 0 to 15: 42 comes down to 15, and -3 in the next row goes up to 0.
    QTest::newRow("universe 42") << QByteArray(R"({"dmxUniverse":42})") << "universe" << QByteArray("15");
    QTest::newRow("universe -3") << QByteArray(R"({"dmxUniverse":-3})") << "universe" << QByteArray("0");
    // Cut off and not rounded: 2.9 gives 2, where rounding would give 3.
    QTest::newRow("universe 2.9") << QByteArray(R"({"dmxUniverse":2.9})") << "universe" << QByteArray("2");
    // The flags read vertical, three-band, vocal. Null counts as no value, so the vocal overlay
    // keeps its default of on.
    QTest::newRow("vocal overlay null") << QByteArray(R"({"showVocalOverlay":null})") << "flags" << QByteArray("0,0,1");
    // The text "true" is no boolean, so verticalWaveforms stays at 0, while the real true beside
    // it is taken.
    QTest::newRow("vertical as text") << QByteArray(R"({"verticalWaveforms":"true","threeBandWaveform":true})")
                                      << "flags" << QByteArray("0,1,1");
    // There are 12 built-in shortcuts. cue_a is one of them and keeps its place at index 1 with
    // the new key E; fx_on is new and goes to the end, which makes 13.
    QTest::newRow("shortcuts merge in place, then append")
        << QByteArray(R"({"customShortcuts":{"cue_a":"E","fx_on":"F"}})") << "shortcuts"
        << QByteArray("13:cue_a=E:fx_on=F");
    // The numeric id becomes the text "7", and the missing name, parent and playlists get their
    // defaults. The bare 3 is no folder record and is skipped, so the count is 1.
    QTest::newRow("folder id 7") << QByteArray(R"({"playlistFolders":[{"id":7},3]})") << "folders"
                                 << QByteArray("1:7:Folder:none:0");
    // The noise floor is raised from -80 to the lower limit of -60 at load, the same limit
    // setDvsCalibration applies.
    QTest::newRow("noise floor -80") << QByteArray(R"({"dvsNoiseFloorDb":-80,"dvsCarrierProfile":"Vinyl 2 kHz","dvsPhonoPreamp":false})")
                                     << "dvs" << QByteArray("-60:Vinyl 2 kHz:0");
    QTest::newRow("tag categories are never read") << QByteArray(R"({"myTagCategories":{"X":["y"]}})") << "tags"
                                                    << QByteArray("4");
    // A wrong-typed record is skipped and the load goes on with the keys after it.
    QTest::newRow("bad record mid-file") << QByteArray(R"({"history":[{"bpm":"fast"},{"trackId":"t2"}],"dmxUniverse":3})")
                                         << "history" << QByteArray("1:t2:3");
  }
  void readRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, filter);
    QFETCH(QByteArray, expected);
    TempHome home;
    // The file has to be in place before the rig is built and the service is first asked for,
    // since its content is what the load is tested on.
    home.write(kStore, file);
    ControllerRig rig;
    const ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    QString got;
    if (filter == QLatin1String("fixtures")) {
      got = QString::number(s.dmxFixtures.size());
      // The details are added only for a single fixture, so the row that keeps the built-ins
      // compares against a plain "5".
      if (s.dmxFixtures.size() == 1)
        got += QStringLiteral(":%1:%2:%3").arg(s.dmxFixtures[0].id).arg(s.dmxFixtures[0].startChannel).arg(s.dmxFixtures[0].name);
    } else if (filter == QLatin1String("universe")) {
      got = QString::number(s.dmxUniverse);
    } else if (filter == QLatin1String("flags")) {
      got = QStringLiteral("%1,%2,%3").arg(int(s.verticalWaveforms)).arg(int(s.threeBandWaveform)).arg(int(s.showVocalOverlay));
    } else if (filter == QLatin1String("shortcuts")) {
      const auto& e = s.customShortcuts().entries();
      // Index 1 is where cue_a sits among the built-ins and back() is the last appended entry;
      // together they show both halves of the merge.
      got = QStringLiteral("%1:%2=%3:%4=%5").arg(e.size()).arg(e[1].first, e[1].second, e.back().first, e.back().second);
    } else if (filter == QLatin1String("folders")) {
      const auto& f = s.playlistFolders;
      got = QString::number(f.size());
      if (!f.empty())
        got += QStringLiteral(":%1:%2:%3:%4").arg(f[0].id, f[0].name, f[0].parentId.value_or(QStringLiteral("none"))).arg(f[0].playlistIds.size());
    } else if (filter == QLatin1String("dvs")) {
      got = QStringLiteral("%1:%2:%3").arg(s.dvsNoiseFloorDb).arg(s.dvsCarrierProfile).arg(int(s.dvsPhonoPreamp));
    } else if (filter == QLatin1String("tags")) {
      got = QString::number(s.myTagCategories.size());
    } else if (filter == QLatin1String("history")) {
      // The universe is printed along with the history because its key comes after the bad record
      // in the file; a load that stopped at that record would not deliver the 3.
      got = QStringLiteral("%1:%2:%3").arg(s.history().size()).arg(s.history().empty() ? QString() : s.history()[0].trackId).arg(s.dmxUniverse);
    }
    // A filter name that matches no branch leaves got empty, so a mistyped row fails here and does
    // not pass unnoticed.
    QCOMPARE(got.toUtf8(), expected);
  }

  void damagedFileIsKeptAsideAndNoHomeWritesNothing() {
    {
      TempHome home;
      // The JSON breaks off inside the history array, so nothing in it can be parsed and the
      // service starts from its defaults.
      home.write(kStore, "{\"history\":[");
      ControllerRig rig;
      ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
      QCOMPARE(s.dmxFixtures.size(), std::size_t(5));
      // This save replaces the store file. The two checks after it show that the damaged bytes are
      // still there under ".corrupt" and that the new document went to the normal name.
      s.setLaptopShortcutsEnabled(false);
      QCOMPARE(TempHome::read(home.file(kStore + QStringLiteral(".corrupt"))), QByteArray("{\"history\":["));
      QVERIFY(TempHome::read(home.file(kStore)).contains("\"laptopShortcutsEnabled\":false"));
    }
    TempHome home;
    // HOME is emptied after TempHome has set it and before the rig exists. home.root() still names
    // the temporary folder, so the test can look there for files that should not appear.
    qputenv("HOME", "");
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    // Without a home there is no store path at all, so the changes below have nowhere to be saved.
    QVERIFY(!s._storeFile());
    s.toggleVocalOverlay();
    s.recordHistoryPlay(D::a, track(QStringLiteral("t1")));
    QVERIFY(!QFileInfo::exists(home.root() + QStringLiteral("/.kavreldj")));
    // The play is still kept in memory: a missing home costs persistence, not the running session.
    QCOMPARE(s.history().size(), std::size_t(1));
  }

  void historyKeepsFiveHundredAndTheFileTwoHundredFifty() {
    TempHome home;
    {
      ControllerRig rig;
      ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
      // 501 plays are one more than the limit. Plays are put in front, so t500 ends up first and
      // the oldest, t0, is dropped, leaving t1 at the back.
      for (int i = 0; i < 501; ++i) s.recordHistoryPlay(i % 2 ? D::c : D::a, track(QStringLiteral("t%1").arg(i)));
      QCOMPARE(s.history().size(), std::size_t(500));
      QCOMPARE(s.history().front().trackId, QStringLiteral("t500"));
      QCOMPARE(s.history().back().trackId, QStringLiteral("t1"));
      QCOMPARE(s.history().front().deckLabel, QStringLiteral("A"));
      // Even numbers were played on deck A and odd ones on C, so the entry behind t500 is t499
      // with label C.
      QCOMPARE(s.history()[1].deckLabel, QStringLiteral("C"));
      QCOMPARE(s.history().front().sessionId, s.sessionId());
      // The first 23 characters are the date and the time down to milliseconds, as in
      // 2000-01-31T12:00:00.000. Anything after them is cut off before parsing.
      QVERIFY(QDateTime::fromString(s.history().front().playedAtIso.left(23), Qt::ISODateWithMs).isValid());
    }
    ControllerRig rig;
    // The first rig is gone by now, so this count comes from the file, which holds only half of
    // what was in memory.
    QCOMPARE(ProLibraryEditService::of(*rig.controller).history().size(), std::size_t(250));
    // 300 stored entries all load; the next save writes the newest 250.
    TempHome other;
    QByteArray many = "{\"history\":[";
    // x0 is written first and so counts as the newest, since the list runs from newest to oldest.
    // The comma goes before every entry but the first.
    for (int i = 0; i < 300; ++i) many += (i ? "," : "") + QByteArray("{\"trackId\":\"x") + QByteArray::number(i) + "\"}";
    other.write(kStore, many + "]}");
    ControllerRig again;
    ProLibraryEditService& s = ProLibraryEditService::of(*again.controller);
    QCOMPARE(s.history().size(), std::size_t(300));
    // Loading does not shorten the file; a save has to be set off for the limit of 250 to take
    // effect.
    s.toggleThreeBandWaveform();
    // Index 249 is the last entry left. That it is x249 shows the cut took x250 to x299 from the
    // old end.
    QCOMPARE(jq(TempHome::read(other.file(kStore)), QStringLiteral(".history | [length, .[249].trackId]")),
             QByteArray("[250,\"x249\"]"));
  }

  void setlistsInBothForms() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    s.recordHistoryPlay(D::a, track(QStringLiteral("one"), QStringLiteral("/music/one.mp3"), 124));
    s.recordHistoryPlay(D::b, track(QStringLiteral("two"), QStringLiteral("/music/two.flac"), 128.456, QStringLiteral("9B")));
    // The history is newest first, but a setlist reads in playing order: "one" was played first
    // and gets number 01.
    const QString text = s.exportHistorySetlist(false);
    QVERIFY(text.startsWith(home.root() + QStringLiteral("/.kavreldj/setlists/setlist_")) && text.endsWith(QStringLiteral(".txt")));
    QCOMPARE(s.statusMessage, QStringLiteral("Setlist exported to ") + text);
    // The tempo is printed with one decimal, so 124 becomes 124.0 and 128.456 becomes 128.5.
    QCOMPARE(QString::fromUtf8(TempHome::read(text)),
             QStringLiteral("01. one artist - one title [124.0 BPM · 8A]\n02. two artist - two title [128.5 BPM · 9B]\n"));
    const QString m3u = s.exportHistorySetlist(true);
    const QByteArray playlist = TempHome::read(m3u);
    // One header line and two lines for each of the two tracks make five, and the last line is
    // ended too.
    QCOMPARE(playlist.count('\n'), 5);
    QVERIFY(playlist.startsWith("#EXTM3U\n#EXTINF:-1,one artist - one title\n/music/one.mp3\n"));
    // The pinned playlist reader of the set-up reads both paths.
    const QString parser = QStringLiteral(KAVREL_TEST_SOURCE_DIR "/../../../.cache/node-tools/node_modules/m3u8-parser");
    // This cross-check runs only where the node module is installed; without it the test rests on
    // the text comparisons above.
    if (QFileInfo(parser).isDir()) {
      QProcess node;
      node.start(QStringLiteral("node"),
                 {QStringLiteral("-e"),
                  QStringLiteral("const {Parser} = require(process.argv[1]); const p = new Parser();"
                                 "p.push(require('fs').readFileSync(process.argv[2], 'utf8')); p.end();"
                                 "console.log(JSON.stringify(p.manifest.segments.map(s => s.uri)));"),
                  parser, m3u});
      QVERIFY(node.waitForFinished(30000));
      QCOMPARE(node.readAllStandardOutput().trimmed(), QByteArray(R"(["/music/one.mp3","/music/two.flac"])"));
    }
    // Numbers grow past two digits without more padding.
    std::vector<HistoryPlayEntry> hundred(100);
    // Default entries will do, as only the number is looked at. The lines count from 0 after the
    // split, so index 99 is the hundredth.
    QVERIFY(ProLibraryEditService::setlistText(hundred, false).split('\n')[99].startsWith("100. "));
    // An empty history still gives a playlist with its header.
    QCOMPARE(ProLibraryEditService::setlistText({}, true), QByteArray("#EXTM3U\n"));
  }

  void recordedMixesAndTheLoadLock() {
    TempHome home;
    const QString music = home.root() + QStringLiteral("/Music/KavrelDJ/Recordings");
    const QString own = home.root() + QStringLiteral("/.kavreldj/recordings");
    QVERIFY(QDir().mkpath(music + QStringLiteral("/old")) && QDir().mkpath(own));
    // The file is closed after the write and opened again before its time is set, so that no
    // pending write can move the modification time afterwards. A QVERIFY that fails in here leaves
    // only the lambda; the test function itself goes on.
    auto touch = [](const QString& path, int ageS) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("x");
      f.close();
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageS), QFileDevice::FileModificationTime));
    };
    touch(music + QStringLiteral("/set1.wav"), 300);
    // This one and the two newer files below must stay off the list: an upper-case extension, a
    // file in a subfolder and a text file. Each is newer than set1.wav, so a wrong match would
    // also show in the order.
    touch(music + QStringLiteral("/MIX.WAV"), 10);
    touch(music + QStringLiteral("/old/inner.mp3"), 5);
    touch(own + QStringLiteral("/set2.flac"), 100);
    touch(own + QStringLiteral("/notes.txt"), 1);
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    // Both folders are merged and sorted by age, newest first: set2 at 100 seconds comes before
    // set1 at 300, although they lie in different folders.
    QCOMPARE(s.listRecordedMixFiles(), QStringList({own + QStringLiteral("/set2.flac"), music + QStringLiteral("/set1.wav")}));

    // Deck D plays its own track under the load lock: the mix is refused and D keeps playing.
    FrameBuilder frame;
    rig.loadConfirmed(D::d, rig.track(QStringLiteral("onair")), frame);
    rig.controller->togglePlayPause(D::d);
    QVERIFY(rig.deck(D::d).isPlaying);
    rig.perf->loadLock = true;
    // The lock guards a deck that is playing, so D has to be on air before this call for the
    // refusal to be seen.
    s.playRecordedMix(music + QStringLiteral("/set1.wav"));
    QCOMPARE(rig.deck(D::d).track->id, QStringLiteral("onair"));
    QVERIFY(rig.deck(D::d).isPlaying);
    // The chosen path is remembered even when the deck turns the load down.
    QCOMPARE(s.playingRecordedMixPath, music + QStringLiteral("/set1.wav"));

    rig.perf->loadLock = false;
    // The toggle stops D, so the next call meets a stopped deck with the lock off, and the mix is
    // both loaded and started.
    rig.controller->togglePlayPause(D::d);
    s.playRecordedMix(music + QStringLiteral("/set1.wav"));
    QVERIFY(rig.deck(D::d).track->id.startsWith(QStringLiteral("rec_")));
    QCOMPARE(rig.deck(D::d).track->artist, QStringLiteral("Recorded Mix"));
    QVERIFY(rig.deck(D::d).isPlaying);
  }

  void overlaysAndThePrepareList() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    const KavrelTrack t = track(QStringLiteral("t1"), QStringLiteral("/music/t1.mp3"));
    // Slots wrap around within 0 to 5: 6 gives 0 and 7 gives 1, and below zero they count back
    // from the end, so -1 gives 5 and -7, two turns of six higher, gives 5 as well.
    const std::pair<int, int> slotCases[] = {{6, 0}, {-7, 5}, {-1, 5}, {7, 1}};
    for (const auto& [given, stored] : slotCases) {
      s.setTrackColorSlot(t, given);
      // -9 is outside the stored range, so a slot that was never set fails the comparison.
      QCOMPARE(s.overlayFor(t).colorSlot.value_or(-9), stored);
    }
    // Tags differ by case: "Peak" and "peak" are two entries. Toggling "Peak" again takes out that
    // one alone.
    s.toggleMyTag(t, QStringLiteral("Peak"));
    s.toggleMyTag(t, QStringLiteral("peak"));
    QCOMPARE(s.overlayFor(t).myTags, QStringList({QStringLiteral("Peak"), QStringLiteral("peak")}));
    s.toggleMyTag(t, QStringLiteral("Peak"));
    QCOMPARE(s.overlayFor(t).myTags, QStringList({QStringLiteral("peak")}));
    s.updateTrackMetadata(t, {.title = QStringLiteral("Fixed")});
    // A field left out of the edit is left as it was, so the title from the call before must
    // survive this one.
    s.updateTrackMetadata(t, {.genre = QStringLiteral("House")});
    QCOMPARE(s.overlayFor(t).title.value_or(QString()), QStringLiteral("Fixed"));
    // The comment also reaches the catalog's metadata store as the track's note, with the blanks
    // at both ends removed.
    s.updateTrackMetadata(t, {.comment = QStringLiteral("  warm-up opener ")});
    QCOMPARE(rig.controller->catalog().metadata().noteFor(t), QStringLiteral("warm-up opener"));
    s.toggleAnalysisLock(t);
    QVERIFY(s.isAnalysisLocked(t));
    // The overlay is filed under the path; a track without one under its id.
    QVERIFY(s.trackOverlays.find(QStringLiteral("/music/t1.mp3")));
    QCOMPARE(ProLibraryEditService::trackKey(track(QStringLiteral("bare"))), QStringLiteral("bare"));

    // The spy starts after the edits above, so it counts only the two adds. The second add is a
    // duplicate and must neither extend the list nor signal.
    QSignalSpy changed(&s, &ProLibraryEditService::changed);
    s.addToPrepareList(t);
    s.addToPrepareList(t);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.prepareTrackIds(), QStringList({QStringLiteral("t1")}));

    // Everything above came back from the file.
    ControllerRig again;
    ProLibraryEditService& back = ProLibraryEditService::of(*again.controller);
    // The whole overlay is compared, so a field that is not written or not read back fails here.
    QCOMPARE(back.overlayFor(t), s.overlayFor(t));
    QCOMPARE(back.prepareTrackIds(), s.prepareTrackIds());
  }

  void backupAndRelocation() {
    TempHome home;
    ControllerRig rig;
    const QString root = home.root() + QStringLiteral("/tree");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/a/b")));
    // Two files match INTRO.mp3 once case is ignored, in folders of different depth. Empty files
    // are enough, because the search goes by name.
    for (const QString& name : {QStringLiteral("/a/Intro.MP3"), QStringLiteral("/a/b/intro.mp3"), QStringLiteral("/here.wav")}) {
      QFile f(root + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The link has the very name the track "linked" is looking for, yet it must not count as a
    // find: the scan passes over symbolic links.
    QVERIFY(QFile::link(root + QStringLiteral("/here.wav"), root + QStringLiteral("/linked.mp3")));
    const KavrelTrack present = track(QStringLiteral("present"), root + QStringLiteral("/here.wav"));
    const KavrelTrack intro = track(QStringLiteral("intro"), QStringLiteral("/gone/INTRO.mp3"));
    const KavrelTrack linked = track(QStringLiteral("linked"), QStringLiteral("/gone/linked.mp3"));
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{present, track(QStringLiteral("nopath")), intro, linked});
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);

    // At this point tracks are missing, so the folder is really checked and the message names it.
    QCOMPARE(s.relocateMissingFilesInDirectory(QStringLiteral("/no/such/folder")), 0);
    QCOMPARE(s.statusMessage, QStringLiteral("Folder not found: /no/such/folder"));
    // Of the four tracks, "present" is on disk and "nopath" has no file to miss. That leaves two
    // missing, and only intro is found.
    QCOMPARE(s.relocateMissingFilesInDirectory(root), 1);
    QCOMPARE(s.statusMessage, QStringLiteral("Relocated 1 of 2 missing file(s)."));
    const QString comment = s.overlayFor(intro).comment.value_or(QString());
    // Either match is accepted, because the order in which the folders are walked is not fixed.
    QVERIFY2(comment == QStringLiteral("Relocated -> ") + root + QStringLiteral("/a/Intro.MP3") ||
                 comment == QStringLiteral("Relocated -> ") + root + QStringLiteral("/a/b/intro.mp3"),
             qPrintable(comment));
    QCOMPARE(s.findMissingTracks().size(), std::size_t(2));  // never repointed

    s.recordHistoryPlay(D::b, intro);
    NewCrate warmUp;
    warmUp.initialTracks = {present};
    CrateCuratorService::of(*rig.controller).createCrate(QStringLiteral("Warm-up"), warmUp);
    const QString path = s.createFullLibraryBackup();
    QVERIFY(path.startsWith(home.root() + QStringLiteral("/.kavreldj/backups/kavreldj_library_backup_")));
    // The time in the name is written without colons, while createdAt inside the file keeps them,
    // as the test(":") below shows.
    QVERIFY(!QFileInfo(path).fileName().contains(QLatin1Char(':')));
    QCOMPARE(s.statusMessage, QStringLiteral("Library backup saved: ") + path);
    const QByteArray backup = TempHome::read(path);
    QVERIFY(backup.contains("\n  \"schema\": 1,"));
    // keys_unsorted gives the keys in file order; plain keys would sort them and hide a change of
    // order.
    QCOMPARE(jq(backup, QStringLiteral("keys_unsorted")),
             QByteArray("[\"schema\",\"createdAt\",\"trackCount\",\"crates\",\"subCrateParents\",\"playlistFolders\","
                        "\"trackOverlays\",\"prepareTrackIds\",\"history\"]"));
    // The count of 4 takes in the track without a path and the missing ones: the backup covers the
    // catalog, not the files on disk.
    QCOMPARE(jq(backup, QStringLiteral("[.trackCount, (.history|length), (.createdAt|test(\":\")), .crates[0].name]")),
             QByteArray("[4,1,true,\"Warm-up\"]"));

    // With everything present there is nothing to relocate, whatever the folder.
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{present});
    // The same bad folder as before now gives a different message, because the search for missing
    // tracks comes before the check of the folder.
    QCOMPARE(s.relocateMissingFilesInDirectory(QStringLiteral("/no/such/folder")), 0);
    QCOMPARE(s.statusMessage, QStringLiteral("All library tracks are present on disk."));
  }

  void backupWithoutHomeRefusesAPlantedFolder() {
    TempHome home;
    QTemporaryDir temp;
    // Kept so that the end of the test can restore TMPDIR for the tests that run after it in this
    // process.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    // With HOME empty, the service falls back to a .kavreldj folder under the temporary directory,
    // which TMPDIR has just moved to a folder of this test.
    qputenv("HOME", "");
    {
      ControllerRig rig;
      ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
      const QString path = s.createFullLibraryBackup();
      QVERIFY(path.startsWith(temp.path() + QStringLiteral("/.kavreldj/backups/")));
      struct stat info {};
      // lstat looks at the entry itself and does not follow a link, so the mode checked next
      // belongs to the folder that was created.
      QCOMPARE(::lstat(QFile::encodeName(temp.path() + QStringLiteral("/.kavreldj")).constData(), &info), 0);
      // The mask leaves the permission bits only; 0700 means that the owner alone may enter the
      // folder.
      QCOMPARE(int(info.st_mode & 0777), 0700);
    }
    // Another user's folder (here: a link planted in its place) is refused and nothing lands.
    QTemporaryDir elsewhere;
    // The folder from the first half has to go first, since QFile::link does not replace an
    // existing name.
    QVERIFY(QDir(temp.path() + QStringLiteral("/.kavreldj")).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), temp.path() + QStringLiteral("/.kavreldj")));
    {
      ControllerRig rig;
      ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
      // The message is noted so that a refused export can be shown to leave it alone and report no
      // success.
      const QString before = s.statusMessage;
      bool refused = false;
      try {
        (void)s.exportHistorySetlist(false);
      } catch (const FileSystemError&) {
        refused = true;
      }
      QVERIFY(refused);
      QCOMPARE(s.statusMessage, before);
      // The target of the link is looked at directly: a file written through the link would turn
      // up here.
      QVERIFY(QDir(elsewhere.path()).isEmpty());
    }
    // A null array means that TMPDIR was not set before. It is then removed, since putting back an
    // empty value would not be the same as no value.
    if (oldTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTemp);
  }

  void artworkFromTheFileItself() {
    TempHome home;
    const QString dir = home.root();
    // A cover in an MP3 made by ffmpeg, compared with what ffmpeg itself extracts.
    const QString jpg = dir + QStringLiteral("/cover.jpg"), png = dir + QStringLiteral("/cover.png");
    // The two covers differ in size and format, so one picture cannot be taken for the other.
    QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", jpg}));
    QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=48x48", "-frames:v", "1", png}));
    QVERIFY(run(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", dir + "/tone.wav", "synth", "1", "sine", "440"}));
    for (const QString& cover : {jpg, png}) {
      const QString mp3 = cover + QStringLiteral(".mp3");
      // The picture stream is copied and not encoded again, for the MP3 here and for the
      // extraction below, so the result can be compared byte for byte.
      QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", dir + "/tone.wav", "-i", cover, "-map", "0:a", "-map", "1:v",
                                             "-c:v", "copy", "-id3v2_version", "3", "-disposition:v", "attached_pic", mp3}));
      // right(4) is the cover's extension with its dot, so cover.jpg leads to cover.jpg.out.jpg.
      // That name is used again further down.
      const QString out = cover + QStringLiteral(".out") + cover.right(4);
      QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", mp3, "-an", "-c:v", "copy", out}));
      const std::optional<QByteArray> found = ProLibraryEditService::extractEmbeddedPicture(mp3);
      QVERIFY(found);
      QCOMPARE(*found, TempHome::read(out));
    }
    QVERIFY(!ProLibraryEditService::extractEmbeddedPicture(dir + QStringLiteral("/tone.wav")));
    QFile small(dir + QStringLiteral("/small.mp3"));
    QVERIFY(small.open(QIODevice::WriteOnly));
    // A short file of zeros holds no picture, and reading it must end in an empty result.
    small.write(QByteArray(63, '\0'));
    small.close();
    QVERIFY(!ProLibraryEditService::extractEmbeddedPicture(small.fileName()));
    // A JPEG start without its end, then a PNG: the PNG.
    QFile mixed(dir + QStringLiteral("/mixed.bin"));
    QVERIFY(mixed.open(QIODevice::WriteOnly));
    const QByteArray pngBytes = TempHome::read(png);
    mixed.write(QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, 'j') + pngBytes);
    mixed.close();
    QCOMPARE(ProLibraryEditService::extractEmbeddedPicture(mixed.fileName()).value_or(QByteArray()), pngBytes);

    // The file is read off the UI thread: none until the read has ended, then its picture.
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    const KavrelTrack covered = track(QStringLiteral("c0"), jpg + QStringLiteral(".mp3"));
    QSignalSpy told(&s, &ProLibraryEditService::changed);
    // The first request starts the read and returns nothing yet; the caller is told through
    // changed() when it is time to ask again.
    QVERIFY(!s.artworkBytesForTrack(&covered));
    // QTRY_COMPARE keeps the event loop running while it waits, which lets the end of the
    // background read reach the service.
    QTRY_COMPARE(s.artworkReadsRunning(), 0);
    QCOMPARE(told.count(), 1);
    QCOMPARE(s.artworkBytesForTrack(&covered).value_or(QByteArray()), TempHome::read(jpg + QStringLiteral(".out.jpg")));
    // The second request was answered from the cache, so the count stays at one read.
    QCOMPARE(s.artworkFileReads(), 1);
    // The cache holds 97 paths, misses included; a hit reads nothing, nor does asking again while
    // the read is going on.
    const KavrelTrack first = track(QStringLiteral("p0"), dir + QStringLiteral("/missing0.mp3"));
    (void)s.artworkBytesForTrack(&first);
    (void)s.artworkBytesForTrack(&first);
    QTRY_COMPARE(s.artworkReadsRunning(), 0);
    (void)s.artworkBytesForTrack(&first);
    // Three requests for p0, two during the read and one after it, add a single read to the one
    // for c0. The miss is remembered as well.
    QCOMPARE(s.artworkFileReads(), 2);
    // This asks for p1 to p97, which is 97 new paths on top of c0 and p0.
    for (int i = 1; i < 98; ++i) {
      const KavrelTrack t = track(QStringLiteral("p%1").arg(i), dir + QStringLiteral("/missing%1.mp3").arg(i));
      (void)s.artworkBytesForTrack(&t);
    }
    QTRY_COMPARE(s.artworkReadsRunning(), 0);
    // 2 reads before the loop and 97 in it make 99. The cache has room for 97 of these paths, so
    // the two oldest, c0 and p0, have dropped out.
    QCOMPARE(s.artworkFileReads(), 99);
    // Misses say nothing.
    QCOMPARE(told.count(), 1);
    (void)s.artworkBytesForTrack(&first);
    // p0 has to be read again. The count goes up as soon as a read starts, so there is no need to
    // wait here.
    QCOMPARE(s.artworkFileReads(), 100);
    QVERIFY(!s.artworkBytesForTrack(nullptr));
  }

  void boothSettingsReachTheEngine() {
    TempHome home;
    ControllerRig rig;
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    // The log is emptied so that the text looked for below can only come from the calls made here
    // and not from the start of the rig.
    rig.clearLogs();
    (void)s.applyAudioInterfaceSettings({.bufferFrames = 512});
    // Only the buffer size was given; the request to the engine still carries all four values,
    // with the others taken from the current settings.
    QVERIFY2(rig.logged("open_audio_device_json({\"deviceId\":null,\"sampleRate\":48000,\"bufferFrames\":512,\"shareMode\":\"shared\"})"),
             rig.engineLog().c_str());
    QCOMPARE(jq(TempHome::read(home.file(kStore)), QStringLiteral(".bufferFrames")), QByteArray("512"));
    (void)s.applyAudioInterfaceSettings({.deviceId = QStringLiteral("dev1"), .externalMixer = true});
    (void)s.applyAudioInterfaceSettings({.deviceId = QString()});
    // An id that is given but empty clears the device, whereas an id left out of the settings
    // would keep dev1.
    QVERIFY(!s.deviceId);
    QVERIFY2(rig.engineLog().find("transport(0,41,1") != std::string::npos, rig.engineLog().c_str());

    s.setDvsMode(D::b, 5);
    s.setDvsMode(D::c, -1);
    // The entries stand for decks a to d. Modes are held within 0 to 2, so 5 becomes 2 on b and -1
    // becomes 0 on c.
    QCOMPARE(s.dvsModes, (std::array<int, 4>{0, 2, 0, 0}));
    // The engine must be sent the limited value 2 and not the 5 that was asked for.
    QVERIFY2(rig.engineLog().find("transport(1,37,2") != std::string::npos, rig.engineLog().c_str());
    s.setRecordingSource(9);
    s.setRecordingGainLinear(5);
    // The source is capped at 6, and the gain is held between 0.0 and 4.0, as the value of -1
    // shows for the lower end.
    QCOMPARE(s.recordingSource, 6);
    QCOMPARE(s.recordingGainLinear, 4.0);
    s.setRecordingGainLinear(-1);
    QCOMPARE(s.recordingGainLinear, 0.0);
    QVERIFY2(rig.engineLog().find("transport(0,40,") != std::string::npos, rig.engineLog().c_str());

    // nullopt leaves the carrier profile and the preamp as they are; only the noise floor changes,
    // from the given -70 to the limit of -60.
    s.setDvsCalibration(std::nullopt, std::nullopt, -70.0);
    QCOMPARE(s.dvsNoiseFloorDb, -60.0);
    s.setDvsCalibration(QStringLiteral("Timecode CD 2.5 kHz"), false, -5.0);
    // The upper limit is -12, so -5 is pulled down to it. This value, the profile and the preamp
    // are looked for again after the restart.
    QCOMPARE(s.dvsNoiseFloorDb, -12.0);

    s.setDualPlayerBlend(2);
    QCOMPARE(s.dualPlayerBlend, 1.0);
    // The blend is limited to 1.0 and also moves the mixer's crossfader, which the linked video
    // crossfader below depends on.
    QCOMPARE(rig.controller->mixer().crossfader().value().position, 1.0);
    s.setVideoConfig({.crossfader = 1.5});
    // The service's own video position is limited and stored even while the link is on, although
    // videoCrossfader() then answers with the mixer's position.
    QCOMPARE(s._videoCrossfader, 1.0);
    QCOMPARE(s.videoCrossfader(), 1.0);  // linked: the mixer's crossfader
    rig.controller->mixer().setCrossfader(0.25);
    // Both positions were 1.0 until now; moving the mixer to 0.25 is what shows which of the two
    // is being read.
    QCOMPARE(s.videoCrossfader(), 0.25);
    s.setVideoConfig({.audioLinkXfader = false});
    // With the link off the stored position counts again, so the answer is 1.0 while the mixer
    // stays at 0.25.
    QCOMPARE(s.videoCrossfader(), 1.0);

    const QByteArray before = TempHome::read(home.file(kStore));
    s.toggleColumnView();
    s.toggleColumnView();
    s.setPracticeMode(true);
    QVERIFY(!s.columnViewVisible);
    // The column view and practice mode belong to the session only, so changing them must leave
    // the saved document as it was.
    QCOMPARE(TempHome::read(home.file(kStore)), before);
    s.toggleVocalOverlay();
    // The counter-check: a setting that is stored does change the file, so the equality above is
    // not just the result of saving having stopped.
    QVERIFY(TempHome::read(home.file(kStore)) != before);

    // What was saved is in force after a restart.
    ControllerRig again;
    const ProLibraryEditService& back = ProLibraryEditService::of(*again.controller);
    QCOMPARE(back.dvsCarrierProfile, QStringLiteral("Timecode CD 2.5 kHz"));
    QCOMPARE(back.dvsNoiseFloorDb, -12.0);
    // The preamp was switched off explicitly above, so false here has to come from the saved
    // calibration.
    QVERIFY(!back.dvsPhonoPreamp);
    QCOMPARE(back.bufferFrames, 512);
  }
};

KAVREL_TEST_SUITE(LibraryToolsTest)

}  // namespace library_tools_test

#include "library_tools_test.moc"
