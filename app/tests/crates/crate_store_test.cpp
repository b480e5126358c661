// Crates in memory: creation, membership by id and by durable key, the selection, the active
// crate, the cached counts, the Camelot rule and the crate record's JSON form.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "crate_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::crates_test;

class CrateStoreTest : public QObject {
  Q_OBJECT
  std::unique_ptr<NoHome> noHome_;

 private slots:
  void init() { noHome_ = std::make_unique<NoHome>(); }
  void cleanup() { noHome_.reset(); }

  void createCrateNamesSlotsAndIds() {
    CrateRig rig;
    rig.tracks = {clubTrack("a"), clubTrack("b")};
    CrateCuratorService& s = rig.s();
    for (const char* name : {"One", "Two", "Three"}) (void)s.createCrate(QString::fromLatin1(name));
    QSignalSpy changed(&s, &CrateCuratorService::changed);
    const DjCrate blank = s.createCrate(QStringLiteral("   "));
    QCOMPARE(blank.name, QStringLiteral("Crate 4"));
    QCOMPARE(blank.colorSlot, 3);
    QCOMPARE(s.crates().front().id, blank.id);
    QCOMPARE(changed.size(), 1);
    QVERIFY(s.savePending() == false);  // no home: nothing to save

    NewCrate options;
    options.colorSlot = -8;
    options.description = QStringLiteral("  warm  ");
    options.initialTracks = {rig.track("a"), rig.track("a"), rig.track("b")};
    const DjCrate made = s.createCrate(QStringLiteral(" Peak "), options);
    QCOMPARE(made.name, QStringLiteral("Peak"));
    QCOMPARE(made.colorSlot, 2);
    QCOMPARE(made.description, QStringLiteral("warm"));
    // The same track twice gives one id and one key.
    QCOMPARE(made.trackIds, QStringList({"a", "b"}));
    QCOMPARE(made.trackKeys, QStringList({"path:/music/a.wav", "path:/music/b.wav"}));

    // Back-to-back creations (well within one microsecond of each other on a fast clock) differ by
    // their sequence number.
    const DjCrate x = s.createCrate(QStringLiteral("X"));
    const DjCrate y = s.createCrate(QStringLiteral("Y"));
    const QRegularExpression idForm(QStringLiteral("^crate_(\\d+)_(\\d+)$"));
    const auto mx = idForm.match(x.id);
    const auto my = idForm.match(y.id);
    QVERIFY(mx.hasMatch() && my.hasMatch());
    QCOMPARE(my.captured(2).toInt(), mx.captured(2).toInt() + 1);
    QVERIFY(x.id != y.id);
    QCOMPARE(s.crates().size(), std::size_t(7));
  }

