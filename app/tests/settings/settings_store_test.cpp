// The settings file: canonical bytes, members kept as written, recovery from missing, unreadable
// and unwritable files, the debounced flush, and crash safety checked in a child process.
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>

#include "../native_bindings/test_registry.h"
#include "settings_fixtures.h"
#include "state/stores/json_text.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace settings_store_test {

// The exact bytes of a file holding nothing but defaults: two-space indent, sorted ids and a final
// newline. A new persisted setting in appRegistry() would have to be added here, as tests compare
// the whole text.
const QByteArray kDefaults =
    "{\n"
    "  \"schema\": 1,\n"
    "  \"values\": {\n"
    "    \"app.firstRun.completed\": false,\n"
    "    \"app.stageName\": \"Resident DJ\",\n"
    "    \"app.stageNameOwner\": \"\"\n"
    "  }\n"
    "}\n";

// A fixed clock makes the names of set-aside files predictable; this time gives the stamp ending
// in T091234Z.
QDateTime fixedNow() { return QDateTime(QDate(2026, 12, 15), QTime(9, 12, 34), Qt::UTC); }

// The store keeps working with the registry by bare pointer, so the Folder must outlive it. The
// settings folder is not created here, and calling open() again on the same Folder plays the part
// of a later start.
struct Folder {
  QTemporaryDir dir;
  std::unique_ptr<SettingRegistry> registry = appRegistry();
  QString settings() const { return dir.path() + "/settings"; }
  QString file() const { return settings() + "/settings.json"; }
  std::unique_ptr<SettingsStore> open() {
    return std::make_unique<SettingsStore>(LocalSettingsFiles{settings()}, registry.get(), &fixedNow);
  }
};

// The path of the sanitizer runtime this program runs with; empty without one.
QString loadedSanitizerRuntime() {
  // Each mapped file's path ends its line in this Linux listing, so the text from the first slash
  // on is the path.
  for (const QByteArray& line : readAll("/proc/self/maps").split('\n')) {
    const qsizetype at = line.indexOf('/');
    if (at >= 0 && line.contains("libasan.so")) return QString::fromLocal8Bit(line.mid(at));
  }
  return {};
}

// The argument is raw JSON for the members and is inserted without escaping, so callers can pass
// malformed values too.
QByteArray document(const QByteArray& values) { return "{\"schema\":1,\"values\":{" + values + "}}"; }

}  // namespace settings_store_test

using namespace settings_store_test;

// Each test works in a Folder of its own. Those that need a process to fail or die start this same
// executable with --settings-child, which leads to runSettingsChild().
class SettingsStoreTest : public QObject {
  Q_OBJECT
 private slots:
  void firstFlushCreatesTheFolderWithTheDefaults() {
    Folder f;
    auto store = f.open();
    // A missing file counts as unsaved defaults, so the store starts dirty.
    QVERIFY(store->isDirty());
    QCOMPARE(store->value(kStageNameId), QVariant(kDefaultStageName));
    // value() falls back to the default, while hasStoredValue() tells that nobody has set it.
    QVERIFY(!store->hasStoredValue(kStageNameId));
    // An unknown id gives an empty optional here; the service's value() throws for it.
    QVERIFY(!store->value("no.such").has_value());
    QVERIFY(store->flush());
    QCOMPARE(readAll(f.file()), kDefaults);
    QVERIFY(jqReads(f.file()));
    // The temporary file used for writing must be gone as well.
    QCOMPARE(entriesOf(f.settings()), QStringList{"settings.json"});
    // Loaded again: canonical, nothing to write.
    QVERIFY(!f.open()->isDirty());
  }

