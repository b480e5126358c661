// Crowd memories in the data folder: what is saved comes back after a restart, damaged files are
// read key by key and kept aside before they are written over, and a failed save loses nothing.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "../native_bindings/temp_home.h"
#include "../native_bindings/test_registry.h"
#include "autodj/setplan/crowd_memory_store.h"

using namespace kavrel::app;
using kavrel::app::test::TempHome;

namespace crowd_memory_store_test {

// Relative to the data folder. The store picks this name by itself, so the two must agree or the
// tests would read and write a file the store never opens.
const QString kFile = QStringLiteral("crowd_memories.json");

// "id name@venue [tracks]" per entry, in order.
QStringList describe(const std::vector<KavrelCrowdMemoryEntry>& entries) {
  QStringList out;
  // One string per entry lets whole lists be compared in one check with a readable difference. The
  // four texts go through a single arg call, so a percent sign in a name is not taken for a
  // placeholder.
  for (const KavrelCrowdMemoryEntry& e : entries)
    out << QStringLiteral("%1 %2@%3 [%4]").arg(e.id, e.name, e.venue, e.trackIds.join(QLatin1Char(',')));
  return out;
}

// Each test makes its temporary home before any store, because a store finds its file through
// HOME. A restart is imitated by making a second store on the same home and comparing its entries
// with those of the first. Damage, a blocked folder and runs without a file are variations on that
// pattern.
class CrowdMemoryStoreTest : public QObject {
  Q_OBJECT
 private slots:
  void memoriesOutliveARestart() {
    TempHome home;
    QStringList saved;
    {
      // Lives in an inner scope, so it is gone before the next store opens and whatever that one
      // shows must have come from disk.
      CrowdMemoryStore store;
      QVERIFY(store.entries().empty());
      // The two calls mirror each other: a padded name with an empty venue, then a blank name with
      // a padded venue. Between them both fields are tested for trimming and for their default
      // text.
      store.remember(QStringLiteral("  Friday Peak "), QString(), {QStringLiteral("t1"), QStringLiteral("t2")});
      store.remember(QStringLiteral("   "), QStringLiteral(" Rooftop Sunset "), {});
      QVERIFY(store.lastSaveWorked());
      saved = describe(store.entries());
    }
    CrowdMemoryStore reopened;
    QCOMPARE(describe(reopened.entries()), saved);
    const std::vector<KavrelCrowdMemoryEntry>& e = reopened.entries();
    QCOMPARE(e.size(), std::size_t(2));
    // Newest first; blank and padded texts as the DJ meant them.
    QCOMPARE(e[0].name, QStringLiteral("Saved Crowd Memory"));
    QCOMPARE(e[0].venue, QStringLiteral("Rooftop Sunset"));
    QVERIFY(e[0].trackIds.isEmpty());
    QCOMPARE(e[1].name, QStringLiteral("Friday Peak"));
    QCOMPARE(e[1].venue, QStringLiteral("Main Room Residency"));
    QCOMPARE(e[1].trackIds, (QStringList{"t1", "t2"}));
    QVERIFY(e[0].id.startsWith(QLatin1String("mem_")) && e[1].id.startsWith(QLatin1String("mem_")));
    // The two were saved right after each other, so the ids must differ even without a noticeable
    // gap in time.
    QVERIFY(e[0].id != e[1].id);
    // Compares addresses: find points into the store's own list and makes no copy. Do not hold
    // such a pointer across a later remember, which changes that list.
    QCOMPARE(reopened.find(e[1].id), &e[1]);
    QCOMPARE(reopened.find(QStringLiteral("mem_0")), nullptr);

    // The document other readers see, and nothing left beside it.
    const QJsonObject doc = QJsonDocument::fromJson(TempHome::read(home.file(kFile))).object();
    QCOMPARE(doc.value(QLatin1String("schemaVersion")).toInt(), 1);
    const QJsonObject first = doc.value(QLatin1String("memories")).toArray().at(1).toObject();
    // QJsonObject returns its keys sorted, so this checks which keys are written, not their order
    // in the file.
    QCOMPARE(first.keys(), (QStringList{"id", "name", "trackIds", "venue"}));
    // Exactly one file: no temporary left from saving and no copy set aside, as nothing was
    // damaged.
    QCOMPARE(QDir(home.root() + QStringLiteral("/.kavreldj")).entryList(QDir::Files), QStringList{kFile});
  }

