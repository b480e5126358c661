// The selection memory's file: what a load keeps, the compact document it writes back, the
// decay of the priors on an injected clock, no file without a home or in smoke mode, and a
// process killed in the middle of a burst of saves.

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "copilot/selection_memory.h"
#include "temp_home.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

// Runs the jq tool on the text and returns its compact output. The write channel has to be closed,
// since jq reads its input to the end. A missing tool, a timeout or a failed filter returns an
// empty array, which makes the comparisons in the tests fail.
QByteArray jq(const QByteArray& json, const QString& filter) {
  QProcess p;
  p.start(QStringLiteral("jq"), {QStringLiteral("-c"), filter});
  p.write(json);
  p.closeWriteChannel();
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return p.readAllStandardOutput().trimmed();
}

// The id differs from the path on purpose: the keys expected in these tests, such as
// "path:/a.mp3", are built from the path.
KavrelTrack fileTrack(const QString& path) {
  KavrelTrack t;
  t.id = QStringLiteral("id-") + path;
  t.assetPath = path;
  return t;
}

// Spins the event loop until the save is done, for at most 10 s. On a timeout the macro marks the
// test as failed but returns only from this helper.
void waitSaved(SelectionMemory& memory) { QTRY_VERIFY_WITH_TIMEOUT(!memory.saving(), 10000); }

}  // namespace

class SelectionMemoryTest : public QObject {
  Q_OBJECT
 private slots:
  void loadKeepsWhatTheRulesKeep() {
    TempHome home;
    // Mixes values to keep with values to drop: fractions are cut to whole numbers, text and
    // non-objects are skipped, and a follow count of 0 is removed. The version 9 doesn't stop the
    // load.
    home.write(QStringLiteral("selection_memory.json"), R"({"schemaVersion":9,
      "djPlays":{"path:/a.mp3":3.9,"path:/b.mp3":-1,"path:/c.mp3":"x"},
      "followGraph":{"path:/a.mp3":{"path:/b.mp3":0,"path:/c.mp3":2.9},"path:/z.mp3":{"path:/b.mp3":0},"bad":4},
      "recentOpeners":["o1","o2","o3","o4","o5","o6","o7","o8"]})");
    SelectionMemory memory(SelectionMemory::resolveFilePath(false));
    QCOMPARE(memory.djPlays(), (std::map<QString, int>{{"path:/a.mp3", 3}, {"path:/b.mp3", -1}}));
    // The track's path has a capital A while the stored key is lower case, so the lookup ignores
    // case.
    QCOMPARE(memory.followersOf(fileTrack(QStringLiteral("/A.mp3"))), (std::map<QString, int>{{"path:/c.mp3", 2}}));
    // Only a.mp3 is left: z.mp3 lost its single follower to the zero count, and "bad" isn't an
    // object.
    QCOMPARE(memory.followGraph().size(), std::size_t(1));
    QCOMPARE(memory.recentOpeners(), (QStringList{"o1", "o2", "o3", "o4", "o5"}));

