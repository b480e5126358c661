// One-shot workers: the request crosses as text, the engine is opened by the worker on a thread
// named "kavrel-uiwork", and only the decoded map (or nothing) comes back.
#include <QThreadPool>
#include <QtTest>

#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#endif

#include "ffi/ffi_json.h"
#include "ffi/ui_worker.h"
#include "json_support.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::JsonStub;
using kavrel::app::test::startedBindings;
using kavrel::app::test::stubLoader;

class WorkersTest : public QObject {
  Q_OBJECT
 private slots:
  // A thread that ended its work is still on its way out while its thread-local destructors run;
  // the application's end waits until it has left the system, for the UI workers and for the
  // threads of Qt's pool (the leak checker found Qt's records of such threads left behind).
  void theEndAwaitsEndedThreadsLeavingTheSystem() {
#if defined(__linux__)
    struct SlowExit {
      ~SlowExit() { QThread::msleep(150); }
    };
    const auto present = [](long id) { return ::access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0; };
    QFuture<long> worker = startUiWorker<long>([] {
      thread_local SlowExit slow;
      (void)&slow;
      return static_cast<long>(::syscall(SYS_gettid));
    });
    QTRY_VERIFY(worker.isFinished());
    const long id = worker.result();
    QVERIFY(awaitEndedThreadsLeaving(QDeadlineTimer(10000)));
    QVERIFY(!present(id));

    QThreadPool::globalInstance()->start([] {
      thread_local SlowExit slow;
      (void)&slow;
    });
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    QVERIFY(awaitEndedThreadsLeaving(QDeadlineTimer(10000)));
    DIR* dir = ::opendir("/proc/self/task");
    QVERIFY(dir);
    while (dirent* entry = ::readdir(dir)) {
      std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(in, name);
      QVERIFY2(name != "Thread (pooled)", entry->d_name);
    }
    ::closedir(dir);
#else
    QSKIP("the system's thread list is read on Linux");
#endif
  }

  void asyncCallsRunOnANamedWorkerAndAnswerTheMap() {
    JsonStub stub;
    auto bindings = startedBindings();
    stub.reply("vet_transition_json", R"({"ok":true,"record":{"score":0.8}})");
    auto future = bindings->vetTransitionJsonAsync({{"fromTrackId", "a"}, {"toTrackId", "b"}});
    QTRY_VERIFY(future.isFinished());
    QCOMPARE(future.result()->value("record").toMap().value("score").toDouble(), 0.8);
    QCOMPARE(stub.lastThread(), std::string(kUiWorkerThreadName));
    QVERIFY(stub.logHas(R"(vet_transition_json({"fromTrackId":"a","toTrackId":"b"}))"));
  }

  // On the worker road anything but an object is no answer; no error map is made there.
  void workerRepliesThatAreNoObjectGiveNothing_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("null reply") << QByteArray();
    QTest::newRow("list") << QByteArray("[1]");
    QTest::newRow("malformed") << QByteArray("{\"ok\":");
  }
  void workerRepliesThatAreNoObjectGiveNothing() {
    QFETCH(QByteArray, reply);
    JsonStub stub;
    auto bindings = startedBindings();
    stub.reply("bounce_stem_remix_json", reply.isNull() ? nullptr : reply.constData());
    auto future = bindings->bounceStemRemixJsonAsync({});
    QTRY_VERIFY(future.isFinished());
    QVERIFY(!future.result().has_value());
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void aWorkerRaisingAnErrorHandsItToTheFuture() {
    auto future = startUiWorker<int>([]() -> int {
      throw NativeLoadError(NativeLoadFailure::symbolMissing(QStringLiteral("kavrel_engine"),
                                                             QStringLiteral("kavrel_engine_free_string")));
    });
    QTRY_VERIFY(future.isFinished());
    QVERIFY_THROWS_EXCEPTION(NativeLoadError, future.result());
  }

  void staticWorkerFormsOpenTheLibraryThemselves() {
    JsonStub stub;
    stub.reply("analyze_track_json", R"({"ok":true,"bpm":128.0})");
    auto future = startUiWorker<std::optional<QVariantMap>>(
        [] { return KavrelBindings::analyzeTrackMetadataInWorker(QStringLiteral("/music/a.wav"), stubLoader("json")); });
    QTRY_VERIFY(future.isFinished());
    QCOMPARE(future.result()->value("bpm").toDouble(), 128.0);
    QVERIFY(stub.logHas("analyze_track_json(/music/a.wav)"));  // the path as given, not resolved
    // The library cannot be loaded: the unavailable map.
    QCOMPARE(KavrelBindings::analyzeTrackMetadataInWorker(QStringLiteral("/a.wav"), stubLoader("no_such_variant")),
             std::optional<QVariantMap>(engineUnavailableMap()));
    stub.reply("ai_separate_stems_json", R"({"ok":true,"stems":["a","b"]})");
    QCOMPARE(KavrelBindings::aiSeparateStemsInWorker(QStringLiteral("/a.wav"), QStringLiteral("/out"), stubLoader("json"))
                 ->value("stems")
                 .toList()
                 .size(),
             2);
  }
};

KAVREL_TEST_SUITE(WorkersTest)
#include "workers_test.moc"