  void durableKeys_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("key");
    QTest::newRow("path") << "C:\\Music\\Deep\\One.WAV" << "One" << "path:c:/music/deep/one.wav";
    QTest::newRow("blank path: song") << "  " << "  Night   Drive " << "song:artist t|night drive";
    QTest::newRow("no title: id") << "" << "  " << "id:t";
  }
  void durableKeys() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, key);
    KavrelTrack t;
    t.id = QStringLiteral("t");
    t.artist = QStringLiteral(" Artist T ");
    t.title = title;
    t.assetPath = path;
    QCOMPARE(CrateCuratorService::_durableTrackKey(t), key);
  }

  void membershipByIdThenKey() {
    CrateRig rig;
    rig.tracks = {clubTrack("a"), clubTrack("b"), clubTrack("c")};
    CrateCuratorService& s = rig.s();
    const QString id = s.createCrate(QStringLiteral("Deep")).id;
    s.addTracksToCrate(id, {rig.track("a"), rig.track("b")});

    // The library rebuilt: new ids, same files. The crate keeps them by path.
    KavrelTrack renamed = clubTrack("a");
    renamed.id = QStringLiteral("a2");
    QVERIFY(s.isTrackInCrate(id, renamed));
    // A moved file keeps its id.
    KavrelTrack moved = clubTrack("b");
    moved.assetPath = QStringLiteral("/elsewhere/b.wav");
    QVERIFY(s.isTrackInCrate(id, moved));
    QVERIFY(!s.isTrackInCrate(id, rig.track("c")));
    QVERIFY(!s.isTrackInCrate(QStringLiteral("nope"), rig.track("a")));
    QCOMPARE(rig.ids(s.tracksInCrate(id, {rig.track("c"), renamed, moved, renamed})), QStringList({"a2", "b", "a2"}));
    QCOMPARE(s.cratesContaining(renamed).size(), std::size_t(1));

    // Removing a track that matches by key only takes its key and keeps the unrelated ids.
    QSignalSpy changed(&s, &CrateCuratorService::changed);
    s.removeTrackFromCrate(id, renamed);
    QCOMPARE(s.crateById(id)->trackIds, QStringList({"a", "b"}));
    QCOMPARE(s.crateById(id)->trackKeys, QStringList({"path:/music/b.wav"}));
    QCOMPARE(changed.size(), 1);
    // Nothing left to remove: no notification.
    s.removeTrackFromCrate(id, renamed);
    QCOMPARE(changed.size(), 1);

    // Re-adding "a" by id: its id is there already, only the key comes back.
    const std::int64_t before = s.crateById(id)->updatedAtMicros;
    QTest::qWait(2);
    s.addTrackToCrate(id, rig.track("a"));
    QCOMPARE(s.crateById(id)->trackIds, QStringList({"a", "b"}));
    QCOMPARE(s.crateById(id)->trackKeys, QStringList({"path:/music/b.wav", "path:/music/a.wav"}));
    QVERIFY(s.crateById(id)->updatedAtMicros > before);
    QCOMPARE(changed.size(), 2);
    s.addTrackToCrate(id, rig.track("a"));
    QCOMPARE(changed.size(), 2);

    // Toggling goes both ways.
    s.toggleTrackInCrate(id, rig.track("c"));
    QVERIFY(s.isTrackInCrate(id, rig.track("c")));
    s.toggleTrackInCrate(id, rig.track("c"));
    QVERIFY(!s.isTrackInCrate(id, rig.track("c")));
  }

  void countsFollowTheSignature() {
    CrateRig rig;
    for (int i = 0; i < 9; ++i) rig.tracks.push_back(clubTrack(QStringLiteral("t%1").arg(i)));
    CrateCuratorService& s = rig.s();
    const QString keyed = s.createCrate(QStringLiteral("Keyed"), holding({rig.tracks[1], rig.tracks[2]})).id;
    const QString empty = s.createCrate(QStringLiteral("Empty")).id;
    QCOMPARE(s.countTracksInCrate(keyed), 2);
    QCOMPARE(s.countTracksInCrate(empty), 0);
    QCOMPARE(s.countTracksInCrate(QStringLiteral("unknown")), 0);

    // Track 2 (not first, middle or last) replaced by a stranger: the signature holds, so does the
    // count, until the service next notifies.
    rig.tracks[2] = clubTrack(QStringLiteral("stranger"));
    QCOMPARE(s.countTracksInCrate(keyed), 2);
    s.toggleTrackSelection(QStringLiteral("t0"));
    QCOMPARE(s.countTracksInCrate(keyed), 1);
    // Replacing the middle track changes the signature at once.
    rig.tracks[4] = rig.tracks[1];
    rig.tracks[4].id = QStringLiteral("copy");
    QCOMPARE(s.countTracksInCrate(keyed), 2);  // same path as t1: counted by key
    QCOMPARE(s.countTracksInCrate(keyed, {}), 0);
    // A change of the crate itself over unchanged tracks counts it afresh.
    QCOMPARE(s.countTracksInCrate(keyed), 2);
    s.addTrackToCrate(keyed, rig.tracks[5]);
    QCOMPARE(s.countTracksInCrate(keyed), 3);
    QCOMPARE(s.countTracksInCrate(empty), 0);
  }

  void selectionAndActiveCrate() {
    CrateRig rig;
    rig.tracks = {clubTrack("a"), clubTrack("b")};
    CrateCuratorService& s = rig.s();
    const QString id = s.createCrate(QStringLiteral("C")).id;
    QSignalSpy changed(&s, &CrateCuratorService::changed);

    // Selected ids that name no library track: nothing happens, the selection stays.
    s.toggleTrackSelection(QStringLiteral("ghost"));
    QCOMPARE(s.addSelectedTracksToCrate(id), 0);
    QCOMPARE(s.selectedTrackIds(), QStringList({"ghost"}));
    QCOMPARE(changed.size(), 1);

    // Two notifications when the crate grows: its own save, then the cleared selection.
    s.toggleTrackSelection(QStringLiteral("b"));
    s.toggleTrackSelection(QStringLiteral("a"));
    changed.clear();
    QCOMPARE(s.addSelectedTracksToCrate(id), 2);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(s.crateById(id)->trackIds, QStringList({"b", "a"}));
    QVERIFY(s.selectedTrackIds().isEmpty());

    // An unknown crate still takes the selection away and answers the number found.
    s.toggleTrackSelection(QStringLiteral("a"));
    QCOMPARE(s.addSelectedTracksToCrate(QStringLiteral("nope")), 1);
    QVERIFY(s.selectedTrackIds().isEmpty());
    changed.clear();
    s.clearSelection();
    QCOMPARE(changed.size(), 0);

    // The active crate: unknown ids count as none, an unchanged value does not notify.
    s.selectActiveCrate(QStringLiteral("nope"));
    QCOMPARE(changed.size(), 0);
    s.selectActiveCrate(id);
    s.selectActiveCrate(id);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(s.activeCrateId(), std::optional<QString>(id));

    // Deleting the active, scoped crate clears both.
    s.toggleAiSetScope(QStringLiteral("crate:") + id);
    const std::int64_t scopes = s.scopeVersion();
    s.deleteCrate(id);
    QVERIFY(!s.activeCrateId());
    QVERIFY(s.aiSetScopeIds().isEmpty());
    QCOMPARE(s.scopeVersion(), scopes + 1);
    changed.clear();
    s.deleteCrate(id);
    QCOMPARE(changed.size(), 0);
  }

  void camelotCompatibility_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("compatible");
    QTest::newRow("same") << "8A" << "8A" << true;
    QTest::newRow("relative") << "8A" << "8B" << true;
    QTest::newRow("down") << "8A" << "7A" << true;
    QTest::newRow("up") << "8A" << "9A" << true;
    QTest::newRow("zero and case") << "8A" << "08a" << true;
    QTest::newRow("diagonal") << "8A" << "9B" << false;
    QTest::newRow("two apart") << "8A" << "10A" << false;
    QTest::newRow("wraps") << "12A" << "1A" << true;
    QTest::newRow("wraps B") << "1B" << "12B" << true;
    QTest::newRow("not a key") << "Am" << "Am" << false;
    QTest::newRow("empty") << "" << "8A" << false;
  }
  void camelotCompatibility() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, compatible);
    QCOMPARE(CrateCuratorService::_areCamelotCompat(a, b), compatible);
    QCOMPARE(CrateCuratorService::_areCamelotCompat(b, a), compatible);
  }

  void recordJsonForm() {
    DjCrate crate;
    crate.id = QStringLiteral("crate_1_1");
    crate.name = QStringLiteral("Deep");
    crate.colorSlot = 4;
    crate.trackIds = {QStringLiteral("a")};
    crate.trackKeys = {QStringLiteral("path:/a.wav")};
    crate.isAiCurated = true;
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::LocalTime);
    crate.updatedAtMicros = local.toMSecsSinceEpoch() * 1000;
    nlohmann::ordered_json j = crate.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"id", "name", "description", "colorSlot", "trackIds", "trackKeys", "isAiCurated",
                                             "updatedAt"}));
    QCOMPARE(j["updatedAt"].get<std::string>(), std::string("2026-03-04T05:06:07.089"));
    crate.updatedAtMicros += 5;
    QCOMPARE(crate.toJson()["updatedAt"].get<std::string>(), std::string("2026-03-04T05:06:07.089005"));
    QCOMPARE(DjCrate::fromJson(crate.toJson()), crate);

    // Lenient reading.
    const DjCrate loose = DjCrate::fromJson(nlohmann::ordered_json::parse(
        R"({"id":7,"colorValue":-7.9,"trackIds":["a","",3,null],"isAiCurated":"yes","updatedAt":"soon"})"));
    QCOMPARE(loose.id, QStringLiteral("7"));
    QCOMPARE(loose.name, QStringLiteral("Crate"));
    QCOMPARE(loose.colorSlot, 7);
    QCOMPARE(loose.trackIds, QStringList({"a", "3"}));
    QVERIFY(!loose.isAiCurated);
    QCOMPARE(loose.updatedAtMicros, std::int64_t(0));
    QCOMPARE(parseIsoMicros(QStringLiteral("1970-01-01T00:00:01.5Z")), std::optional<std::int64_t>(1500000));
    QCOMPARE(parseIsoMicros(QStringLiteral("1970-01-01 01:00:00.000001+01:00")), std::optional<std::int64_t>(1));
    QVERIFY_THROWS_EXCEPTION(TrackFormatError, DjCrate::fromJson(nlohmann::ordered_json{{"id", "x"}, {"trackKeys", "a"}}));
    QVERIFY_THROWS_EXCEPTION(TrackFormatError, DjCrate::fromJson(nlohmann::ordered_json{{"id", "x"}, {"colorSlot", "red"}}));
  }
};

KAVREL_TEST_SUITE(CrateStoreTest)
#include "crate_store_test.moc"
