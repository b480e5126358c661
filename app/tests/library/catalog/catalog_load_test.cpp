// Loading the catalog file and building the saved document: an unreadable catalog is reported and
// left as it is, the catalog state merges what it reads, and the document
// keeps its key order, leaves non-music out of "tracks" and lays the store's ratings over its own.
#include <QDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "library/cached_track_meta.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/track_metadata_store.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace catalog_load_fixtures {

// Everything a read gives, as text: each track's object, the flags and the sidecars; or the
// failure's kind and text.
template <class Read>
std::string outcomeOf(const Read& read) {
  // The marked album ends up in the text of the track, so the comparison also shows which tracks
  // each read passed through this callback, and how many times: two passes would leave
  // "+cues+cues".
  const EnsureCuesAndSections ensure = [](KavrelTrack t) {
    t.album += QStringLiteral("+cues");
    return t;
  };
  try {
    // A fresh cache for each read, so that neither of two compared reads starts with what the
    // other one looked up.
    VolumeCache volumes;
    const CatalogRead r = read(volumes, ensure);
    std::string out;
    for (const KavrelTrack& t : r.tracks.tracks) out += t.toJson().dump() + '\n';
    out += "scrubbed " + std::to_string(r.tracks.scrubbed) + " migrate " + std::to_string(r.needsMigration) + '\n';
    for (const auto& [key, stars] : r.sidecars.ratings) out += key.toStdString() + '=' + std::to_string(stars) + ' ';
    out += r.sidecars.watchedFolders.join(u'|').toStdString() + '\n';
    for (const KavrelSmartCrateRule& rule : r.sidecars.smartCrates) out += rule.toJson().dump();
    for (const KavrelSavedPlaylist& list : r.sidecars.playlists) out += list.toJson().dump();
    // Handlers are tried in order, so the general std::exception one has to stay last. The prefix
    // puts the kind of failure into the text: two reads that fail with the same message but throw
    // different types still compare as different.
    return out;
  } catch (const TrackFormatError& e) {
    return std::string("track format: ") + e.what();
  } catch (const CatalogFormatError& e) {
    return std::string("catalog format: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The read of the text decoded whole first, as the catalog file was read before it was streamed.
std::string decodedOutcome(const std::string& text) {
  return outcomeOf([&](VolumeCache& volumes, const EnsureCuesAndSections& ensure) {
    // With exceptions turned off, a text that does not parse gives a discarded value. That is not
    // an object either, so broken JSON and a valid list such as [1,2] both end in the throw below.
    const ojson catalog = ojson::parse(text.begin(), text.end(), nullptr, false);
    // This message becomes part of the compared outcome, so it has to stay the same, word for
    // word, as the one readCatalogText gives for such a text.
    if (!catalog.is_object()) throw CatalogFormatError("not a JSON object");
    return readCatalogDocument(catalog, volumes, ensure);
  });
}

// Hands over the raw text with no parse of its own, so whatever is wrong with the text has to be
// noticed inside readCatalogText.
std::string streamedOutcome(const std::string& text) {
  return outcomeOf([&](VolumeCache& volumes, const EnsureCuesAndSections& ensure) { return readCatalogText(text, volumes, ensure); });
}

}  // namespace catalog_load_fixtures
using namespace catalog_load_fixtures;

// QtTest runs each private slot as a test of its own. The class has no fields: folders, states and
// stores are locals of the slot, so the tests do not depend on their order.
class CatalogLoadTest : public QObject {
  Q_OBJECT
 private slots:
  void anUnreadableCatalogIsOnlyReported() {
    // Some of these are valid JSON with a value of the wrong type, others do not parse at all. In
    // the deepest one the outer object adds a level to the kMaxJsonNesting arrays, which makes
    // kMaxJsonNesting + 1 levels.
    const struct {
      const char* name;
      QByteArray text;
    } cases[] = {
        {"wrong type in an entry", R"({"version":1,"tracks":[{"assetPath":"/srv/kavrel-none/A - B.mp3","durationS":"x"}]})"},
        {"wrong type in the ratings", R"({"tracks":[],"ratings":{"a":"5"}})"},
        {"not an object", "[1,2]"},
        {"not JSON", "{\"tracks\":[{\"id\""},
        {"cut short", R"({"tracks":[{"assetPath":"/srv/kavrel-none/A - B.mp3"},{"id":"b","assetPath")"},
        {"a number out of range", R"({"tracks":[{"assetPath":"/srv/kavrel-none/A - B.mp3","bpm":1e400}]})"},
        {"nested too deep", "{\"tracks\":[],\"x\":" + QByteArray(kMaxJsonNesting, '[') + QByteArray(kMaxJsonNesting, ']') + "}"},
    };
    for (const auto& c : cases) {
      // A new folder for each case, because the listing at the end of the loop expects the catalog
      // to be the one file in it.
      auto dir = test::testMusicDir();
      const QString path = dir->filePath(QStringLiteral("library_catalog.json"));
      writeFileFlushed(path, c.text);
      VolumeCache volumes;
      const CatalogFileLoad load = loadCatalogFile(path, volumes);
      // `found` says that the file was there, not that it could be read. The empty list matters
      // most for the text that is cut short: its first entry is complete, and still must not come
      // out as half a library.
      QVERIFY2(load.found && load.read.tracks.tracks.empty(), c.name);
      QVERIFY2(!load.error.isEmpty(), c.name);
      // Reading renames and writes nothing: the file is its owner's to set aside.
      QCOMPARE(readWholeFile(path), c.text);
      // The whole folder is compared, so a renamed catalog or a copy put beside it fails here even
      // when the catalog itself kept its bytes.
      QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("library_catalog.json")});
    }
  }

  void aReadableCatalogIsLeftInPlace() {
    auto dir = test::testMusicDir();
    const QString path = dir->filePath(QStringLiteral("library_catalog.json"));
    const QString song = dir->filePath(QStringLiteral("Artist - Song.mp3"));
    writeFileFlushed(song, "x");
    // Braces turn into an object when each inner list is a pair that starts with a string, as in
    // the ratings; the three plain strings of the watched folders make an array. The list of
    // tracks is spelled out with ojson::array so that it does not hang on this rule.
    const ojson catalog{{"catalogSchemaVersion", 2},
                        {"tracks", ojson::array({ojson{{"id", "a"}, {"assetPath", song.toStdString()}, {"libraryUse", "play"}}})},
                        {"ratings", {{"a", 4}}},
                        {"watchedFolders", {" /m ", "/m", ""}}};
    const QByteArray text = QByteArray::fromStdString(catalog.dump());
    writeFileFlushed(path, text);
    VolumeCache volumes;
    const CatalogFileLoad load = loadCatalogFile(path, volumes);
    QVERIFY(load.error.isEmpty());
    QCOMPARE(load.read.tracks.tracks.size(), std::size_t(1));
    // The entry states its libraryUse and the catalog its schema version 2, so nothing in it may
    // ask for a migration.
    QVERIFY(!load.read.needsMigration);
    QCOMPARE(readWholeFile(path), text);

    CatalogState state;
    // A rating that differs from the file's, set before the merge: the 4 checked below can then
    // only come from the sidecars, which win over what the state already held.
    state.setRating(QStringLiteral("a"), 2);
    state.applySidecars(load.read.sidecars);
    QCOMPARE(state.ratingFor(QStringLiteral("a")), 4);
    // Of " /m ", "/m" and "" one folder is left: the blanks are trimmed, the repeated path is
    // merged and the empty one is dropped.
    QCOMPARE(state.watchedFolders, QStringList{QStringLiteral("/m")});

    // A missing file is told apart from an unreadable one by `found`, which stays true for each
    // bad text of the test above.
    VolumeCache none;
    QVERIFY(!loadCatalogFile(dir->filePath(QStringLiteral("absent.json")), none).found);
  }

  // The streamed read of the text gives what reading the decoded text gives, byte for byte, for
  // good and bad text alike: repeated keys keep their last value, values of the wrong type or out
  // of range fail the same way and text that is not JSON fails before any entry counts.
  void streamedReadMatchesTheDecodedRead() {
    auto music = test::testMusicDir();
    const std::string here = music->filePath(QStringLiteral("Artist - Here.mp3")).toStdString();
    // Has no extension because the texts add their own ending: "@gone.mp3" for a single entry,
    // "@gone @i.mp3" for the numbered ones. None of these files is ever created.
    const std::string gone = music->filePath(QStringLiteral("Artist - Gone")).toStdString();
    writeFileFlushed(QString::fromStdString(here), "x");
    // The texts name the two files by "@here" and "@gone".
    const auto paths = [&](std::string text) {
      // The search goes on from the start of the path just put in, so it ends only as long as no
      // path contains its own placeholder. The path goes into the JSON text unescaped and must
      // hold no quote or backslash.
      for (const auto& [name, path] : {std::pair{std::string("@here"), here}, std::pair{std::string("@gone"), gone}})
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) text.replace(at, name.size(), path);
      return text;
    };
    const std::string entry = paths(R"({"id":"a","title":"Here","artist":"Artist","assetPath":"@here","durationS":200,"bpm":128,"libraryUse":"play"})");
    const std::string missing = paths(R"({"id":"m","assetPath":"@gone.mp3","durationS":90})");
    // `more` lands between the closing bracket of the tracks and the closing brace, so it has to
    // begin with a comma. A second "tracks" or "catalogSchemaVersion" passed there becomes a
    // repeated key.
    const auto catalog = [](const std::string& tracks, const std::string& more = {}) {
      return R"({"version":1,"catalogSchemaVersion":2,"tracks":[)" + tracks + "]" + more + "}";
    };
    // Elements enough after `tracks` that no file is tested: the entries all count.
    const auto large = [](std::string tracks) {
      // The zeros raise the length of the list above kExistenceTestLimit whatever `tracks` holds.
      // They are not objects and add no track, and the read has to pass over them without failing.
      for (int i = 0; i < kExistenceTestLimit; ++i) tracks += ",0";
      return tracks;
    };
    // `count` entries whose files are not there, `at5` in the sixth place.
    const auto many = [&](int count, const std::string& at5) {
      std::string out;
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        // The paths go in first, then the number: for i = 7 the entry has the id "n7" and a file
        // name ending in "Gone 7.mp3".
        std::string numbered = paths(R"({"id":"n@i","assetPath":"@gone @i.mp3"})");
        for (std::size_t at = numbered.find("@i"); at != std::string::npos; at = numbered.find("@i")) numbered.replace(at, 2, std::to_string(i));
        // `at5` takes the place of the entry numbered 5 and does not add one, so the list keeps
        // exactly `count` elements. With a count of 5 or less it would not appear at all.
        out += i == 5 ? at5 : numbered;
      }
      return out;
    };
    // One text that succeeds while touching many odd values: elements that are not objects, nested
    // values where text is expected, escapes with a surrogate pair, paths that differ only in
    // case. Some integers do not fit 64 bits, such as -9223372036854775809, one below the smallest
    // signed value; the parser turns these into floating point, and both reads must treat them
    // alike.
    const std::string varied = catalog(
        large(entry + R"(,7,null,"x",[1,{"assetPath":"/m/A - B.mp3"}],)" + missing +
            R"(,{"assetPath":"/srv/kavrel-none/X - Y.mp3","title":{"b":1,"a":[1,2.5,"x",null,true]},"artist":[1,{"z":null,"z":2}],)"
            R"("genre":12.0,"album":1e300,"id":18446744073709551615,"musicalKey":-7,"camelotKey":"8a","addedEpochMs":1e19,)"
            R"("energy":123456789012345678901234,"integratedLufs":-1e-300,"keyConfidence":0.25,"bpm":126,"durationS":210,)"
            R"("sections":[{"label":"A","label":"B","startS":1,"endS":500},5,{"endS":-3}],"cuePointsS":[0,1.5e2,-0.0],)"
            R"("x":[[[{"a":[]}]]],"isAnalyzed":false,"sampleCategory":"loops","folderId":"f","autoFiled":0},)"
            R"({"assetPath":"/srv/kavrel-none/Kick 01.wav","title":"K\u00e9\ud83d\ude00\n\u0022\\\/\u0001","durationS":2,)"
            R"("libraryUse":"samples","sampleCategory":"nope","id":"s","addedEpochMs":-9223372036854775809},)"
            R"({"assetPath":"/srv/kavrel-none/Demo.mp3","isDemo":true},{"assetPath":"/srv/kavrel-none/SONG.mp3"},)"
            R"({"assetPath":"/srv/kavrel-none/song.mp3","libraryUse":null},{"assetPath":""},{})"),
        R"(,"ratings":{"a":0,"b":9,"c":3.7,"d":null,"":4,"a":2},"watchedFolders":[" /m ",5,{"k":[1]}],)"
        R"("smartCrates":[{"id":"s1"},"x",{"name":"Deep","query":"genre:deep"}],)"
        R"("playlists":[{"trackIds":["a"," a ",""]},{"name":" "},{"id":"p","name":"Set","trackIds":["s"]}],"source":{"deep":[[]]})");
    // Fails whenever this entry counts. The cases place it in a list that a later "tracks"
    // replaces, in the replacing list itself, before broken text and inside a short list, to pin
    // down when a failure may be reported.
    const std::string bpmText = R"({"assetPath":"/srv/kavrel-none/A - B.mp3","bpm":"x"})";
    // The names of the lists of 250 and 251 entries hold only while the existence limit separates
    // these two counts. The last case has kMaxJsonNesting levels, counting the outer object.
    // Deeper text is not compared here, since the plain parse in decodedOutcome is given no depth
    // limit.
    const struct {
      const char* name;
      std::string text;
    } cases[] = {
        {"varied entries and sidecars", varied},
        {"a repeated key keeps its last value",
         catalog(large(R"({"assetPath":"/srv/kavrel-none/A - B.mp3","bpm":"x","bpm":128,"title":"1","title":"2","sections":5,)"
                       R"("sections":[{"label":"A","label":"B"}],"durationS":{"a":1},"durationS":60})"))},
        {"a repeated tracks replaces a failing list", catalog(bpmText, R"(,"tracks":[)" + entry + "]")},
        {"a repeated tracks fails", catalog(entry, R"(,"tracks":[)" + bpmText + "]")},
        {"a repeated tracks that is no list", catalog(entry, R"(,"tracks":{"a":1})")},
        {"a repeated schema version", catalog(entry, R"(,"catalogSchemaVersion":1)")},
        {"tracks that are no list", R"({"tracks":{"a":[1]},"catalogSchemaVersion":2})"},
        {"no tracks", R"({"ratings":{"a":3}})"},
        {"wrong type", catalog(entry + R"(,{"assetPath":"/srv/kavrel-none/A - B.mp3","durationS":"x"})")},
        {"wrong type in the cues", catalog(R"({"assetPath":"/srv/kavrel-none/A - B.mp3","cuePointsS":[1,"x"]})")},
        {"wrong type in a section", catalog(R"({"assetPath":"/srv/kavrel-none/A - B.mp3","durationS":60,"sections":[{"startS":"0"}]})")},
        {"wrong type of folder", catalog(R"({"assetPath":"/srv/kavrel-none/A - B.mp3","folderId":5})")},
        {"wrong type, then text that is not JSON", catalog(bpmText + ",{")},
        {"wrong type in a large list", catalog(many(300, R"({"assetPath":"/srv/kavrel-none/A - B.mp3","energy":[1]})"))},
        {"wrong type in a small list", catalog(many(20, bpmText))},
        {"large list, files not tested", catalog(many(251, missing))},
        {"small list, files tested", catalog(many(250, entry))},
        {"wrong type in the ratings", catalog(entry, R"(,"ratings":{"a":"5"})")},
        {"wrong ratings before a wrong entry", R"({"ratings":{"a":"5"},"tracks":[{"assetPath":"/srv/kavrel-none/A - B.mp3","bpm":true}]})"},
        {"a number out of range", catalog(R"({"assetPath":"/srv/kavrel-none/A - B.mp3","bpm":1e400})")},
        {"text that is not UTF-8", catalog("{\"assetPath\":\"/srv/kavrel-none/\xff.mp3\"}")},
        {"trailing text", catalog(entry) + " x"},
        {"a second document", R"({"tracks":[]}{})"},
        {"a list", "[1,2]"},
        {"a text", "\"tracks\""},
        {"nothing", ""},
        {"an empty object", " {} "},
        {"nested as deep as is read", R"({"tracks":[],"x":)" + std::string(kMaxJsonNesting - 1, '[') + std::string(kMaxJsonNesting - 1, ']') + "}"},
    };
    for (const auto& c : cases) {
      // Kept in a variable so that a mismatch prints what the streamed read gave, next to the name
      // of the case.
      const std::string streamed = streamedOutcome(c.text);
      QVERIFY2(streamed == decodedOutcome(c.text), (std::string(c.name) + ": " + streamed).c_str());
    }
    // Equal outcomes could also be two equal failures. Finding two of the tracks in the text
    // proves that the varied catalog was really read, and so that the comparison covered its
    // values.
    QVERIFY(decodedOutcome(varied).find("Here") != std::string::npos);
    QVERIFY(decodedOutcome(varied).find("Kick 01.wav") != std::string::npos);

    // The text cut short anywhere.
    for (std::size_t length = 0; length < varied.size(); ++length) {
      const std::string cut = varied.substr(0, length);
      QVERIFY2(streamedOutcome(cut) == decodedOutcome(cut), std::to_string(length).c_str());
    }
  }

  void setAsideNamesCountOnWhenTaken() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    // A fixed time in UTC, so the expected names do not depend on the clock or time zone of the
    // machine: 4 March 2026, 05:06:07 gives 20260304-050607.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QString first = dir.filePath(QStringLiteral("library_catalog.corrupt-20260304-050607.json"));
    QCOMPARE(setAsideName(path, when), first);
    writeFileFlushed(first, "x");
    // The same second again, with the first name now taken by a file: counting starts at 2 and the
    // number goes before the extension.
    QCOMPARE(setAsideName(path, when), dir.filePath(QStringLiteral("library_catalog.corrupt-20260304-050607-2.json")));
  }

  void buildsTheDocument() {
    KavrelTrack song;
    song.id = QStringLiteral("s");
    song.title = QStringLiteral("Song");
    song.artist = QStringLiteral("Artist");
    song.assetPath = QStringLiteral("/m/Artist - Song.mp3");
    // A copy, so the artist stays "Artist"; that is why the book's durable key further down reads
    // "song:artist|chapter 1".
    KavrelTrack book = song;
    book.id = QStringLiteral("b");
    book.title = QStringLiteral("Chapter 1");
    book.genre = QStringLiteral("Audiobook");
    book.assetPath = QStringLiteral("/m/Chapter 1.mp3");
    // Checks the premise of the test. If the book were classed as music, the count of one track
    // below would fail without showing the reason.
    QVERIFY(TrackMetaCache::of(book)->isNonMusic);

    CatalogState state;
    state.setRating(QStringLiteral("b"), 4);
    state.setRating(QStringLiteral("s"), 2);
    state.watchedFolders = {QStringLiteral("/m")};
    state.smartCrates = {{QStringLiteral("c"), QStringLiteral("Deep"), QStringLiteral("genre:deep")}};
    state.savedPlaylists = {{QStringLiteral("p"), QStringLiteral("Set"), {QStringLiteral("s")}}};
    // The callback reads `state` by reference each time it is called, so the state is declared
    // first and outlives the store.
    TrackMetadataStore store(QString(), [&](const QString& id) { return state.ratingFor(id); });
    // Differs on purpose from the 2 in the state, so that the exported number tells which of the
    // two was used. The song's path and artist keys must carry the 5 as well, while the book,
    // which the store was never given, keeps the state's 4 under all its keys.
    store.setRating(song, 5);

    const ojson map = buildCatalogMap(state, {song, book}, &store);
    QStringList keys;
    // An ordered_json yields its keys in the order they were inserted, so this compares the real
    // layout of the file; the plain json type would sort them and hide a change.
    for (const auto& [key, value] : map.items()) keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{QStringLiteral("version"), QStringLiteral("catalogSchemaVersion"), QStringLiteral("tracks"),
                                QStringLiteral("ratings"), QStringLiteral("watchedFolders"), QStringLiteral("smartCrates"),
                                QStringLiteral("playlists")}));
    QCOMPARE(map["tracks"].size(), std::size_t(1));
    QCOMPARE(map["tracks"][0]["id"], "s");
    // The non-music track's rating is still exported; the store's 5 replaces the copied 2.
    QCOMPARE(map["ratings"].dump(),
             std::string(R"({"b":4,"s":5,"path:/m/artist - song.mp3":5,"song:artist|song":5,"path:/m/chapter 1.mp3":4,"song:artist|chapter 1":4})"));
    QCOMPARE(map["smartCrates"].dump(), std::string(R"([{"id":"c","name":"Deep","query":"genre:deep"}])"));
    QCOMPARE(map["playlists"].dump(), std::string(R"([{"id":"p","name":"Set","trackIds":["s"]}])"));
  }

  // The document a save builds on its worker from the snapshot is the one the state gives when the
  // snapshot is taken, byte for byte, whatever the library, the catalog ratings and the store do
  // afterwards.
  void aSnapshotKeepsTheDocumentOfItsMoment() {
    auto make = [](const QString& id, const QString& title, const QString& path) {
      KavrelTrack t;
      t.id = id;
      t.title = title;
      t.artist = QStringLiteral("Artist");
      t.assetPath = path;
      t.bpm = 124;
      t.cuePointsS = {1.5, 32};
      return t;
    };
    CatalogState state;
    // Each track has its own part: "s" gets a rating in the store, "b" becomes non-music, "c" has
    // a catalog rating that the store clears, and "k" has no rating until after the snapshots.
    state.crateTracks = {make(QStringLiteral("s"), QStringLiteral("Song"), QStringLiteral("/m/Artist - Song.mp3")),
                         make(QStringLiteral("b"), QStringLiteral("Chapter 1"), QStringLiteral("/m/Chapter 1.mp3")),
                         make(QStringLiteral("c"), QStringLiteral("Cleared"), QStringLiteral("/m/Cleared.mp3")),
                         make(QStringLiteral("k"), QStringLiteral("Kept"), QStringLiteral("/m/Kept.mp3"))};
    state.crateTracks[1].genre = QStringLiteral("Audiobook");
    state.setRating(QStringLiteral("b"), 4);
    state.setRating(QStringLiteral("c"), 3);
    // No track has this id: a rating left without its track has to come out of the snapshot the
    // same way as out of the state.
    state.setRating(QStringLiteral("gone"), 2);
    state.watchedFolders = {QStringLiteral("/m")};
    state.smartCrates = {{QStringLiteral("c"), QStringLiteral("Deep"), QStringLiteral("genre:deep")}};
    state.savedPlaylists = {{QStringLiteral("p"), QStringLiteral("Set"), {QStringLiteral("s")}}};
    TrackMetadataStore store(QString(), [&](const QString& id) { return state.ratingFor(id); });
    store.setRating(state.crateTracks[0], 5);
    store.setRating(state.crateTracks[2], 0);  // cleared: no durable keys for the catalog's 3
    // Copies of two tracks in another order, so the snapshot is also tried with a list that is not
    // the state's own.
    const std::vector<KavrelTrack> others = {state.crateTracks[3], state.crateTracks[0]};

    // Taken as text before the snapshots, so nothing that changes later can reach the expected
    // values.
    const std::string expected = buildCatalogMap(state, state.crateTracks, &store).dump();
    const std::string expectedOthers = buildCatalogMap(state, others, &store).dump();
    const CatalogSnapshot snapshot = takeCatalogSnapshot(state, state.crateTracks, &store);
    const CatalogSnapshot snapshotOthers = takeCatalogSnapshot(state, others, &store);
    // Compared once before anything changes, which separates a snapshot that is wrong from the
    // start from one that follows later changes.
    QCOMPARE(buildCatalogMap(snapshot).dump(), expected);
    QCOMPARE(buildCatalogMap(snapshotOthers).dump(), expectedOthers);

    // Everything the document reads changes.
    state.crateTracks[0] = make(QStringLiteral("n"), QStringLiteral("New"), QStringLiteral("/m/New.mp3"));
    // Growing the vector may move its elements, so a snapshot that only pointed at the tracks of
    // the state would be left with dangling pointers.
    state.crateTracks.push_back(make(QStringLiteral("z"), QStringLiteral("Later"), QStringLiteral("/m/Later.mp3")));
    state.setRating(QStringLiteral("k"), 1);
    state.setRating(QStringLiteral("b"), 2);
    state.watchedFolders << QStringLiteral("/n");
    state.smartCrates.clear();
    state.savedPlaylists[0].name = QStringLiteral("Renamed");
    // Index 3 is "k", which the state now rates 1 and the store 4; index 4 is the track just
    // added. The store's callback also sees the new state, so a snapshot that asked the store only
    // when the document is built would show the later ratings.
    store.setRating(state.crateTracks[3], 4);
    store.setRating(state.crateTracks[4], 5);
    store.toggleFavorite(state.crateTracks[1]);
    const std::string changed = buildCatalogMap(state, state.crateTracks, &store).dump();
    // Without a visible difference the next two comparisons would pass even for a snapshot that
    // follows the live state.
    QVERIFY(changed != expected);

    QCOMPARE(buildCatalogMap(snapshot).dump(), expected);
    QCOMPARE(buildCatalogMap(snapshotOthers).dump(), expectedOthers);
    // A snapshot taken now has to show the new state, so nothing may be carried over from the
    // earlier ones. The last pair repeats this without a store, where a null pointer is a valid
    // argument for both functions.
    QCOMPARE(buildCatalogMap(takeCatalogSnapshot(state, state.crateTracks, &store)).dump(), changed);
    QCOMPARE(buildCatalogMap(takeCatalogSnapshot(state, state.crateTracks, nullptr)).dump(),
             buildCatalogMap(state, state.crateTracks, nullptr).dump());
  }
};

// The class is declared in a .cpp file, so the moc output has to be included at the end; without
// it the meta-object code that Q_OBJECT declares would be undefined at link time.
KAVREL_TEST_SUITE(CatalogLoadTest)
#include "catalog_load_test.moc"