  void damagedFilesAreReadKeyByKeyAndKeptAside_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<bool>("setAside");
    // The setAside column tells whether the old bytes must survive in a ".corrupt" copy. A sound
    // file is simply written over.
    QTest::newRow("sound") << QByteArray(R"({"schemaVersion":1,"memories":[{"id":"mem_2","name":"B","venue":"V","trackIds":["x"]},)"
                                         R"({"id":"mem_1","name":"A","venue":"W","trackIds":[]}]})")
                           << QStringList{"mem_2 B@V [x]", "mem_1 A@W []"} << false;
    // Absent keys, the schema version among them, are filled in and do not count as damage.
    QTest::newRow("missing keys take defaults") << QByteArray(R"({"memories":[{"id":"mem_1"}]})")
                                                << QStringList{"mem_1 Saved Crowd Memory@Main Room Residency []"} << false;
    // Skipped are the number, the entry without an id, the one with an empty id and the second
    // mem_1, where the first one wins. Inside kept entries the track 3 is dropped, and a venue or
    // track list of the wrong type falls back to its default. One such loss is enough to have the
    // file kept aside.
    QTest::newRow("bad entries skipped, the rest kept")
        << QByteArray(R"({"schemaVersion":1,"memories":[7,{"name":"no id"},{"id":""},{"id":"mem_1","name":"A","trackIds":["x",3,"y"]},)"
                      R"({"id":"mem_1","name":"again"},{"id":"mem_2","venue":false,"trackIds":"x"}]})")
        << QStringList{"mem_1 A@Main Room Residency [x,y]", "mem_2 Saved Crowd Memory@Main Room Residency []"} << true;
    QTest::newRow("not JSON") << QByteArray("{\"memories\":[") << QStringList{} << true;
    QTest::newRow("not an object") << QByteArray(R"([{"id":"mem_1"}])") << QStringList{} << true;
    QTest::newRow("memories not a list") << QByteArray(R"({"memories":{"id":"mem_1"}})") << QStringList{} << true;
    // The entry itself would be readable, but an unknown schema is not interpreted at all. Keeping
    // the file aside preserves data that the next save would otherwise replace.
    QTest::newRow("another schema") << QByteArray(R"({"schemaVersion":2,"memories":[{"id":"mem_1"}]})") << QStringList{}
                                    << true;
  }

  void damagedFilesAreReadKeyByKeyAndKeptAside() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, loaded);
    QFETCH(bool, setAside);
    TempHome home;
    home.write(kFile, file);
    CrowdMemoryStore store;
    QCOMPARE(describe(store.entries()), loaded);
    // Reading alone changes nothing on disk.
    QCOMPARE(TempHome::read(home.file(kFile)), file);

    // The first save is the moment when a damaged file is moved out of the way, since loading
    // leaves the disk untouched.
    store.remember(QStringLiteral("New"), QStringLiteral("Club"), {QStringLiteral("n1")});
    // For a file that was not damaged the read gives empty bytes.
    QCOMPARE(TempHome::read(home.file(kFile + QStringLiteral(".corrupt"))), setAside ? file : QByteArray());
    CrowdMemoryStore reopened;
    QCOMPARE(describe(reopened.entries()), describe(store.entries()));
    // What could be rescued plus the new entry: saving must not drop the entries read from a
    // damaged file.
    QCOMPARE(reopened.entries().size(), std::size_t(loaded.size() + 1));
    QCOMPARE(reopened.entries().front().name, QStringLiteral("New"));
  }

  void aFailedSaveKeepsTheMemoriesForTheNextOne() {
    TempHome home;
    // A file where the data folder should be: nothing can be written under it.
    QFile blocker(home.root() + QStringLiteral("/.kavreldj"));
    // Opening for writing creates an empty file under the folder's name, and a path cannot lead
    // through a plain file.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    CrowdMemoryStore store;
    store.remember(QStringLiteral("First"), QString(), {QStringLiteral("a")});
    QVERIFY(!store.lastSaveWorked());
    // The failure shows in lastSaveWorked alone. The entry stays in memory and can still be used.
    QCOMPARE(store.entries().size(), std::size_t(1));

    QVERIFY(QFile::remove(blocker.fileName()));
    // A save writes the full list, so this one brings "First" to disk as well, with no separate
    // retry.
    store.remember(QStringLiteral("Second"), QString(), {});
    QVERIFY(store.lastSaveWorked());
    CrowdMemoryStore reopened;
    QCOMPARE(describe(reopened.entries()), describe(store.entries()));
    QCOMPARE(reopened.entries().size(), std::size_t(2));
  }

  void nothingIsKeptOnDiskWithoutAHomeOrInSmokeRuns() {
    TempHome home;
    const QByteArray held = R"({"schemaVersion":1,"memories":[{"id":"mem_1","name":"Held"}]})";
    home.write(kFile, held);
    {
      // With false the store has no path: it neither loads the held memory nor writes its own, yet
      // works normally in memory.
      CrowdMemoryStore smoke(false);
      QVERIFY(!smoke.path());
      QVERIFY(smoke.entries().empty());
      smoke.remember(QStringLiteral("Kept"), QString(), {});
      QCOMPARE(smoke.entries().size(), std::size_t(1));
      QCOMPARE(TempHome::read(home.file(kFile)), held);
    }
    // An empty HOME has the same effect as the flag above, this time without asking for it.
    qputenv("HOME", "");
    CrowdMemoryStore homeless;
    QVERIFY(!homeless.path());
    homeless.remember(QStringLiteral("Kept"), QString(), {});
    QCOMPARE(homeless.entries().size(), std::size_t(1));
    QCOMPARE(TempHome::read(home.file(kFile)), held);
  }
};

// Stands inside the namespace, where the class name resolves directly. The moc include follows
// outside, because generated code names the class with its namespace and would nest it twice in
// here.
KAVREL_TEST_SUITE(CrowdMemoryStoreTest)

}  // namespace crowd_memory_store_test

#include "crowd_memory_store_test.moc"
