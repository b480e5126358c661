#pragma once
// Builds KWVF waveform bytes away from the UI thread. One long-lived thread ("kavrel-waveform")
// opens the engine library with a loader of its own, binds the two exports it needs and answers
// build requests one at a time, in arrival order; the bytes move back to the UI thread without a
// second copy. Every problem comes back as a classified failure, never as an exception.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ffi/native_loader.h"

class QThread;

namespace kavrel::app {

// The wire order of the failures is their value.
enum class WaveformFailure { engineUnavailable = 0, fileMissing = 1, decodeFailed = 2, invalidData = 3, cancelled = 4 };

// "engineUnavailable" … "cancelled".
QString waveformFailureName(WaveformFailure failure);
// The reason shown to the user: "audio engine not running" … "cancelled".
QString waveformFailureReason(WaveformFailure failure);

// The bytes of a finished build, or its failure and message.
struct WaveformBuildResult {
  std::optional<QByteArray> bytes;
  WaveformFailure failure = WaveformFailure::decodeFailed;
  QString message;

  static WaveformBuildResult success(QByteArray bytes) { return {std::move(bytes), {}, {}}; }
  static WaveformBuildResult failed(WaveformFailure failure, QString message) {
    return {std::nullopt, failure, std::move(message)};
  }
  bool ok() const { return bytes.has_value(); }
  // A failure prints as "<failure name>: <message>".
  QString toString() const;
};

using WaveformBuildCallback = std::function<void(WaveformBuildResult)>;

// What the waveform controller needs of a builder.
class WaveformBuildPort {
 public:
  virtual ~WaveformBuildPort() = default;
  // Answers on the calling (UI) thread's event loop, never before returning.
  virtual void build(const QString& path, WaveformBuildCallback done) = 0;
  virtual void dispose() = 0;
};

class WaveformWorker : public QObject, public WaveformBuildPort {
  Q_OBJECT
 public:
  using LoaderFactory = std::function<NativeLoader()>;

  // `loader` makes the worker's own loader (the platform's by default).
  explicit WaveformWorker(LoaderFactory loader = {}, QObject* parent = nullptr);
  // Disposes and waits for the thread to finish the build it is running.
  ~WaveformWorker() override;

  void build(const QString& path, WaveformBuildCallback done) override;
  // Final: pending builds answer cancelled and the thread is told to stop. Idempotent.
  void dispose() override;

  // Tells the running thread to end after the requests already sent; the next build after it has
  // ended starts a new one.
  void stopThread();
  bool isThreadRunning() const { return current_ != nullptr; }
  // Threads started so far.
  int startCount() const { return startCount_; }
  // The bindings counter of the last reply (1 once a thread has bound the library).
  int lastBindingsCounter() const { return lastBindingsCounter_; }

 signals:
  // A thread ended (stopped, or failed); pending builds have been answered.
  void exited();

 private:
  struct Mailbox;
  struct Thread;

  void start();
  // The thread's body: binds the library, then serves requests until the stop message.
  void serveRequests(Mailbox& mailbox, const LoaderFactory& loader);
  void onReply(std::int64_t id, WaveformBuildResult result, int bindings);
  void onThreadEnded(std::uint64_t generation, const QString& message);
  void answerLater(WaveformBuildCallback done, WaveformBuildResult result);

  LoaderFactory loader_;
  std::unique_ptr<Thread> current_;
  std::map<std::uint64_t, std::unique_ptr<Thread>> ending_;
  std::map<std::int64_t, WaveformBuildCallback> pending_;
  std::int64_t nextId_ = 0;
  std::uint64_t generation_ = 0;
  int startCount_ = 0;
  int lastBindingsCounter_ = 0;
  bool disposed_ = false;
};

}  // namespace kavrel::app