    // The next save writes what was loaded, compact, keys in the document's order.
    memory.adjustRecordPrior(fileTrack(QStringLiteral("/a.mp3")), -4);
    waitSaved(memory);
    const QByteArray file = TempHome::read(home.file(QStringLiteral("selection_memory.json")));
    QVERIFY(!file.contains('\n'));
    // keys_unsorted is needed because plain keys would sort the names and hide their order in the
    // file.
    QCOMPARE(jq(file, QStringLiteral("keys_unsorted")),
             QByteArray(R"(["schemaVersion","djPlays","followGraph","recentOpeners"])"));
    QCOMPARE(jq(file, QStringLiteral("[.schemaVersion,.djPlays,.followGraph,(.recentOpeners|length)]")),
             QByteArray(R"([1,{"path:/a.mp3":3,"path:/b.mp3":-1},{"path:/a.mp3":{"path:/c.mp3":2}},5])"));
  }

  void unreadableFilesLeaveEmptyMemoryAndAreReplaced_data() {
    QTest::addColumn<QByteArray>("content");
    // Valid JSON with an array at the top: the object inside must not be read as the document.
    QTest::newRow("array") << QByteArray(R"([{"djPlays":{"k":5}}])");
    QTest::newRow("bad json") << QByteArray(R"({"djPlays":{"k":5)");
  }
  void unreadableFilesLeaveEmptyMemoryAndAreReplaced() {
    QFETCH(QByteArray, content);
    TempHome home;
    home.write(QStringLiteral("selection_memory.json"), content);
    SelectionMemory memory(SelectionMemory::resolveFilePath(false));
    QVERIFY(memory.djPlays().empty());
    memory.adjustRecordPrior(fileTrack(QStringLiteral("/a.mp3")), 1);
    waitSaved(memory);
    // The save overwrites the unreadable content with a proper document instead of leaving it in
    // place.
    QCOMPARE(jq(TempHome::read(home.file(QStringLiteral("selection_memory.json"))), QStringLiteral("type")),
             QByteArray("\"object\""));
  }

  void priorsDecayAndStayInRange() {
    TempHome home;
    std::int64_t now = 1'700'000'000'000;
    // Without a path nothing is saved, and the clock returns the local variable, so the test is
    // independent of real time.
    SelectionMemory memory(std::nullopt, [&now] { return now; });
    const KavrelTrack t = fileTrack(QStringLiteral("/a.mp3"));
    memory.adjustRecordPrior(t, -4);
    QCOMPARE(memory.recordPriorFor(t, now), -4.0);
    // The prior keeps 85 % an hour: -4 × 0.85 = -3.4 after one hour and -4 × 0.85² = -2.89 after
    // two.
    QVERIFY(qAbs(memory.recordPriorFor(t, now + 3'600'000) - -3.4) < 1e-9);
    QVERIFY(qAbs(memory.recordPriorFor(t, now + 7'200'000) - -2.89) < 1e-9);
    QCOMPARE(memory.recordPriorFor(t, now - 1000), -4.0);  // a clock going back counts as no time
    memory.adjustRecordPrior(t, -4);
    memory.adjustRecordPrior(t, -4);
    // No time passes between the adjustments, so they add up without decay: 3 × -4 = -12.
    QCOMPARE(memory.recordPriorFor(t, now), -12.0);
    memory.adjustRecordPrior(t, 30);
    // -12 + 30 = 18 is cut to the upper limit of 8.
    QCOMPARE(memory.recordPriorFor(t, now), 8.0);
    // Four adjustments raise the revision by one each; the reads in between don't.
    QCOMPARE(memory.revision(), std::int64_t(4));
    // The priors live in memory only.
    QCOMPARE(memory.encode().contains("score"), false);
  }

  void noFileWithoutAHomeOrInSmokeMode() {
    TempHome home;
    QVERIFY(!SelectionMemory::resolveFilePath(true));
    // Both variables matter here: HOME is looked at first, and USERPROFILE is used only when HOME
    // is unset, not when it is empty.
    qputenv("USERPROFILE", home.root().toUtf8());
    qputenv("HOME", QByteArray());
    QVERIFY(!SelectionMemory::resolveFilePath(false));  // an empty HOME wins over USERPROFILE
    qunsetenv("HOME");
    QCOMPARE(SelectionMemory::resolveFilePath(false).value_or(QString()),
             home.root() + QStringLiteral("/.kavreldj/selection_memory.json"));
    qunsetenv("USERPROFILE");
    QVERIFY(!SelectionMemory::resolveFilePath(false));
    SelectionMemory memory(SelectionMemory::resolveFilePath(false));
    memory.adjustRecordPrior(fileTrack(QStringLiteral("/a.mp3")), 1);
    // With no path the adjustment stays in memory and doesn't start a save.
    QVERIFY(!memory.saving());
    QVERIFY(!QFile::exists(home.file(QStringLiteral("selection_memory.json"))));
  }

  void killedDuringABurstLeavesAWholeFile() {
    TempHome home;
    const QByteArray before = R"({"djPlays":{"path:/a.mp3":7},"recentOpeners":["x"]})";
    home.write(QStringLiteral("selection_memory.json"), before);
    // Differs from the starting file by the version and the empty followGraph. The child changes
    // only a prior, which isn't stored, so each of its saves writes exactly these bytes.
    const QByteArray expected = R"({"schemaVersion":1,"djPlays":{"path:/a.mp3":7},"followGraph":{},"recentOpeners":["x"]})";
    for (int round = 0; round < 3; ++round) {
      QProcess child;
      // Starts this same test binary; main sees --save-burst and runs the save loop on the given
      // home instead of the suites.
      child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-burst"), home.root()});
      QVERIFY(child.waitForStarted());
      QVERIFY(child.waitForReadyRead(20000));
      // Waits 50, 90 and 130 ms, so the kill falls at a different moment of the burst in each
      // round.
      QTest::qWait(50 + 40 * round);
      child.kill();  // SIGKILL
      QVERIFY(child.waitForFinished(10000));
      // The old file or the new one, whole: on a busy machine the kill can come before the
      // child's first save has landed.
      const QByteArray now = TempHome::read(home.file(QStringLiteral("selection_memory.json")));
      QVERIFY2(now == expected || now == before, now.constData());
    }
  }
};

static RegisterSuite<SelectionMemoryTest> registerSelectionMemory;

}  // namespace kavrel::app::test

#include "selection_memory_test.moc"
