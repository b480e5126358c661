// The library view state: what each setter sets and clears and when it notifies; the smart crate
// saved from the search; vibe emojis, stem slots and the tracks group play may use.
#include <QSignalSpy>
#include <QtTest>

#include "../../native_bindings/test_registry.h"
#include "library/view/library_view_state.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

// Drives LibraryViewState and LibraryBrowseState directly, without a window, and compares both the
// stored values and the number of changed signals. Each test builds its own state object, so no
// setting carries over from one test to the next; inside a test the calls build on each other, and
// inserting or moving one shifts the later values and signal totals. The signal counts matter as
// much as the values: they pin down which calls stay silent. The last two tests also use the
// fixture's tracks, looking them up by id, to check what is derived from a track.
class ViewStateTest : public QObject {
  Q_OBJECT
 private slots:
  // Each step runs on the state the previous one left, so the order of the table matters. Choosing
  // a new column starts it in that column's own first direction; choosing the current column again
  // flips it. Title goes in as ascending and the next step, title again, gives descending.
  void sortDirections() {
    LibraryViewState view;
    QSignalSpy changed(&view, &LibraryViewState::changed);
    QCOMPARE(view.sortColumn(), LibrarySortColumn::recent);
    QVERIFY(!view.sortAscending());
    // Bpm, plays and rating start descending; title, key, artist and version start ascending.
    // Title and rating appear twice in a row to show the flip from either starting direction.
    const struct {
      LibrarySortColumn column;
      bool ascending;
    } steps[] = {
        {LibrarySortColumn::bpm, false},   {LibrarySortColumn::title, true}, {LibrarySortColumn::title, false},
        {LibrarySortColumn::plays, false}, {LibrarySortColumn::key, true},   {LibrarySortColumn::artist, true},
        {LibrarySortColumn::version, true}, {LibrarySortColumn::rating, false}, {LibrarySortColumn::rating, true},
    };
    for (const auto& step : steps) {
      view.setSort(step.column);
      QCOMPARE(view.sortColumn(), step.column);
      QCOMPARE(view.sortAscending(), step.ascending);
    }
    // Nine steps give nine signals: a repeated column still notifies, because its direction
    // changed.
    QCOMPARE(changed.count(), int(std::size(steps)));
  }

