/*
 * Checks three library functions on plain values: the list of music sources, the volumes without
 * indexed tracks, and the choice of deck tracks after a library change. The paths are invented and
 * no audio is written, so the results depend on path text, libraryUse, ratings and deck state.
 * Expected lists are compared in order, because the order of volumes, folders and tracks is part
 * of the result.
 */
#include <QtTest>

#include "controller/library_maintenance_service.h"
#include "library/catalog/track_metadata_store.h"
#include "state/deck_state.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace {

// The path doubles as the id, which keeps ids distinct as long as the paths are. The deck test
// sets short ids of its own.
KavrelTrack at(const QString& path, LibraryUse use = LibraryUse::play) {
  KavrelTrack t;
  t.id = path;
  t.title = QStringLiteral("Song");
  t.artist = QStringLiteral("Artist");
  t.assetPath = path;
  t.durationS = 240;
  t.libraryUse = use;
  return t;
}

}  // namespace

class MusicSourcesTest : public QObject {
  Q_OBJECT
 private slots:
  // The watched /Volumes/Drive is already listed as a volume and gets no second row, and
  // /USERS/ME/MUSIC falls together with /Users/me/Music. That folder counts a.mp3 and sub/b.mp3,
  // the latter despite its lower-case path. Music2 only shares the beginning of the name, and
  // loop.wav is a sample, so neither counts.
  void volumesFirstThenWatchedFoldersOncePerKey() {
    const std::vector<ExternalMusicVolume> volumes{{"Drive", "/Volumes/Drive"}};
    const QStringList watched{"/Volumes/Drive", "/Users/me/Music", "/USERS/ME/MUSIC", "/users/me/music/", "C:\\Beats\\"};
    const std::vector<KavrelTrack> tracks{at("/Users/me/Music/a.mp3"), at("/users/me/music/sub/b.mp3"),
                                          at("/Users/me/Music2/a.mp3"), at("/Users/me/Music/loop.wav", LibraryUse::samples),
                                          at("/Volumes/Drive/c.mp3"), at("c:/beats/d.mp3")};
    const std::vector<MusicSourceRecord> got = summarizeMusicSources(volumes, watched, tracks);
    const std::vector<MusicSourceRecord> want{
        {true, false, QStringLiteral("SSD · Drive"), "/Volumes/Drive", 1},
        {false, true, QStringLiteral("Music"), "/Users/me/Music", 2},
        // Only the trailing "/" differs: another key, which nothing lies below.
        {false, true, QStringLiteral("music"), "/users/me/music/", 0},
        {false, true, QStringLiteral("Beats"), "C:\\Beats\\", 0},
    };
    // Must come before the loop: a failed compare leaves the test, so got is never indexed past
    // its end.
    QCOMPARE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      QCOMPARE(got[i].label, want[i].label);
      QCOMPARE(got[i].path, want[i].path);
      QCOMPARE(got[i].isExternal, want[i].isExternal);
      QCOMPARE(got[i].isWatched, want[i].isWatched);
      QCOMPARE(got[i].playableCount, want[i].playableCount);
    }
  }

  void unindexedVolumes() {
    const std::vector<ExternalMusicVolume> volumes{{"A", "/media/dj/A"}, {"B", "/media/dj/B"}, {"AB", "/media/dj/AB"}};
    // A track on /media/dj/A does not index /media/dj/AB; the compare ignores letter case.
    QCOMPARE(findUnindexedExternalVolumes(volumes, {at("/MEDIA/dj/a/x.mp3")}), (QStringList{"/media/dj/B", "/media/dj/AB"}));
    QCOMPARE(findUnindexedExternalVolumes({}, {at("/x.mp3")}), QStringList{});
    // Without tracks no volume is indexed, so all three come back in the order given.
    QCOMPARE(findUnindexedExternalVolumes(volumes, {}), (QStringList{"/media/dj/A", "/media/dj/B", "/media/dj/AB"}));
  }

  // The decks after a library change: A and B take the first tracks group play may use (no
  // sample, no one-star track), B one other than A's; a deck holding a sample is emptied.
  void decksTakeTheFirstEligibleTracks() {
    // A track that group play may use unless it is filed as a sample or rated one star; the cases
    // vary just those two things.
    const auto song = [](const char* id, LibraryUse use = LibraryUse::play) {
      KavrelTrack t = at(QStringLiteral("/music/%1.mp3").arg(QLatin1String(id)), use);
      t.id = QString::fromLatin1(id);
      t.title = QStringLiteral("Song ") + t.id;
      t.genre = QStringLiteral("House");
      t.bpm = 124;
      t.camelotKey = QStringLiteral("8A");
      t.isAnalyzed = true;
      return t;
    };
    TrackMetadataStore store(QString(), {});
    const KavrelTrack sample = song("s0", LibraryUse::samples);
    const KavrelTrack oneStar = song("x1");
    // The rating lives in the store and not in the track, which is why reconcileDecks is given the
    // store as well.
    store.setRating(oneStar, 1);
    // Same id and path as a2; only the title tells the two apart.
    KavrelTrack twin = song("a2");
    twin.title = QStringLiteral("Twin");
    const std::vector<KavrelTrack> library{sample, oneStar, song("a2"), song("b3"), song("c4")};
    // A deck counts as holding a track here with both isLoaded and track set.
    const auto loaded = [](KavrelDeckId id, const KavrelTrack& track) {
      KavrelDeckState deck(id);
      deck.isLoaded = true;
      deck.track = track;
      return deck;
    };
    // deckA and deckB are the ids expected to be loaded. An empty one means no load is proposed,
    // either because the deck keeps its track or because no track is left for it. For example,
    // with b3 on A, B skips s0 and x1 and takes a2, the first eligible track that A does not hold.
    const struct {
      const char* name;
      std::vector<KavrelTrack> library;
      std::optional<KavrelDeckState> a, b;
      const char* deckA;
      const char* deckB;
      bool clearA;
    } cases[] = {
        {"empty decks", library, {}, {}, "a2", "b3", false},
        {"A kept, B not the same", library, loaded(KavrelDeckId::a, song("a2")), {}, "", "b3", false},
        {"A kept with a later track", library, loaded(KavrelDeckId::a, song("b3")), {}, "", "a2", false},
        {"B kept", library, {}, loaded(KavrelDeckId::b, song("c4")), "a2", "", false},
        {"one eligible track", {sample, oneStar, song("a2")}, {}, {}, "a2", "", false},
        {"none eligible", {sample, oneStar}, {}, {}, "", "", false},
        {"a sample on A makes way", library, loaded(KavrelDeckId::a, sample), {}, "a2", "b3", true},
        {"only A's id: the second one", {song("a2"), twin}, {}, {}, "a2", "a2", false},
    };
    for (const auto& c : cases) {
      // Index 0 is deck A and index 1 deck B. All four start empty, and C and D stay so in every
      // case.
      std::array<KavrelDeckState, 4> decks{KavrelDeckState(KavrelDeckId::a), KavrelDeckState(KavrelDeckId::b),
                                           KavrelDeckState(KavrelDeckId::c), KavrelDeckState(KavrelDeckId::d)};
      if (c.a) decks[0] = *c.a;
      if (c.b) decks[1] = *c.b;
      const DeckReconciliation got = reconcileDecks(c.library, decks, store);
      // A missing proposal becomes an empty string, which matches the empty ids in the table.
      QCOMPARE(got.deckA ? got.deckA->id : QString(), QString::fromLatin1(c.deckA));
      QCOMPARE(got.deckB ? got.deckB->id : QString(), QString::fromLatin1(c.deckB));
      // Looks for deck A only; a sample there is both listed for clearing and replaced by a2.
      QVERIFY2((std::find(got.clearDecks.begin(), got.clearDecks.end(), KavrelDeckId::a) != got.clearDecks.end()) == c.clearA, c.name);
      // Both decks get the id a2 in this case, so only the title shows that B took the second
      // entry.
      if (QLatin1String(c.name) == QLatin1String("only A's id: the second one")) QCOMPARE(got.deckB->title, QStringLiteral("Twin"));
    }
  }
};

KAVREL_TEST_SUITE(MusicSourcesTest)
#include "music_sources_test.moc"
