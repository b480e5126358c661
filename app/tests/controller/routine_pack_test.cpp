// Routine packs built by the test (sox tones, a symbolic link, a manifest): the reader's lenient
// rules, mounting over the logging stand-in engine (the library takes the pack's tracks in crate
// order, decks A and B its settings) and unmounting back to the library; every refused pack leaves
// the service and the library as they were.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "controller_rig.h"
#include "library/catalog/async_catalog_persister.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "state/mixer_controller.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::soxTone;
using D = KavrelDeckId;
using nlohmann::json;

namespace routine_pack_test {

using Home = kavrel::app::test::TempHome;

// The duration sox reads from a file's header; none when it cannot read one.
std::optional<double> soxiSeconds(const QString& path) {
  // waitForFinished returns false when soxi cannot be started as well as when it runs past ten
  // seconds, so both cases end in nullopt.
  QProcess p;
  p.start(QStringLiteral("soxi"), {QStringLiteral("-D"), path});
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
  bool ok = false;
  const double s = p.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? std::optional<double>(s) : std::nullopt;
}

// A pack folder with tones one.wav, two.wav (3 s, 4 s) and three.wav, a link to two.wav.
struct Pack {
  kavrel::test_support::TempDir dir{"kavrel-pack"};
  QString root() const { return QString::fromStdString(dir.path.string()); }
  QString file(const QString& name) const { return root() + QLatin1Char('/') + name; }
  Pack() {
    QVERIFY(soxTone(file(QStringLiteral("one.wav")), 3));
    QVERIFY(soxTone(file(QStringLiteral("two.wav")), 4));
    // The link's target is the absolute path of two.wav, inside the pack, so the reader accepts
    // it; refusedPacksChangeNothing covers a link that leads outside.
    QVERIFY(QFile::link(file(QStringLiteral("two.wav")), file(QStringLiteral("three.wav"))));
  }
  // Truncate lets a test write a shorter manifest over a longer one with no old bytes left behind.
  // The QFile closes when it goes out of scope, so the text is on disk before the service reads
  // it.
  void write(const json& manifest, const QString& name = QStringLiteral("routine_v1.json")) const {
    QFile f(file(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(manifest.dump()));
  }
  // Several values change on their way in: quantize "1/2" becomes 0.5 beats, tempoRangePct 16 a
  // range of 0.16, and sampler slot 2 index 1 with its gain of 3 cut to 2, while hot cue slot 2
  // stays index 2. The crate names only a2, so a2 comes first and a1 and a3 follow. The initial
  // block uses two accepted spellings, "A" with an object and "deckB" with a bare id.
  static json threeTracks() {
    return json{{"schema", 1},
                {"name", "Battle"},
                {"settings", {{"quantize", "1/2"}, {"keyLock", false}, {"tempoRangePct", 16}, {"crossfaderCurve", "Club"},
                              {"lockCues", true}, {"hotCueWhenPaused", "play"}}},
                {"tracks",
                 {{{"id", "a1"}, {"file", "one.wav"}, {"bpm", 120}, {"firstBeatS", 0.5}, {"memoryCueS", 1.25},
                   {"hotCues", {{{"slot", 2}, {"positionS", 2.0}, {"label", "DROP"}}}}},
                  {{"id", "a2"}, {"file", "two.wav"}, {"key", "A minor"}, {"gainDb", -3}},
                  {{"id", "a3"}, {"file", "three.wav"}}}},
                {"crate", {"a2"}},
                {"sampler", {{{"slot", 2}, {"file", "one.wav"}, {"gain", 3}, {"mode", "GATE"}}}},
                {"initial", {{"A", {{"track", "a1"}}}, {"deckB", "a2"}}}};
  }
};

QStringList ids(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

KavrelTrack libraryTrack(const QString& id) {
  KavrelTrack t;
  t.id = id;
  t.title = id;
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".mp3");
  t.bpm = 124;
  t.durationS = 200;
  return t;
}

// QtTest runs each private slot as a test of its own. Where a slot has both, Home is declared
// before ControllerRig, so the temporary home is there when the controller starts and is destroyed
// after it.
class RoutinePackTest : public QObject {
  Q_OBJECT
 private slots:
  void readerRules() {
    Pack pack;
    json m = Pack::threeTracks();
    // A fractional 1.9 still counts as schema 1; the text "1.0" or a missing schema is refused in
    // refusedPacksChangeNothing.
    m["schema"] = 1.9;
    // An empty crate is filled with the ids of the tracks read, in track order.
    m["crate"] = json::array();
    // Two of the four entries survive: the plain string and the one with an empty file name are
    // dropped. Made-up ids count places in the manifest, not survivors, so the second track read
    // is rt_3. In the first entry position -3 becomes 0, slot 9 becomes 7, the unreadable key
    // falls back to 08A, and the keyboard is dropped for having seven semitones; the nine of the
    // other are cut to eight.
    m["tracks"] = {{{"file", "one.wav"},
                    {"camelot", "F#major"},
                    {"hotCues", {{{"positionS", -3}}, {{"slot", 9}, {"positionS", 4}}, {{"positionS", 1}, {"loop", {{"endS", 2}}}}}},
                    {"keyboard", {{"semitones", {1, 2, 3, 4, 5, 6, 7}}}}},
                   "not an entry",
                   {{"file", "two.wav"}, {"hotCues", {{{"slot", 5}, {"positionS", 9}}}},
                    {"keyboard", {{"cueSlot", 3}, {"semitones", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}}},
                   {{"id", "skipped"}, {"file", ""}}};
    // Sampler slots count from 1 in the manifest and from 0 in the service, held to 0..15: slot 0
    // gives index 0 and slot 17 index 15. The made-up label keeps the number as written, and a
    // choke of 40 is cut to 16.
    m["sampler"] = {{{"slot", 0}, {"file", "one.wav"}}, {{"slot", 17}, {"file", "two.wav"}, {"choke", 40}}};
    pack.write(m);
    const ParsedRoutinePack p = RoutinePackService::parseRoutinePack(pack.root() + QStringLiteral("//"));
    QCOMPARE(p.tracks.size(), std::size_t(2));
    const RoutineTrackEntry& first = p.tracks[0];
    QCOMPARE(first.id, QStringLiteral("rt_1"));
    QCOMPARE(first.camelot, QStringLiteral("08A"));
    QCOMPARE(first.title, QStringLiteral("one.wav"));
    QCOMPARE(first.artist, QStringLiteral("Routine Track"));
    QCOMPARE(first.hotCues.size(), std::size_t(3));
    // The cues come out sorted by slot, not in manifest order, where slot 9 stood second.
    QCOMPARE(first.hotCues[0].slot, 0);
    QCOMPARE(first.hotCues[0].positionS, 0.0);
    QCOMPARE(first.hotCues[1].slot, 2);  // no slot: the third cue read
    QCOMPARE(first.hotCues[1].loopEndS, std::optional<double>(2));
    QCOMPARE(first.hotCues[2].slot, 7);
    QVERIFY(!first.keyboard);
    const RoutineTrackEntry& second = p.tracks[1];
    QCOMPARE(second.id, QStringLiteral("rt_3"));
    // routineCuePoints puts each position at its slot's index, fills gaps with -1 and ends at the
    // highest used slot, so one cue in slot 5 gives six values.
    QCOMPARE(routineCuePoints(second), (std::vector<double>{-1, -1, -1, -1, -1, 9}));
    QCOMPARE(routineCuePoints(first), (std::vector<double>{0, -1, 1, -1, -1, -1, -1, 4}));
    QVERIFY(second.keyboard);
    QCOMPARE(second.keyboard->cueSlot, 3);
    QCOMPARE(second.keyboard->semitones, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(p.crate, (QStringList{"rt_1", "rt_3"}));
    QCOMPARE(p.sampler.size(), std::size_t(2));
    QCOMPARE(p.sampler[0].slotIndex, 0);
    QCOMPARE(p.sampler[0].label, QStringLiteral("Slot 0"));
    QCOMPARE(p.sampler[1].slotIndex, 15);
    QCOMPARE(p.sampler[1].label, QStringLiteral("Slot 17"));
    QCOMPARE(p.sampler[1].chokeGroup, 16);
    QCOMPARE(p.quantizeBeats, 0.5);
    QVERIFY(!p.keyLock && p.lockCues && !p.hotCueGateWhenPaused);
    QCOMPARE(p.tempoRangePct, 16.0);
    QCOMPARE(p.crossfaderCurve, QStringLiteral("club"));

    struct Key {
      const char* text;
      std::optional<QString> camelot;
    };
    // Digits are padded to two and extra zeros or spaces dropped, so "8a" gives 08A and "012 b"
    // gives 12B. A note without a suffix is major, so "cb" gives 01B. A number above 12, blank
    // text or "F#major" written without a space gives nothing. fromUtf8 is needed for the sharp
    // sign in "C♯m".
    for (const Key& k : {Key{"8a", "08A"}, Key{"012 b", "12B"}, Key{"Abm", "01A"}, Key{"A minor", "08A"},
                         Key{"C♯m", "12A"}, Key{"a min", "08A"}, Key{"cb", "01B"}, Key{"F#major", std::nullopt},
                         Key{"13A", std::nullopt}, Key{"  ", std::nullopt}})
      QVERIFY2(RoutinePackService::normalizeToCamelot(QString::fromUtf8(k.text)) == k.camelot, k.text);

    // Lenience ends at a bpm of the wrong type: text there refuses the whole pack instead of
    // skipping the entry or taking a default.
    m["tracks"][0]["bpm"] = "fast";
    pack.write(m);
    QVERIFY_THROWS_EXCEPTION(RoutinePackError, RoutinePackService::parseRoutinePack(pack.root()));
  }

  void mountsInCrateOrderAndUnmountsToTheLibrary() {
    Home home;
    Pack pack;
    pack.write(Pack::threeTracks());
    ControllerRig rig;
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{libraryTrack(QStringLiteral("lib1")), libraryTrack(QStringLiteral("lib2"))});
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    // Set before the load, as mounting reads the length of the pack's files through this hook; the
    // 4 s and 3 s below are soxi's answers.
    r.probeDurationS = soxiSeconds;
    // A starting service sends its quantize settings too, so the log is emptied to make sure the
    // calls found below come from the mount.
    rig.clearLogs();

    const ParsedRoutinePack p = r.loadRoutinePack(pack.root());
    QVERIFY(r.hasActivePack());
    const std::vector<KavrelTrack>& shown = rig.controller->catalog().tracks();
    // Mounted ids are the manifest's with routine_ in front. The crate lists a2 alone, so a2 leads
    // and the uncrated tracks follow in manifest order.
    QCOMPARE(ids(shown), (QStringList{"routine_a2", "routine_a1", "routine_a3"}));
    QCOMPARE(shown[0].durationS, 4.0);
    QCOMPARE(shown[1].durationS, 3.0);
    QCOMPARE(shown[0].camelotKey, QStringLiteral("08A"));
    QCOMPARE(shown[1].cuePointsS, (std::vector<double>{-1, -1, 2.0}));
    QCOMPARE(shown[1].album, QStringLiteral("Battle"));
    QCOMPARE(shown[1].genre, QStringLiteral("Routine Pack"));
    // The linked file resolves to the file inside the pack it names.
    QCOMPARE(shown[2].assetPath, QFileInfo(pack.file(QStringLiteral("two.wav"))).canonicalFilePath());
    // Mounting saves nothing: the catalog on disk keeps the DJ's own library.
    QVERIFY(!rig.controller->catalog().persister().saving() && !rig.controller->catalog().persister().hasPending());
    QCOMPARE(ids(r.persistedCatalogTracks()), (QStringList{"lib1", "lib2"}));

    for (D d : {D::a, D::b}) {
      const int i = deckIndex(d);
      QCOMPARE(r.deckQuantizeBeats[std::size_t(i)], 0.5);
      QVERIFY2(rig.logged("transport(" + std::to_string(i) + ",12,0.5,0)"), rig.engineLog().c_str());
      QVERIFY(!rig.deck(d).keyLock);
      QCOMPARE(rig.controller->hardware().tempoRanges()[std::size_t(i)], 0.16);
      QCOMPARE(rig.controller->mixer().requested(d).eqMode, KavrelEqMode::classicIsolator);
    }
    QCOMPARE(r.deckQuantizeBeats[2], 1.0);
    QVERIFY(r.lockCues && !r.hotCueGateWhenPaused);
    QVERIFY(r.samplerSlots[1]);
    QCOMPARE(r.samplerSlots[1]->gain, 2.0);
    QVERIFY(!r.samplerSlots[1]->oneShot);
    // The starting tracks: a1 on deck A, a2 on deck B.
    QCOMPARE(rig.deck(D::a).track->id, QStringLiteral("routine_a1"));
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("routine_a2"));
    // A library track of a pack file gets the pack's entry.
    KavrelTrack same = libraryTrack(QStringLiteral("lib9"));
    // The lookup goes by file path, so a track whose id the pack does not know still finds entry
    // a1.
    same.assetPath = shown[1].assetPath;
    QCOMPARE(r.overlayForTrack(&same)->id, QStringLiteral("a1"));
    QCOMPARE(r.firstBeatForTrack(&same), std::optional<double>(0.5));
    QCOMPARE(r.hotCueForTrack(same, 2)->label, QStringLiteral("DROP"));

    // Switching packs keeps the first backup; unmounting restores it.
    json second = Pack::threeTracks();
    // The crate still names a2, which this pack lacks; that id is passed over and z is the one
    // track shown. The initial block is erased because it names a1 and a2 as well.
    second["tracks"] = {{{"id", "z"}, {"file", "one.wav"}}};
    second.erase("initial");
    pack.write(second);
    r.loadRoutinePack(pack.file(QStringLiteral("routine_v1.json")));
    QCOMPARE(ids(rig.controller->catalog().tracks()), QStringList{"routine_z"});
    // Had the second mount renewed the backup, this would bring back the first pack's tracks and
    // the DJ's library would be lost.
    r.unloadRoutinePack();
    QVERIFY(!r.hasActivePack() && !r.lockCues && !r.catalogBackup);
    QCOMPARE(ids(rig.controller->catalog().tracks()), (QStringList{"lib1", "lib2"}));
    QVERIFY(!r.overlayForTrack(&same));
    // The spy starts after the first unload, so it counts just the repeat, which must not announce
    // a change when nothing is mounted.
    QSignalSpy spy(&r, &RoutinePackService::changed);
    r.unloadRoutinePack();
    QCOMPARE(spy.count(), 0);
  }

