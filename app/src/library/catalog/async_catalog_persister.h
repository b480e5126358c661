#pragma once
// The background saver of the library catalog file, one per controller. When a write starts, the
// UI thread takes a snapshot of what the document needs (values, cheap to copy); building the
// document, encoding it and writing it run in a one-shot worker that owns that snapshot. One write
// is in flight at a time; of the requests that arrive meanwhile only the latest is kept, and its
// snapshot is taken right after the running write ends, so the last save writes the latest state.

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "state/status_notice.h"

namespace kavrel::app {

class AsyncCatalogPersister final : public QObject {
  Q_OBJECT
 public:
  // Runs in the worker: the encoded document; throws on failure.
  using EncodeText = std::function<QByteArray()>;
  // Runs on the UI thread when the write starts: takes what the document needs by value and
  // answers the worker's encoding step over it.
  using TakeSnapshot = std::function<EncodeText()>;
  // Runs on the UI thread when the write starts: the whole document (encoded in the worker).
  using BuildDocument = std::function<nlohmann::ordered_json()>;
  // Runs in the worker: takes the target path and the encoded text, throws on failure.
  using WriteText = std::function<void(const QString& path, const QByteArray& text)>;
  // Runs in the worker after a successful file write, with the same text (the database copy);
  // throws CopyNotWritten when that copy could not be written.
  using AfterWrite = std::function<void(const QString& path, const QByteArray& text)>;
  // The copy an AfterWrite step could not write, and why. The save then counts as failed (the
  // file holds the document, the copy does not), and the next save writes both again.
  struct CopyNotWritten {
    SaveFailure failure;
  };

  // The persister of `owner` (a child object of it), made on first use.
  static AsyncCatalogPersister& of(QObject& owner);

  explicit AsyncCatalogPersister(QObject* parent = nullptr);
  ~AsyncCatalogPersister() override;

  // Queues a save; returns at once. Nothing once disposed.
  void saveSnapshot(TakeSnapshot take, QString path);
  void save(BuildDocument build, QString path);

  // Encodes `document` as compact JSON and writes it over `path` through the one writer of every
  // store (writeStoreFile); throws the first failure, leaving no temporary file.
  static void encodeAndWriteAtomic(const QString& path, const nlohmann::ordered_json& document);
  static void writeTextAtomic(const QString& path, const QByteArray& text);

  bool saving() const { return saving_; }
  // Runs `next` at once when no write is running or waiting, else once the persister is idle
  // (not at all when `context` is gone by then).
  void whenIdle(QObject* context, std::function<void()> next);
  bool hasPending() const { return pending_.has_value(); }
  bool hydrating() const { return hydrating_; }
  void setHydrating(bool value) { hydrating_ = value; }

  // Holds every write until releaseWrites(): the owner of a library that is still being loaded
  // holds them from its construction on, since a write before the load has been applied would
  // replace the catalog on disk with the part of the library known so far. Saves asked for
  // meanwhile leave the latest as the pending one; disposing while held drops it (the library
  // in memory is not the whole library).
  void holdWrites() { held_ = true; }
  // Lets writes go again; a pending save starts now.
  void releaseWrites();
  bool writesHeld() const { return held_; }

  // The worker step after each successful write (the database copy), or none.
  void setAfterWrite(AfterWrite step) { afterWrite_ = std::move(step); }

  // The last write that failed (the file, or the copy behind it), while no later write has
  // succeeded.
  using Failure = SaveFailure;
  const std::optional<Failure>& lastFailure() const { return lastFailure_; }
  // Replaces the file write (writeTextAtomic): the library's catalog writes through a link.
  void setWriter(WriteText writer) { writer_ = std::move(writer); }
  // Replaces the file write (tests hold or fail writes through it).
  void setWriterForTesting(WriteText writer) { writer_ = std::move(writer); }

  // Stops taking saves, then waits at most `limit` for the running write and carries out the
  // pending one within what is left; when the last write failed and nothing newer waits, it is
  // tried once more. True when nothing was left unwritten (lastFailure() tells a failed retry);
  // false when a write had not ended by then (unfinishedPath() names its file).
  bool dispose(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The file of the write that had not ended when dispose() gave up; empty when none.
  const QString& unfinishedPath() const { return unfinishedPath_; }
  bool disposed() const { return disposed_; }

 signals:
  // The queue ran dry (after the last write of a burst, whether it succeeded or not).
  void idle();
  // One write finished; `ok` false when it failed.
  void written(bool ok);
  // A write failed: the file, or the copy behind it, that could not be written (emitted before
  // written(false)).
  void writeFailed(const QString& path, const QString& reason);

 private:
  struct Request {
    TakeSnapshot take;
    QString path;
  };
  struct Outcome {
    bool ok = false;
    QString reason;
    // The file that could not be written; the request's own when empty.
    QString path;
  };
  void startWrite(Request request);
  void writeFinished(const Request& request, const Outcome& outcome);
  QFuture<Outcome> launch(Request& request);
  // Notes a finished write: the failure to report or its end.
  void noteOutcome(const Request& request, const Outcome& outcome);

  bool saving_ = false;
  bool hydrating_ = false;
  bool held_ = false;
  bool disposed_ = false;
  std::optional<Request> pending_;
  std::optional<QFuture<Outcome>> running_;
  std::optional<Request> runningRequest_;
  // The request whose write failed last (tried again when disposing).
  std::optional<Request> failedRequest_;
  std::optional<Failure> lastFailure_;
  QString unfinishedPath_;
  WriteText writer_;
  AfterWrite afterWrite_;
};

}  // namespace kavrel::app
