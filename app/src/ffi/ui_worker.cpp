#include "ffi/ui_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#endif

// glibc's trim gives back what glibc's allocator holds free. A sanitizer build allocates through
// the sanitizer's own allocator instead: glibc's arenas are then never set up, and its first trim
// sets them up without a lock, so two threads trimming at once read half-made bins and crash.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KAVREL_TRIMS_GLIBC_HEAP 1
#include <malloc.h>
#endif

namespace kavrel::app {

namespace {

#if defined(__linux__)
using SystemThreadId = long;
SystemThreadId currentSystemThreadId() { return static_cast<SystemThreadId>(::syscall(SYS_gettid)); }

// Qt names the threads of its pool so.
constexpr const char* kPooledThreadName = "Thread (pooled)";

std::string taskName(const std::string& task) {
  std::ifstream in("/proc/self/task/" + task + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool systemThreadPresent(SystemThreadId id) {
  return ::access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}
#endif

// Both live for the whole process: a worker still running when the process ends (one the end
// left to the exit) notes its end after every static object of the program is gone.
std::mutex& endedLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

#if defined(__linux__)
// The system ids of the UI workers that ended their work and may not yet have left the system.
std::vector<SystemThreadId>& endedWorkers() {
  static auto* ended = new std::vector<SystemThreadId>;
  return *ended;
}
#endif

// The listed workers, for the whole process too: a worker object deleted as the process ends
// takes itself off the list after the static objects are gone.
std::mutex& workersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::set<QThread*>& workers() {
  static auto* listed = new std::set<QThread*>;
  return *listed;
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

// The application's end: the listed workers as above, then Qt's pool lets its threads go, and
// every thread that ended is awaited on its way out of the system.
void endBackgroundThreads() {
  deleteEndedWorkers();
  QThreadPool::globalInstance()->waitForDone(1000);
  awaitEndedThreadsLeaving(QDeadlineTimer(1000));
}

#if defined(__linux__)
// The system ids of the process's threads, as /proc/self/task lists them.
std::vector<std::string> systemTasks() {
  std::vector<std::string> tasks;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') tasks.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  return tasks;
}
#endif

// At the process's exit, before Qt's library ends: the threads that Qt's own parts ended as the
// application object went (the display connection's event reader among them) may still be on
// their way out. Waits until the number of threads has held still for a moment, at most a second.
void awaitThreadsLeavingAtExit() {
#if defined(__linux__)
  QDeadlineTimer deadline(1000);
  std::size_t last = systemTasks().size();
  int still = 0;
  while (still < 5 && !deadline.hasExpired()) {
    ::usleep(2000);
    const std::size_t now = systemTasks().size();
    still = now == last ? still + 1 : 0;
    last = now;
  }
#endif
}

void registerEnd() {
  qAddPostRoutine(&endBackgroundThreads);
  // Registered after Qt's library has set up its own end, so this runs before it.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(&awaitThreadsLeavingAtExit); });
}

}  // namespace

// Every application ends its background threads so, whether or not it started a UI worker.
Q_COREAPP_STARTUP_FUNCTION(registerEnd)

void noteUiWorkerBegins() {
#if defined(__linux__)
  // Ids of workers that have left are let go, so that the list stays short and an id the system
  // gives again is not taken for a worker's.
  std::lock_guard<std::mutex> guard(endedLock());
  auto& ended = endedWorkers();
  std::erase_if(ended, [](SystemThreadId id) { return !systemThreadPresent(id); });
#endif
}

void noteUiWorkerEnds() {
#if defined(__linux__)
  const SystemThreadId id = currentSystemThreadId();
  std::lock_guard<std::mutex> guard(endedLock());
  endedWorkers().push_back(id);
#endif
}

bool awaitEndedThreadsLeaving(QDeadlineTimer deadline) {
#if defined(__linux__)
  for (;;) {
    bool waiting = false;
    {
      std::lock_guard<std::mutex> guard(endedLock());
      auto& ended = endedWorkers();
      std::erase_if(ended, [](SystemThreadId id) { return !systemThreadPresent(id); });
      waiting = !ended.empty();
    }
    // Qt's pool threads that are still present once the pool let them go are on their way out;
    // one that still serves a pool (another than the global one) is left alone by the deadline.
    if (!waiting) {
      const auto tasks = systemTasks();
      waiting = std::any_of(tasks.begin(), tasks.end(), [](const std::string& t) { return taskName(t) == kPooledThreadName; });
    }
    if (!waiting) return true;
    if (deadline.hasExpired()) return false;
    ::usleep(1000);
  }
#else
  (void)deadline;
  return true;
#endif
}

void adoptUiWorkerThread(QThread* thread) {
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
#if defined(KAVREL_TRIMS_GLIBC_HEAP)
  (void)::malloc_trim(0);
#endif
}

}  // namespace kavrel::app
