// The order of the library rows for every column in both directions, the natural text order, and
// the version groups with the version shown first.
#include <QtTest>

#include "../../native_bindings/test_registry.h"
#include "library/cached_track_meta.h"
#include "library/view/track_ordering.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace track_ordering_test {

// The result follows the order of the library, not that of the names: "t21 t23 t20 t22" gives t20,
// t21, t22, t23. Without names every track is taken. Each call makes fresh copies behind shared
// pointers, so two results have to be compared by id.
std::vector<TrackRef> refs(const std::vector<KavrelTrack>& tracks, const char* spaced = nullptr) {
  const QStringList only = spaced ? QString::fromLatin1(spaced).split(u' ') : QStringList();
  std::vector<TrackRef> out;
  for (const KavrelTrack& t : tracks)
    if (only.isEmpty() || only.contains(t.id)) out.push_back(std::make_shared<const KavrelTrack>(t));
  return out;
}

QStringList ids(const std::vector<TrackRef>& rows) {
  QStringList out;
  for (const TrackRef& r : rows) out << r->id;
  return out;
}

// The rows are taken by value because sortRows works in place; the caller's list keeps its order
// and serves the next column.
QStringList sorted(std::vector<TrackRef> rows, LibrarySortColumn column, bool ascending, const TrackMetadataStore& store) {
  sortRows(rows, column, ascending, store);
  return ids(rows);
}

// A track with no tempo, key or date set. Its path comes from the id, so tracks with equal titles
// still have different paths, and its 300 seconds are long enough to count as a club mix in
// versionScore.
KavrelTrack track(const char* id, const char* title, const char* artist = "Artist") {
  KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.title = QString::fromUtf8(title);
  t.artist = QString::fromUtf8(artist);
  t.assetPath = QStringLiteral("/home/dj/Music/") + t.id + QStringLiteral(".mp3");
  t.durationS = 300;
  return t;
}

}  // namespace track_ordering_test

using namespace track_ordering_test;

class TrackOrderingTest : public QObject {
  Q_OBJECT
 private slots:
  // Digit runs compare by value, so 2 comes before 10. Equal values put the one with fewer leading
  // zeros first, and that decides before any later text does, as x1y2 before x01y1 shows. Case is
  // folded for ASCII letters only, and to lower case: Z sorts after the underscore, while É and é
  // stay different.
  void naturalOrder() {
    const struct {
      const char* a;
      const char* b;
      int sign;
    } rows[] = {
        {"Track 2", "Track 10", -1}, {"Remix 2", "Remix 10", -1}, {"Track 7", "track 007", -1},
        {"abc", "abcd", -1},         {"ABC", "abc", 0},           {"a10b", "a9b", 1},
        {"007", "7", 1},             {"0", "00", -1},             {"a", "B", -1},
        {"_", "a", -1},              {"Z", "_", 1},               {"Élan", "élan", -1},
        {"", "", 0},                 {"x1y2", "x01y1", -1},
    };
    for (const auto& row : rows) {
      const int c = naturalCompare(QString::fromUtf8(row.a), QString::fromUtf8(row.b));
      // The size of the result does not matter, so it is reduced to -1, 0 or 1. The swapped call
      // must give the opposite sign, since a sort needs a comparison that agrees with itself in
      // both directions.
      QVERIFY2((c > 0) - (c < 0) == row.sign, (QByteArray(row.a) + " / " + row.b).constData());
      const int back = naturalCompare(QString::fromUtf8(row.b), QString::fromUtf8(row.a));
      QVERIFY2((back > 0) - (back < 0) == -row.sign, (QByteArray(row.b) + " / " + row.a).constData());
    }
  }

  void columnsInBothDirections() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    const auto songs = refs(tracks, "t01 t02 t03 t04 t05 t06 t07 t08 t09 t10 t11 t12 t13 t14 t15 t16 t17 t18 t19 t20");

    // Tempos outside 60..210 go last either way, in tie-break order.
    for (const bool ascending : {true, false}) {
      const QStringList byBpm = sorted(songs, LibrarySortColumn::bpm, ascending, *store);
      QCOMPARE(byBpm.mid(byBpm.size() - 3), QStringList({"t10", "t11", "t17"}));
    }
    QCOMPARE(sorted(songs, LibrarySortColumn::bpm, true, *store).mid(0, 3), QStringList({"t13", "t12", "t19"}));
    QCOMPARE(sorted(songs, LibrarySortColumn::bpm, false, *store).first(), QStringLiteral("t16"));

