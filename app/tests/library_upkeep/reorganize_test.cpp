#include <QtTest>

#include "controller/controller_catalog.h"
#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "test_music_root.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;

class ReorganizeTest : public QObject {
  Q_OBJECT

 private slots:
  // 300 tracks (files missing: they keep their catalog values) are migrated on another thread;
  // what the DJ does meanwhile is in the result, and a track removed meanwhile stays removed.
  void largeLibraryMergesWhatChangedMeanwhile() {
    const std::unique_ptr<QTemporaryDir> dir = kavrel::app::test::testMusicDir();
    auto fakes = std::make_shared<InMemoryNeighbours>();
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = InMemoryNeighbours::all(fakes);
    options.libraryCatalogPathOverride = dir->path() + QStringLiteral("/library_catalog.json");
    KavrelController c(std::move(options));
    fakes->library = &c.catalog();
    std::vector<KavrelTrack> tracks;
    for (int i = 0; i < 300; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("t%1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i);
      t.title = QStringLiteral("Title %1").arg(i);
      t.assetPath = dir->path() + QStringLiteral("/Artist %1 - Title %1.mp3").arg(i);
      t.durationS = 180 + i;
      t.bpm = 120;
      t.isAnalyzed = false;
      tracks.push_back(t);
    }
    c.catalog().replaceTracks(tracks);
    c.catalog().replaceSavedPlaylists({KavrelSavedPlaylist{QStringLiteral("p"), QStringLiteral("Warmup"), {"t1"}}});
    LibraryMaintenanceService& service = c.libraryMaintenance();

    service.reorganizeAndMigrateLibrary(false);
    QVERIFY(service.isReorganizing());
    service.reorganizeAndMigrateLibrary(false);  // a second call does nothing

    // Meanwhile: a rating, a playlist edit, an analysis result, a new track and a removal.
    std::vector<KavrelTrack> now = c.catalog().tracks();
    c.catalog().metadata().setRating(now[2], 5);
    c.catalog().replaceSavedPlaylists({KavrelSavedPlaylist{QStringLiteral("p"), QStringLiteral("Warmup"), {"t1", "t3"}}});
    now[4].bpm = 128;
    now[4].isAnalyzed = true;
    KavrelTrack added = now[0];
    added.id = QStringLiteral("new");
    added.assetPath = dir->path() + QStringLiteral("/New - Song.mp3");
    now.erase(now.begin() + 5);
    now.insert(now.begin(), added);
    c.catalog().replaceTracks(now);

    QTRY_VERIFY_WITH_TIMEOUT(!service.isReorganizing(), 30000);
    const std::vector<KavrelTrack>& result = c.catalog().tracks();
    auto find = [&result](const QString& id) -> const KavrelTrack* {
      for (const KavrelTrack& t : result)
        if (t.id == id) return &t;
      return nullptr;
    };
    QVERIFY(find(QStringLiteral("new")));
    QVERIFY(!find(QStringLiteral("t5")));
    QCOMPARE(find(QStringLiteral("t4"))->bpm, 128.0);
    QVERIFY(find(QStringLiteral("t4"))->isAnalyzed);
    QCOMPARE(c.catalog().starRatingForTrack(QStringLiteral("t2")), 5);
    QCOMPARE(c.catalog().savedPlaylists().front().trackIds, (QStringList{"t1", "t3"}));
    QCOMPARE(result.size(), std::size_t(300));
    QVERIFY2(c.statusNotice().value_or(QString()).startsWith(QStringLiteral("Organized 300 playable songs · 0 samples separated · ")),
             qPrintable(c.statusNotice().value_or(QString())));

    // Silent: no status text.
    c.clearStatusNotice();
    service.reorganizeAndMigrateLibrary(true);
    QTRY_VERIFY_WITH_TIMEOUT(!service.isReorganizing(), 30000);
    QVERIFY(!c.statusNotice());
  }
};

KAVREL_TEST_SUITE(ReorganizeTest)
#include "reorganize_test.moc"
