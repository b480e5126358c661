/*
 * Carries build requests from the UI thread to the native engine on a second thread and brings
 * each answer back as a queued call on the worker object. A request gets an id; its callback waits
 * in a map on the UI side, and just the id and path go through the mailbox. The map, the current
 * thread and the counters belong to the UI thread, so the mailbox alone needs a lock. An empty
 * message ends the thread; its exit notice then fails what is still pending and makes room for a
 * new thread.
 */
#include "state/waveform/waveform_worker.h"

#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

QString waveformFailureName(WaveformFailure failure) {
  switch (failure) {
    case WaveformFailure::engineUnavailable: return QStringLiteral("engineUnavailable");
    case WaveformFailure::fileMissing: return QStringLiteral("fileMissing");
    case WaveformFailure::decodeFailed: return QStringLiteral("decodeFailed");
    case WaveformFailure::invalidData: return QStringLiteral("invalidData");
    case WaveformFailure::cancelled: return QStringLiteral("cancelled");
  }
  // Reached only by a value outside the enum, which gives an empty string.
  return {};
}

QString waveformFailureReason(WaveformFailure failure) {
  switch (failure) {
    case WaveformFailure::engineUnavailable: return QStringLiteral("audio engine not running");
    case WaveformFailure::fileMissing: return QStringLiteral("file not found");
    case WaveformFailure::decodeFailed: return QStringLiteral("could not decode this file");
    case WaveformFailure::invalidData: return QStringLiteral("waveform data was invalid");
    case WaveformFailure::cancelled: return QStringLiteral("cancelled");
  }
  return {};
}

QString WaveformBuildResult::toString() const {
  if (ok()) return QStringLiteral("success (%1 bytes)").arg(bytes->size());
  return waveformFailureName(failure) + QStringLiteral(": ") + message;
}

namespace {

const QString kDisposed = QStringLiteral("Waveform worker disposed");

// The two exports the worker calls.
struct WaveformBindings {
  std::int32_t (*buildBytes)(const char*, std::uint8_t**, std::size_t*);
  void (*freeBytes)(std::uint8_t*, std::size_t);
};

}  // namespace

// One queued build; named outside the file-local namespace because the worker's mailbox holds them.
struct WaveformWorkerBuildRequest {
  std::int64_t id;
  QString path;
};
using BuildRequest = WaveformWorkerBuildRequest;

// The worker's port: requests in arrival order; an empty message tells the thread to end.
struct WaveformWorker::Mailbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::optional<BuildRequest>> messages;

  // The lock is released before the notify, so the woken thread does not block on it again.
  void post(std::optional<BuildRequest> message) {
    {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(message));
    }
    ready.notify_one();
  }
  std::optional<BuildRequest> take() {
    std::unique_lock lock(mutex);
    // The predicate covers a message posted before the wait began as well as a spurious wake-up.
    ready.wait(lock, [&] { return !messages.empty(); });
    std::optional<BuildRequest> message = std::move(messages.front());
    messages.pop_front();
    return message;
  }
};

// One started thread with the port it reads from. The generation tells its exit notices from those
// of a thread that has since replaced it.
struct WaveformWorker::Thread {
  std::uint64_t generation = 0;
  std::shared_ptr<Mailbox> mailbox;
  std::unique_ptr<QThread> thread;
};

namespace {

// One request inside the worker thread.
WaveformBuildResult serve(const NativeLoadResult<WaveformBindings>& load, const QString& path) {
  // The load result is made once per thread, so after a failed load this answer repeats for each
  // request until a new thread is started.
  if (!load.value) {
    return WaveformBuildResult::failed(WaveformFailure::engineUnavailable,
                                       load.failure ? load.failure->text() : QStringLiteral("kavrel_engine"));
  }
  // The engine takes a C string, which would end at the first NUL and name a different file.
  if (path.contains(QChar(0))) {
    return WaveformBuildResult::failed(WaveformFailure::decodeFailed,
                                       QStringLiteral("ErrInvalidArg (-2): path contains NUL"));
  }
  const QByteArray utf8 = path.toUtf8();
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
  WaveformBuildResult result;
  try {
    const std::int32_t status = load.value->buildBytes(utf8.constData(), &data, &length);
    if (status != 0) {
      result = WaveformBuildResult::failed(WaveformFailure::decodeFailed, nativeStatusWorkerText(status));
    } else if (data != nullptr && length > 0) {
      // The one copy: from the engine's buffer into the buffer that travels to the UI thread.
      result = WaveformBuildResult::success(
          QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length)));
    } else {
      result = WaveformBuildResult::failed(WaveformFailure::invalidData,
                                           QStringLiteral("Native builder returned empty waveform data"));
    }
  } catch (const std::exception& e) {
    result = WaveformBuildResult::failed(WaveformFailure::decodeFailed, QString::fromUtf8(e.what()));
  }
  // Runs after success, a bad status and a caught exception alike, so a buffer the engine handed
  // out goes back to it even when the copy threw. data stays null if the engine set nothing.
  if (data != nullptr) load.value->freeBytes(data, length);
  return result;
}

}  // namespace

