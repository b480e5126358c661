#pragma once
// Continuations that belong to an object of the UI thread. `thenOn(future, owner, fn)` runs `fn`
// on the owner's thread once `future` has finished, always on a later turn of its event loop,
// through a watcher that the owner owns. An owner destroyed first takes the watcher with it: the
// continuation never runs, nothing reads the owner, and the future `thenOn` returned is cancelled.
// (Qt's own `then(context, …)` reads the context from the worker thread as the work ends, which
// races with the context's destruction, and leaves its result future running for ever when the
// context has gone.)
//
// `fn` takes the finished future itself, or its result (nothing for a void future). As with Qt's
// continuations, a cancelled future runs no continuation and cancels the returned one, and a
// failed future runs only a continuation that takes the future: otherwise its exception passes
// to the returned future. An exception `fn` throws passes to the returned future too.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace kavrel::app {

namespace owned_continuation_detail {

template <class T, class Fn>
constexpr bool takesFuture = std::is_invocable_v<Fn&, QFuture<T>>;

template <class T, class Fn>
auto resultOf() {
  if constexpr (takesFuture<T, Fn>)
    return std::type_identity<std::invoke_result_t<Fn&, QFuture<T>>>{};
  else if constexpr (std::is_void_v<T>)
    return std::type_identity<std::invoke_result_t<Fn&>>{};
  else
    return std::type_identity<std::invoke_result_t<Fn&, T>>{};
}

template <class T, class Fn>
using Result = typename decltype(resultOf<T, Fn>())::type;

// Settles `promise` from the finished `done`, running `fn` where Qt's continuations would.
template <class T, class R, class Fn>
void settle(QFuture<T> done, QPromise<R>& promise, Fn& fn) {
  // A failed future is also a cancelled one: its exception is told apart by waiting on it.
  std::exception_ptr failure;
  try {
    done.waitForFinished();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!takesFuture<T, Fn> || !failure) {
    if (failure) {
      promise.setException(failure);
      return;
    }
    if (done.isCanceled()) {
      promise.future().cancel();
      return;
    }
  }
  try {
    if constexpr (std::is_void_v<R>) {
      if constexpr (takesFuture<T, Fn>)
        fn(done);
      else if constexpr (std::is_void_v<T>)
        fn();
      else
        fn(done.result());
    } else {
      if constexpr (takesFuture<T, Fn>)
        promise.addResult(fn(done));
      else if constexpr (std::is_void_v<T>)
        promise.addResult(fn());
      else
        promise.addResult(fn(done.result()));
    }
  } catch (...) {
    promise.setException(std::current_exception());
  }
}

}  // namespace owned_continuation_detail

template <class T, class Fn>
auto thenOn(const QFuture<T>& future, QObject* owner, Fn fn) -> QFuture<owned_continuation_detail::Result<T, Fn>> {
  using R = owned_continuation_detail::Result<T, Fn>;
  auto promise = std::make_shared<QPromise<R>>();
  promise->start();
  QFuture<R> out = promise->future();
  auto* watcher = new QFutureWatcher<T>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, promise, fn = std::move(fn)]() mutable {
                     watcher->deleteLater();
                     owned_continuation_detail::settle(watcher->future(), *promise, fn);
                     promise->finish();
                   });
  watcher->setFuture(future);
  return out;
}

}  // namespace kavrel::app
