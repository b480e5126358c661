// The track metadata store: durable keys and the look-up order, the reader's clamps, the rating,
// love and notes rules, the AI-set decisions, the catalog ratings export, and a file that is
// written through a rename, debounced, flushed at the end and set aside when it could not be read.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"
#include "state/stores/durable_file.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace metadata_fixtures {

// The defaults matter: two tracks built without an artist and title count as the same song,
// whatever their id and path. Tests that want the id to be the only thing to key on pass empty
// strings for the rest.
KavrelTrack track(const QString& id, const QString& path, const QString& artist = QStringLiteral("Artist"),
                  const QString& title = QStringLiteral("Song")) {
  KavrelTrack t;
  t.id = id;
  t.assetPath = path;
  t.artist = artist;
  t.title = title;
  return t;
}

// A catalog rating map the store consults.
struct Catalog {
  // An id that is not in the map reads as 0, so an unknown track and an unrated one look the same
  // to the store.
  QHash<QString, int> ratings;
  // The returned function holds a pointer to this object and reads the map at the time of the
  // call. The Catalog must therefore outlive the store, which is why tests declare it first.
  TrackMetadataStore::CatalogRating lookup() {
    return [this](const QString& id) { return ratings.value(id); };
  }
};

QByteArray fileText(const QString& path) { return readWholeFile(path); }

}  // namespace metadata_fixtures
using namespace metadata_fixtures;

// QtTest runs each private slot as a test, and each builds its own stores, so none relies on what
// another left behind. QVERIFY and QCOMPARE return from the slot at the first failure, so later
// lines may build on what earlier ones proved. HOME is shared by the whole process; the tests that
// change it keep the old value to put back.
class TrackMetadataStoreTest : public QObject {
  Q_OBJECT
 private slots:
  // One play must reach the entry under each key of the track, so that it is still found after the
  // file moves or the library gives it a new id.
  void aPlayIsStoredUnderEveryDurableKey() {
    Catalog catalog;
    catalog.ratings[QStringLiteral("t1")] = 3;
    TrackMetadataStore store(QString(), catalog.lookup());
    // The blanks around the path, the backslashes and the capitals are there to be normalised: the
    // keys expected below hold c:/music/a.mp3.
    const KavrelTrack t = track(QStringLiteral("t1"), QStringLiteral(" C:\\Music\\A.mp3 "));
    store.recordPlay(t);
    QStringList expected{QStringLiteral("path:c:/music/a.mp3"), QStringLiteral("c:/music/a.mp3")};
    const QString durable = durablePathKey(t.assetPath);
    // durablePathKey may give the same text as the first key; it is listed just when it differs,
    // because the store holds a key once.
    if (durable != expected.first()) expected << durable;
    expected << durableSongKey(t.artist, t.title) << QStringLiteral("id:t1");
    QCOMPARE(store.storedKeys(), expected);
    for (const QString& key : expected) {
      QCOMPARE(store.storedEntry(key)->playCount, 1);
      QCOMPARE(store.storedEntry(key)->rating, 3);  // the catalog rating is taken over
    }
    // The revision counts changes, not entries: one play written under several keys moves it by 1.
    QCOMPARE(store.revision(), 1);
  }

  void looksUpByPathThenIdThenSong() {
    TrackMetadataStore store(QString(), {});
    // The note is saved once but stored under the path, id and song keys of t1, so a track that
    // shares one of them finds it.
    store.setNotes(track(QStringLiteral("t1"), QStringLiteral("/m/a.mp3")), QStringLiteral("found"));
    // The rows also change letter case and add blanks: /M/A.mp3 has to match /m/a.mp3, and
    // "ARTIST" with " song " has to match "Artist" with "Song". The last row differs in path, id
    // and title, so nothing matches and the note reads as empty.
    const struct {
      const char* name;
      KavrelTrack track;
      bool found;
    } cases[] = {
        {"new id, same path", track(QStringLiteral("x"), QStringLiteral("/M/A.mp3")), true},
        {"new path, same id", track(QStringLiteral("t1"), QStringLiteral("/n/b.mp3")), true},
        {"both new, same song", track(QStringLiteral("x"), QStringLiteral("/n/b.mp3"), QStringLiteral("ARTIST"), QStringLiteral(" song ")), true},
        {"both new, other song", track(QStringLiteral("x"), QStringLiteral("/n/b.mp3"), QStringLiteral("Artist"), QStringLiteral("Other")), false},
    };
    for (const auto& c : cases) {
      QVERIFY2(store.lookupStored(c.track).has_value() == c.found, c.name);
      QCOMPARE(store.noteFor(c.track), c.found ? QStringLiteral("found") : QString());
    }
  }

