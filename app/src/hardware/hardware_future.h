#pragma once
// Completion helpers for the hardware side's asynchronous steps. A continuation runs on the UI
// thread through a watcher owned by its context object, so a context that goes away takes its
// pending continuations with it (nothing runs against a destroyed object). A future that is
// already finished runs its continuation at once.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <memory>
#include <utility>

namespace kavrel::app {

template <class T, class Fn>
void hwWhenFinished(const QFuture<T>& future, QObject* context, Fn fn) {
  if (future.isFinished()) {
    fn(future);
    return;
  }
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, fn = std::move(fn)]() mutable {
    watcher->deleteLater();
    fn(watcher->future());
  });
  watcher->setFuture(future);
}

// A started promise for a void result, shared by the steps that complete it.
inline std::shared_ptr<QPromise<void>> hwPromise() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  return promise;
}

inline QFuture<void> hwReadyFuture() {
  auto promise = hwPromise();
  promise->finish();
  return promise->future();
}

inline QFuture<void> hwFailedFuture(std::exception_ptr error) {
  auto promise = hwPromise();
  promise->setException(std::move(error));
  promise->finish();
  return promise->future();
}

// Rethrows the failure a finished future carries (nothing for a success).
inline void hwRethrow(QFuture<void> future) { future.waitForFinished(); }

}  // namespace kavrel::app
