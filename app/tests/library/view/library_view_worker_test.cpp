// The library view computed on the cache's worker: the same rows, order, groups and counts as a
// view computed at once; the last request wins however fast they come; and the worker never
// reads what the UI thread changes meanwhile (the library replaced, the DJ's data changed, the
// cache itself gone).
#include <QSignalSpy>
#include <QtTest>

#include "../../native_bindings/test_registry.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace library_view_worker_test {

QStringList workerRowIds(const std::vector<TrackRef>& rows) {
  QStringList out;
  for (const TrackRef& r : rows) out << r->id;
  return out;
}

// Everything a snapshot shows, as text, to compare two of them.
QString shownText(const LibraryViewSnapshot& s) {
  QStringList out{workerRowIds(s.tracks).join(u',')};
  for (const VersionedTrackGroup& g : s.versionGroups) {
    QStringList members;
    for (const TrackRef& t : g.versions) members << t->id;
    out << g.key + u'=' + g.primary->id + u':' + members.join(u',');
  }
  out << QStringLiteral("%1 %2 %3 %4 %5").arg(s.songCount).arg(s.playUseCount).arg(s.myMusicCount).arg(s.remixSourceCount).arg(s.sampleCount);
  const LibraryCounts& c = *s.counts;
  out << QString::number(c.remixCount) + u' ' + QString::number(c.unanalyzedCount);
  for (const CountList* list : {&c.driveCounts, &c.genreCounts, &c.keyCounts, &c.bpmZoneCounts, &c.energyTierCounts})
    for (const auto& [label, n] : *list) out << label + u'=' + QString::number(n);
  return out.join(u'\n');
}

// The fixture library and store, with catalog star ratings the store falls back to; the cache
// sends every view after the first to its worker.
struct WorkerRig {
  WorkerRig() { cache.setBackgroundFrom(0); }
  std::vector<KavrelTrack> tracks = fixtureTracks();
  std::vector<std::pair<QString, int>> catalogRatings{{"t10", 5}, {"t11", 4}, {"t02", 2}, {"t03", 1}};
  std::unique_ptr<TrackMetadataStore> store = fixtureStore(tracks, [this](const QString& id) {
    for (const auto& [key, stars] : catalogRatings)
      if (key == id) return stars;
    return 0;
  });
  LibraryViewState view;
  LibraryBrowseState browse;
  LibraryViewCache cache;

  LibraryViewInputs inputs() {
    return LibraryViewInputs{.tracks = tracks, .store = *store, .view = view, .browse = browse, .catalogRatings = &catalogRatings};
  }
  // The view computed apart, at once, for the current inputs.
  QString expected() {
    LibraryViewCache apart;
    return shownText(*apart.resolve(inputs()));
  }
  // Waits until the worker's view for the newest request is the last one.
  bool settle() {
    QSignalSpy updated(&cache, &LibraryViewCache::updated);
    while (cache.isComputing())
      if (!updated.wait(5000)) return false;
    return true;
  }
};

}  // namespace library_view_worker_test

using namespace library_view_worker_test;

class LibraryViewWorkerTest : public QObject {
  Q_OBJECT
 private slots:
  void workerViewEqualsTheViewComputedAtOnce() {
    const struct {
      const char* name;
      std::function<void(WorkerRig&)> set;
    } rows[] = {
        {"search", [](WorkerRig& r) { r.browse.setSearchQuery(QStringLiteral("house")); }},
        {"notes and negation", [](WorkerRig& r) { r.browse.setSearchQuery(QStringLiteral("warmup -techno")); }},
        {"ratings, loves and plays in the search",
         [](WorkerRig& r) { r.browse.setSearchQuery(QStringLiteral("rating:>=2 -loved plays:0")); }},
        {"top rated by the catalog's stars", [](WorkerRig& r) { r.view.toggleFilterTopRated(); }},
        {"sorted by rating", [](WorkerRig& r) { r.view.setSort(LibrarySortColumn::rating); }},
        {"sorted by plays, ascending",
         [](WorkerRig& r) {
           r.view.setSort(LibrarySortColumn::plays);
           r.view.setSort(LibrarySortColumn::plays);
         }},
        {"tempo with versions grouped",
         [](WorkerRig& r) {
           r.view.setSort(LibrarySortColumn::bpm);
           r.view.toggleGroupVersions();
         }},
        {"harmonic key and samples",
         [](WorkerRig& r) {
           r.view.setSelectedCamelotKeyFilterWithMode(QStringLiteral("08A"), true);
           r.browse.setSearchQuery(QStringLiteral("key:~8a"));
         }},
        {"samples", [](WorkerRig& r) { r.view.setSelectedLibraryUse(LibraryUse::samples); }},
    };
    for (const auto& row : rows) {
      WorkerRig rig;
      const auto first = rig.cache.request(rig.inputs());
      row.set(rig);
      // The worker computes; meanwhile the view made last comes back.
      QCOMPARE(rig.cache.request(rig.inputs()), first);
      QVERIFY2(rig.cache.isComputing(), row.name);
      QVERIFY2(rig.settle(), row.name);
      const QString got = shownText(*rig.cache.lastSnapshot());
      QVERIFY2(got == rig.expected(), (QByteArray(row.name) + " gave\n" + got.toUtf8()).constData());
      // Taken in: the next request hands it back without work.
      QCOMPARE(rig.cache.request(rig.inputs()), rig.cache.lastSnapshot());
      QVERIFY(!rig.cache.isComputing());
    }
  }