  void clearedRatingsAndLovesHideTheCatalog() {
    Catalog catalog;
    catalog.ratings[QStringLiteral("a")] = 4;
    catalog.ratings[QStringLiteral("b")] = 4;
    TrackMetadataStore store(QString(), catalog.lookup());
    // With no path, artist or title, the entry can be found by its id key alone.
    const KavrelTrack a = track(QStringLiteral("a"), QString(), QString(), QString());
    const KavrelTrack b = track(QStringLiteral("b"), QString(), QString(), QString());
    // Nothing is stored yet, so the 4 comes straight from the catalog; four stars there do not
    // make the track a favorite.
    QCOMPARE(store.ratingFor(a), 4);
    QVERIFY(!store.isFavorite(a));
    store.setRating(a, -1);  // stores 0 and marks the rating cleared
    // Without the cleared mark, a stored 0 could not be told from "never rated", and the catalog's
    // 4 would show again.
    QCOMPARE(store.ratingFor(a), 0);
    QVERIFY(store.storedEntry(QStringLiteral("id:a"))->clearedRating);
    store.setNotes(b, QStringLiteral("  x  "));  // stored rating 0 (catalog 4 taken over) without the mark
    QCOMPARE(store.ratingFor(b), 4);
    QCOMPARE(store.noteFor(b), QStringLiteral("x"));
    // Notes are trimmed before they are stored, so a note of blanks alone removes the earlier one.
    store.setNotes(b, QStringLiteral("   "));
    QCOMPARE(store.noteFor(b), QString());
  }

