// The library view cache over the forty-track library: the summary's split and counts, the
// pipeline's filters, the fits-deck tests, and when resolve hands back the same snapshot, a new
// one from the same summary, or a new summary.
#include <QtTest>

#include "../../native_bindings/test_registry.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace library_view_cache_test {

QStringList rowIds(const std::vector<TrackRef>& rows) {
  QStringList out;
  for (const TrackRef& r : rows) out << r->id;
  return out;
}

QStringList sortedIds(const std::vector<TrackRef>& rows) {
  QStringList out = rowIds(rows);
  out.sort();
  return out;
}

struct Rig {
  std::vector<KavrelTrack> tracks = fixtureTracks();
  std::unique_ptr<TrackMetadataStore> store = fixtureStore(tracks);
  LibraryViewState view;
  LibraryBrowseState browse;
  LibraryViewCache cache;
  std::vector<KavrelSavedPlaylist> playlists;

  LibraryViewInputs inputs() {
    return LibraryViewInputs{.tracks = tracks, .store = *store, .view = view, .browse = browse, .playlists = &playlists};
  }
  std::shared_ptr<const LibraryViewSnapshot> resolve() { return cache.resolve(inputs()); }
  QStringList rows() { return sortedIds(resolve()->tracks); }
};

LibraryDeckFacts loadedDeck(const QString& key, double bpm) {
  return LibraryDeckFacts{.loaded = true, .keyText = key, .bpm = bpm, .tempoRatio = 1, .trackBpm = bpm};
}

}  // namespace library_view_cache_test

using namespace library_view_cache_test;

class LibraryViewCacheTest : public QObject {
  Q_OBJECT
 private slots:
  void summaryCounts() {
    Rig rig;
    auto in = rig.inputs();
    in.volumes = {{QStringLiteral("Music"), QStringLiteral("/HOME/dj/Music")}, {QStringLiteral("USB"), QStringLiteral("/Volumes/USB")}};
    const auto s = rig.cache.resolve(in);
    QCOMPARE(s->songCount, 36);
    QCOMPARE(s->playUseCount, 34);
    QCOMPARE(s->myMusicCount, 2);
    QCOMPARE(s->remixSourceCount, 1);
    QCOMPARE(s->sampleCount, 2);
    QCOMPARE(s->counts->remixCount, 2);
    // Non-music files and samples count as unanalysed too.
    QCOMPARE(s->counts->unanalyzedCount, 5);
    QCOMPARE(s->counts->driveCounts, (CountList{{"/HOME/dj/Music", 36}, {"/Volumes/USB", 0}}));
    // "Uncategorized" last although it is the largest; equal counts by natural order.
    QCOMPARE(s->counts->genreCounts, (CountList{{"Disco", 4}, {"House", 4}, {"Techno", 3}, {"Deep House", 2},
                                                {"Afro House", 1}, {"Pop", 1}, {"Tech House", 1}, {"Uncategorized", 18}}));
    // Keys as written, upper-cased; the three spellings of 8A are three entries; "Am" and "08"
    // are no Camelot keys.
    CountList keys = s->counts->keyCounts;
    QCOMPARE(keys.front(), (std::pair<QString, int>{"01A", 2}));
    QCOMPARE(keys.back(), (std::pair<QString, int>{"12B", 1}));
    const auto at = std::find_if(keys.begin(), keys.end(), [](const auto& k) { return k.first == QLatin1StringView("08A"); });
    QCOMPARE((CountList(at, at + 4)), (CountList{{"08A", 1}, {"8A", 1}, {" 8A", 1}, {"08B", 1}}));
    QVERIFY(std::none_of(keys.begin(), keys.end(), [](const auto& k) { return k.first == QLatin1StringView("AM"); }));
    QCOMPARE(s->counts->bpmZoneCounts.front().first, QStringLiteral("100–115"));
    QCOMPARE(s->counts->bpmZoneCounts.size(), std::size_t(4));  // none below 100, none within 140..210
    QCOMPARE(s->counts->energyTierCounts.back(), (std::pair<QString, int>{"Banger (9–10)", 2}));
    int samples = 0;
    for (const auto& [category, n] : s->counts->sampleCategoryCounts) samples += n;
    QCOMPARE(samples, 2);
    QCOMPARE(s->counts->sampleCategoryCounts[3], (std::pair{SampleCategory::kickdrumsBeats, 1}));

    LibraryViewCache emptyCache;
    const std::vector<KavrelTrack> none;
    const auto empty = emptyCache.resolve(LibraryViewInputs{.tracks = none, .store = *rig.store, .view = rig.view,
                                                            .browse = rig.browse, .volumes = in.volumes});
    QVERIFY(empty->tracks.empty() && empty->versionGroups.empty());
    QCOMPARE(empty->songCount + empty->sampleCount + empty->counts->unanalyzedCount, 0);
    QVERIFY(empty->counts->genreCounts.empty() && empty->counts->keyCounts.empty());
    QCOMPARE(empty->counts->driveCounts, (CountList{{"/HOME/dj/Music", 0}, {"/Volumes/USB", 0}}));
  }

