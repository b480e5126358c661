// The sidebar's automatic groups over the forty-track library: which songs join which genre,
// energy, key, tempo and smart crate group, the group order, and the selection a rebuild drops.
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

#include "../../native_bindings/test_registry.h"
#include "library/cached_track_meta.h"
#include "library/view/auto_groups.h"
#include "library/view/library_view_state.h"
#include "library/view/search_dsl.h"
#include "view_fixture.h"

using namespace kavrel::app;
using namespace kavrel::app::view_test;

namespace auto_groups_test {

// Keeps the builder's order, so comparing the result checks the group order as well as which
// groups exist.
QStringList groupIds(const std::vector<KavrelAutoGroup>& groups) {
  QStringList out;
  for (const KavrelAutoGroup& g : groups) out << g.id;
  return out;
}

// The pointer goes into the caller's vector and lasts only while that vector is alive and
// unchanged. An unknown id gives nullptr.
const KavrelAutoGroup* find(const std::vector<KavrelAutoGroup>& groups, const QString& id) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const KavrelAutoGroup& g) { return g.id == id; });
  return it == groups.end() ? nullptr : &*it;
}

// The group ids holding the track.
QStringList groupsOf(const std::vector<KavrelAutoGroup>& groups, const char* trackId) {
  // An empty list means the track is in no group; more than one id means groups overlap.
  QStringList out;
  for (const KavrelAutoGroup& g : groups)
    if (g.trackIds.contains(QString::fromLatin1(trackId))) out << g.id;
  return out;
}

// The returned predicate holds the store by reference, so the store must outlive it. Each test
// keeps its store in a local for that reason.
TrackQueryTest searchWith(const TrackMetadataStore& store) {
  return [&store](const KavrelTrack& t, const QString& q) { return controllerMatchesSearchDsl(t, q, store); };
}

}  // namespace auto_groups_test

using namespace auto_groups_test;

class AutoGroupsTest : public QObject {
  Q_OBJECT
 private slots:
  void onlyFullSongsTakePart() {
    const auto tracks = fixtureTracks();
    // The remix source, the two samples and the podcast are no songs.
    for (const char* id : {"t27", "t28", "t29", "t30"}) QVERIFY2(!TrackMetaCache::of(byId(tracks, id))->isFullSong, id);
    QVERIFY(TrackMetaCache::of(byId(tracks, "t30"))->isNonMusic);
    const auto store = fixtureStore(tracks);
    // Mode all yields no groups even with a full library, and an empty library yields none in
    // genre mode, not even an empty "Uncategorized".
    QVERIFY(buildAutoGroups(tracks, {}, searchWith(*store), KavrelLibraryGroupMode::all).empty());
    QVERIFY(buildAutoGroups({}, {}, searchWith(*store), KavrelLibraryGroupMode::genres).empty());
  }