  void canonicalTextKeepsUnclaimedMembersAsWritten() {
    Folder f;
    // Registering x.nested makes it a claimed member, which is rewritten in canonical form.
    // zeta.other and q.text stay unclaimed and keep the text of their values.
    f.registry->registerAll({plainSetting<QVariantMap>("x.nested", {})});
    // Valid JSON, but far from canonical: outer spaces, "values" before "schema", unsorted ids and
    // escapes inside ids.
    writeAll(f.file(),
             "  {\"values\":{\"zeta.other\":  [1,  2 ,{\"b\":1}]  ,\"app.stageName\":\"  DJ \xce\xa9  \",\n"
             "\"\\ud83d\\ude00.emoji\": true , \"\\uff61.half\":null,\"x.nested\":{\"b\":{\"d\":1,\"c\":[]},\"a\":\"\\u00e9\"},"
             "\"q.text\" : \"a\\\"b\\\\c\\n\"},\"schema\":1}  ");
    auto store = f.open();
    // Differences of form are not reported as a loss; they only make the store dirty.
    QCOMPARE(store->loadNotice(), SettingsLoadNotice{});
    QVERIFY(store->isDirty());
    QCOMPARE(store->value(kStageNameId), QVariant(QString::fromUtf8("DJ \xce\xa9")));
    QVERIFY(store->flush());
    // Sorted by UTF-16 code units: the astral id (D83D...) before U+FF61.
    const QByteArray expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"values\": {\n"
        "    \"app.firstRun.completed\": false,\n"
        "    \"app.stageName\": \"DJ \xce\xa9\",\n"
        "    \"app.stageNameOwner\": \"\",\n"
        "    \"q.text\": \"a\\\"b\\\\c\\n\",\n"
        "    \"x.nested\": {\n"
        "      \"a\": \"\xc3\xa9\",\n"
        "      \"b\": {\n"
        "        \"c\": [],\n"
        "        \"d\": 1\n"
        "      }\n"
        "    },\n"
        "    \"zeta.other\": [1,  2 ,{\"b\":1}],\n"
        "    \"\xf0\x9f\x98\x80.emoji\": true,\n"
        "    \"\xef\xbd\xa1.half\": null\n"
        "  }\n"
        "}\n";
    QCOMPARE(readAll(f.file()), expected);
    QVERIFY(jqReads(f.file()));
    // A later write keeps the unclaimed member's text.
    store->set(kStageNameId, QStringLiteral("B"));
    QVERIFY(store->flush());
    QVERIFY(readAll(f.file()).contains("    \"zeta.other\": [1,  2 ,{\"b\":1}],\n"));
    // Loading the store's own output finds nothing to change, so canonical text does not trigger
    // another write.
    QVERIFY(!f.open()->isDirty());
  }