  void pipelineFilters() {
    Rig rig;
    const QStringList songs = rig.rows();
    QCOMPARE(songs.size(), 36);
    const struct {
      const char* name;
      std::function<void(Rig&)> set;
      QStringList expected;
    } rows[] = {
        {"key exact", [](Rig& r) { r.view.setSelectedCamelotKeyFilter(QStringLiteral("08a")); }, idList("t03")},
        {"key harmonic",
         [](Rig& r) { r.view.setSelectedCamelotKeyFilterWithMode(QStringLiteral("08A"), true); },
         idList("t01 t02 t03 t04 t05 t06 t07 t10 t12 t13")},
        {"genre uncategorized", [](Rig& r) { r.view.setSelectedGenreFilter(QStringLiteral("uncategorized")); },
         idList("t10 t11 t12 t13 t15 t16 t17 t18 t19 t24 t32 t34 t35 t36 t37 t38 t39 t40")},
        {"my music", [](Rig& r) { r.view.setSelectedLibraryUse(LibraryUse::myMusic); }, idList("t25 t26")},
        {"remixes", [](Rig& r) { r.view.setSelectedLibraryUse(LibraryUse::play, true); }, idList("t04 t05")},
        {"samples of a category",
         [](Rig& r) { r.view.setSelectedLibraryUse(LibraryUse::samples, false, SampleCategory::kickdrumsBeats); },
         idList("t28")},
        {"remix sources", [](Rig& r) { r.view.setSelectedLibraryUse(LibraryUse::remixSource); }, idList("t27")},
        {"zone and tier",
         [](Rig& r) {
           r.view.setSelectedBpmZoneFilter(QStringLiteral("124–129"));
           r.view.setSelectedEnergyTierFilter(QStringLiteral("Peak (7–8)"));
         },
         idList("t03 t04 t05 t26")},
        {"top rated", [](Rig& r) { r.view.toggleFilterTopRated(); }, idList("t02 t03 t07")},
        {"never played with notes",
         [](Rig& r) {
           r.view.toggleFilterNeverPlayed();
           r.view.toggleFilterWithNotes();
         },
         idList("t06")},
        {"club mixes and a search",
         [](Rig& r) {
           r.view.toggleFilterClubMixes();
           r.browse.setSearchQuery(QStringLiteral("  SUNRISE "));
         },
         idList("t01")},
        // The view's rule lets "Am" and "08" through, which the controller's refuses.
        {"compatible keys by the view's rule", [](Rig& r) { r.browse.setSearchQuery(QStringLiteral("key:~8a")); },
         idList("t01 t02 t03 t04 t05 t06 t07 t12 t13")},
        {"source playlist",
         [](Rig& r) {
           r.playlists = {{QStringLiteral("pl_1"), QStringLiteral("Set"), {QStringLiteral("t07"), QStringLiteral("t28"), QStringLiteral("t01")}}};
           r.browse.selectSourcePlaylist(QStringLiteral("pl_1"));
         },
         idList("t01 t07")},
        {"missing playlist", [](Rig& r) { r.browse.selectSourcePlaylist(QStringLiteral("pl_gone")); }, songs},
        {"auto group",
         [](Rig& r) {
           r.browse.setAutoGroupBuilder([](KavrelLibraryGroupMode) {
             return std::vector<KavrelAutoGroup>{{QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("2"), {"t03", "t09"}}};
           });
           r.browse.selectLibraryGroupMode(KavrelLibraryGroupMode::genres);
           r.browse.selectAutoGroup(QStringLiteral("g"));
         },
         idList("t03 t09")},
    };
    for (const auto& row : rows) {
      Rig fresh;
      row.set(fresh);
      const QStringList got = fresh.rows();
      QVERIFY2(got == row.expected, (QByteArray(row.name) + " gave " + got.join(u' ').toUtf8()).constData());
    }
  }