  void freeTextOverALargeLibrary() {
    // A library large enough for the notes table, whose free texts the worker makes a share at a
    // time: the first search is asked before they are whole, the next ones after; the DJ has
    // stored no notes at first, then one. Each view equals the view computed at once.
    WorkerRig rig;
    rig.tracks.clear();
    for (int copy = 0; rig.tracks.size() < 12000; ++copy)
      for (const Row& row : kRows) {
        KavrelTrack t = makeTrack(row);
        t.id += QStringLiteral("_%1").arg(copy);
        t.title += QStringLiteral(" %1").arg(copy);
        t.assetPath = QStringLiteral("/home/dj/Music/%1.mp3").arg(t.id);
        rig.tracks.push_back(std::move(t));
      }
    rig.store = std::make_unique<TrackMetadataStore>(QString(), TrackMetadataStore::CatalogRating{});
    (void)rig.cache.resolve(rig.inputs());
    for (const char* query : {"drive 12", "closer", "sunrise -radio"}) {
      rig.browse.setSearchQuery(QString::fromLatin1(query));
      (void)rig.cache.request(rig.inputs());
      QVERIFY2(rig.settle(), query);
      QVERIFY2(shownText(*rig.cache.lastSnapshot()) == rig.expected(), query);
      QTest::qWait(20);
    }
    QVERIFY(!rig.cache.lastSnapshot()->tracks.empty());
    const KavrelTrack& noted = rig.tracks[7777];
    rig.store->setNotes(noted, QStringLiteral("Peak time closer"));
    rig.browse.setSearchQuery(QStringLiteral("closer"));
    (void)rig.cache.request(rig.inputs());
    QVERIFY(rig.settle());
    QCOMPARE(workerRowIds(rig.cache.lastSnapshot()->tracks), QStringList{noted.id});
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());
  }

  void theLastQueryWins() {
    // Keys typed faster than the worker answers: only the view of the last query is taken in.
    WorkerRig rig;
    rig.cache.request(rig.inputs());
    const int builds = rig.cache.snapshotBuildCount();
    QString typed;
    for (const QChar c : QStringLiteral("sunrise")) {
      typed += c;
      rig.browse.setSearchQuery(typed);
      rig.cache.request(rig.inputs());
    }
    QVERIFY(rig.settle());
    QCOMPARE(rig.cache.snapshotBuildCount(), builds + 1);
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());
    // The older answers still on their way are left.
    QTest::qWait(50);
    QCOMPARE(rig.cache.snapshotBuildCount(), builds + 1);

    // Typing with the events running between the keys, back to an earlier query: the view ends
    // with the last one.
    for (const char* query : {"s", "su", "house", "hou", "h", "ho", "house"}) {
      rig.browse.setSearchQuery(QString::fromLatin1(query));
      rig.cache.request(rig.inputs());
      QTest::qWait(1);
    }
    QVERIFY(rig.settle());
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());

    // A view computed at once for the current inputs (a controller action) replaces the one on
    // its way, and says so: a pane that waits for it builds again.
    rig.browse.setSearchQuery(QStringLiteral("disco"));
    rig.cache.request(rig.inputs());
    QVERIFY(rig.cache.isComputing());
    rig.browse.setSearchQuery(QStringLiteral("techno"));
    QSignalSpy updated(&rig.cache, &LibraryViewCache::updated);
    const auto now = rig.cache.resolve(rig.inputs());
    QVERIFY(!rig.cache.isComputing());
    QCOMPARE(updated.count(), 1);
    QTest::qWait(50);
    QCOMPARE(rig.cache.lastSnapshot(), now);
    QCOMPARE(shownText(*now), rig.expected());
  }

  void aChangedLibrarysSummaryIsBuiltOnTheWorker() {
    // A changed library's summary is built with the view on the worker, from the library as a
    // shared list, while the view made last is shown; without such a list, or with a crate
    // active (the crates are asked among the summary's songs here), it is built here at once.
    const struct {
      const char* name;
      bool shared;
      bool crate;
      bool onTheWorker;
    } rows[] = {
        {"shared list", true, false, true},
        {"no shared list", false, false, false},
        {"a crate active", true, true, false},
    };
    for (const auto& row : rows) {
      WorkerRig rig;
      auto inputs = [&] {
        LibraryViewInputs in = rig.inputs();
        if (row.shared) in.sharedTracks = [&] { return std::make_shared<const std::vector<KavrelTrack>>(rig.tracks); };
        if (row.crate) {
          in.activeCrateId = QStringLiteral("warm");
          in.tracksInCrate = [](const QString&, const std::vector<TrackRef>& songs) {
            QSet<QString> ids;
            for (const TrackRef& t : songs) ids.insert(t->id);
            return ids;
          };
        }
        return in;
      };
      const auto first = rig.cache.request(inputs());
      QCOMPARE(rig.cache.baseRebuildCount(), 1);
      rig.tracks.erase(rig.tracks.begin(), rig.tracks.begin() + 3);
      const auto shown = rig.cache.request(inputs());
      QVERIFY2(rig.cache.isComputing(), row.name);
      QCOMPARE(shown, first);
      QVERIFY2(rig.cache.baseRebuildCount() == (row.onTheWorker ? 1 : 2), row.name);
      // A key typed while the summary is built: the view ends with it, over the new library.
      rig.browse.setSearchQuery(QStringLiteral("house"));
      QCOMPARE(rig.cache.request(inputs()), first);
      QVERIFY2(rig.settle(), row.name);
      QCOMPARE(rig.cache.baseRebuildCount(), 2);
      const QString got = shownText(*rig.cache.lastSnapshot());
      QVERIFY2(got == rig.expected(), (QByteArray(row.name) + " gave\n" + got.toUtf8()).constData());
      QCOMPARE(rig.cache.request(inputs()), rig.cache.lastSnapshot());
      QVERIFY(!rig.cache.isComputing());
    }
  }

  void aKeystrokeDuringALibraryChange() {
    // The library is replaced while the worker computes over the old one: the worker reads its
    // own copies, and the view ends with the new library.
    WorkerRig rig;
    rig.cache.request(rig.inputs());
    rig.browse.setSearchQuery(QStringLiteral("house"));
    rig.cache.request(rig.inputs());
    QVERIFY(rig.cache.isComputing());
    std::vector<KavrelTrack> next(rig.tracks.begin() + 5, rig.tracks.end());
    for (KavrelTrack& t : next) t = t.copyWith({}, {.title = t.title + QStringLiteral(" House")});
    rig.tracks = std::move(next);
    rig.cache.request(rig.inputs());
    QVERIFY(rig.settle());
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());

    // The DJ's data changes while the worker computes: the view answers the data as it was
    // asked for, and the change asks for the view again.
    rig.view.setSort(LibrarySortColumn::rating);
    rig.cache.request(rig.inputs());
    rig.store->setRating(byId(rig.tracks, "t12"), 5);
    rig.store->setNotes(byId(rig.tracks, "t13"), QStringLiteral("house closer"));
    rig.cache.request(rig.inputs());
    QVERIFY(rig.settle());
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());

    // Invalidated while the worker computes: the cache asks for the view again and computes it
    // over the library as it is then.
    rig.browse.setSearchQuery(QStringLiteral("disco"));
    rig.cache.request(rig.inputs());
    QSignalSpy updated(&rig.cache, &LibraryViewCache::updated);
    rig.tracks.pop_back();
    rig.cache.invalidate();
    QCOMPARE(updated.count(), 1);
    rig.cache.request(rig.inputs());
    QVERIFY(rig.settle());
    QCOMPARE(shownText(*rig.cache.lastSnapshot()), rig.expected());

    // The cache goes while its worker computes.
    auto gone = std::make_unique<WorkerRig>();
    gone->cache.request(gone->inputs());
    gone->browse.setSearchQuery(QStringLiteral("techno"));
    gone->cache.request(gone->inputs());
    gone.reset();
    QTest::qWait(20);
  }
};

KAVREL_TEST_SUITE(LibraryViewWorkerTest)
#include "library_view_worker_test.moc"