  void unreadableFilesAreSetAsideUnderAFreeName_data() {
    QTest::addColumn<QByteArray>("bytes");
    // How many of the candidate names already exist before the store is opened.
    QTest::addColumn<int>("taken");
    QTest::newRow("schema 2") << QByteArray("{\"schema\":2,\"values\":{}}") << 0;
    QTest::newRow("schema as text") << QByteArray("{\"schema\":\"1\",\"values\":{}}") << 0;
    QTest::newRow("values a list") << QByteArray("{\"schema\":1,\"values\":[]}") << 0;
    QTest::newRow("a list") << QByteArray("[1]") << 0;
    // With one name taken, the file must move to the name ending in -1.
    QTest::newRow("not JSON") << QByteArray("{\"schema\":1,") << 1;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"schema\":1,\"values\":{\"a.b\":\"\xff\"}}") << 2;
    // The wrapper, the key and the quotes take 32 bytes, so the document is 262145 bytes long, one
    // more than 256 KiB. It is valid JSON otherwise, which leaves size as the only reason to set
    // it aside.
    QByteArray big = document("\"a.b\":\"" + QByteArray(262145 - 32, 'x') + "\"");
    // Pads to the exact size should the wrapper ever get shorter; with the present one it adds
    // zero bytes.
    big.append(QByteArray(262145 - big.size(), ' '));
    QTest::newRow("262145 bytes") << big << 0;
  }
  void unreadableFilesAreSetAsideUnderAFreeName() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, taken);
    Folder f;
    writeAll(f.file(), bytes);
    // names[0] has no number and names[n] ends in -n, so names[taken] is the first free one. With
    // taken at 2, the plain name and -1 exist and -2 is expected.
    QStringList names{"settings.corrupt-20261215T091234Z.json"};
    for (int n = 1; n <= taken; ++n) names << QStringLiteral("settings.corrupt-20261215T091234Z-%1.json").arg(n);
    for (int n = 0; n < taken; ++n) writeAll(f.settings() + "/" + names[n], "earlier");
    auto store = f.open();
    QCOMPARE(store->loadNotice().corruptFileName, std::optional<QString>(names[taken]));
    // The file is set aside byte for byte, so the user's data can still be looked at.
    QCOMPARE(readAll(f.settings() + "/" + names[taken]), bytes);
    // Files set aside earlier must not be overwritten.
    for (int n = 0; n < taken; ++n) QCOMPARE(readAll(f.settings() + "/" + names[n]), QByteArray("earlier"));
    QVERIFY(store->flush());
    QCOMPARE(readAll(f.file()), kDefaults);
  }

  void aBackupIsRestoredWhenTheFileIsMissing() {
    Folder f;
    writeAll(f.file() + ".bak", document("\"app.stageName\":\"From Backup\""));
    auto store = f.open();
    QCOMPARE(store->value(kStageNameId), QVariant(QStringLiteral("From Backup")));
    // No flush was called: opening alone puts the backup in the file's place, and the .bak name is
    // gone.
    QCOMPARE(entriesOf(f.settings()), QStringList{"settings.json"});
  }

  void rejectedValuesFallBackToTheirDefaults_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<bool>("reset");
    QTest::newRow("three spaces") << QByteArray("\"   \"") << kDefaultStageName << true;
    QString astral;
    for (int i = 0; i < 81; ++i) astral += QString::fromUcs4(U"\U0001F3B5", 1);
    // 81 characters of two UTF-16 units each: one code point over the limit. A stored name that is
    // too long is reset, not cut.
    QTest::newRow("81 astral code points (pairs)") << "\"" + astral.toUtf8() + "\"" << kDefaultStageName << true;
    // 160 UTF-16 units but 80 code points, so the name is accepted whole.
    QTest::newRow("80 astral code points") << "\"" + astral.left(160).toUtf8() + "\"" << astral.left(160) << false;
    QTest::newRow("a number") << QByteArray("7") << kDefaultStageName << true;
    QTest::newRow("null") << QByteArray("null") << kDefaultStageName << true;
    // Trimming is a normal correction: the value changes on load but is not listed as reset.
    QTest::newRow("padded") << QByteArray("\"  Ann  \"") << QStringLiteral("Ann") << false;
  }
  void rejectedValuesFallBackToTheirDefaults() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, loaded);
    QFETCH(bool, reset);
    Folder f;
    writeAll(f.file(), document("\"app.firstRun.completed\":true,\"app.stageName\":" + stored));
    auto store = f.open();
    QCOMPARE(store->value(kStageNameId), QVariant(loaded));
    QCOMPARE(store->loadNotice().resetKeys, reset ? QStringList{kStageNameId} : QStringList{});
    // A refused value does not drag its neighbours along.
    QCOMPARE(store->value(kFirstRunCompletedId), QVariant(true));
    // Dirty for the accepted rows too, as the one-line input is not in canonical form.
    QVERIFY(store->isDirty());
    QVERIFY(store->flush());
    QVERIFY(readAll(f.file()).contains("\"app.stageName\": " + encodeJsonString(loaded) + ",\n"));
  }

  void aFileSystemFailureAtLoadRefusesEveryWrite() {
    Folder f;
    // A folder where the file should be cannot be read.
    QVERIFY(QDir().mkpath(f.file()));
    // The file inside shows later that the folder was neither replaced nor emptied.
    writeAll(f.file() + "/keep", "mine");
    auto store = f.open();
    // A read error is kept apart from bad content: nothing is set aside, and the defaults are
    // served from memory.
    QVERIFY(store->loadFailed());
    QCOMPARE(store->value(kStageNameId), QVariant(kDefaultStageName));
    // The call itself is accepted; it is the flush that answers false, so what lies on disk stays
    // untouched. Disposal must not write either.
    store->set(kStageNameId, QStringLiteral("Other"));
    QVERIFY(!store->flush());
    store->dispose();
    QCOMPARE(entriesOf(f.settings()), QStringList{"settings.json"});
    QCOMPARE(readAll(f.file() + "/keep"), QByteArray("mine"));
  }

  void setStoresNormalisedCopiesAndRefusesBadCalls() {
    Folder f;
    auto store = f.open();
    QVERIFY(store->flush());
    QSignalSpy spy(store.get(), &SettingsStore::changed);
    store->set(kStageNameId, QStringLiteral(" Resident DJ "));
    // The trimmed text equals the default, yet the signal comes, because the setting goes from
    // unset to stored.
    QCOMPARE(spy.count(), 1);
    QVERIFY(store->hasStoredValue(kStageNameId));
    // The same value after normalising, so there is no second signal.
    store->set(kStageNameId, QStringLiteral("Resident DJ"));
    QCOMPARE(spy.count(), 1);
    // The store throws on a bad call, where the service would return a rejected result. Every
    // error must derive from std::logic_error and match the whole message.
    const auto refuses = [&](auto call, const char* message) {
      try {
        call();
        QFAIL("accepted");
      } catch (const std::logic_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8(message));
      }
    };
    refuses([&] { store->set("no.such", true); }, "Setting is not persisted: no.such");
    refuses([&] { store->set(kStageNameId, QStringLiteral("  ")); }, "Invalid setting: app.stageName");
    refuses([&] { store->set(kFirstRunCompletedId, QStringLiteral("yes")); }, "Invalid setting: app.firstRun.completed");
    store->dispose();
    refuses([&] { store->set(kStageNameId, QStringLiteral("X")); }, "Settings store is disposed.");
  }

  void aBurstOfSetsEndsInOneWriteAfterTheLast() {
    Folder f;
    auto store = f.open();
    QVERIFY(store->flush());
    QSignalSpy spy(store.get(), &SettingsStore::changed);
    // The sets come 100 ms apart, so a delay counted from the first one could run out before the
    // last.
    for (const char* name : {"One", "Two", "Three"}) {
      store->set(kStageNameId, QString::fromUtf8(name));
      QTest::qWait(100);
    }
    QVERIFY(store->isFlushScheduled());
    // About 100 ms after the last set the file still holds the old text; the flush is only
    // scheduled.
    QCOMPARE(readAll(f.file()), kDefaults);
    QTRY_VERIFY_WITH_TIMEOUT(!store->isDirty(), 5000);
    // The signal is also sent when a write clears the dirty state: 3 + 1 = 4.
    QCOMPARE(spy.count(), 4);  // three sets, one write
    QVERIFY(readAll(f.file()).contains("\"Three\""));
  }

  void aRegistryChangeChecksNewlyClaimedValues() {
    Folder f;
    // Neither id is registered yet, so even a value of the wrong type is carried along without a
    // check.
    writeAll(f.file(), document("\"late.flag\": \"yes\",\"late.count\":  3"));
    auto store = f.open();
    QVERIFY(store->flush());
    // The extra spaces before 3 are not part of the kept value text and disappear.
    QVERIFY(readAll(f.file()).contains("    \"late.count\": 3,\n"));
    // Registering is enough to have the open store check the two values: "yes" is no boolean and
    // is reset to false, while 3 fits and stays.
    f.registry->registerAll({plainSetting<bool>("late.flag", false), plainSetting<qint64>("late.count", 0)});
    QCOMPARE(store->loadNotice().resetKeys, QStringList{"late.flag"});
    QCOMPARE(store->value("late.flag"), QVariant(false));
    QCOMPARE(store->value("late.count")->toLongLong(), 3);
    QVERIFY(store->flush());
    QVERIFY(readAll(f.file()).contains("    \"late.count\": 3,\n    \"late.flag\": false\n"));
  }

  // Failures injected into a child process by the POSIX failure library (the preload libraries of
  // fiu-run, after the sanitizer runtime when there is one).
  void aFailedWriteLeavesTheOldFileAndNoTemporaryFile() {
    const QString fiu = "/usr/lib/fiu";
    if (!QFileInfo::exists(fiu + "/fiu_posix_preload.so")) QSKIP("the fiu preload libraries are not installed");
    Folder f;
    QString preload = fiu + "/fiu_run_preload.so " + fiu + "/fiu_posix_preload.so";
    // The sanitizer runtime has to come first in the preload list, since it expects to be loaded
    // ahead of other libraries.
    if (const QString asan = loadedSanitizerRuntime(); !asan.isEmpty()) preload = asan + " " + preload;
    for (const char* point : {"posix/io/sync/fsync", "posix/io/dir/rename", "posix/io/rw/write"}) {
      // Restores the old bytes in every round, so that a change left by one round cannot affect
      // the next.
      writeAll(f.file(), kDefaults);
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // The order check is switched off because of the extra preloads, and leak detection because
      // a leak report would change the exit code that is tested below.
      env.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
      env.insert("FIU_ENABLE", QStringLiteral("enable name=") + point);
      env.insert("LD_PRELOAD", preload);
      child.setProcessEnvironment(env);
      child.start(QCoreApplication::applicationFilePath(), {"--settings-child", "flush", f.settings()});
      QVERIFY(child.waitForFinished(60000));
      // The child must end by returning, so that its exit code really is the flush's answer and
      // not the result of a crash.
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      if (child.exitCode() == 0 && QByteArray(point) == "posix/io/rw/write" && !preload.startsWith(fiu)) {
        // The sanitizer runtime's own write interceptor reaches the system call past the failure
        // library; the optimised build checks this point.
        qInfo("write failures cannot be injected under the sanitizer runtime");
        continue;
      }
      // A failed fsync, rename or write has to surface as false from flush(), with the old file
      // intact and the temporary file removed.
      QVERIFY2(child.exitCode() == 10, point);  // the flush answered false
      QCOMPARE(readAll(f.file()), kDefaults);
      QCOMPARE(entriesOf(f.settings()), QStringList{"settings.json"});
    }
    // The same child without a fault writes.
    QProcess plain;
    // Run without the special environment, this shows that the failures above came from the
    // injection and not from the child's setup.
    plain.start(QCoreApplication::applicationFilePath(), {"--settings-child", "flush", f.settings()});
    QVERIFY(plain.waitForFinished(60000));
    QCOMPARE(plain.exitCode(), 0);
    QVERIFY(readAll(f.file()).contains("\"Changed\""));
  }

  // A stage name whose last character was cut in half (a lone surrogate) is written as U+FFFD and
  // reads back; a file an earlier version wrote with the "\u" escape of the lone half opens as
  // well (it is not set aside), the value read with U+FFFD.
  void aLoneSurrogateIsWrittenAndReadBack() {
    // 0xd83c is the first half of a surrogate pair. Alone it has no UTF-8 form, so the file needs
    // a replacement character to stay readable.
    const QString cut = QStringLiteral("DJ ") + QChar(0xd83c);
    const QString read = QStringLiteral("DJ ") + QChar(0xfffd);
    {
      Folder f;
      auto store = f.open();
      // The half character is accepted by set(); the replacement shows when the file is loaded
      // again.
      store->set(kStageNameId, cut);
      QVERIFY(store->flush());
      QVERIFY(jqReads(f.file()));
      auto again = f.open();
      QVERIFY(!again->loadFailed());
      QCOMPARE(again->loadNotice(), SettingsLoadNotice{});
      QCOMPARE(again->value(kStageNameId), QVariant(read));
    }
    {
      Folder f;
      // Here the half arrives as an escape, which is plain ASCII on disk and becomes a problem
      // only when decoded.
      writeAll(f.file(), document(R"("app.firstRun.completed":true,"app.stageName":"DJ \ud83c")"));
      auto store = f.open();
      QCOMPARE(store->loadNotice(), SettingsLoadNotice{});
      QCOMPARE(store->value(kStageNameId), QVariant(read));
      QCOMPARE(store->value(kFirstRunCompletedId), QVariant(true));
      QCOMPARE(entriesOf(f.settings()), QStringList{"settings.json"});
    }
  }

  // A write killed between the creation of its temporary file and the rename (here by the file
  // size limit, whose signal ends the process in its write) leaves the old file and one temporary
  // file of its own name; the next start removes it (a file of a process that has ended), and
  // leaves a temporary name of a running process and a link of such a name as they are.
  void aKilledWriteLeavesOneTemporaryFileThatTheNextStartRemoves() {
    Folder f;
    writeAll(f.file(), kDefaults);
    QProcess child;
    // The modifier runs in the child between fork and exec, where little beyond direct system
    // calls is allowed. The limit survives exec, and as the document is longer than 64 bytes, the
    // write runs into it.
    child.setChildProcessModifier([] {
      const rlimit small{64, 64};
      ::setrlimit(RLIMIT_FSIZE, &small);
    });
    child.start(QCoreApplication::applicationFilePath(), {"--settings-child", "flush", f.settings()});
    QVERIFY(child.waitForFinished(60000));
    // Ended by a signal, the child had no chance to clean up its temporary file.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readAll(f.file()), kDefaults);
    // The name is made of the target's name, a process id and 12 hex digits; the id lets a later
    // start tell whether the writer still lives.
    const QStringList left = entriesOf(f.settings()).filter(QRegularExpression(R"(^settings\.json\.\d+-[0-9a-f]{12}\.tmp$)"));
    QCOMPARE(left.size(), 1);
    QCOMPARE(entriesOf(f.settings()).size(), 2);
    // A running process's write in progress, and a link that only looks like one, stay.
    const QString running = QStringLiteral("settings.json.%1-0123456789ab.tmp").arg(QCoreApplication::applicationPid());
    writeAll(f.settings() + "/" + running, "in progress");
    const QString dead = left.front();
    // The link carries the ended process's id, so being a link is the one thing that can spare it
    // from removal.
    const QString linkName = QString(dead).replace(QRegularExpression(R"(-[0-9a-f]{12}\.tmp$)"), QStringLiteral("-ffffffffffff.tmp"));
    QVERIFY(QFile::link(f.file(), f.settings() + "/" + linkName));
    auto store = f.open();
    QCOMPARE(store->value(kStageNameId), QVariant(kDefaultStageName));
    QStringList expected{"settings.json", running, linkName};
    expected.sort();
    QCOMPARE(entriesOf(f.settings()), expected);
    QCOMPARE(readAll(f.file()), kDefaults);
  }

  void aKilledWriterLeavesTheOldOrTheNewFile() {
    Folder f;
    writeAll(f.file(), kDefaults);
    // "Resident DJ" stands when the child died before its first rename, "Name 7" or the like
    // afterwards. The pattern covers a whole line with its comma, so a line cut short does not
    // match.
    const QRegularExpression name(R"re(^    "app.stageName": "(Resident DJ|Name \d+)",$)re", QRegularExpression::MultilineOption);
    // The defaults are written once, before the loop; from the second round on, the old file may
    // be one left by an earlier child.
    for (int round = 0; round < 4; ++round) {
      QProcess child;
      child.start(QCoreApplication::applicationFilePath(), {"--settings-child", "burst", f.settings()});
      QVERIFY(child.waitForStarted());
      // The kill comes after 150, 240, 330 and 420 ms, to hit different moments of the write loop.
      QThread::msleep(150 + 90 * round);
      child.kill();
      QVERIFY(child.waitForFinished(10000));
      const QByteArray bytes = readAll(f.file());
      QVERIFY2(name.match(QString::fromUtf8(bytes)).hasMatch(), bytes.constData());
      // The closing brace and newline show that the end of the document is there too.
      QVERIFY(bytes.endsWith("}\n"));
      QVERIFY(jqReads(f.file()));
      // A later start loads it and ignores a stale temporary file.
      auto store = f.open();
      QVERIFY(!store->loadFailed());
      QCOMPARE(store->loadNotice(), SettingsLoadNotice{});
    }
  }
};

KAVREL_TEST_SUITE(SettingsStoreTest)

namespace kavrel::app::test {

// Exit codes: 0 for a successful flush, 10 for a failed one, 11 for a failure within a burst and 2
// for an unknown mode. The folder is the settings folder itself, not its parent.
int runSettingsChild(const char* mode, const QString& folder) {
  auto registry = appRegistry();
  SettingsStore store(LocalSettingsFiles{folder}, registry.get());
  if (std::strcmp(mode, "flush") == 0) {
    store.set(kStageNameId, QStringLiteral("Changed"));
    return store.flush() ? 0 : 10;
  }
  if (std::strcmp(mode, "burst") == 0) {
    // Has no end of its own: it runs until a flush fails or the parent kills the process. Flushing
    // after every set keeps a file replacement in progress nearly all the time.
    for (int i = 0;; ++i) {
      store.set(kStageNameId, QStringLiteral("Name %1").arg(i));
      if (!store.flush()) return 11;
    }
  }
  return 2;
}

}  // namespace kavrel::app::test

#include "settings_store_test.moc"
