#pragma once
// One-shot background workers of the UI. Each runs one function on a QThread of its own named
// "kavrel-uiwork" and hands its value (or the exception it raised) to a QFuture. The function
// gets only copied values: a worker that needs the engine opens the library itself.
//
// The finished thread object is deleted through the event loop of the thread that started it;
// one that finishes after the application's last event loop is deleted as the application ends.

#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>

namespace kavrel::app {

inline constexpr const char* kUiWorkerThreadName = "kavrel-uiwork";

// Keeps `thread` listed until it is deleted, so that the application's end can delete one whose
// deferred deletion never ran.
void adoptUiWorkerThread(QThread* thread);

// Called on a worker's own thread as its body begins and as it ends: the application's end waits
// until a worker that has ended has also left the system (see `awaitEndedThreadsLeaving`).
void noteUiWorkerBegins();
void noteUiWorkerEnds();

// Waits, up to `deadline`, until every thread that has ended its work (the UI workers that ran to
// their end, and Qt's own pool threads, which the pool lets go first) has left the system. A
// thread that ended its work still runs its exit for a moment: its thread-local destructors, and
// then the destructor that releases Qt's record of the thread. Qt stops running that destructor
// once its own library ends, so a thread still on its way out then leaves its record behind. The
// application's end therefore waits for them first. Returns false at the deadline.
bool awaitEndedThreadsLeaving(QDeadlineTimer deadline);

template <class T>
QFuture<T> startUiWorker(std::function<T()> work, const char* threadName = kUiWorkerThreadName) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  QThread* thread = QThread::create([promise, work = std::move(work)]() mutable {
    noteUiWorkerBegins();
    try {
      promise->addResult(work());
    } catch (...) {
      promise->setException(std::current_exception());
    }
    noteUiWorkerEnds();
    promise->finish();
  });
  thread->setObjectName(QString::fromLatin1(threadName));
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  adoptUiWorkerThread(thread);
  thread->start();
  return future;
}

// Gives the memory the allocator holds free back to the system (what a large piece of work freed
// would otherwise stay resident for the rest of the run). Any thread.
void returnFreedMemory();

// A future that already holds `value`.
template <class T>
QFuture<T> completedUiResult(T value) {
  QPromise<T> promise;
  QFuture<T> future = promise.future();
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return future;
}

}  // namespace kavrel::app
