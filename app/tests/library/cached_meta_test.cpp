// The cached facts of a track record: their values, and that they are computed once per record
// and carried with its copies but not with copyWith's new records.
#include <QtTest>

#include <algorithm>
#include <vector>

#include "../native_bindings/test_registry.h"
#include "library/cached_track_meta.h"

using namespace kavrel::app;

namespace cached_meta_test {

// The doubled space in the artist is deliberate: the identity key must collapse it to "my artist".
// The id is "t" for every record, so facts stored by id would mix up different tracks.
KavrelTrack track(const QString& title, double durationS, const QString& path = QStringLiteral("/Users/me/Music/Song.mp3")) {
  KavrelTrack t;
  t.id = QStringLiteral("t");
  t.title = title;
  t.artist = QStringLiteral("My  Artist");
  t.genre = QStringLiteral("House");
  t.assetPath = path;
  t.durationS = durationS;
  return t;
}

}  // namespace cached_meta_test

using namespace cached_meta_test;

class CachedMetaTest : public QObject {
  Q_OBJECT
 private slots:
  void textFacts() {
    KavrelTrack t = track(QStringLiteral("Song (Extended Mix)"), 300, QStringLiteral("C:\\Music\\Song.MP3"));
    t.camelotKey = QStringLiteral("08A");
    t.genre = QStringLiteral("  ");
    const CachedTrackMeta m = TrackMetaCache::compute(t);
    // Backslashes become slashes and the case is dropped, so Windows and Unix paths compare alike.
    QCOMPARE(m.lowerPath, QStringLiteral("c:/music/song.mp3"));
    QCOMPARE(m.lowerTitle, QStringLiteral("song (extended mix)"));
    // A genre of nothing but spaces counts as no genre, and the lower-case field is made from the
    // replaced label.
    QCOMPARE(m.genreLabel, QStringLiteral("Uncategorized"));
    QCOMPARE(m.lowerGenre, QStringLiteral("uncategorized"));
    QCOMPARE(m.baseTitle, QStringLiteral("Song"));
    QCOMPARE(m.mixVersion, QStringLiteral("Extended Mix"));
    QCOMPARE(m.lowerVersion, QStringLiteral("extended mix"));
    // The identity uses the base title without the bracketed version, so different mixes of a song
    // by one artist share it. The memory key is built from the path and tells files apart.
    QCOMPARE(m.songIdentityKey, QStringLiteral("song:my artist|song"));
    QCOMPARE(m.trackMemoryKey, QStringLiteral("path:c:/music/song.mp3"));
    QCOMPARE(m.camelotOrder, 15);
    QVERIFY(m.isFullSong && !m.isNonMusic && !m.isSampleOrStem && m.isClubMix && !m.isRemix);

    // A blank path can't identify a file, so the memory key falls back to the song identity. A
    // missing Camelot key gets 999, which sorts it behind the keyed tracks.
    t.assetPath = QStringLiteral("   ");
    t.camelotKey.clear();
    const CachedTrackMeta blank = TrackMetaCache::compute(t);
    QCOMPARE(blank.trackMemoryKey, blank.songIdentityKey);
    QCOMPARE(blank.camelotOrder, 999);
  }

  // The length stays at 300 s throughout, so it can't be the reason a record stops being a full
  // song; the library use or the title decides.
  void songKinds() {
    KavrelTrack sample = track(QStringLiteral("Song"), 300);
    sample.libraryUse = LibraryUse::samples;
    QVERIFY(TrackMetaCache::compute(sample).isSampleOrStem);
    QVERIFY(!TrackMetaCache::compute(sample).isFullSong);
    KavrelTrack source = track(QStringLiteral("Song"), 300);
    source.libraryUse = LibraryUse::remixSource;
    QVERIFY(!TrackMetaCache::compute(source).isFullSong);
    // The title alone marks this as non-music, which also puts it among the samples and takes it
    // out of the full songs.
    const CachedTrackMeta podcast = TrackMetaCache::compute(track(QStringLiteral("Episode 4"), 300));
    QVERIFY(podcast.isNonMusic && podcast.isSampleOrStem && !podcast.isFullSong);
    QVERIFY(TrackMetaCache::compute(track(QStringLiteral("Song (Bootleg)"), 300)).isRemix);
  }