  void drivesCratesAndDecks() {
    Rig rig;
    rig.tracks.clear();
    for (const char* path : {"/volumes/usb/A - One.mp3", "/Volumes/USB2/B - Two.mp3", "/VOLUMES/Usb/sub/C - Three.mp3"}) {
      KavrelTrack t = makeTrack(kRows[0]);
      t.id = QString::fromLatin1(path);
      t.assetPath = t.id;
      rig.tracks.push_back(t);
    }
    rig.view.setSelectedDrivePath(QStringLiteral("/Volumes/USB"));
    QCOMPARE(rig.rows(), QStringList({"/VOLUMES/Usb/sub/C - Three.mp3", "/volumes/usb/A - One.mp3"}));

    // A crate is matched among the songs: with the samples use nothing is left.
    Rig crate;
    auto in = crate.inputs();
    in.activeCrateId = QStringLiteral("c1");
    in.tracksInCrate = [](const QString&, const std::vector<TrackRef>& songs) {
      QSet<QString> members;
      for (const TrackRef& song : songs)
        if (song->id == QLatin1StringView("t01") || song->id == QLatin1StringView("t28")) members.insert(song->id);
      return members;
    };
    QCOMPARE(sortedIds(crate.cache.resolve(in)->tracks), idList("t01"));
    crate.view.setSelectedLibraryUse(LibraryUse::samples);
    QVERIFY(crate.cache.resolve(in)->tracks.empty());

    // Fits deck A: without a track on the deck the filter does nothing and stays out of the key.
    Rig decks;
    decks.browse.toggleFilterFitsDeckA();
    auto deckIn = decks.inputs();
    QCOMPARE(LibraryViewCache::viewKeyOf(deckIn, LibraryViewCache::baseKeyOf(deckIn)).fitsDeckA, false);
    QCOMPARE(sortedIds(decks.cache.resolve(deckIn)->tracks).size(), 36);
    deckIn.deckA = loadedDeck(QStringLiteral("08A"), 128);
    const auto key = LibraryViewCache::viewKeyOf(deckIn, LibraryViewCache::baseKeyOf(deckIn));
    QVERIFY(key.fitsDeckA);
    QCOMPARE(key.deckATempo, 128);
    // Keyless and non-Camelot tracks fit by key, but their tempos (none, 100) do not.
    QCOMPARE(sortedIds(decks.cache.resolve(deckIn)->tracks), idList("t01 t02 t03 t04 t05 t06 t07"));
  }

  void fitsDeckRules() {
    const struct {
      double trackBpm;
      const char* trackKey;
      const char* deckKey;
      double deckTempo;
      bool view;
      bool controller;
    } rows[] = {
        {126, "08A", "08A", 126, true, true},     {117.9, "08A", "08A", 126, true, true},
        {117.7, "08A", "08A", 126, false, false}, {134.1, "08A", "09A", 126, true, true},
        {134.3, "08A", "08A", 126, false, false}, {63, "08A", "08B", 126, true, true},
        {71.1, "08A", "08A", 126, true, true},    {71.3, "08A", "08A", 126, false, false},
        // A double-time track fits by ratio, but the view keeps its tempo window.
        {252, "08A", "08A", 126, false, true},    {0, "08A", "08A", 126, false, false},
        // Keys the controller cannot read fail there and pass in the view.
        {126, "", "08A", 126, true, false},       {126, "Am", "08A", 126, true, false},
        {126, "09B", "08A", 126, false, false},
        // A deck tempo of 40 or less counts as 126 in the view and as at least 40 in the
        // controller (126 there too for a deck standing still without a track).
        {126, "08A", "08A", 0, true, true},      {80, "08A", "08A", 40, false, true},
    };
    for (const auto& row : rows) {
      KavrelTrack t;
      t.bpm = row.trackBpm;
      t.camelotKey = QString::fromLatin1(row.trackKey);
      LibraryDeckFacts deck = loadedDeck(QString::fromLatin1(row.deckKey), row.deckTempo);
      deck.trackBpm = std::nullopt;
      const QByteArray name = QByteArray::number(row.trackBpm) + " " + row.trackKey + " on " + row.deckKey + " " +
                              QByteArray::number(row.deckTempo);
      QVERIFY2(fitsDeckFast(t, deck.keyText, row.deckTempo) == row.view, name.constData());
      QVERIFY2(trackFitsDeck(t, deck) == row.controller, name.constData());
    }
    KavrelTrack any;
    QVERIFY(trackFitsDeck(any, LibraryDeckFacts{}));
  }

