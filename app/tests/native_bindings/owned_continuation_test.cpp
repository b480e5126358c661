// Continuations owned by an object of the UI thread: they run there while the owner lives, and an
// owner destroyed while the work still runs takes its continuation with it.
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "ffi/owned_continuation.h"
#include "ffi/ui_worker.h"
#include "test_registry.h"

namespace kavrel::app {
namespace {

// A worker that waits until the test opens its latch, then answers `value`.
QFuture<int> heldWorker(std::shared_ptr<QSemaphore> latch, int value) {
  return startUiWorker<int>([latch, value] {
    latch->acquire();
    return value;
  });
}

}  // namespace

class OwnedContinuationTest : public QObject {
  Q_OBJECT

 private slots:
  void runsOnTheOwnersThreadOnALaterTurn() {
    QObject owner;
    QThread* ran = nullptr;
    int seen = 0;
    // Already finished when attached: the answer still comes on a later turn, not inside the call.
    QFuture<int> out = thenOn(completedUiResult<int>(4), &owner, [&](int v) {
      ran = QThread::currentThread();
      seen = v;
      return v * 10;
    });
    QCOMPARE(seen, 0);
    QTRY_VERIFY(out.isFinished());
    QCOMPARE(ran, owner.thread());
    QCOMPARE(out.result(), 40);

    auto latch = std::make_shared<QSemaphore>();
    QFuture<void> chained = thenOn(heldWorker(latch, 7), &owner, [&](QFuture<int> f) { seen = f.result(); });
    latch->release();
    QTRY_VERIFY(chained.isFinished());
    QCOMPARE(seen, 7);
    QVERIFY(!chained.isCanceled());
  }

  void anOwnerGoneFirstTakesItsContinuation() {
    auto latch = std::make_shared<QSemaphore>();
    auto owner = std::make_unique<QObject>();
    bool ran = false;
    QFuture<int> work = heldWorker(latch, 1);
    QFuture<int> out = thenOn(work, owner.get(), [&ran](int v) {
      ran = true;
      return v;
    });
    owner.reset();
    QVERIFY(out.isFinished());
    QVERIFY(out.isCanceled());
    latch->release();
    work.waitForFinished();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QVERIFY(!ran);
  }

  void failuresAndCancellationsPassOnAsQtsContinuationsDo() {
    QObject owner;
    auto failing = startUiWorker<int>([]() -> int { throw std::runtime_error("no answer"); });
    bool valueRan = false;
    QFuture<int> passed = thenOn(failing, &owner, [&](int v) {
      valueRan = true;
      return v;
    });
    QString caught;
    QFuture<void> handled = thenOn(failing, &owner, [&](QFuture<int> f) {
      try {
        f.waitForFinished();
      } catch (const std::runtime_error& e) {
        caught = QString::fromUtf8(e.what());
      }
    });
    QTRY_VERIFY(passed.isFinished() && handled.isFinished());
    QVERIFY(!valueRan);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, passed.waitForFinished());
    QCOMPARE(caught, QStringLiteral("no answer"));

    QPromise<int> cancelled;
    cancelled.start();
    bool cancelledRan = false;
    QFuture<int> out = thenOn(cancelled.future(), &owner, [&](QFuture<int>) {
      cancelledRan = true;
      return 0;
    });
    cancelled.future().cancel();
    cancelled.finish();
    QTRY_VERIFY(out.isFinished());
    QVERIFY(out.isCanceled());
    QVERIFY(!cancelledRan);
  }
};

KAVREL_TEST_SUITE(OwnedContinuationTest)

}  // namespace kavrel::app

#include "owned_continuation_test.moc"
