// Accepted controller devices: strict load, damaged files moved aside under free names, sorted
// compact saves, and the UTC times an outside reader parses.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

#include "../native_bindings/test_registry.h"
#include "settings_fixtures.h"
#include "state/accepted_devices_store.h"
#include "state/stores/durable_file.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace accepted_devices_test {

using namespace std::chrono;

// sys_days counts in UTC, so the machine's time zone never shifts an expected value. micros is
// added on top of the whole second: 120045 gives 09:05:03.120045.
UtcMicros at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long micros = 0) {
  return UtcMicros(sys_days(year_month_day{year(y), month(mo), day(d)})) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(micros);
}

// Serves as input and as expected output: saved bytes are compared with it, so the field order and
// the lack of spaces must match what the store writes. The arguments go in unescaped; a quote or
// backslash in a key would break the JSON.
QByteArray entry(const char* key, const char* preset = "p", const char* time = "2026-01-02T03:04:05.000Z") {
  return QByteArray(R"({"deviceKey":")") + key + R"(","presetId":")" + preset + R"(","acceptedAtUtc":")" + time + "\"}";
}

QByteArray file(const QList<QByteArray>& entries) { return R"({"schema":1,"accepted":[)" + entries.join(',') + "]}"; }

}  // namespace accepted_devices_test

using namespace accepted_devices_test;