    // Rated tracks first in both directions, lowest first ascending.
    const QStringList up = sorted(songs, LibrarySortColumn::rating, true, *store);
    // t03 has five stars and t02 is loved, and the two count as equal: t03 stays ahead in both
    // lists, by its title. The unrated rest has the same order both ways, because only the
    // tie-break applies to it.
    QCOMPARE(up.mid(0, 5), QStringList({"t08", "t06", "t07", "t03", "t02"}));
    const QStringList down = sorted(songs, LibrarySortColumn::rating, false, *store);
    QCOMPARE(down.mid(0, 5), QStringList({"t03", "t02", "t07", "t06", "t08"}));
    QCOMPARE(up.mid(5), down.mid(5));

    // Unknown artists last in both directions.
    for (const bool ascending : {true, false}) {
      const QStringList byArtist = sorted(songs, LibrarySortColumn::artist, ascending, *store);
      QCOMPARE(QSet<QString>(byArtist.end() - 2, byArtist.end()), QSet<QString>({"t18", "t19"}));
    }
    QCOMPARE(sorted(songs, LibrarySortColumn::artist, false, *store).first(), QStringLiteral("t20"));

    QCOMPARE(sorted(songs, LibrarySortColumn::plays, false, *store).mid(0, 3), QStringList({"t03", "t07", "t09"}));
    QCOMPARE(sorted(songs, LibrarySortColumn::recent, false, *store).first(), QStringLiteral("t20"));
    QCOMPARE(sorted(songs, LibrarySortColumn::key, true, *store).mid(0, 2), QStringList({"t11", "t17"}));
    for (const bool ascending : {true, false}) {
      // Keyless and non-Camelot keys last: "Am", "08" and the empty key.
      const QStringList byKey = sorted(songs, LibrarySortColumn::key, ascending, *store);
      // "Am" goes last here although the search finds it under key:8a: the sort wants a number
      // with a letter.
      QCOMPARE(QSet<QString>(byKey.end() - 3, byKey.end()), QSet<QString>({"t10", "t12", "t13"}));
      const QStringList byEnergy = sorted(songs, LibrarySortColumn::energy, ascending, *store);
      QCOMPARE(byEnergy.last(), QStringLiteral("t10"));
    }
    const QStringList byTitle = sorted(songs, LibrarySortColumn::title, true, *store);
    QVERIFY(byTitle.indexOf(QStringLiteral("t03")) < byTitle.indexOf(QStringLiteral("t04")));
    QVERIFY(byTitle.indexOf(QStringLiteral("t04")) < byTitle.indexOf(QStringLiteral("t05")));  // Remix 2, Remix 10
  }

  void tieBreakIgnoresTheDirection() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    // All four have 118 BPM, so the titles decide in natural order: Track 2, Track 7, track 007,
    // Track 10.
    const auto equalTempo = refs(tracks, "t21 t23 t20 t22");
    for (const bool ascending : {true, false})
      QCOMPARE(sorted(equalTempo, LibrarySortColumn::bpm, ascending, *store), QStringList({"t20", "t22", "t23", "t21"}));

    // Titles equal but for ASCII case fall to the id, by code units.
    std::vector<KavrelTrack> same{track("b", "Same Song"), track("a", "same song"), track("B2", "SAME SONG")};
    for (const bool ascending : {true, false}) {
      QCOMPARE(sorted(refs(same), LibrarySortColumn::title, ascending, *store), QStringList({"B2", "a", "b"}));
      QVERIFY(compareTracks(same[0], same[0], ascending, LibrarySortColumn::title) == 0);
    }
    // Without a function for the plays the two tracks tie and the id decides, b after a. With one
    // that gives b no plays and a one play, ascending order puts b first.
    QVERIFY(compareTracks(same[0], same[1], true, LibrarySortColumn::plays) > 0);
    QVERIFY(compareTracks(same[0], same[1], true, LibrarySortColumn::plays, [](const KavrelTrack& t) {
              return t.id == QLatin1StringView("b") ? 0 : 1;
            }) < 0);
  }

  void sortingReusesTheCachedFacts() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    auto rows = refs(tracks);
    for (const TrackRef& r : rows) TrackMetaCache::of(*r);
    // The loop above has filled the cache for these very rows, so a sort that worked the facts out
    // again would raise the count.
    const auto before = TrackMetaCache::computedCount();
    for (const LibrarySortColumn column : {LibrarySortColumn::title, LibrarySortColumn::version, LibrarySortColumn::rating})
      sortRows(rows, column, true, *store);
    QCOMPARE(TrackMetaCache::computedCount(), before);
    std::vector<TrackRef> one = refs(tracks, "t01");
    sortRows(one, LibrarySortColumn::bpm, true, *store);
    QCOMPARE(ids(one), QStringList({"t01"}));
  }

  void rankedSortGivesTheSameOrder() {
    // The view sorts entries that know their tie-break places; the order must be the one the
    // full comparison gives, for every column in both directions.
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    std::vector<SortEntry> all;
    for (const TrackRef& r : refs(tracks)) all.push_back(SortEntry{r, TrackMetaCache::of(*r).get()});
    // The tie-break ranks serve every column, so they are set once and copied with the entries
    // below. The sort numbers belong to one column and are filled anew before each sortEntries.
    rankTieBreaks(all);
    // The bound counts on plays being the last column of the enum; a column added after it is not
    // covered until the bound moves.
    for (int c = 0; c <= int(LibrarySortColumn::plays); ++c) {
      const auto column = LibrarySortColumn(c);
      for (const bool ascending : {true, false}) {
        std::vector<SortEntry> entries = all;
        fillSortNumbers(entries, column, *store);
        sortEntries(entries, column, ascending);
        QStringList ranked;
        for (const SortEntry& e : entries) ranked << e.track->id;
        QVERIFY2(ranked == sorted(refs(tracks), column, ascending, *store), qPrintable(enumName(column)));
      }
    }
  }

  void versionGroups() {
    const auto tracks = fixtureTracks();
    TrackMetadataStore plain(QString(), {});
    // The function reads the store on each call, so the ratings set further down change the groups
    // made after them. The store starts without the fixture's ratings and loves, which leaves the
    // first groups to be ranked on the tracks alone.
    const auto rating = [&plain](const KavrelTrack& t) { return plain.ratingFor(t); };
    QVERIFY(groupTrackVersions(std::vector<TrackRef>{}, rating).empty());

    // Equal ratings: the extended (club) mix before the radio edit.
    auto groups = groupTrackVersions(refs(tracks, "t02 t01 t03"), rating);
    QCOMPARE(groups.size(), std::size_t(2));
    QCOMPARE(groups[0].key, QStringLiteral("alpha|sunrise"));
    QCOMPARE(groups[0].baseTitle, QStringLiteral("Sunrise"));
    QCOMPARE(ids(groups[0].versions), QStringList({"t01", "t02"}));
    QCOMPARE(groups[0].primary->id, QStringLiteral("t01"));
    QCOMPARE(ids(groups[1].versions), QStringList({"t03"}));

    // The rating outweighs the rest: a five-star radio edit beats a three-star extended mix.
    plain.setRating(byId(tracks, "t01"), 3);
    plain.setRating(byId(tracks, "t02"), 5);
    groups = groupTrackVersions(refs(tracks, "t01 t02"), rating);
    QCOMPARE(ids(groups[0].versions), QStringList({"t02", "t01"}));

    // Equal scores: the newest first. Night Drive and its remixes are one song.
    groups = groupTrackVersions(refs(tracks, "t04 t05 t03"), rating);
    QCOMPARE(groups.size(), std::size_t(1));
    // Checked first, so that the order of these two below has to come from their dates: t05 was
    // added at 105, t04 at 104.
    QCOMPARE(versionScore(byId(tracks, "t04"), 0), versionScore(byId(tracks, "t05"), 0));
    QCOMPARE(ids(groups[0].versions), QStringList({"t05", "t04", "t03"}));

    // The same base title by two artists is two songs.
    std::vector<KavrelTrack> twins{track("x1", "Home (Radio Edit)", "One"), track("x2", "Home", " ONE "),
                                   track("x3", "Home", "Two")};
    // The key trims the artist and folds it to lower case, and leaves the version in brackets out
    // of the title, so x1 and x2 share one|home.
    groups = groupTrackVersions(refs(twins), rating);
    QCOMPARE(groups.size(), std::size_t(2));
    QCOMPARE(groups[0].key, QStringLiteral("one|home"));
    QCOMPARE(groups[0].versions.size(), std::size_t(2));
    QCOMPARE(ids(groups[1].versions), QStringList({"x3"}));

    KavrelTrack bare = track("s", "Bare");
    // Two stars give 2000 against 200 for the length, which is why the rating outweighs the rest.
    // The tempo and key set next add 75 together.
    QCOMPARE(versionScore(bare, 2), 2000 + 200);  // 300 s counts as a club mix
    bare.bpm = 124;
    bare.camelotKey = QStringLiteral("08A");
    QCOMPARE(versionScore(bare, 0), 200 + 50 + 25);
  }
};

KAVREL_TEST_SUITE(TrackOrderingTest)
#include "track_ordering_test.moc"
