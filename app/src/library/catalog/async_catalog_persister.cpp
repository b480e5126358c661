#include "library/catalog/async_catalog_persister.h"

#include <QFutureWatcher>

#include <exception>

#include <nlohmann/json.hpp>

#include "ffi/ui_worker.h"
#include "library/catalog/catalog_files.h"

namespace kavrel::app {

namespace {

constexpr const char* kPersisterName = "kavrel-catalog-persister";

}  // namespace

AsyncCatalogPersister& AsyncCatalogPersister::of(QObject& owner) {
  auto* found = owner.findChild<AsyncCatalogPersister*>(QString::fromLatin1(kPersisterName), Qt::FindDirectChildrenOnly);
  if (found) return *found;
  auto* made = new AsyncCatalogPersister(&owner);
  made->setObjectName(QString::fromLatin1(kPersisterName));
  return *made;
}

AsyncCatalogPersister::AsyncCatalogPersister(QObject* parent) : QObject(parent), writer_(&writeTextAtomic) {}

AsyncCatalogPersister::~AsyncCatalogPersister() = default;

void AsyncCatalogPersister::writeTextAtomic(const QString& path, const QByteArray& text) {
  app::writeTextAtomic(path, text);
}

void AsyncCatalogPersister::encodeAndWriteAtomic(const QString& path, const nlohmann::ordered_json& document) {
  const std::string text = document.dump();
  writeTextAtomic(path, QByteArray::fromStdString(text));
}

void AsyncCatalogPersister::save(BuildDocument build, QString path) {
  saveSnapshot(
      [build = std::move(build)]() -> EncodeText {
        auto document = std::make_shared<const nlohmann::ordered_json>(build());
        return [document] { return QByteArray::fromStdString(document->dump()); };
      },
      std::move(path));
}

void AsyncCatalogPersister::saveSnapshot(TakeSnapshot take, QString path) {
  if (disposed_) return;
  Request request{std::move(take), std::move(path)};
  if (saving_ || held_) {
    pending_ = std::move(request);  // replaces any request recorded before
    return;
  }
  startWrite(std::move(request));
}

void AsyncCatalogPersister::releaseWrites() {
  if (!held_) return;
  held_ = false;
  if (disposed_ || saving_ || !pending_) return;
  Request next = std::move(*pending_);
  pending_.reset();
  startWrite(std::move(next));
}

QFuture<AsyncCatalogPersister::Outcome> AsyncCatalogPersister::launch(Request& request) {
  // The snapshot is taken from the controller's state on this (the UI) thread; the worker only
  // reads what it owns.
  EncodeText encode;
  try {
    encode = request.take();
  } catch (const std::exception& e) {
    return completedUiResult(Outcome{false, saveFailureReason(e), {}});
  } catch (...) {
    return completedUiResult(Outcome{false, QStringLiteral("the document could not be made"), {}});
  }
  if (!encode) return completedUiResult(Outcome{false, QStringLiteral("the document could not be made"), {}});
  // One encoded text goes to the file and then to the database copy, in the same worker: a
  // database sync of its own could land after a later save's and leave the database (which the
  // start-up load prefers) holding older edits than the file.
  return startUiWorker<Outcome>([encode = std::move(encode), path = request.path, writer = writer_, after = afterWrite_]() -> Outcome {
    QByteArray text;
    try {
      text = encode();
      writer(path, text);
    } catch (const std::exception& e) {
      return Outcome{false, saveFailureReason(e), {}};
    } catch (...) {
      return Outcome{false, QStringLiteral("unknown error"), {}};
    }
    if (after) {
      // The file holds the document and the copy does not: a failed save, which the next save
      // (or the quit) makes again until the copy is level with the file.
      try {
        after(path, text);
      } catch (const CopyNotWritten& copy) {
        return Outcome{false, copy.failure.reason, copy.failure.path};
      } catch (const std::exception& e) {
        return Outcome{false, saveFailureReason(e), {}};
      } catch (...) {
        return Outcome{false, QStringLiteral("unknown error"), {}};
      }
    }
    return Outcome{true, {}, {}};
  });
}

void AsyncCatalogPersister::startWrite(Request request) {
  saving_ = true;
  running_ = launch(request);
  runningRequest_ = request;
  // A watcher owned by this object: it reports through the event loop (also for a future that is
  // finished already) and goes with the persister, so a late worker finds no one to call.
  auto* watcher = new QFutureWatcher<Outcome>(this);
  connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, request] {
    const Outcome outcome = watcher->future().result();
    watcher->deleteLater();
    writeFinished(request, outcome);
  });
  watcher->setFuture(*running_);
}

void AsyncCatalogPersister::noteOutcome(const Request& request, const Outcome& outcome) {
  if (outcome.ok) {
    lastFailure_.reset();
    failedRequest_.reset();
    return;
  }
  const QString& failed = outcome.path.isEmpty() ? request.path : outcome.path;
  lastFailure_ = Failure{failed, outcome.reason};
  failedRequest_ = request;
  emit writeFailed(failed, outcome.reason);
}

void AsyncCatalogPersister::writeFinished(const Request& request, const Outcome& outcome) {
  if (!running_) return;  // disposal took the write over
  running_.reset();
  runningRequest_.reset();
  noteOutcome(request, outcome);
  emit written(outcome.ok);
  if (disposed_) return;  // dispose() carries out what is left
  // A failed write does not drop the newer request that waited for it.
  if (pending_) {
    Request next = std::move(*pending_);
    pending_.reset();
    startWrite(std::move(next));
    return;
  }
  saving_ = false;
  emit idle();
}

bool AsyncCatalogPersister::dispose(std::chrono::milliseconds limit) {
  if (disposed_) return !running_ && !pending_;
  disposed_ = true;
  // Held writes stay unwritten: the library was never loaded whole.
  if (held_) pending_.reset();
  // Changes made just before quitting must reach the file: wait for the running write and carry
  // out the pending one, within the limit, instead of dropping them. A write that failed is tried
  // once more when nothing newer waits.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (running_) {
    if (!waitForFuture(*running_, deadline)) {
      unfinishedPath_ = runningRequest_->path;
      return false;
    }
    noteOutcome(*runningRequest_, running_->result());
    running_.reset();
    runningRequest_.reset();
  }
  std::optional<Request> last = std::move(pending_);
  pending_.reset();
  if (!last && !held_) last = failedRequest_;
  bool complete = true;
  if (last) {
    const QFuture<Outcome> future = launch(*last);
    complete = waitForFuture(future, deadline);
    if (complete)
      noteOutcome(*last, future.result());
    else
      unfinishedPath_ = last->path;
  }
  saving_ = false;
  return complete;
}

void AsyncCatalogPersister::whenIdle(QObject* context, std::function<void()> next) {
  if (!saving() && !hasPending()) {
    next();
    return;
  }
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(this, &AsyncCatalogPersister::idle, context, [connection, next = std::move(next)] {
    QObject::disconnect(*connection);
    next();
  });
}

}  // namespace kavrel::app