// Each test that touches files works on its own QTemporaryDir, so no state passes between tests.
// Results are checked mostly on disk, by file names and exact bytes, as well as through the
// store's list.
class AcceptedDevicesTest : public QObject {
  Q_OBJECT
 private slots:
  // The fraction has three digits while the microseconds are a multiple of 1000 (0 gives .000,
  // 120000 gives .120) and six digits otherwise (120045 gives .120045).
  void timesPrintAsUtcWithMillisecondsAndMicroseconds_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole second") << qint64(0) << "2026-12-17T09:05:03.000Z";
    QTest::newRow("milliseconds") << qint64(120000) << "2026-12-17T09:05:03.120Z";
    QTest::newRow("microseconds") << qint64(120045) << "2026-12-17T09:05:03.120045Z";
  }
  void timesPrintAsUtcWithMillisecondsAndMicroseconds() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    const UtcMicros time = at(2026, 12, 17, 9, 5, 3, micros);
    QCOMPARE(formatUtcIso8601(time), text);
    // Parsing the printed text must give back the same instant, so no microsecond is lost on the
    // way to text.
    QCOMPARE(parseIso8601WithZone(text), std::optional(time));
  }

  void parsesTimesOnlyWithAZone_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // 10:05:03 at +01:00 is 09:05:03 UTC, the instant the compact row names too, so one expected
    // value serves both accepted rows.
    QTest::newRow("offset") << "2026-12-17T10:05:03+01:00" << true;
    QTest::newRow("compact") << "20261217T090503Z" << true;
    QTest::newRow("no zone") << "2026-12-17T09:05:03" << false;
    QTest::newRow("date only") << "2026-12-17" << false;
    QTest::newRow("month 13") << "2026-13-17T09:05:03Z" << false;
    QTest::newRow("30 February") << "2026-02-30T09:05:03Z" << false;
    QTest::newRow("words") << "yesterday" << false;
  }
  void parsesTimesOnlyWithAZone() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const auto parsed = parseIso8601WithZone(text);
    QCOMPARE(parsed.has_value(), ok);
    if (ok) QCOMPARE(*parsed, at(2026, 12, 17, 9, 5, 3));
  }

  // Loading from an empty folder must not create the file. The listing includes hidden names, so a
  // stray temporary file would fail the test as well.
  void noFileMeansNoAcceptancesAndNothingWritten() {
    QTemporaryDir dir;
    AcceptedDevicesStore store(dir.path());
    store.load();
    QVERIFY(store.accepted().isEmpty());
    QVERIFY(entriesOf(dir.path()).isEmpty());
    QCOMPARE(store.userProfilesDirectory(), dir.path() + "/user");
  }

  void damagedFilesAreMovedAsideWholly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("schema 2") << QByteArray(R"({"schema":2,"accepted":[]})");
    QTest::newRow("no accepted array") << QByteArray(R"({"schema":1})");
    QTest::newRow("an array") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("{\"schema\":1,");
    // Entry "a" is valid here, yet the test expects an empty list: one bad entry condemns the
    // whole file, and nothing is loaded in part.
    QTest::newRow("time without zone") << file({entry("a"), entry("b", "p", "2026-01-02T03:04:05")});
    QTest::newRow("empty preset") << file({entry("a", "")});
    QTest::newRow("empty key") << file({entry("")});
    // Neither preset wins when a key appears twice; the file counts as damaged.
    QTest::newRow("repeated key") << file({entry("a", "p1"), entry("a", "p2")});
    QTest::newRow("number as key") << QByteArray(R"({"schema":1,"accepted":[{"deviceKey":1,"presetId":"p","acceptedAtUtc":"2026-01-02T03:04:05Z"}]})");
    QTest::newRow("missing time") << QByteArray(R"({"schema":1,"accepted":[{"deviceKey":"a","presetId":"p"}]})");
  }
  void damagedFilesAreMovedAsideWholly() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    AcceptedDevicesStore store(dir.path());
    writeAll(store.path(), bytes);
    store.load();
    QVERIFY(store.accepted().isEmpty());
    // Exactly one name may remain, which proves that the file was moved and not copied. The bytes
    // must then match, so the damaged content can still be recovered by hand.
    QCOMPARE(entriesOf(dir.path()), QStringList{"accepted_devices_v1.json.corrupt"});
    QCOMPARE(readAll(store.path() + ".corrupt"), bytes);
  }

  void earlierDamagedCopiesAreNeverOverwritten() {
    QTemporaryDir dir;
    AcceptedDevicesStore store(dir.path());
    // Each load moves the file away, so the next round writes a new one at the same path. "one"
    // takes .corrupt, "two" finds it used and takes .corrupt.1, "three" takes .corrupt.2.
    for (const char* bytes : {"one", "two", "three"}) {
      writeAll(store.path(), bytes);
      store.load();
    }
    QCOMPARE(entriesOf(dir.path()), (QStringList{"accepted_devices_v1.json.corrupt", "accepted_devices_v1.json.corrupt.1",
                                                 "accepted_devices_v1.json.corrupt.2"}));
    QCOMPARE(readAll(store.path() + ".corrupt"), QByteArray("one"));
    QCOMPARE(readAll(store.path() + ".corrupt.2"), QByteArray("three"));
  }

  void revokeRewritesSortedCompactJsonThatOutsideReadersParse() {
    QTemporaryDir dir;
    AcceptedDevicesStore store(dir.path());
    writeAll(store.path(), file({entry("zeta", "pz", "2026-01-02T04:04:05.5+01:00"), entry("Alpha", "pa"),
                                 entry("mid", "pm", "2026-01-02T03:04:05.123456Z")}));
    store.load();
    QCOMPARE(store.accepted().size(), 3);
    // Loading keeps the order of the file; sorting happens on saving.
    QCOMPARE(store.accepted()[0].deviceKey, QStringLiteral("zeta"));
    // Revoking a key that is not in the list still rewrites the file. That shows the normal form:
    // entries sorted by key, and zeta's 04:04:05.5+01:00 turned into 03:04:05.500Z.
    store.revoke("absent");
    QCOMPARE(readAll(store.path()),
             file({entry("Alpha", "pa"), entry("mid", "pm", "2026-01-02T03:04:05.123456Z"),
                   entry("zeta", "pz", "2026-01-02T03:04:05.500Z")}));
    store.revoke("mid");
    QCOMPARE(store.accepted().size(), 2);
    QCOMPARE(entriesOf(dir.path()), QStringList{"accepted_devices_v1.json"});
    QVERIFY(jqReads(store.path()));
    // The keys are passed as k, j, but the script prints j's time first because the file is
    // sorted. Python's isoformat leaves out a zero fraction, so j prints no decimals while k's 10
    // microseconds print as .000010.
    store.save({{"k", "p", at(2026, 5, 6, 7, 8, 9, 10)}, {"j", "p", at(2026, 5, 6, 7, 8, 9)}});
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import json,sys,datetime\n"
                  "d=json.load(open(sys.argv[1]))\n"
                  "for e in d['accepted']:\n"
                  "  t=datetime.datetime.fromisoformat(e['acceptedAtUtc'])\n"
                  "  assert t.utcoffset()==datetime.timedelta(0)\n"
                  "  print(t.isoformat())\n",
                  store.path()});
    QVERIFY(python.waitForFinished(20000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(python.readAllStandardOutput(), QByteArray("2026-05-06T07:08:09+00:00\n2026-05-06T07:08:09.000010+00:00\n"));
    AcceptedDevicesStore again(dir.path());
    again.load();
    // A second store reads the file from scratch, so this compares what was really written with
    // what the first store holds after its save.
    QCOMPARE(again.accepted(), store.accepted());
  }

  void aFailedSaveKeepsTheFileAndTheList() {
    QTemporaryDir dir;
    AcceptedDevicesStore store(dir.path());
    store.save({{"a", "p", at(2026, 1, 1, 0, 0, 0)}});
    const QByteArray before = readAll(store.path());
    // Past the file size limit the write fails.
    {
      rlimit was{};
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &was), 0);
      // By default SIGXFSZ ends the process. It must be ignored before the limit drops, so that
      // the oversized write returns an error that the store can report.
      const auto signal = std::signal(SIGXFSZ, SIG_IGN);
      // Eight bytes are fewer than any accepted list needs. Only the soft limit changes; the hard
      // one stays, because an unprivileged process could not raise it again afterwards.
      const rlimit small{8, was.rlim_max};
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
      // The result is only noted here and checked after the limit and the signal handler are back.
      // A failing QVERIFY leaves the function at once and would skip the restore.
      bool thrown = false;
      try {
        store.save({{"b", "p", at(2026, 1, 1, 0, 0, 0)}});
      } catch (const FileSystemError&) {
        thrown = true;
      }
      ::setrlimit(RLIMIT_FSIZE, &was);
      std::signal(SIGXFSZ, signal);
      QVERIFY(thrown);
    }
    // The list still holds the one entry from the first save, so memory and disk agree after the
    // failure.
    QCOMPARE(store.accepted().size(), 1);
    QCOMPARE(readAll(store.path()), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"accepted_devices_v1.json"});
    // A link planted at the fixed temporary name of earlier versions is never written through.
    writeAll(dir.path() + "/mine.txt", "mine");
    QVERIFY(QFile::link(dir.path() + "/mine.txt", store.path() + ".tmp"));
    // This save has to succeed without going through the link at path + ".tmp". mine.txt keeping
    // its content shows that nothing was written through it, and the link still being there shows
    // that it was neither replaced nor renamed.
    store.revoke("a");
    QVERIFY(store.accepted().isEmpty());
    QCOMPARE(readAll(dir.path() + "/mine.txt"), QByteArray("mine"));
    QVERIFY(QFileInfo(store.path() + ".tmp").isSymLink());
  }
};

KAVREL_TEST_SUITE(AcceptedDevicesTest)
#include "accepted_devices_test.moc"