  void refusedPacksChangeNothing() {
    Home home;
    Pack pack;
    ControllerRig rig;
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{libraryTrack(QStringLiteral("lib1"))});
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    r.probeDurationS = soxiSeconds;
    // This file exists inside the pack and has the right extension, so its refusal comes from the
    // length probe returning nullopt.
    QFile text(pack.file(QStringLiteral("notes.wav")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not audio at all");
    text.close();
    kavrel::test_support::TempDir outside("kavrel-outside");
    const QString outsideWav = QString::fromStdString((outside / "x.wav").string());
    QVERIFY(soxTone(outsideWav, 1));
    // The link lies in the pack while its target does not, so a check of the path's text alone
    // would let it through.
    QVERIFY(QFile::link(outsideWav, pack.file(QStringLiteral("escape.wav"))));

    auto withTracks = [](const json& tracks) {
      json m = Pack::threeTracks();
      m["tracks"] = tracks;
      m.erase("initial");
      return m;
    };
    json fiveMissing = json::array();
    for (int i = 1; i <= 5; ++i) fiveMissing.push_back({{"title", "T" + std::to_string(i)}, {"file", "gone" + std::to_string(i) + ".wav"}});
    json noSchema = Pack::threeTracks();
    noSchema.erase("schema");
    json textSchema = Pack::threeTracks();
    textSchema["schema"] = "1.0";
    const QString root = pack.root();
    struct Case {
      const char* name;
      json manifest;
      QString error;
    };
    // Messages are compared whole. The missing-file and header errors print paths below the pack's
    // canonical root, so the expected text resolves root as well, while the path and link errors
    // quote the manifest's own text. "a/../../x.wav" starts inside the pack but climbs one level
    // above it.
    const std::vector<Case> cases{
        {"absolute", withTracks({{{"file", "/etc/passwd"}}}), R"(Invalid relative path inside Routine Pack: "/etc/passwd")"},
        {"parent", withTracks({{{"file", "a/../../x.wav"}}}), R"(Invalid relative path inside Routine Pack: "a/../../x.wav")"},
        {"symlink", withTracks({{{"file", "escape.wav"}}}), R"(Symlink escapes Routine Pack root: "escape.wav")"},
        {"five missing", withTracks(fiveMissing),
         QStringLiteral("Routine Pack \"Battle\" cannot mount — missing 5 audio file(s): T1 (%1/gone1.wav), T2 (%1/gone2.wav), "
                        "T3 (%1/gone3.wav)")
             .arg(QFileInfo(root).canonicalFilePath())},
        {"schema text", textSchema, QStringLiteral("Unsupported routine_v1.json schema version: 1.0")},
        {"no schema", noSchema, QStringLiteral("Unsupported routine_v1.json schema version: null")},
        {"root", json::array({1}), QStringLiteral("routine_v1.json root must be a JSON object")},
        {"nested too deep", json(), QStringLiteral("JSON document nests deeper than 128 levels")},
        {"header", withTracks({{{"file", "one.wav"}}, {{"title", "Notes"}, {"file", "notes.wav"}}}),
         QStringLiteral("Routine Pack \"Battle\" unreadable audio header for \"Notes\": %1/notes.wav")
             .arg(QFileInfo(root).canonicalFilePath())},
    };
    // Put together as bytes, not as a json value, since dump() goes one call deeper per level. The
    // null manifest in the table stands for this text.
    const QByteArray deep = "{\"schema\":1,\"tracks\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    for (const Case& c : cases) {
      const bool tooDeep = c.manifest.is_null();
      if (tooDeep) {
        QFile f(pack.file(QStringLiteral("routine_v1.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(deep);
      } else {
        pack.write(c.manifest);
      }
      rig.clearLogs();
      try {
        r.loadRoutinePack(root);
        QFAIL(c.name);
      } catch (const RoutinePackError& e) {
        QCOMPARE(e.text(), c.error);
      }
      QVERIFY2(!r.hasActivePack() && !r.catalogBackup && r.entriesByPath.empty(), c.name);
      QCOMPARE(ids(rig.controller->catalog().tracks()), QStringList{"lib1"});
      // An empty log shows that no pack setting or starting track reached the engine before the
      // refusal.
      QVERIFY2(rig.engineLog().empty(), c.name);
      // A refused manifest stays where it is, as it was.
      if (tooDeep) {
        QFile f(pack.file(QStringLiteral("routine_v1.json")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), deep);
      }
    }
    try {
      r.loadRoutinePack(root + QStringLiteral("/missing"));
      QFAIL("missing manifest");
    } catch (const RoutinePackError& e) {
      // This message quotes the path as it was passed in, not a canonical form, since there is no
      // file to resolve.
      QCOMPARE(e.text(), QStringLiteral("Routine Pack file not found: ") + root + QStringLiteral("/missing"));
    }
  }

  // What the DJ sets while the engine loads a pack track is that track's at its commit: a key
  // shift of +2 st stays in the engine and on the deck, with the pack's stored trim as the DJ set
  // no trim; a trim the DJ set while it loaded is kept over the stored one, and a key shift left
  // alone goes back to 0, on the deck too.
  void settingsSetWhileAPackTrackLoadsAreItsOwnAtTheCommit() {
    Home home;
    Pack pack;
    json m = Pack::threeTracks();
    m.erase("initial");
    pack.write(m);
    // The controller gets the factory of the service's port, so a load that commits during a tick
    // reaches the same service the test holds.
    ControllerRig rig("mix_full", [](KavrelControllerOptions& o) {
      o.neighbours.routinePacks.reset();
      o.neighbours.makeRoutinePacks = RoutinePackServicePort::factory();
    });
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    r.probeDurationS = soxiSeconds;
    r.loadRoutinePack(pack.root());
    // three.wav resolves to two.wav, so two mounted tracks have a path ending in two.wav. The loop
    // returns the first, and the crate puts a2 before a3, which makes it the one with the stored
    // -3 dB. No match gives a track with an empty id, caught by the check below.
    const auto packTrack = [&](const QString& file) {
      for (const KavrelTrack& t : rig.controller->catalog().tracks())
        if (t.assetPath.endsWith(file)) return t;
      return KavrelTrack{};
    };
    const KavrelTrack two = packTrack(QStringLiteral("two.wav"));  // stored trim -3 dB
    const KavrelTrack one = packTrack(QStringLiteral("one.wav"));  // stored trim 0
    QVERIFY(!two.id.isEmpty() && !one.id.isEmpty());
    kavrel::app::test::FrameBuilder frame;
    std::uint64_t seq = 1;
    rig.tick(frame.sequence(seq++));
    // Reports t as loaded on deck index 1, then ticks at most three frames until the pending swap
    // clears. Each frame takes a higher sequence number from the shared seq.
    const auto land = [&](const KavrelTrack& t) {
      frame.loaded(1, t.id.toStdString(), 4);
      for (int i = 0; i < 3 && rig.controller->bindings().isDeckSwapPending(1); ++i) rig.tick(frame.sequence(seq++));
      QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    };

    rig.controller->loadTrack(D::b, two);
    // Set between loadTrack and land, so the shift belongs to the incoming track. The log is
    // cleared afterwards, so the 200 cents found in it were sent at the commit; a reset to 0 there
    // would undo what the DJ just set.
    r.setKeyShift(D::b, 2);
    rig.clearLogs();
    land(two);
    QVERIFY2(rig.logged("set_pitch_cents(1,200)") && !rig.logged("set_pitch_cents(1,0)"), rig.engineLog().c_str());
    QCOMPARE(r.deckKeyShift[1], 2);
    QCOMPARE(rig.deck(D::b).keyShiftSemitones, 2);
    QCOMPARE(rig.controller->mixer().requested(D::b).trimDb, -3.0);

    // The deck still carries +2 st from the track before. This time just the trim is touched
    // during the load, so -6 wins over the stored 0 and the old shift is dropped.
    rig.controller->loadTrack(D::b, one);
    QCOMPARE(rig.controller->mixer().setTrimDb(D::b, -6), 0);
    rig.clearLogs();
    land(one);
    QCOMPARE(rig.controller->mixer().requested(D::b).trimDb, -6.0);
    QVERIFY2(rig.logged("set_pitch_cents(1,0)"), rig.engineLog().c_str());
    QCOMPARE(r.deckKeyShift[1], 0);
    QCOMPARE(rig.deck(D::b).keyShiftSemitones, 0);
  }

  // The pack's memory cue is the load point; pads on a pack track use its hot cues and first beat.
  void packEntriesReachTheTrackLoadAndThePads() {
    Home home;
    Pack pack;
    json m = Pack::threeTracks();
    m.erase("initial");
    m["settings"]["lockCues"] = false;
    m["settings"]["quantize"] = 1;
    pack.write(m);
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    r.probeDurationS = soxiSeconds;
    r.loadRoutinePack(pack.root());
    RoutinePackServicePort port(r);
    const KavrelTrack t = rig.controller->catalog().tracks()[1];
    QCOMPARE(port.overlayForTrack(t)->memoryCueS, std::optional<double>(1.25));
    rig.clearLogs();
    // Called directly, without a load through the controller: the engine gets the memory cue's
    // 1.25 and the deck state follows without waiting for telemetry.
    r.onTrackLoadedToDeck(D::c, t);
    QVERIFY2(rig.engineLog().find("1.25") != std::string::npos, rig.engineLog().c_str());
    QCOMPARE(rig.deck(D::c).positionS, 1.25);

    // An empty pad while paused: 120 BPM, one beat, first beat 0.5 from the pack.
    KavrelDeckState& c = rig.controller->deckForServices(D::c);
    c.track = t;
    c.isPlaying = false;
    c.quantizeOn = true;
    c.durationS = 3;
    // One beat at 120 BPM lasts 0.5 s: (2.26 - 0.5) / 0.5 = 3.52 rounds to 4, and 0.5 + 4 x 0.5 =
    // 2.5 s.
    c.positionS = 2.26;
    rig.clearLogs();
    r.triggerHotCuePad(D::c, 4, true);
    QCOMPARE(rig.deck(D::c).track->cuePointsS[4], 2.5);
    QVERIFY2(rig.engineLog().find("transport(") == std::string::npos, rig.engineLog().c_str());
  }
};

KAVREL_TEST_SUITE(RoutinePackTest)

}  // namespace routine_pack_test

#include "routine_pack_test.moc"
