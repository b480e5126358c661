// The AI set scope: the scope set's changes, the selectable scopes with their counts, the
// candidate pool a scope admits and the summary label.
#include <QSignalSpy>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "crate_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::crates_test;

class CrateScopesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<NoHome> noHome_;

  // a..f: techno a, c, e; house b, d; f a sample (not a full song).
  static void fill(CrateRig& rig) {
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
      const bool techno = QByteArray("ace").contains(id[0]);
      rig.tracks.push_back(clubTrack(QString::fromLatin1(id), techno ? QStringLiteral("Techno") : QStringLiteral("House")));
    }
    rig.tracks.back().libraryUse = LibraryUse::samples;
  }

 private slots:
  void init() { noHome_ = std::make_unique<NoHome>(); }
  void cleanup() { noHome_.reset(); }

  void emptyScopeIsTheWholePool() {
    CrateRig rig;
    fill(rig);
    CrateCuratorService& s = rig.s();
    const AiSetCandidatePool pool = s.resolveAiSetCandidatePool(rig.tracks);
    QVERIFY(pool.isUnscoped());
    QCOMPARE(&pool.tracks(), &rig.tracks);
    QCOMPARE(s.activeScopeSummaryLabel(), QStringLiteral("All Songs"));
    QVERIFY(!s.hasAiSetCrateScope());
  }

  void crateAndSmartCrateGiveTheirUnionInPoolOrder() {
    CrateRig rig;
    fill(rig);
    rig.smartCrates = {{QStringLiteral("s1"), QStringLiteral("Techno"), QStringLiteral("  Techno ")}};
    CrateCuratorService& s = rig.s();
    // The crate holds d by id and, through its key, a renamed copy of b.
    const QString crate = s.createCrate(QStringLiteral("Mine"), holding({rig.track("d"), rig.track("b")})).id;
    KavrelTrack renamed = clubTrack("b", QStringLiteral("House"));
    renamed.id = QStringLiteral("b-new");
    rig.tracks[1] = renamed;
    s.setAiSetScopes({QStringLiteral("crate:") + crate, QStringLiteral("smart:s1")});
    std::vector<KavrelTrack> pool = rig.tracks;
    pool.push_back(rig.track("a"));  // listed twice: taken once
    QCOMPARE(rig.ids(s.resolveAiSetCandidatePool(pool).tracks()), QStringList({"a", "b-new", "c", "d", "e"}));
    QCOMPARE(s.activeScopeSummaryLabel(), QStringLiteral("Mine + Techno"));

    // A blank smart crate admits the whole pool.
    rig.smartCrates.push_back({QStringLiteral("s2"), QStringLiteral("All"), QStringLiteral("   ")});
    s.setAiSetScopes({QStringLiteral("smart:s2")});
    QCOMPARE(s.resolveAiSetCandidatePool(rig.tracks).tracks().size(), rig.tracks.size());
  }

  void missingTargetsAdmitNothing() {
    CrateRig rig;
    fill(rig);
    rig.playlists = {{QStringLiteral("p1"), QStringLiteral("Gone soon"), {QStringLiteral("a")}}};
    CrateCuratorService& s = rig.s();
    s.setAiSetScopes({QStringLiteral("playlist:p1")});
    QCOMPARE(rig.ids(s.resolveAiSetCandidatePool(rig.tracks).tracks()), QStringList({"a"}));
    QCOMPARE(s.activeScopeSummaryLabel(), QStringLiteral("Gone soon"));
    rig.playlists.clear();
    const AiSetCandidatePool pool = s.resolveAiSetCandidatePool(rig.tracks);
    QVERIFY(!pool.isUnscoped());
    QVERIFY(pool.tracks().empty());
    QCOMPARE(s.activeScopeSummaryLabel(), QStringLiteral("Selected Crates"));
    QCOMPARE(s.aiSetScopeIds(), QStringList({"playlist:p1"}));  // kept until removed
  }

  // The service keeps what it read of the tracks between calls; after every kind of change its
  // pool and smart crate counts equal those of a service that reads everything afresh.
  void keptFactsFollowEveryChange() {
    CrateRig rig;
    fill(rig);
    rig.playlists = {{QStringLiteral("p1"), QStringLiteral("One"), {QStringLiteral("e")}},
                     {QStringLiteral("p2"), QStringLiteral("Later"), {QStringLiteral("b2"), QStringLiteral("g")}}};
    rig.smartCrates = {{QStringLiteral("s1"), QStringLiteral("Techno"), QStringLiteral("techno")},
                       {QStringLiteral("s2"), QStringLiteral("Kept"), QStringLiteral("keeper")}};
    const std::vector<KavrelTrack> members{rig.track("b"), rig.track("d")};
    const auto scoped = [&](CrateCuratorService& s) {
      const QString crate = s.createCrate(QStringLiteral("Mine"), holding(members)).id;
      s.setAiSetScopes({QStringLiteral("crate:") + crate, QStringLiteral("playlist:p1"), QStringLiteral("smart:s1"),
                        QStringLiteral("smart:s2")});
    };
    CrateCuratorService& kept = rig.s();
    scoped(kept);
    const auto check = [&](const char* step, const QStringList& expected) {
      CrateCuratorService fresh(rig.library());
      scoped(fresh);
      const QStringList pool = rig.ids(kept.resolveAiSetCandidatePool(rig.tracks).tracks());
      QVERIFY2(pool == rig.ids(fresh.resolveAiSetCandidatePool(rig.tracks).tracks()), step);
      QVERIFY2(pool == rig.ids(kept.resolveAiSetCandidatePool(rig.tracks).tracks()), step);
      QVERIFY2(pool == expected, qPrintable(QString::fromLatin1(step) + QStringLiteral(": ") + pool.join(u',')));
      // The counts, after a notification (crate counts wait for one by design).
      kept.toggleTrackSelection(QStringLiteral("x"));
      const auto counts = [](const std::vector<AiSetScopeOption>& options) {
        QStringList out;
        for (const AiSetScopeOption& option : options) out.append(option.label + u'=' + QString::number(option.trackCount));
        return out;
      };
      QVERIFY2(counts(kept.availableAiSetScopes()) == counts(fresh.availableAiSetScopes()), step);
    };
    check("start", {"a", "b", "c", "d", "e"});
    // A record in the middle replaced: c is no longer techno.
    rig.tracks[2] = clubTrack(QStringLiteral("c"), QStringLiteral("House"));
    check("genre", {"a", "b", "d", "e"});
    // b replaced by another song under a new id: neither its id nor its key is in the crate.
    KavrelTrack other = clubTrack(QStringLiteral("b2"), QStringLiteral("House"));
    rig.tracks[1] = other;
    check("key", {"a", "d", "e"});
    // A note in the store makes f a keeper.
    rig.store.setNotes(rig.track("f"), QStringLiteral("Keeper of the night"));
    check("store", {"a", "d", "e", "f"});
    // Longer, with a second copy of a, then shorter again.
    rig.tracks.push_back(rig.track("a"));
    rig.tracks.push_back(clubTrack(QStringLiteral("g")));
    check("longer", {"a", "d", "e", "f", "g"});
    rig.tracks.resize(4);
    check("shorter", {"a", "d"});
    // The smart crate's rule changed.
    rig.smartCrates[0].query = QStringLiteral("House");
    check("rule", {"b2", "c", "d"});
  }

  void scopeChangesNotifyOnlyWhenTheSetChanges() {
    CrateRig rig;
    CrateCuratorService& s = rig.s();
    QSignalSpy changed(&s, &CrateCuratorService::changed);
    s.setAiSetScopes({QStringLiteral("crate:a"), QStringLiteral("  "), QStringLiteral("smart:b")});
    QCOMPARE(s.aiSetScopeIds(), QStringList({"crate:a", "smart:b"}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.scopeVersion(), 1);
    s.setAiSetScopes({QStringLiteral("smart:b"), QStringLiteral("crate:a")});
    s.setAiSetScopes({QStringLiteral("crate:a"), QStringLiteral("smart:b"), QString()});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.aiSetScopeIds(), QStringList({"crate:a", "smart:b"}));
    s.toggleAiSetScope(QStringLiteral("crate:a"));
    QCOMPARE(s.aiSetScopeIds(), QStringList({"smart:b"}));
    s.toggleAiSetScope(QStringLiteral("crate:a"));
    QCOMPARE(s.aiSetScopeIds(), QStringList({"smart:b", "crate:a"}));
    QCOMPARE(s.scopeVersion(), 3);
    s.clearAiSetScopes();
    s.clearAiSetScopes();
    QCOMPARE(changed.size(), 4);
    QCOMPARE(s.scopeVersion(), 4);
  }

  void labels_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("label");
    QTest::newRow("two") << QStringList{"A", "B"} << "A + B";
    QTest::newRow("three") << QStringList{"A", "B", "C"} << "3 Crates (A, B +1)";
    QTest::newRow("five") << QStringList{"Deep", "Peak", "C", "D", "E"} << "5 Crates (Deep, Peak +3)";
    QTest::newRow("percent in a name") << QStringList{"100%1", "B", "C"} << "3 Crates (100%1, B +1)";
  }
  void labels() {
    QFETCH(QStringList, names);
    QFETCH(QString, label);
    CrateRig rig;
    CrateCuratorService& s = rig.s();
    QStringList scope;
    for (const QString& name : names) scope.append(QStringLiteral("crate:") + s.createCrate(name).id);
    scope.insert(1, QStringLiteral("crate:deleted"));
    s.setAiSetScopes(scope);
    QCOMPARE(s.activeScopeSummaryLabel(), label);
  }

  void availableScopesCountTheLibrary() {
    CrateRig rig;
    fill(rig);
    rig.playlists = {{QStringLiteral("p1"), QStringLiteral("Twice"), {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("gone")}}};
    rig.smartCrates = {{QStringLiteral("s1"), QStringLiteral("Techno"), QStringLiteral("techno")},
                       {QStringLiteral("s2"), QStringLiteral("Everything"), QString()}};
    CrateCuratorService& s = rig.s();
    const DjCrate crate = s.createCrate(QStringLiteral("Crate"), holding({rig.track("b"), rig.track("c")}, 5));
    const std::vector<AiSetScopeOption> options = s.availableAiSetScopes();
    const std::vector<AiSetScopeOption> expected{
        {QStringLiteral("crate:") + crate.id, QStringLiteral("Crate"), 2, 5},
        {QStringLiteral("playlist:p1"), QStringLiteral("Twice"), 1, 2},
        {QStringLiteral("smart:s1"), QStringLiteral("Techno"), 3, 4},
        // Every full song: the sample is left out.
        {QStringLiteral("smart:s2"), QStringLiteral("Everything"), 5, 4},
    };
    QCOMPARE(options, expected);
  }
};

KAVREL_TEST_SUITE(CrateScopesTest)
#include "crate_scopes_test.moc"
