#include "ffi/ui_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <mutex>
#include <set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavrel::app {

namespace {

std::mutex& workersLock() {
  static std::mutex lock;
  return lock;
}

std::set<QThread*>& workers() {
  static std::set<QThread*> listed;
  return listed;
}

// At the application's end: a worker that has ended (or ends within a moment) is deleted; one
// still running is left to the process exit.
void deleteEndedWorkers() {
  std::set<QThread*> left;
  {
    std::lock_guard<std::mutex> guard(workersLock());
    left.swap(workers());
  }
  for (QThread* thread : left) {
    if (thread->wait(QDeadlineTimer(200))) delete thread;
  }
}

}  // namespace

void adoptUiWorkerThread(QThread* thread) {
  static std::once_flag routine;
  std::call_once(routine, [] { qAddPostRoutine(&deleteEndedWorkers); });
  {
    std::lock_guard<std::mutex> guard(workersLock());
    workers().insert(thread);
  }
  QObject::connect(thread, &QObject::destroyed, [thread] {
    std::lock_guard<std::mutex> guard(workersLock());
    workers().erase(thread);
  });
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace kavrel::app
