// The library view on the central controller over the logging stand-in engine: the rows the
// hardware browse and load actions walk, the deck reconciliation after a wholesale change, the
// removal of a watched folder, the genre auto-grouping, the smart crate made from the search and
// the controller's view cache.
#include <QtTest>

#include "controller/controller_catalog.h"
#include "controller_rig.h"
#include "library/catalog/track_metadata_store.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using D = KavrelDeckId;

namespace library_wiring_test {

QStringList ids(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

QString deckId(const ControllerRig& rig, D deck) { return rig.deck(deck).track ? rig.deck(deck).track->id : QString(); }

// One crate ("warm") holding the tracks whose ids are listed; the change counter rises with
// every announced change.
class OneCrate final : public CratesPort {
 public:
  std::optional<QString> active;
  QStringList members;
  int counter = 0;
  std::function<void()> listener;
  std::optional<QString> activeCrateId() const override { return active; }
  int changeCounter() const override { return counter; }
  std::vector<KavrelTrack> tracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) override {
    std::vector<KavrelTrack> out;
    if (crateId != QStringLiteral("warm")) return out;
    for (const KavrelTrack& t : tracks)
      if (members.contains(t.id)) out.push_back(t);
    return out;
  }
  std::shared_ptr<void> onChanged(std::function<void()> l) override {
    listener = std::move(l);
    return std::make_shared<int>(0);
  }
  void announce() {
    ++counter;
    if (listener) listener();
  }
};

class LibraryWiringTest : public QObject {
  Q_OBJECT
 private slots:
  // Before the browser has shown anything the hardware walks the controller's filtered list in
  // library order; once a view is resolved, that view's sorted and filtered rows.
  void hardwareBrowseWalksTheViewRows() {
    ControllerRig rig;
    KavrelTrack stem = rig.song(QStringLiteral("stem"), 122);
    stem.libraryUse = LibraryUse::samples;
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{
        rig.song(QStringLiteral("slow"), 120), rig.song(QStringLiteral("fast"), 130), stem, rig.song(QStringLiteral("mid"), 125)});
    rig.controller->libraryBrowse().setSearchQuery(QStringLiteral("bpm:118-126"));
    rig.controller->libraryView().setSort(LibrarySortColumn::bpm);  // descending first
    const HardwareAppActions& a = rig.controller->hardware().actions();

    a.loadSelectedTrack(0);
    QCOMPARE(deckId(rig, D::a), QStringLiteral("slow"));
    a.browseStep(5);  // past the end: the last row
    a.loadSelectedTrack(1);
    QCOMPARE(deckId(rig, D::b), QStringLiteral("mid"));

    const auto snapshot = rig.controller->resolveLibraryView();
    QCOMPARE(snapshot->tracks.size(), std::size_t(2));
    a.browseStep(-5);
    a.loadSelectedTrack(2);
    QCOMPARE(deckId(rig, D::c), QStringLiteral("mid"));
    a.browseStep(1);
    a.loadSelectedTrack(3);
    QCOMPARE(deckId(rig, D::d), QStringLiteral("slow"));
  }

