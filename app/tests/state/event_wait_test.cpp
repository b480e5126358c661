// Waiting on the event loop: a condition another thread makes true without posting an event is
// seen, a wait that never comes true ends at its limit, and waiting takes the waiting thread's
// processor only for its checks (a spinning wait took a core from the work it waited for).
#include <QtTest>

#include <atomic>
#include <thread>

#include <time.h>

#include "../native_bindings/test_registry.h"
#include "state/event_wait.h"

namespace event_wait_test {

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class EventWaitTest : public QObject {
  Q_OBJECT
 private slots:
  void aConditionSetElsewhereIsSeen() {
    std::atomic<bool> set{false};
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      set = true;
    });
    QElapsedTimer clock;
    clock.start();
    const bool seen = kavrel::app::runEventsUntil([&] { return set.load(); }, 20000);
    worker.join();
    QVERIFY(seen);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
  }

  void aWaitEndsAtItsLimitWithoutSpinning() {
    int posted = 0;
    QTimer::singleShot(100, [&] { ++posted; });  // an event on the way is still delivered
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuMs();
    QVERIFY(!kavrel::app::runEventsUntil([] { return false; }, 500));
    const double cpuMs = threadCpuMs() - cpuBefore;
    QVERIFY(clock.elapsed() >= 500);
    QCOMPARE(posted, 1);
    QVERIFY2(cpuMs < 150, qPrintable(QStringLiteral("%1 ms of processor time over a 500-ms wait").arg(cpuMs)));
  }
};

KAVREL_TEST_SUITE(EventWaitTest)

}  // namespace event_wait_test

#include "event_wait_test.moc"