  // Follows one track through the states of rating, love and lovedPrior. Loving keeps the current
  // rating in lovedPrior and raises the rating to 5; unloving puts the kept rating back and marks
  // the love as cleared. The steps build on each other, so their order matters.
  void ratingAndLoveRules() {
    TrackMetadataStore store(QString(), {});
    QSignalSpy mirrored(&store, &TrackMetadataStore::ratingChanged);
    const KavrelTrack t = track(QStringLiteral("t"), QStringLiteral("/m/t.mp3"));
    // Reads the store anew at each call, so every check sees the state after the latest step and
    // not an earlier copy.
    auto meta = [&] { return store.metaFor(t); };

    // Ratings above the range are held at 5 rather than refused.
    store.setRating(t, 7);
    QCOMPARE(meta().rating, 5);
    store.setRating(t, 3);
    store.toggleFavorite(t);  // love a 3-star track
    QCOMPARE(meta().rating, 5);
    QVERIFY(meta().favorite);
    QCOMPARE(meta().lovedPrior, std::optional<int>(3));
    store.setRating(t, 5);  // stays loved
    QVERIFY(meta().favorite);
    store.toggleFavorite(t);  // unlove restores 3
    QCOMPARE(meta().rating, 3);
    QVERIFY(!meta().favorite && meta().clearedLove && !meta().lovedPrior);
    QVERIFY(!store.isFavorite(t));

    // Loves the track again, now from 3 stars, which also lifts the clearedLove mark left by the
    // unlove above. The mark must be gone here for the next check to show that a low rating does
    // not set it.
    store.toggleFavorite(t);
    store.setRating(t, 2);  // below 5 drops the love without marking it cleared
    QVERIFY(!meta().favorite && !meta().lovedPrior && !meta().clearedLove);

    store.setRating(t, 5);
    store.toggleFavorite(t);  // love a 5-star track: prior 5, unlove restores 5
    QCOMPARE(meta().lovedPrior, std::optional<int>(5));
    store.toggleFavorite(t);
    QCOMPARE(meta().rating, 5);

    // Loved with 5 stars and no prior rating: unloving restores 0 and clears the rating.
    const KavrelTrack u = track(QStringLiteral("u"), QString(), QString(), QString());
    store.toggleFavorite(u);
    store.setRating(u, 5);
    TrackUserMetadata loved = store.metaFor(u);
    QVERIFY(loved.favorite);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.json"));
    // This entry is loved but has no lovedPrior. Unloving then has nothing to restore, so the
    // rating falls to 0 and is marked cleared, which keeps a catalog rating from showing through.
    writeFileFlushed(path, R"({"tracks":{"id:v":{"rating":5,"favorite":true}}})");
    TrackMetadataStore fromFile(path, {});
    const KavrelTrack v = track(QStringLiteral("v"), QString(), QString(), QString());
    fromFile.toggleFavorite(v);
    QCOMPARE(fromFile.metaFor(v).rating, 0);
    QVERIFY(fromFile.metaFor(v).clearedRating);

    // Thumpers: 5 stars or a love add the fast path key (else the id key) once.
    QCOMPARE(store.peakTimeThumpersOrder(), (QStringList{QStringLiteral("path:/m/t.mp3"), QStringLiteral("id:u")}));
    QVERIFY(mirrored.count() > 0);
    // The signal carries the track id, then the rating. The track unloved in the other store does
    // not show up here, because each store emits its own signals.
    QCOMPARE(mirrored.last().at(0).toString(), QStringLiteral("u"));
    QCOMPARE(mirrored.last().at(1).toInt(), 5);
  }

  void aiSetDecisions() {
    // Matching ignores case and copes with a double space, as in "bad  rip". It looks for certain
    // phrases: "corrupted intro" and the bare word "excluded" do not keep a track out.
    const struct {
      const char* notes;
      bool excluded;
    } notes[] = {{"Don't play before midnight", true}, {"corrupted intro", false}, {"bad  rip", true},
                 {"skip in sets", true}, {"NO AUTO", true}, {"excluded", false}, {"", false}};
    for (const auto& n : notes) QVERIFY2(TrackMetadataStore::matchesDoNotPlay(QString::fromUtf8(n.notes)) == n.excluded, n.notes);

    // Tokens are lower-cased and lose their punctuation; "for", "the", "MIX" and "ok" are dropped,
    // which leaves the two words that describe the music.
    QCOMPARE(TrackMetadataStore::tokenizePrompt(QStringLiteral("Deep House, for the MIX: ok")),
             (QStringList{QStringLiteral("deep"), QStringLiteral("house")}));
    // A hyphen separates words, and a repeated word is kept once, so it cannot score twice.
    QCOMPARE(TrackMetadataStore::tokenizePrompt(QStringLiteral("techno-techno 4am")), (QStringList{QStringLiteral("techno"), QStringLiteral("4am")}));
    QVERIFY(TrackMetadataStore::tokenizePrompt(QStringLiteral("  ")).isEmpty());

    TrackUserMetadata loved;
    loved.rating = 4;
    loved.favorite = true;
    loved.notes = QStringLiteral("Deep groove");
    // Four stars and a love make 20 here, and "deep" occurs in the notes: 20 + 18 = 38. "house"
    // does not occur and adds nothing. With two matches the next line gets 20 + 36 = 56.
    QCOMPARE(TrackMetadataStore::aiPriorityScore(loved, {QStringLiteral("deep"), QStringLiteral("house")}), 38.0);
    QCOMPARE(TrackMetadataStore::aiPriorityScore(loved, {QStringLiteral("deep"), QStringLiteral("groove")}), 56.0);  // 18 per token
    loved.rating = 1;
    // One star outweighs the love and the notes: the score drops so low that no number of matching
    // words in an ordinary prompt makes up for it.
    QCOMPARE(TrackMetadataStore::aiPriorityScore(loved, {}), -1000.0);
    TrackUserMetadata plain;
    plain.rating = 2;
    QCOMPARE(TrackMetadataStore::aiPriorityScore(plain, {QStringLiteral("deep")}), -12.0);

    TrackMetadataStore store(QString(), {});
    const KavrelTrack t = track(QStringLiteral("t"), QStringLiteral("/m/t.mp3"));
    // A rating of 1 is enough to exclude the track; it has no notes that could do so.
    store.setRating(t, 1);
    QVERIFY(store.isExcludedFromAiSets(t));
  }