  void notifyOnlyOnChange() {
    LibraryViewState view;
    QSignalSpy changed(&view, &LibraryViewState::changed);
    // These seven calls set what a fresh state already holds. An empty or blank string counts as
    // no filter, so it equals the initial nullopt and stays silent.
    view.setDensityMode(LibraryDensityMode::compact);
    view.selectInspectedTrack(std::nullopt);
    view.setShowCoPilotSplit(false);
    view.setSelectedDrivePath(QStringLiteral("   "));
    view.setSelectedBpmZoneFilter(std::nullopt);
    view.setSelectedEnergyTierFilter(QString());
    view.setSelectedCamelotKeyFilter(QString());
    QCOMPARE(changed.count(), 0);

    // The key is trimmed and put in upper case before it is compared, so " 8a " is stored as "8A"
    // and the plain "8A" that follows is no change.
    view.setSelectedCamelotKeyFilter(QStringLiteral(" 8a "));
    QCOMPARE(view.selectedCamelotKeyFilter(), std::optional<QString>(QStringLiteral("8A")));
    view.setSelectedCamelotKeyFilter(QStringLiteral("8A"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(!view.harmonicNeighborhood());
    // The key stays the same here, but the harmonic flag turns on, and that alone is enough to
    // notify.
    view.setSelectedCamelotKeyFilterWithMode(QStringLiteral("8A"), true);
    QVERIFY(view.harmonicNeighborhood());
    // Clearing the key through the plain setter leaves the harmonic flag as it was;
    // clearQuickFilters, tested below, resets it.
    view.setSelectedCamelotKeyFilter(QString());
    QCOMPARE(view.selectedCamelotKeyFilter(), std::nullopt);
    QVERIFY(view.harmonicNeighborhood());
    view.setSelectedDrivePath(QStringLiteral(" /media/dj/USB "));
    QCOMPARE(view.selectedDrivePath(), std::optional<QString>(QStringLiteral("/media/dj/USB")));
    view.setSelectedDrivePath(QStringLiteral("/media/dj/USB"));
    view.setSelectedBpmZoneFilter(QStringLiteral(" 124–129"));
    QCOMPARE(view.selectedBpmZoneFilter(), std::optional<QString>(QStringLiteral("124–129")));
    view.selectInspectedTrack(QStringLiteral("t01"));
    view.selectInspectedTrack(QStringLiteral("t01"));
    view.setShowCoPilotSplit(true);
    view.toggleCoPilotSplit();
    QVERIFY(!view.showCoPilotSplit());
    // The eight are the key, the harmonic mode, the cleared key, the drive, the tempo zone, the
    // inspected track, and the split turned on and then off. The repeated key, drive and track add
    // nothing.
    QCOMPARE(changed.count(), 8);
  }

  void groupingAndQuickFilters() {
    LibraryViewState view;
    view.toggleGroupVersions();
    // The first toggle of a group opens it and the second closes it, so after these three calls
    // only "a|song" is open.
    view.toggleExpandedVersionGroup(QStringLiteral("a|song"));
    view.toggleExpandedVersionGroup(QStringLiteral("b|tune"));
    view.toggleExpandedVersionGroup(QStringLiteral("b|tune"));
    QCOMPARE(view.expandedVersionGroups(), QSet<QString>({QStringLiteral("a|song")}));
    view.toggleGroupVersions();
    // Switching grouping off and on again forgets which groups were open, so the set is empty
    // although "a|song" was never closed by hand.
    view.toggleGroupVersions();
    QVERIFY(view.groupVersions());
    QVERIFY(view.expandedVersionGroups().isEmpty());

    view.setSort(LibrarySortColumn::bpm);
    view.setDensityMode(LibraryDensityMode::rich);
    view.selectInspectedTrack(QStringLiteral("t03"));
    view.setShowCoPilotSplit(true);
    view.toggleExpandedVersionGroup(QStringLiteral("a|song"));
    // From here to the club mixes toggle, filters that clearing must reset are set; the sort,
    // density, inspected track, split and open group above are the ones it must keep.
    view.setSelectedLibraryUse(LibraryUse::samples, true, SampleCategory::fxOneShots);
    view.setSelectedCamelotKeyFilterWithMode(QStringLiteral("8A"), true);
    view.setSelectedDrivePath(QStringLiteral("/media/dj/USB"));
    view.setSelectedBpmZoneFilter(QStringLiteral("140+"));
    view.setSelectedEnergyTierFilter(QStringLiteral("Peak (7–8)"));
    view.toggleFilterTopRated();
    view.toggleFilterNeverPlayed();
    view.toggleFilterWithNotes();
    view.toggleFilterClubMixes();
    // The spy is attached after the setup, so it counts only the signals of clearQuickFilters.
    // Many fields are reset, yet listeners hear of it once.
    QSignalSpy changed(&view, &LibraryViewState::changed);
    view.clearQuickFilters();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(view.selectedLibraryUseFilter(), std::nullopt);
    QCOMPARE(view.selectedSampleCategory(), std::nullopt);
    QCOMPARE(view.selectedCamelotKeyFilter(), std::nullopt);
    QCOMPARE(view.selectedDrivePath(), std::nullopt);
    QCOMPARE(view.selectedBpmZoneFilter(), std::nullopt);
    QCOMPARE(view.selectedEnergyTierFilter(), std::nullopt);
    QVERIFY(!view.filterRemixesOnly() && !view.harmonicNeighborhood() && !view.filterTopRated() &&
            !view.filterNeverPlayed() && !view.filterWithNotes() && !view.filterClubMixes());
    // What clearing leaves alone.
    QCOMPARE(view.sortColumn(), LibrarySortColumn::bpm);
    QCOMPARE(view.densityMode(), LibraryDensityMode::rich);
    QVERIFY(view.groupVersions());
    QCOMPARE(view.expandedVersionGroups().size(), 1);
    QCOMPARE(view.inspectedTrackId(), std::optional<QString>(QStringLiteral("t03")));
    QVERIFY(view.showCoPilotSplit());
  }

  // Genre and use are tied together: choosing a genre switches to the play use, and choosing a use
  // other than play drops the genre. The calls below walk through both directions.
  void useAndGenre() {
    LibraryViewState view;
    QSignalSpy changed(&view, &LibraryViewState::changed);
    view.setSelectedGenreFilter(QStringLiteral(" House "));
    QCOMPARE(view.selectedGenreFilter(), std::optional<QString>(QStringLiteral("House")));
    QCOMPARE(view.selectedLibraryUseFilter(), std::optional(LibraryUse::play));
    view.setSelectedGenreFilter(QStringLiteral("House"));  // the play use shows it already
    QCOMPARE(changed.count(), 1);

    view.setSelectedLibraryUse(LibraryUse::samples, false, SampleCategory::kickdrumsBeats);
    QCOMPARE(view.selectedSampleCategory(), std::optional(SampleCategory::kickdrumsBeats));
    QCOMPARE(view.selectedGenreFilter(), std::nullopt);
    // The genre pulls the state from samples back to play, and the sample category goes with the
    // samples use it belonged to.
    view.setSelectedGenreFilter(QStringLiteral("House"));
    QCOMPARE(view.selectedLibraryUseFilter(), std::optional(LibraryUse::play));
    QCOMPARE(view.selectedSampleCategory(), std::nullopt);

    // Play keeps the chosen genre, even with remixes-only turned on.
    view.setSelectedLibraryUse(LibraryUse::play, true);
    QVERIFY(view.filterRemixesOnly());
    QCOMPARE(view.selectedGenreFilter(), std::optional<QString>(QStringLiteral("House")));
    view.setSelectedGenreFilter(QStringLiteral("House"));  // the same genre turns remixes-only off
    QVERIFY(!view.filterRemixesOnly());

    // A sample category handed in with the play use is dropped, not stored for later.
    view.setSelectedLibraryUse(LibraryUse::play, false, SampleCategory::fxOneShots);
    QCOMPARE(view.selectedSampleCategory(), std::nullopt);
    view.setSelectedLibraryUse(LibraryUse::remixSource);
    QCOMPARE(view.selectedGenreFilter(), std::nullopt);
    view.setSelectedGenreFilter(QStringLiteral("  "));  // no genre was set: nothing happens
    QCOMPARE(view.selectedLibraryUseFilter(), std::optional(LibraryUse::remixSource));
    // Seven matches one signal for every setter call except two: the second "House", which was
    // already showing, and the blank genre with none set.
    QCOMPARE(changed.count(), 7);
  }

  void browseState() {
    LibraryBrowseState browse;
    int builds = 0;
    // The builder stands in for the real grouping and counts its runs. It returns the same two
    // groups for each mode other than all, so both ids can be selected whichever of those modes is
    // active.
    browse.setAutoGroupBuilder([&](KavrelLibraryGroupMode mode) {
      ++builds;
      if (mode == KavrelLibraryGroupMode::all) return std::vector<KavrelAutoGroup>{};
      return std::vector<KavrelAutoGroup>{{QStringLiteral("g1"), QStringLiteral("G1"), QStringLiteral("0"), {}},
                                          {QStringLiteral("smart_7"), QStringLiteral("S"), QStringLiteral("0"), {}}};
    });
    QSignalSpy changed(&browse, &LibraryBrowseState::changed);
    browse.setSearchQuery(QString());
    QCOMPARE(changed.count(), 0);
    // Unlike the filters of the view state, the search text is kept exactly as typed, spaces
    // included.
    browse.setSearchQuery(QStringLiteral(" Techno "));
    QCOMPARE(browse.searchQuery(), QStringLiteral(" Techno "));

    browse.selectLibraryGroupMode(KavrelLibraryGroupMode::genres);
    QCOMPARE(builds, 1);
    browse.selectAutoGroup(QStringLiteral("g1"));
    // Selecting the group that is already selected clears the selection.
    browse.selectAutoGroup(QStringLiteral("g1"));
    QCOMPARE(browse.selectedAutoGroupId(), std::nullopt);
    browse.selectAutoGroup(QStringLiteral("g1"));
    // Choosing the mode that is already active still clears the selected group, and still
    // notifies.
    browse.selectLibraryGroupMode(KavrelLibraryGroupMode::genres);
    QCOMPARE(browse.selectedAutoGroupId(), std::nullopt);
    browse.toggleFilterFitsDeckA();
    browse.toggleFilterFitsDeckB();
    browse.selectSourcePlaylist(QStringLiteral("pl_1"));
    QVERIFY(browse.filterFitsDeckA() && browse.filterFitsDeckB());
    // Nine calls since the empty search each gave one signal: the search, two mode choices, three
    // group taps, two deck filters and the source playlist.
    QCOMPARE(changed.count(), 9);

    // A blank search saves the default query; a blank name counts the crates.
    browse.setSearchQuery(QStringLiteral("   "));
    browse.selectAutoGroup(QStringLiteral("smart_7"));
    std::vector<KavrelSmartCrateRule> crates(3);
    int saves = 0;
    // With three crates present the blank name becomes "Smart Crate 4", and the number 1234567
    // passed last becomes the id "smart_1234567".
    const QString status = browse.saveCurrentSearchAsSmartCrate(QStringLiteral(" "), crates, [&] { ++saves; }, 1234567);
    QCOMPARE(status, QStringLiteral("Saved Smart Crate \"Smart Crate 4\" (energy:>=7)"));
    QCOMPARE(crates.size(), std::size_t(4));
    // The new crate goes in at the front, ahead of the three that were there.
    QCOMPARE(crates.front(), (KavrelSmartCrateRule{QStringLiteral("smart_1234567"), QStringLiteral("Smart Crate 4"),
                                                   QStringLiteral("energy:>=7")}));
    QCOMPARE(saves, 1);
    QCOMPARE(browse.libraryGroupMode(), KavrelLibraryGroupMode::smartCrates);
    // Saving switches to the smart crates mode but keeps the earlier selection, whereas
    // selectLibraryGroupMode drops it. The newly saved crate is not selected.
    QCOMPARE(browse.selectedAutoGroupId(), std::optional<QString>(QStringLiteral("smart_7")));
    QCOMPARE(smartCrateFromSearch(QStringLiteral(" Peak "), QStringLiteral(" bpm:128 "), 0, 1).statusText,
             QStringLiteral("Saved Smart Crate \"Peak\" (bpm:128)"));
  }

  void vibeEmojisAndStemSlots() {
    const auto tracks = fixtureTracks();
    LibraryBrowseState browse;
    const struct {
      const char* track;
      const char* emoji;
    } automatic[] = {{"t07", "🔥"}, {"t03", "⚡"}, {"t33", "🥁"}, {"t01", "🌊"}, {"t20", "✨"}};
    // Nothing has been tapped yet, so these emojis come from the tracks themselves. A failure
    // prints the track's id.
    for (const auto& row : automatic)
      QVERIFY2(browse.vibeEmojiForTrack(byId(tracks, row.track)) == QString::fromUtf8(row.emoji), row.track);

    QSignalSpy changed(&browse, &LibraryBrowseState::changed);
    const KavrelTrack& t = byId(tracks, "t07");
    QStringList taps;
    for (int i = 0; i < 4; ++i) {
      // Only the id is passed, so the choice is held by the browse state and the track stays
      // unchanged. The first tap shows 🔥, which is also t07's automatic emoji, so the picture
      // changes only from the second tap on.
      browse.cycleTrackVibeEmoji(t.id);
      taps << browse.vibeEmojiForTrack(t);
    }
    QCOMPARE(taps, QStringList({"🔥", "⚡", "💎", "🌊"}));
    // Tap ten shows what tap four showed, as a round of six steps gives. All ten taps notify, the
    // first one included.
    for (int i = 0; i < 6; ++i) browse.cycleTrackVibeEmoji(t.id);
    QCOMPARE(browse.vibeEmojiForTrack(t), QStringLiteral("🌊"));
    QCOMPARE(changed.count(), 10);

    // "Tech House" has a slot of its own, apart from "Techno" and "House", so a genre that
    // contains several of these words depends on the order of matching. An empty genre shares slot
    // 5 with "House".
    const struct {
      const char* genre;
      int slot;
    } slotRows[] = {{"Tech House", 4}, {"Techno", 1}, {"Afro Tech", 0}, {"Melodic House", 2},
                 {"UK Garage", 3},  {"Bass", 3},   {"House", 5},     {"", 5}};
    for (const auto& row : slotRows) {
      KavrelTrack track;
      track.genre = QString::fromLatin1(row.genre);
      QVERIFY2(LibraryBrowseState::crateStemSlotForTrack(track) == row.slot, row.genre);
    }
  }

  void groupPlayTakesFullSongsNotExcluded() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    // The exclusion of t09 goes through the text of its note. The phrase is also checked by
    // itself, so a failure shows whether the matching or the filter changed.
    store->setNotes(byId(tracks, "t09"), QStringLiteral("do not play"));
    QVERIFY(TrackMetadataStore::matchesDoNotPlay(QStringLiteral("do not play")));
    const QStringList eligible = ids(filterEligibleGroupTracks(tracks, *store));
    for (const char* id : {"t08", "t09", "t27", "t28", "t29", "t30"}) QVERIFY2(!eligible.contains(QString::fromLatin1(id)), id);
    // The 34 kept and the six named above make 40, the number in the last id. The first and last
    // ids show that the ends of the list keep their places.
    QCOMPARE(eligible.size(), 34);
    QCOMPARE(eligible.first(), QStringLiteral("t01"));
    QCOMPARE(eligible.last(), QStringLiteral("t40"));
  }
};

KAVREL_TEST_SUITE(ViewStateTest)
#include "view_state_test.moc"