  void clubMixesAndPreviews_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("clubMix");
    QTest::addColumn<bool>("preview");
    const QString music = QStringLiteral("/Users/me/Music/Song.mp3");
    // Both version and length count. A radio edit is no club mix even at 240 s, and an extended or
    // dub version is one even at 180 s. Without a version the length decides, with the limit
    // between 180 and 240 s.
    QTest::newRow("4 min radio edit") << "Song (Radio Edit)" << 240.0 << music << false << false;
    QTest::newRow("4 min song") << "Song" << 240.0 << music << true << false;
    QTest::newRow("3 min song") << "Song" << 180.0 << music << false << false;
    QTest::newRow("3 min extended mix") << "Song (Extended Mix)" << 180.0 << music << true << false;
    QTest::newRow("3 min dub version") << "Song (Dub)" << 180.0 << music << true << false;
    QTest::newRow("store preview") << "Song" << 120.0 << "/Users/me/Music/Beatport Library/Song.mp3" << false << true;
    // An unknown length of 0 in the store folder is treated like a short file, so it counts as a
    // preview.
    QTest::newRow("store preview without length") << "Song" << 0.0 << "/Users/me/Music/Beatport Library/Song.mp3" << false << true;
    QTest::newRow("store download") << "Song" << 300.0 << "/Users/me/Music/Beatport Library/Song.mp3" << true << false;
    // A preview folder makes the file a preview whatever its length. The two flags are
    // independent: this row has both set.
    QTest::newRow("preview folder") << "Song" << 300.0 << "/Users/me/Previews/Song.mp3" << true << true;
  }
  void clubMixesAndPreviews() {
    QFETCH(QString, title);
    QFETCH(double, duration);
    QFETCH(QString, path);
    QFETCH(bool, clubMix);
    QFETCH(bool, preview);
    const CachedTrackMeta m = TrackMetaCache::compute(track(title, duration, path));
    QCOMPARE(m.isClubMix, clubMix);
    QCOMPARE(m.isStorePreview, preview);
  }

  void zonesAndTiers() {
    // The first entry names std::pair to fix the element type for the others. Both outer limits
    // are inclusive, 60 and 210, and tempos beyond them have no zone. Fractions stay in the zone
    // below: 129.9 is still 124–129.
    for (const auto& [bpm, zone] : {std::pair{59.9, ""}, {60.0, "< 100"}, {100.0, "100\u2013115"}, {116.0, "116\u2013123"},
                                    {129.9, "124\u2013129"}, {139.0, "130\u2013139"}, {210.0, "140+"}, {210.1, ""}})
      QCOMPARE(bpmZoneOf(bpm), QString::fromUtf8(zone));
    // Zero and negative energy have no tier, while values above 1 stay in the top one.
    for (const auto& [energy, tier] : {std::pair{0.0, ""}, {-1.0, ""}, {0.01, "Warmup (1\u20134)"}, {0.45, "Groove (5\u20136)"},
                                       {0.8, "Peak (7\u20138)"}, {0.86, "Banger (9\u201310)"}, {3.0, "Banger (9\u201310)"}})
      QCOMPARE(energyTierOf(energy), QString::fromUtf8(tier));
  }

  void computedOncePerRecord() {
    std::vector<KavrelTrack> tracks;
    const char* keys[] = {"12B", "01A", "08A", "", "05B"};
    for (int i = 0; i < 50; ++i) {
      KavrelTrack t = track(QStringLiteral("Song %1").arg(i), 300);
      t.camelotKey = QString::fromLatin1(keys[i % 5]);
      tracks.push_back(t);
    }
    // The counter is shared by all records and earlier tests have raised it, so only differences
    // are compared.
    const std::uint64_t before = TrackMetaCache::computedCount();
    const auto first = TrackMetaCache::of(tracks[0]);
    QCOMPARE(TrackMetaCache::of(tracks[0]).get(), first.get());
    // The copy is made after the facts exist, so it must return the very same object and not
    // merely equal values.
    const KavrelTrack copy = tracks[0];
    QCOMPARE(TrackMetaCache::of(copy).get(), first.get());
    QCOMPARE(TrackMetaCache::computedCount(), before + 1);

    for (const KavrelTrack& t : tracks) (void)TrackMetaCache::of(t);
    const std::uint64_t warmed = TrackMetaCache::computedCount();
    // The first track had its facts already, so this loop adds 49 to reach 50.
    QCOMPARE(warmed, before + 50);
    // The comparator asks for facts on every comparison. If moving a record dropped them, the
    // count would climb during the sort.
    std::stable_sort(tracks.begin(), tracks.end(), [](const KavrelTrack& a, const KavrelTrack& b) {
      return TrackMetaCache::of(a)->camelotOrder < TrackMetaCache::of(b)->camelotOrder;
    });
    QCOMPARE(TrackMetaCache::computedCount(), warmed);  // sorting moved the facts along
    QCOMPARE(tracks.front().camelotKey, QStringLiteral("01A"));
    // The ten tracks without a key have order 999 and end up last.
    QCOMPARE(tracks.back().camelotKey, QString());
    // Records shifted along by records put in front of them, or moved into a larger list, keep
    // their facts too.
    for (std::size_t grown = tracks.capacity() + 1; tracks.size() < grown;)
      tracks.insert(tracks.begin(), track(QStringLiteral("Newest"), 300));
    // The loop above inserts until the old capacity is exceeded, which forces a reallocation. Only
    // the last 50 records are asked, since the new ones in front have no facts yet and would raise
    // the count.
    for (std::size_t i = tracks.size() - 50; i < tracks.size(); ++i) (void)TrackMetaCache::of(tracks[i]);
    QCOMPARE(TrackMetaCache::computedCount(), warmed);

    // A changed record is a new record with facts of its own.
    const KavrelTrack changed = tracks[0].copyWith(tracks[0].cuePointsS, {.title = QStringLiteral("Other (Radio Edit)")});
    QCOMPARE(TrackMetaCache::of(changed)->baseTitle, QStringLiteral("Other"));
    QCOMPARE(TrackMetaCache::of(tracks[0])->baseTitle, tracks[0].title);
  }
};

// The class is already in the global namespace, so no using line is needed here.
KAVREL_TEST_SUITE(CachedMetaTest)
#include "cached_meta_test.moc"