  void genresByCountLargestFirst() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    const auto groups = buildAutoGroups(tracks, {}, searchWith(*store), KavrelLibraryGroupMode::genres);
    // "Uncategorized" gets no special place here: with 18 songs it leads, whereas the view cache's
    // genre counts put it last. The last three genres hold one song each and are not alphabetical,
    // so this also pins the order of ties.
    QCOMPARE(groupIds(groups), QStringList({"genre_Uncategorized", "genre_House", "genre_Disco", "genre_Techno",
                                            "genre_Deep House", "genre_Tech House", "genre_Pop", "genre_Afro House"}));
    QCOMPARE(groups[0].title, QStringLiteral("Uncategorized"));
    QCOMPARE(groups[0].countLabel, QStringLiteral("18"));
    // t25 and t26 are the "my music" songs. They count here, making six House tracks where the
    // view cache's summary counts four.
    QCOMPARE(groups[1].trackIds, QStringList({"t06", "t07", "t08", "t09", "t25", "t26"}));
    QCOMPARE(groupsOf(groups, "t14"), QStringList({"genre_Tech House"}));
    QCOMPARE(groupsOf(groups, "t27"), QStringList());
  }

  void bandsKeysAndTempo() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    const auto energy = buildAutoGroups(tracks, {}, searchWith(*store), KavrelLibraryGroupMode::energy);
    QCOMPARE(groupIds(energy), QStringList({"nrg_warm", "nrg_groove", "nrg_peak", "nrg_rave"}));
    QCOMPARE(energy[0].title, QStringLiteral("Warm-Up (NRG 1–4)"));
    const auto tempo = buildAutoGroups(tracks, {}, searchWith(*store), KavrelLibraryGroupMode::tempo);
    const auto keys = buildAutoGroups(tracks, {}, searchWith(*store), KavrelLibraryGroupMode::keys);
    // Each row refers to one of the three vectors above without copying it. An empty expected list
    // means the track must be in no group of that mode.
    const struct {
      const std::vector<KavrelAutoGroup>& groups;
      const char* track;
      QStringList expected;
    } rows[] = {
        {energy, "t14", {"nrg_groove"}},  // 0.45 rounds to 5
        {energy, "t36", {}},              // energy 0
        {energy, "t24", {"nrg_warm"}},
        {energy, "t03", {"nrg_peak"}},
        {energy, "t17", {"nrg_rave"}},
        {tempo, "t15", {"bpm_127_132"}},  // 132.5
        {tempo, "t16", {"bpm_133_plus"}},  // 132.6
        {tempo, "t17", {}},               // 215
        {tempo, "t10", {}},               // no tempo
        {tempo, "t12", {"bpm_sub110"}},
        {tempo, "t24", {"bpm_110_121"}},
        {tempo, "t14", {"bpm_122_126"}},
        {keys, "t03", {"key_08A"}},
        {keys, "t04", {"key_8A"}},
        {keys, "t05", {"key_ 8A"}},
        {keys, "t12", {"key_Am"}},
        {keys, "t10", {}},
    };
    // The whole list is compared, so a track that also landed in a neighbouring band would fail.
    // The track id is the failure message.
    for (const auto& row : rows)
      QVERIFY2(groupsOf(row.groups, row.track) == row.expected, row.track);
    // find cannot return null in these two lines: the t15 and t12 rows have just passed, and a
    // failed row would have left the test.
    QCOMPARE(find(tempo, QStringLiteral("bpm_127_132"))->title, QStringLiteral("127–132 BPM"));
    QCOMPARE(find(keys, QStringLiteral("key_Am"))->title, QStringLiteral("Camelot Am"));
    // Keys by wheel position; the three spellings of 8A share one; the non-Camelot keys come last.
    const QStringList keyOrder = groupIds(keys);
    QCOMPARE(keyOrder.first(), QStringLiteral("key_01A"));
    QCOMPARE(keyOrder.mid(keyOrder.size() - 2), QStringList({"key_Am", "key_08"}));
    // The number outranks the letter, so 07B precedes 08A. Within one number A precedes B, and the
    // leading space in " 8A" does not change its place.
    QVERIFY(keyOrder.indexOf(QStringLiteral("key_07B")) < keyOrder.indexOf(QStringLiteral("key_08A")));
    QVERIFY(keyOrder.indexOf(QStringLiteral("key_ 8A")) < keyOrder.indexOf(QStringLiteral("key_08B")));
  }

  void smartCrates() {
    const auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    // The upper-case query still finds the three Techno songs, so matching ignores case. The
    // second rule matches nothing and must produce no group.
    const std::vector<KavrelSmartCrateRule> mine{{QStringLiteral("smart_1"), QStringLiteral("Mine"), QStringLiteral("TECHNO")},
                                                 {QStringLiteral("smart_2"), QStringLiteral("Empty"), QStringLiteral("nothing-matches")}};
    const auto groups = buildAutoGroups(tracks, mine, searchWith(*store), KavrelLibraryGroupMode::smartCrates);
    // Built-in crates come first, then the user's rules under their own ids.
    QCOMPARE(groupIds(groups), QStringList({"sc_thumpers", "sc_peak", "sc_loved", "sc_warm", "smart_1"}));
    QCOMPARE(groups[0].trackIds, QStringList({"t02", "t03"}));
    QCOMPARE(groups[1].title, QStringLiteral("Peak Hour (124–132 BPM)"));
    // Crates may overlap: t03 is in the thumpers, the peak crate and the user's crate at once.
    QCOMPARE(groups[1].trackIds, QStringList({"t03", "t04", "t05", "t07", "t26"}));
    QCOMPARE(groups[2].trackIds, QStringList({"t02"}));
    QCOMPARE(groups[4].trackIds, QStringList({"t03", "t04", "t05"}));
    QCOMPARE(groups[4].countLabel, QStringLiteral("3"));
    // Nothing loved: no loved group.
    TrackMetadataStore empty(QString(), {});
    // The tracks are the same and only the store differs, so the loved crate depends on what the
    // predicate reads from the store.
    const auto plain = buildAutoGroups(tracks, {}, searchWith(empty), KavrelLibraryGroupMode::smartCrates);
    QVERIFY(!find(plain, QStringLiteral("sc_loved")));
  }

  void rebuildDropsAVanishedSelectionQuietly() {
    auto tracks = fixtureTracks();
    const auto store = fixtureStore(tracks);
    LibraryBrowseState browse;
    // The builder captures the tracks by reference, so a later rebuild sees songs erased in the
    // meantime. A copy would keep the Techno group alive.
    browse.setAutoGroupBuilder([&](KavrelLibraryGroupMode mode) {
      return buildAutoGroups(tracks, {}, searchWith(*store), mode);
    });
    browse.selectLibraryGroupMode(KavrelLibraryGroupMode::genres);
    browse.selectAutoGroup(QStringLiteral("genre_Techno"));
    // The spy starts after the mode and group are chosen, so it counts only signals from the two
    // rebuilds.
    QSignalSpy changed(&browse, &LibraryBrowseState::changed);
    browse.rebuildAutoGroups();
    // With the tracks unchanged, the rebuild produces the same id again and the selection
    // survives.
    QCOMPARE(browse.selectedAutoGroupId(), std::optional<QString>(QStringLiteral("genre_Techno")));
    // Removing every Techno song leaves the next rebuild no group with the selected id.
    std::erase_if(tracks, [](const KavrelTrack& t) { return t.genre == QLatin1StringView("Techno"); });
    browse.rebuildAutoGroups();
    QCOMPARE(browse.selectedAutoGroupId(), std::nullopt);
    QVERIFY(!find(browse.autoGroups(), QStringLiteral("genre_Techno")));
    // Neither rebuild may signal, even though the second one changed both the groups and the
    // selection.
    QCOMPARE(changed.count(), 0);
  }
};

KAVREL_TEST_SUITE(AutoGroupsTest)
#include "auto_groups_test.moc"