WaveformWorker::WaveformWorker(LoaderFactory loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {}

WaveformWorker::~WaveformWorker() {
  dispose();
  // The thread's lambda holds this, so the object must outlive it. After an earlier dispose() this
  // is a second stop message, which stays unread because the thread ends on the first.
  if (current_) {
    current_->mailbox->post(std::nullopt);
    current_->thread->wait();
  }
}

// Queues the callback on the worker's own event loop, so it cannot run inside the build() or
// dispose() call that caused it.
void WaveformWorker::answerLater(WaveformBuildCallback done, WaveformBuildResult result) {
  QMetaObject::invokeMethod(
      this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
      Qt::QueuedConnection);
}

void WaveformWorker::build(const QString& path, WaveformBuildCallback done) {
  if (disposed_) {
    answerLater(std::move(done), WaveformBuildResult::failed(WaveformFailure::cancelled, kDisposed));
    return;
  }
  // The thread is made on first use. A build sent after a stop message but before the exit notice
  // still joins the old queue; it is not served and fails when that notice arrives.
  if (!current_) start();
  // Ids go on counting across threads, so a late reply cannot match a newer build.
  const std::int64_t id = nextId_++;
  pending_.emplace(id, std::move(done));
  current_->mailbox->post(BuildRequest{id, path});
}

void WaveformWorker::start() {
  auto worker = std::make_unique<Thread>();
  worker->generation = ++generation_;
  worker->mailbox = std::make_shared<Mailbox>();
  ++startCount_;
  const std::uint64_t generation = worker->generation;
  // The thread gets its own copies of the loader factory and the mailbox pointer, so it does not
  // read current_ or loader_.
  worker->thread.reset(QThread::create([this, mailbox = worker->mailbox, loader = loader_, generation]() {
    try {
      serveRequests(*mailbox, loader);
    } catch (const std::exception& e) {
      // The thread ends; its pending builds fail with the reason before the exit notice comes.
      const QString message = QStringLiteral("Waveform worker failed: ") + QString::fromUtf8(e.what());
      QMetaObject::invokeMethod(
          this, [this, generation, message] { onThreadEnded(generation, message); }, Qt::QueuedConnection);
    }
  }));
  worker->thread->setObjectName(QStringLiteral("kavrel-waveform"));
  // Replies are queued to the same object before finished is emitted, so they are delivered ahead
  // of this notice.
  connect(worker->thread.get(), &QThread::finished, this,
          [this, generation] { onThreadEnded(generation, QStringLiteral("Waveform worker exited")); },
          Qt::QueuedConnection);
  current_ = std::move(worker);
  current_->thread->start();
}

void WaveformWorker::serveRequests(Mailbox& mailbox, const LoaderFactory& loader) {
  int bindingsMade = 0;
  const NativeLoader nativeLoader = loader ? loader() : NativeLoader();
  const auto load = nativeLoader.load<WaveformBindings>(QStringLiteral("kavrel_engine"), [&](NativeSymbols& symbols) {
    ++bindingsMade;
    return WaveformBindings{
        symbols.lookup<decltype(WaveformBindings::buildBytes)>("kavrel_engine_kwvf_build_bytes"),
        symbols.lookup<decltype(WaveformBindings::freeBytes)>("kavrel_engine_free_bytes")};
  });
  // An empty message turns the condition false and ends the loop; requests queued ahead of it have
  // been served by then.
  while (std::optional<BuildRequest> request = mailbox.take()) {
    WaveformBuildResult result = serve(load, request->path);
    // Only the result crosses; its byte buffer is handed over, not copied.
    QMetaObject::invokeMethod(
        this,
        [this, id = request->id, result = std::move(result), bindingsMade]() mutable {
          onReply(id, std::move(result), bindingsMade);
        },
        Qt::QueuedConnection);
  }
}

void WaveformWorker::onReply(std::int64_t id, WaveformBuildResult result, int bindings) {
  lastBindingsCounter_ = bindings;
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;  // answered already (stopped or disposed)
  // The callback leaves the map before it runs, so it may call build() or dispose() without
  // disturbing this entry.
  WaveformBuildCallback done = std::move(found->second);
  pending_.erase(found);
  done(std::move(result));
}

void WaveformWorker::onThreadEnded(std::uint64_t generation, const QString& message) {
  // A failing thread sends two notices, first the reason and then finished. The first clears
  // current_, so the second matches nothing, even if a newer generation is running by then.
  if (!current_ || current_->generation != generation) return;
  // Both notices can arrive while the thread is still winding down, and destroying a running
  // QThread aborts the program.
  current_->thread->wait();
  current_.reset();
  // With current_ empty and the map cleared first, a callback that calls build() starts a fresh
  // thread, and its entry is not among those failed here.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : pending) done(WaveformBuildResult::failed(WaveformFailure::decodeFailed, message));
  emit exited();
}

void WaveformWorker::stopThread() {
  if (current_) current_->mailbox->post(std::nullopt);
}

void WaveformWorker::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Once the map is empty, replies still on their way find no entry and are dropped by onReply().
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, done] : pending)
    answerLater(std::move(done), WaveformBuildResult::failed(WaveformFailure::cancelled, kDisposed));
  stopThread();
}

}  // namespace kavrel::app