  // The purge takes every sample and stem out of the library, the planned set and the decks (the
  // stem on deck B is stopped and unloaded in the engine); the count is told in the status line.
  void purgeRemovesSamplesFromLibraryPlanAndDecks() {
    // The planner refuses the fresh plan after the purge, so the queue shows what the purge took.
    auto planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    planner->failure = SetPlanFailed{QStringLiteral("E_TEST"), QStringLiteral("refused")};
    ControllerRig rig("mix_full", kavrel::app::test::withPlannedSet(planner));
    QCOMPARE(rig.controller->purgeSampleAndDemoTracks(), 0);
    QCOMPARE(rig.notice(), QStringLiteral("Library clean — 0 sample/demo tracks found"));
    KavrelTrack stem = rig.song(QStringLiteral("stem"));
    stem.libraryUse = LibraryUse::samples;
    const KavrelTrack x = rig.song(QStringLiteral("x"));
    FrameBuilder frame;
    rig.loadConfirmed(D::a, x, frame);
    rig.loadConfirmed(D::b, stem, frame);
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{x, stem});
    kavrel::app::test::seedPlannedSet(*rig.controller, {stem, x});
    rig.clearLogs();
    QCOMPARE(rig.controller->purgeSampleAndDemoTracks(), 1);
    QCOMPARE(rig.notice(), QStringLiteral("Removed 1 sample/demo file"));
    QCOMPARE(rig.controller->catalog().tracks().size(), std::size_t(1));
    QCOMPARE(kavrel::app::test::plannedIds(*rig.controller), QStringList{"x"});
    QCOMPARE(planner->requests.size(), std::size_t{1});  // and the set was planned again
    const std::string log = rig.engineLog();
    for (const char* line : {"play_pause(1,0)", "unload_deck(1)"}) QVERIFY2(rig.logged(line), log.c_str());
    QVERIFY2(!rig.logged("unload_deck(0)"), log.c_str());
    QVERIFY(!rig.deck(D::b).track && !rig.deck(D::b).isLoaded && !rig.deck(D::b).isPlaying);
    QCOMPARE(deckId(rig, D::a), QStringLiteral("x"));
    // Two at once are counted in the plural.
    KavrelTrack loop = rig.song(QStringLiteral("loop"));
    loop.libraryUse = LibraryUse::samples;
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{x, stem, loop});
    QCOMPARE(rig.controller->purgeSampleAndDemoTracks(), 2);
    QCOMPARE(rig.notice(), QStringLiteral("Removed 2 sample/demo files"));
  }

  // A change of the library empties every deck holding anything but a full song, through the
  // engine (play-pause off and unload), and never loads deck C or D again; deck B then gets the
  // first song deck A does not hold.
  void mutationClearsDecksHoldingStems() {
    ControllerRig rig;
    KavrelTrack stem = rig.song(QStringLiteral("stem"));
    stem.libraryUse = LibraryUse::samples;
    KavrelTrack loop = rig.song(QStringLiteral("loop"));
    loop.libraryUse = LibraryUse::samples;
    const KavrelTrack x = rig.song(QStringLiteral("x"));
    const KavrelTrack y = rig.song(QStringLiteral("y"));
    FrameBuilder frame;
    rig.loadConfirmed(D::a, x, frame);
    rig.loadConfirmed(D::b, stem, frame);
    rig.loadConfirmed(D::c, loop, frame);
    rig.clearLogs();
    rig.controller->libraryMaintenance().replaceCrateTracks({x, y, stem}, false);
    const std::string log = rig.engineLog();
    for (const char* line : {"play_pause(1,0)", "unload_deck(1)", "play_pause(2,0)", "unload_deck(2)"})
      QVERIFY2(rig.logged(line), log.c_str());
    QVERIFY2(!rig.logged("unload_deck(0)"), log.c_str());
    QCOMPARE(deckId(rig, D::a), QStringLiteral("x"));
    QCOMPARE(deckId(rig, D::b), QStringLiteral("y"));
    QVERIFY(!rig.deck(D::c).isLoaded && !rig.deck(D::c).track && !rig.deck(D::c).isPlaying);
    QCOMPARE(rig.deck(D::c).positionS, 0.0);
  }

  // What the decks get: the first eligible songs (no stems, nothing rated one star), deck B never
  // the song deck A holds, and nothing for B with a single eligible song.
  void reconciliationFillsEmptyDecksAAndB() {
    struct Case {
      const char* name;
      QStringList library;
      QString deckABefore;
      QString a;
      QString b;
    };
    const std::vector<Case> cases{
        {"empty decks", {"stem", "banned", "x", "y", "z"}, {}, "x", "y"},
        {"deck A keeps its song", {"w", "x"}, "w", "w", "x"},
        {"deck A keeps a song outside the library", {"x", "y"}, "w", "w", "x"},
        {"one eligible song", {"banned", "x"}, {}, "x", {}},
        {"nothing eligible", {"stem", "banned"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
      ControllerRig rig;
      std::vector<KavrelTrack> library;
      for (const QString& id : c.library) {
        KavrelTrack t = rig.song(id);
        if (id == QStringLiteral("stem")) t.libraryUse = LibraryUse::samples;
        if (id == QStringLiteral("banned")) rig.controller->catalog().metadata().setRating(t, 1);
        library.push_back(t);
      }
      if (!c.deckABefore.isEmpty()) rig.controller->loadTrack(D::a, rig.song(c.deckABefore));
      rig.controller->libraryMaintenance().replaceCrateTracks(library, false);
      QVERIFY2(deckId(rig, D::a) == c.a, c.name);
      QVERIFY2(deckId(rig, D::b) == c.b, c.name);
    }
  }

  // Removing a watched folder takes out its tracks (sub-folders and other letter case included)
  // but keeps a sibling whose name begins the same, excludes the folder once and says so.
  void removingAWatchedFolderKeepsItsSiblings() {
    ControllerRig rig;
    auto root = kavrel::app::test::testMusicDir();
    const QString house = root->path() + QStringLiteral("/House");
    auto at = [&rig](const QString& id, const QString& path) {
      KavrelTrack t = rig.song(id);
      t.assetPath = path;
      return t;
    };
    QVERIFY(QDir().mkpath(house + QStringLiteral("/Sub")));
    const std::vector<KavrelTrack> library{at(QStringLiteral("a"), house + QStringLiteral("/a.wav")),
                                           at(QStringLiteral("b"), house + QStringLiteral("/Sub/b.wav")),
                                           at(QStringLiteral("c"), root->path() + QStringLiteral("/House Classics/c.wav")),
                                           at(QStringLiteral("d"), root->path() + QStringLiteral("/HOUSE/d.wav"))};
    LibraryMaintenanceService& service = rig.controller->libraryMaintenance();
    service.replaceCrateTracks(library, false,
                               {.watchedFolders = QStringList{house, root->path() + QStringLiteral("/House Classics")}});
    service.removeWatchedFolder(QStringLiteral("  ") + house + QStringLiteral("/ "));
    QCOMPARE(ids(rig.controller->catalog().crateTracks()), QStringList{QStringLiteral("c")});
    QCOMPARE(rig.controller->catalog().watchedFolders(), QStringList{root->path() + QStringLiteral("/House Classics")});
    QCOMPARE(rig.notice(), QStringLiteral("Removed source \"%1/\" (3 tracks cleared)").arg(house));

    service.removeWatchedFolder(house + QStringLiteral("/"));
    service.removeWatchedFolder(QStringLiteral("   "));
    QCOMPARE(rig.notice(), QStringLiteral("Removed source \"%1/\" (0 tracks cleared)").arg(house));
    QCOMPARE(rig.controller->catalog().metadata().excludedFolders(), QStringList{house + QStringLiteral("/")});
  }

  // "Auto-Group Genres" switches an ungrouped library to genres, keeps any other mode, selects
  // the first group and counts the tracks and groups.
  void autoOrganizeSelectsTheFirstGroup() {
    ControllerRig rig;
    std::vector<KavrelTrack> library;
    for (const auto& [id, genre] : {std::pair{"h", "House"}, std::pair{"t", "Techno"}, std::pair{"h2", "House"}}) {
      KavrelTrack t = rig.song(QString::fromLatin1(id));
      t.genre = QString::fromLatin1(genre);
      library.push_back(t);
    }
    rig.controller->libraryMaintenance().replaceCrateTracks(library, false);
    LibraryBrowseState& browse = rig.controller->libraryBrowse();
    rig.changed->clear();
    rig.controller->autoOrganizeLibrary();
    QCOMPARE(browse.libraryGroupMode(), KavrelLibraryGroupMode::genres);
    QVERIFY(!browse.autoGroups().empty());
    QCOMPARE(browse.selectedAutoGroupId(), std::optional<QString>(browse.autoGroups().front().id));
    QCOMPARE(rig.notice(), QStringLiteral("Auto-Grouped 3 tracks (%1 Genres crates)").arg(browse.autoGroups().size()));
    QCOMPARE(rig.changed->size(), 1);

    browse.selectLibraryGroupMode(KavrelLibraryGroupMode::tempo);
    rig.controller->autoOrganizeLibrary();
    rig.controller->autoOrganizeLibrary();  // the first group stays selected
    QCOMPARE(browse.libraryGroupMode(), KavrelLibraryGroupMode::tempo);
    QCOMPARE(browse.selectedAutoGroupId(), std::optional<QString>(browse.autoGroups().front().id));
  }

  // The search saved as a smart crate goes to the front of the catalog's crates and shows the
  // smart crate groups; one notification with the status line.
  void searchSavedAsSmartCrate() {
    ControllerRig rig;
    rig.controller->libraryMaintenance().replaceCrateTracks({rig.song(QStringLiteral("x"))}, false);
    const std::size_t before = rig.controller->catalog().smartCrates().size();
    rig.controller->libraryBrowse().setSearchQuery(QStringLiteral("  "));
    rig.changed->clear();
    rig.controller->saveCurrentSearchAsSmartCrate(QStringLiteral("Peak"));
    QCOMPARE(rig.changed->size(), 1);
    QCOMPARE(rig.controller->catalog().smartCrates().size(), before + 1);
    const KavrelSmartCrateRule& crate = rig.controller->catalog().smartCrates().front();
    QCOMPARE(crate.query, QStringLiteral("energy:>=7"));
    QCOMPARE(crate.id, QStringLiteral("smart_%1").arg(rig.wallMicros));
    QCOMPARE(rig.controller->libraryBrowse().libraryGroupMode(), KavrelLibraryGroupMode::smartCrates);
    QVERIFY2(rig.notice().startsWith(QStringLiteral("Saved Smart Crate \"Peak\"")), qPrintable(rig.notice()));
  }

  // The controller's cache hands back the same snapshot until a wholesale change, which makes
  // the next resolve rebuild the summary.
  void wholesaleChangeInvalidatesTheView() {
    ControllerRig rig;
    rig.controller->libraryMaintenance().replaceCrateTracks({rig.song(QStringLiteral("x")), rig.song(QStringLiteral("y"))}, false);
    LibraryViewCache& cache = rig.controller->libraryViewCache();
    QCOMPARE(&cache, &LibraryViewCache::of(*rig.controller));
    const auto first = rig.controller->resolveLibraryView();
    QCOMPARE(rig.controller->resolveLibraryView().get(), first.get());
    const int rebuilds = cache.baseRebuildCount();
    rig.controller->libraryMaintenance().replaceCrateTracks({rig.song(QStringLiteral("x")), rig.song(QStringLiteral("y"))}, false);
    QVERIFY(!cache.lastSnapshot());
    const auto next = rig.controller->resolveLibraryView();
    QVERIFY(next.get() != first.get());
    QCOMPARE(cache.baseRebuildCount(), rebuilds + 1);
    QCOMPARE(next->tracks.size(), std::size_t(2));
  }

  // The fits-deck filters read the deck's loaded track (its key and tempo); a filter on an empty
  // deck keeps everything.
  void fitsDeckFiltersReadTheDecks() {
    ControllerRig rig;
    const KavrelTrack onA = rig.song(QStringLiteral("onA"), 128, QStringLiteral("8A"));
    rig.controller->libraryMaintenance().replaceCrateTracks(
        {rig.song(QStringLiteral("fits"), 127, QStringLiteral("9A")), rig.song(QStringLiteral("clash"), 128, QStringLiteral("3B")),
         rig.song(QStringLiteral("slow"), 100, QStringLiteral("8A"))},
        false);
    rig.controller->loadTrack(D::a, onA);
    rig.controller->ejectDeck(D::b);
    rig.controller->libraryBrowse().toggleFilterFitsDeckA();
    rig.controller->libraryBrowse().toggleFilterFitsDeckB();
    QCOMPARE(ids(rig.controller->filteredTracks()), QStringList{QStringLiteral("fits")});
    const auto snapshot = rig.controller->resolveLibraryView();
    QCOMPARE(snapshot->tracks.size(), std::size_t(1));
    QCOMPARE(snapshot->tracks.front()->id, QStringLiteral("fits"));
  }

  // The active crate of the crate service limits the rows; a change it announces reaches the
  // controller's listeners and gives a new snapshot.
  void activeCrateLimitsTheRows() {
    auto crates = std::make_shared<OneCrate>();
    ControllerRig rig("mix_full", [&crates](KavrelControllerOptions& o) { o.neighbours.crates = crates; });
    rig.controller->libraryMaintenance().replaceCrateTracks(
        {rig.song(QStringLiteral("x")), rig.song(QStringLiteral("y")), rig.song(QStringLiteral("z"))}, false);
    const auto all = rig.controller->resolveLibraryView();
    QCOMPARE(all->tracks.size(), std::size_t(3));
    crates->active = QStringLiteral("warm");
    crates->members = {QStringLiteral("z"), QStringLiteral("x")};
    rig.changed->clear();
    crates->announce();
    QCOMPARE(rig.changed->size(), 1);
    const auto warm = rig.controller->resolveLibraryView();
    QVERIFY(warm.get() != all.get());
    QStringList rows;
    for (const TrackRef& t : warm->tracks) rows << t->id;
    rows.sort();
    QCOMPARE(rows, QStringList({"x", "z"}));
  }
};

KAVREL_TEST_SUITE(LibraryWiringTest)

}  // namespace library_wiring_test

#include "library_wiring_test.moc"