  // Excluded folders are trimmed, kept once and written to the file; a blank one changes nothing.
  void excludedFoldersAreAddedOnceAndSaved() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track_metadata.json"));
    TrackMetadataStore store(path, {});
    QSignalSpy changed(&store, &TrackMetadataStore::changed);
    QSignalSpy saved(&store, &TrackMetadataStore::saved);
    store.addExcludedFolder(QStringLiteral(" /music/House "));
    store.addExcludedFolder(QStringLiteral("/music/House"));
    store.addExcludedFolder(QStringLiteral("  "));
    // The folder is trimmed but keeps its capital H, unlike the path keys of tracks, which are
    // lower-cased.
    QCOMPARE(store.excludedFolders(), QStringList{QStringLiteral("/music/House")});
    // The repeated folder and the blank one emit no signal, so listeners are not told of changes
    // that did not happen.
    QCOMPARE(changed.count(), 1);
    // The delayed write needs a running event loop, which wait() provides. The signal cannot have
    // been missed before this line, since nothing above returns to the loop.
    QVERIFY(saved.wait(3000));
    QVERIFY(readWholeFile(path).contains(R"("excludedFolders":["/music/House"])"));
  }

  void exportsCatalogRatings() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.json"));
    // The entries cover the cases of the export: a rating over the range, one of 0, one that was
    // cleared, and a plain one.
    writeFileFlushed(path, R"({"tracks":{"song:x|y":{"rating":7},"path:/gone.mp3":{"rating":0},"id:c":{"rating":0,"clearedRating":true},"id:k":{"rating":2}}})");
    Catalog catalog;
    catalog.ratings[QStringLiteral("c")] = 4;
    catalog.ratings[QStringLiteral("r")] = 3;
    TrackMetadataStore store(path, catalog.lookup());
    const std::vector<KavrelTrack> tracks{track(QStringLiteral("c"), QStringLiteral("/m/c.mp3")),
                                          track(QStringLiteral("r"), QStringLiteral("/m/R.mp3"), QStringLiteral("A"), QString()),
                                          track(QStringLiteral("k"), QString(), QString(), QString())};
    // The 7 is exported as 5 and the entry with 0 is left out. Track c has 4 in the catalog, but
    // its cleared mark hides that, so it is missing. Track r has just its catalog rating, 3, given
    // under both its id and its path key. The stored id:k appears as plain "k". Comparing the
    // dumped text checks the order as well.
    QCOMPARE(store.exportDurableCatalogRatings(tracks).dump(),
             std::string(R"({"song:x|y":5,"r":3,"path:/m/r.mp3":3,"k":2})"));
  }

  void readsTheFileWithItsClamps() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track_metadata.json"));
    // Each odd value has its own outcome: 9 becomes 5, 1234567 becomes 999999, -3 becomes 0, the
    // string "true" is not a boolean and reads as false, and "skip" is dropped because 5 is not an
    // object. In the lists, blanks and repeats go and the sixth opener is cut off.
    writeFileFlushed(path, R"({"schemaVersion":1,"tracks":{"id:a":{"rating":9,"playCount":1234567,"favorite":"true","lovedPrior":-3},"skip":5},)"
                           R"("excludedFolders":[" /a ",""],"ownArtistAliases":["Me","Me"],"peakTimeThumpersOrder":["k"],)"
                           R"("recentThumpersOpeners":["1","2","3","4","5","6"],"unreadableTrackErrors":{"t":"bad"}})");
    TrackMetadataStore store(path, {});
    const TrackUserMetadata a = *store.storedEntry(QStringLiteral("id:a"));
    QCOMPARE(a.rating, 5);
    QCOMPARE(a.playCount, 999999);
    QVERIFY(!a.favorite);
    QCOMPARE(a.lovedPrior, std::optional<int>(0));
    QCOMPARE(store.storedKeys(), QStringList{QStringLiteral("id:a")});
    QCOMPARE(store.excludedFolders(), QStringList{QStringLiteral("/a")});
    QCOMPARE(store.ownArtistAliases().size(), 1);
    QCOMPARE(store.recentThumpersOpeners().size(), 5);
    QCOMPARE(store.unreadableTrackErrors().value(QStringLiteral("t")), QStringLiteral("bad"));

    // A file read with schema version 1 is written as version 3, with the values as clamped on
    // reading. The cleared marks are not set here and do not appear, while empty notes are written
    // out.
    QCOMPARE(store.buildPayload().dump(),
             std::string(R"({"schemaVersion":3,"tracks":{"id:a":{"rating":5,"notes":"","playCount":999999,"favorite":false,"lovedPrior":0}},)"
                         R"("excludedFolders":["/a"],"ownArtistAliases":["Me"],"peakTimeThumpersOrder":["k"],)"
                         R"("recentThumpersOpeners":["1","2","3","4","5"],"unreadableTrackErrors":{"t":"bad"}})"));
    QVERIFY(store.setAsidePath().isEmpty());
  }

  void savesAreDebouncedAndWrittenThroughARename() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track_metadata.json"));
    TrackMetadataStore store(path, {});
    QSignalSpy saved(&store, &TrackMetadataStore::saved);
    const KavrelTrack t = track(QStringLiteral("t"), QStringLiteral("/m/t.mp3"));
    // Three changes in a row, without returning to the event loop, must lead to a single write
    // that holds all of them.
    store.setRating(t, 2);
    store.setRating(t, 3);
    store.recordPlay(t);
    QVERIFY(saved.wait(3000));
    // Leaves time for a second write to show itself; without this pause the count of 1 could be
    // checked too early.
    QTest::qWait(300);
    QCOMPARE(saved.count(), 1);
    QVERIFY(saved.first().first().toBool());
    TrackMetadataStore reread(path, {});
    QCOMPARE(reread.metaFor(t).rating, 3);
    QCOMPARE(reread.metaFor(t).playCount, 1);
    // The temporary file that the rename starts from must be gone, so the folder holds the store's
    // file and nothing else.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("track_metadata.json")});
  }

  void aChangeJustBeforeTheEndIsFlushed() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track_metadata.json"));
    const KavrelTrack t = track(QStringLiteral("t"), QStringLiteral("/m/t.mp3"));
    {
      // The inner block ends the store's life before the file is read again: its destructor is
      // what writes the pending rating.
      TrackMetadataStore store(path, {});
      store.setRating(t, 4);
      QVERIFY(!QFile::exists(path));  // the debounce has not fired
    }
    QCOMPARE(TrackMetadataStore(path, {}).metaFor(t).rating, 4);
    {
      TrackMetadataStore store(path, {});
      store.setNotes(t, QStringLiteral("n"));
      // An explicit flush writes at once, without waiting for the delay, and returns true when the
      // data is on file.
      QVERIFY(store.flush());
    }
    QCOMPARE(TrackMetadataStore(path, {}).noteFor(t), QStringLiteral("n"));
  }

  // A write that fails (its folder is gone) is reported with the reason and the data kept; the
  // flush at the end tries again, and the data reaches the file once it can.
  void aFailedWriteIsReportedAndTriedAgainAtTheFlush() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    // The parent folder does not exist yet, and the store does not create it when it writes, so
    // the first save fails.
    const QString path = folder + QStringLiteral("/track_metadata.json");
    TrackMetadataStore store(path, {});
    QSignalSpy failed(&store, &TrackMetadataStore::saveFailed);
    const KavrelTrack t = track(QStringLiteral("t"), QStringLiteral("/m/t.mp3"));
    store.setRating(t, 4);
    QVERIFY(failed.wait(3000));
    QCOMPARE(failed.first().at(0).toString(), path);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("No such file or directory"));
    QCOMPARE(store.lastSaveFailure(), std::optional<QString>(QStringLiteral("No such file or directory")));
    // The folder is still missing, so this attempt fails too; the rating must stay pending for the
    // flush after mkpath. A successful write also clears the stored failure.
    QVERIFY(!store.flush());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(store.flush());
    QVERIFY(!store.lastSaveFailure());
    QCOMPARE(TrackMetadataStore(path, {}).metaFor(t).rating, 4);
  }

  void anUnreadableFileIsSetAsideBeforeTheFirstWrite() {
    // In the "wrong type" row the reader keeps id:a, stops at the string given as a rating for
    // id:b, and never takes id:c. What it gave up on survives in the file set aside.
    const struct {
      const char* name;
      QByteArray text;
      QStringList keptKeys;
    } cases[] = {
        // A write cut short: the reader takes nothing from text that does not decode.
        {"truncated", "{\"tracks\":{\"id:a\":{\"rating\":4},\"id:b\":{\"rating\":3},\"id:c\":{\"rat", {}},
        {"wrong type", R"({"tracks":{"id:a":{"rating":4},"id:b":{"rating":"x"},"id:c":{"rating":2}}})", {QStringLiteral("id:a")}},
        {"not an object", "[1,2]", {}},
        // Too deep for any reader: taken as unreadable before anything converts it.
        {"nested 100,000 deep", "{\"tracks\":{},\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}", {}},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("track_metadata.json"));
      writeFileFlushed(path, c.text);
      TrackMetadataStore store(path, {});
      QVERIFY2(store.storedKeys() == c.keptKeys, c.name);
      QCOMPARE(fileText(path), c.text);  // reading alone changes nothing
      // A change is needed to bring about a write, and that write is what moves the damaged file
      // out of the way first.
      store.setRating(track(QStringLiteral("z"), QString(), QString(), QString()), 2);
      QVERIFY(store.flush());
      const QString aside = store.setAsidePath();
      QVERIFY2(QFileInfo(aside).fileName().startsWith(QStringLiteral("track_metadata.corrupt-")), c.name);
      QVERIFY(aside.endsWith(QStringLiteral(".json")));
      // The set-aside file holds the original text byte for byte, including entries the reader
      // could not take.
      QCOMPARE(fileText(aside), c.text);
      // Only the first write sets the file aside.
      store.setRating(track(QStringLiteral("z"), QString(), QString(), QString()), 3);
      QVERIFY(store.flush());
      // Two files, the current one and the one set aside: the second save must not set the good
      // new file aside as well.
      QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
      // New keys go after those kept from the damaged file, so id:z comes last even where id:a was
      // kept.
      QCOMPARE(TrackMetadataStore(path, {}).storedKeys().last(), QStringLiteral("id:z"));
    }
  }

  void importsCatalogRatingsWhereNoneIsStored() {
    TrackMetadataStore store(QString(), {});
    const KavrelTrack rated = track(QStringLiteral("r"), QStringLiteral("/m/r.mp3"), QStringLiteral("A"), QStringLiteral("R"));
    const KavrelTrack fresh = track(QStringLiteral("f"), QStringLiteral("/m/f.mp3"), QStringLiteral("A"), QStringLiteral("F"));
    store.setRating(rated, 2);
    const qint64 before = store.revision();
    QSignalSpy changed(&store, &TrackMetadataStore::changed);
    // The track r already has a stored 2, so its 5 is ignored. The 0 for f is raised to 1 and the
    // 9 is lowered to 5. "elsewhere" matches no track and carries no prefix, so it is stored as
    // id:elsewhere.
    store.importCatalogRatings({{QStringLiteral("r"), 5}, {QStringLiteral("f"), 0}, {QStringLiteral("song:x|y"), 9},
                                {QStringLiteral("elsewhere"), 3}},
                               {rated, fresh});
    QCOMPARE(store.ratingFor(rated), 2);
    QCOMPARE(store.ratingFor(fresh), 1);
    QCOMPARE(store.storedEntry(QStringLiteral("path:/m/f.mp3"))->rating, 1);
    QCOMPARE(store.storedEntry(QStringLiteral("song:x|y"))->rating, 5);
    QCOMPARE(store.storedEntry(QStringLiteral("id:elsewhere"))->rating, 3);
    // The whole batch counts as one revision and emits no changed signal.
    QCOMPARE(store.revision(), before + 1);
    QCOMPARE(changed.count(), 0);
    // The entry has a rating from the first import, so the 5 changes nothing and the revision
    // stays put.
    store.importCatalogRatings({{QStringLiteral("elsewhere"), 5}}, {});
    QCOMPARE(store.storedEntry(QStringLiteral("id:elsewhere"))->rating, 3);
    QCOMPARE(store.revision(), before + 1);
    // Five stars taken over from the catalog do not add a track to this list, whereas setRating
    // does so.
    QVERIFY(store.peakTimeThumpersOrder().isEmpty());
  }

  // Another program's ratings and loves: each key form resolved against the library, unmatched
  // keys stored under their canonical key, cleared ratings and removed loves left alone, and a
  // file that does not decode ending only its own part.
  void importsExternalRatingsAndLoves() {
    QTemporaryDir dir;
    const QByteArray savedHome = qgetenv("HOME");
    // HOME points at the temporary folder so that "~/Music/d.mp3" in the ratings file resolves to
    // the path of t4.
    qputenv("HOME", dir.path().toUtf8());
    const QString homeSong = dir.path() + QStringLiteral("/Music/d.mp3");
    Catalog catalog;
    catalog.ratings[QStringLiteral("t2")] = 3;
    TrackMetadataStore store(QString(), catalog.lookup());
    const KavrelTrack t1 = track(QStringLiteral("t1"), QStringLiteral("/music/a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const KavrelTrack t2 = track(QStringLiteral("t2"), QStringLiteral("/music/B.mp3"), QStringLiteral("A"), QStringLiteral("Two"));
    const KavrelTrack t3 = track(QStringLiteral("t3"), QStringLiteral("/music/c.mp3"), QStringLiteral("Artist"), QStringLiteral("Song C"));
    const KavrelTrack t4 = track(QStringLiteral("t4"), homeSong, QStringLiteral("A"), QStringLiteral("Four"));
    const KavrelTrack cleared = track(QStringLiteral("t5"), QStringLiteral("/music/e.mp3"), QStringLiteral("A"), QStringLiteral("Five"));
    const KavrelTrack unloved = track(QStringLiteral("t6"), QStringLiteral("/music/f.mp3"), QStringLiteral("A"), QStringLiteral("Six"));
    store.setRating(cleared, 0);
    // Loving and unloving leaves the track as it looked before, but with the mark of a removed
    // love, which the import must respect.
    store.toggleFavorite(unloved);
    store.toggleFavorite(unloved);
    const std::vector<KavrelTrack> library{t1, t2, t3, t4, cleared, unloved};
    const QString ratings = dir.filePath(QStringLiteral("library-ratings.json"));
    const QString loved = dir.filePath(QStringLiteral("library-loved.json"));
    writeFileFlushed(ratings, R"({"ratings":{"t1":4,"path:/MUSIC/b.mp3":0,"song:artist|song c":9,"~/Music/d.mp3":3,
                                  "/elsewhere/e.mp3":2,"song:Other|Tune":4,"gone-id":5.9,"t5":3,"bad":"x","t6":-2}})");
    writeFileFlushed(loved, R"({"loved":["t1","path:/music/b.mp3","t6","nobody"]})");
    QSignalSpy changed(&store, &TrackMetadataStore::changed);
    const qint64 before = store.revision();
    // Seven ratings are applied: t1, b.mp3, song c, d.mp3, e.mp3 elsewhere, Other|Tune and
    // gone-id. Three loves follow: t1, b.mp3 and nobody. The entries for t5 and t6 and the
    // non-numeric "bad" do not count, which gives 10.
    QCOMPARE(store.importExternalRatingsJson(library, loved, ratings), 10);
    qputenv("HOME", savedHome);
    struct Expect {
      const KavrelTrack* track;
      int rating;
      bool favorite;
      std::optional<int> lovedPrior;
    };
    // Ratings are applied before loves, so lovedPrior holds the imported rating: 4 for t1, and for
    // t2 the 0 raised to 1, not the catalog's 3. The 9 for t3 becomes 5 without making it a love.
    for (const Expect& e : {Expect{&t1, 5, true, 4}, Expect{&t2, 5, true, 1}, Expect{&t3, 5, false, {}},
                            Expect{&t4, 3, false, {}}, Expect{&cleared, 0, false, {}}, Expect{&unloved, 0, false, {}}}) {
      QCOMPARE(store.ratingFor(*e.track), e.rating);
      QCOMPARE(store.isFavorite(*e.track), e.favorite);
      QCOMPARE(store.metaFor(*e.track).lovedPrior, e.lovedPrior);
    }
    QCOMPARE(store.storedEntry(QStringLiteral("path:/elsewhere/e.mp3"))->rating, 2);
    QCOMPARE(store.storedEntry(QStringLiteral("song:other|tune"))->rating, 4);
    QCOMPARE(store.storedEntry(QStringLiteral("id:gone-id"))->rating, 5);
    const std::optional<TrackUserMetadata> nobody = store.storedEntry(QStringLiteral("id:nobody"));
    // A love for an unknown id creates an entry with 5 stars and a prior rating of 0.
    QVERIFY(nobody && nobody->favorite && nobody->rating == 5 && nobody->lovedPrior == 0);
    QVERIFY(store.peakTimeThumpersOrder().contains(QStringLiteral("path:/music/c.mp3")));
    // Ten applied entries still make one revision and one changed signal.
    QCOMPARE(store.revision(), before + 1);
    QCOMPARE(changed.count(), 1);

    // Loves as an object of flags; a ratings file that does not decode leaves the loves to run.
    writeFileFlushed(ratings, "{\"t3\": 2,");
    writeFileFlushed(loved, R"({"entries":{"t3":true,"t4":0}})");
    // The love of t3 is the single entry applied; the flag 0 for t4 means not loved.
    QCOMPARE(store.importExternalRatingsJson(library, loved, ratings), 1);
    QVERIFY(store.isFavorite(t3));
    QVERIFY(!store.isFavorite(t4));
    // No loves file and a ratings file that does not exist import nothing and return 0.
    QCOMPARE(store.importExternalRatingsJson(library, std::nullopt, dir.filePath(QStringLiteral("none.json"))), 0);
  }

  // Collects the three results and restores HOME before the first check, so a failing check cannot
  // leave the changed value to later tests.
  void storagePathFollowsTheHomeFolder() {
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString path = TrackMetadataStore::resolveStoragePath(false);
    const QString smoke = TrackMetadataStore::resolveStoragePath(true);
    qputenv("HOME", "");
    const QString none = TrackMetadataStore::resolveStoragePath(false);
    qputenv("HOME", savedHome);
    QCOMPARE(path, home.path() + QStringLiteral("/.kavreldj/track_metadata.json"));
    // Resolving the path also creates the folder, so a later write finds it in place.
    QVERIFY(QFileInfo(home.path() + QStringLiteral("/.kavreldj")).isDir());
    // With true as the argument, or with an empty HOME, there is no storage path at all.
    QVERIFY(smoke.isEmpty());
    QVERIFY(none.isEmpty());
  }
};

KAVREL_TEST_SUITE(TrackMetadataStoreTest)
#include "track_metadata_store_test.moc"