  void snapshotReuse() {
    Rig rig;
    const auto first = rig.resolve();
    QCOMPARE(rig.resolve(), first);
    QCOMPARE(rig.cache.baseRebuildCount(), 1);
    QCOMPARE(rig.cache.snapshotBuildCount(), 1);

    // A rating change the view cannot show keeps the snapshot.
    rig.view.setSort(LibrarySortColumn::title);
    const auto byTitle = rig.resolve();
    QVERIFY(byTitle != first);
    rig.store->setRating(byId(rig.tracks, "t10"), 4);
    QCOMPARE(rig.resolve(), byTitle);

    // Sorted by rating, or searching by rating, the same change makes a new one.
    rig.view.setSort(LibrarySortColumn::rating);
    const auto byRating = rig.resolve();
    rig.store->setRating(byId(rig.tracks, "t10"), 2);
    QVERIFY(rig.resolve() != byRating);
    rig.view.setSort(LibrarySortColumn::title);
    rig.browse.setSearchQuery(QStringLiteral("rating:>=2"));
    const auto searched = rig.resolve();
    QVERIFY(sortedIds(searched->tracks).contains(QStringLiteral("t10")));
    rig.store->setRating(byId(rig.tracks, "t10"), 1);
    const auto after = rig.resolve();
    QVERIFY(after != searched);
    QVERIFY(!sortedIds(after->tracks).contains(QStringLiteral("t10")));
    // Free text reads the notes, so a note change shows under a plain search too.
    rig.browse.setSearchQuery(QStringLiteral("encore"));
    QVERIFY(rig.resolve()->tracks.empty());
    rig.store->setNotes(byId(rig.tracks, "t11"), QStringLiteral("Encore closer"));
    QCOMPARE(rowIds(rig.resolve()->tracks), QStringList({"t11"}));

    // Flipping the direction builds a new snapshot from the same summary.
    rig.browse.setSearchQuery(QString());
    const auto ascending = rig.resolve();
    rig.view.setSort(LibrarySortColumn::title);
    const auto descending = rig.resolve();
    QVERIFY(descending != ascending);
    QCOMPARE(rowIds(descending->tracks).first(), rowIds(ascending->tracks).last());
    QCOMPARE(descending->counts, ascending->counts);
    QCOMPARE(rig.cache.baseRebuildCount(), 1);

    // The summary follows the library's ends and middle, not changes inside it.
    rig.tracks[5] = rig.tracks[5].copyWith({}, {.genre = QStringLiteral("Trance")});
    QCOMPARE(rig.resolve(), descending);
    rig.tracks.pop_back();
    const auto shorter = rig.resolve();
    QCOMPARE(rig.cache.baseRebuildCount(), 2);
    QCOMPARE(shorter->songCount, 35);

    // Analysis progress moves the key once per 400 tracks while it runs.
    auto in = rig.inputs();
    in.isAnalyzingLibrary = true;
    in.analysisCompletedCount = 10;
    rig.cache.resolve(in);
    const int rebuilds = rig.cache.baseRebuildCount();
    in.analysisCompletedCount = 399;
    rig.cache.resolve(in);
    QCOMPARE(rig.cache.baseRebuildCount(), rebuilds);
    in.analysisCompletedCount = 400;
    rig.cache.resolve(in);
    in.isAnalyzingLibrary = false;
    rig.cache.resolve(in);
    QCOMPARE(rig.cache.baseRebuildCount(), rebuilds + 2);

    // Invalidating forgets everything; the last snapshot is readable until then.
    QVERIFY(rig.cache.lastSnapshot());
    rig.cache.invalidate();
    QVERIFY(!rig.cache.lastSnapshot());
    rig.resolve();
    QCOMPARE(rig.cache.baseRebuildCount(), rebuilds + 3);
    QCOMPARE(&LibraryViewCache::of(rig.view), &LibraryViewCache::of(rig.view));
  }

  void versionGroupsAndTheControllersRoad() {
    Rig rig;
    rig.view.toggleGroupVersions();
    rig.view.setSort(LibrarySortColumn::bpm);
    const auto s = rig.resolve();
    QVERIFY(!s->versionGroups.empty());
    const auto sunrise = std::find_if(s->versionGroups.begin(), s->versionGroups.end(),
                                      [](const VersionedTrackGroup& g) { return g.key == QLatin1StringView("alpha|sunrise"); });
    QVERIFY(sunrise != s->versionGroups.end());
    QCOMPARE(sunrise->primary->id, QStringLiteral("t02"));  // loved, so five stars

    // The controller's road: library order, its own Camelot rule, no store filters.
    rig.browse.setSearchQuery(QStringLiteral("key:~8A"));
    rig.view.toggleFilterTopRated();
    auto in = rig.inputs();
    QCOMPARE(ids(filteredTracks(in)), QStringList({"t01", "t02", "t03", "t04", "t05", "t06", "t07"}));
    in.showSamplesAndStems = true;
    rig.browse.setSearchQuery(QString());
    QCOMPARE(ids(filteredTracks(in)), QStringList({"t28", "t29"}));

    // The hardware walks the last snapshot's rows, else the controller's list.
    Rig hw;
    auto hwIn = hw.inputs();
    hw.browse.setSearchQuery(QStringLiteral("techno"));
    QCOMPARE(rowIds(browseRows(hw.cache, hwIn)), QStringList({"t03", "t04", "t05"}));
    hw.view.setSort(LibrarySortColumn::title);
    hw.view.setSort(LibrarySortColumn::title);
    hw.cache.resolve(hwIn);
    QCOMPARE(rowIds(browseRows(hw.cache, hwIn)), QStringList({"t05", "t04", "t03"}));
  }
};

KAVREL_TEST_SUITE(LibraryViewCacheTest)
#include "library_view_cache_test.moc"
