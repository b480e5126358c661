// Waiting on the event loop for a condition that work elsewhere (a thread, another process, a
// later turn of the loop) makes true.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kavrel::app {

// Runs the event loop until `done` holds or `limitMs` have passed; whether it holds. Between
// checks the loop sleeps until an event comes, at the latest a tick 10 ms on, so the wait takes
// no processor time of its own from the work it waits for.
inline bool runEventsUntil(const std::function<bool()>& done, qint64 limitMs) {
  if (done()) return true;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(10);
  while (!done() && clock.elapsed() < limitMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return done();
}

}  // namespace kavrel::app
