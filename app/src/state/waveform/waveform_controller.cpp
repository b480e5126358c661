/*
 * Takes waveform requests from a queue, one at a time, and turns each into a state that views
 * observe. request marks the track busy and queues it; pump hands it to buildStart, which tries
 * the memory store, then the cache file, then the worker. The worker's callback goes through
 * onBuilt and then calls pump again, so draining_ stays true for the whole chain. Successful paths
 * meet in buildFinish, which stores the data, sets the ready state and calls the listeners. Since
 * entries can vanish while the worker runs, isCurrent must hold before a request's entry is used.
 */
#include "state/waveform/waveform_controller.h"

#include <QPointer>

#include <algorithm>
#include <system_error>

#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

namespace {

// Entries are keyed by library path, whereas stored data is keyed by file identity (dataKey). Two
// library paths that resolve to the same file thus have two entries but can share one stored
// waveform.
QString entryKeyFor(const QString& filePath) { return QStringLiteral("local\n") + filePath; }

const QString kFileChanged = QStringLiteral("Audio file changed during waveform build");

}  // namespace

std::optional<QString> WaveformState::message() const {
  switch (kind) {
    case Kind::building: return QStringLiteral("Building waveform");
    case Kind::unavailable: return QStringLiteral("Waveform unavailable: ") + waveformFailureReason(failure);
    default: return std::nullopt;
  }
}

bool WaveformState::operator==(const WaveformState& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::ready: return data == other.data;
    case Kind::unavailable: return failure == other.failure && detail == other.detail;
    default: return true;
  }
}

// What the controller knows of one library path. busy holds from request until requestDone and
// keeps a second request out of the queue; generation ties a queued request to the entry it was
// made for.
struct WaveformController::Entry {
  QString filePath;
  bool stem = false;
  // Held by pointer so that dispose can move it to retired_ without moving the notifier itself;
  // references handed out by stateFor stay valid.
  std::unique_ptr<WaveformStateNotifier> state = std::make_unique<WaveformStateNotifier>(WaveformState::none());
  std::uint64_t generation = 0;
  bool busy = false;
  // Set when a waveform is first finished and kept after the store drops that waveform, so having
  // a key does not mean the data is still in memory.
  std::optional<QString> dataKey;
};

// cache_ is built from options_, which works because options_ is declared before it. Without a
// loaded engine the folder is left alone here, and the cache's first read or write prepares it.
WaveformController::WaveformController(WaveformControllerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      cache_((options_.dataFolder + QStringLiteral("/waveforms/v1")).toStdString(), options_.cacheLimitBytes) {
  if (options_.engineLoaded && options_.engineLoaded()) {
    try {
      cache_.initialize();
    } catch (const std::exception& e) {
      cacheProblem(e);
    }
  }
}

WaveformController::~WaveformController() { dispose(); }

bool WaveformController::entryIsStem(const Entry& entry) { return entry.stem; }

QString WaveformController::resolve(const QString& path) const {
  return options_.resolveTrackPath ? options_.resolveTrackPath(path) : KavrelBindings::resolveNativeTrackUri(path);
}

// Whether a track is a stem is decided once, from the id of the first track that asks for this
// path. A later track with the same path and another id gets the same entry and the same store.
WaveformController::Entry& WaveformController::entryFor(const WaveformTrack& track) {
  auto& slot = entries_[entryKeyFor(track.filePath)];
  if (!slot) {
    slot = std::make_unique<Entry>();
    slot->filePath = track.filePath;
    slot->stem = track.id.contains(QStringLiteral("__stem_"));
  }
  return *slot;
}

WaveformController::Entry* WaveformController::entryOf(const Request& request) {
  const auto found = entries_.find(request.entryKey);
  return found == entries_.end() ? nullptr : found->second.get();
}

// True only while the controller lives and the entry still has the request's generation. Callers
// dereference entryOf without a null check after this has answered true.
bool WaveformController::isCurrent(const Request& request) {
  if (disposed_) return false;
  const Entry* entry = entryOf(request);
  return entry != nullptr && entry->generation == request.generation;
}

WaveformStateNotifier& WaveformController::stateFor(const WaveformTrack& track) { return *entryFor(track).state; }

void WaveformController::request(const WaveformTrack& track) {
  if (disposed_) return;
  Entry& entry = entryFor(track);
  if (entry.busy) return;  // the queued or running request serves this one
  ++entry.generation;
  // Numbers the requests across all tracks. buildStart compares this number with the one saved at
  // a failure.
  ++counter_;
  entry.busy = true;
  Store& store = storeFor(entry);
  if (entry.dataKey) {
    const auto found = std::find_if(store.begin(), store.end(), [&](const auto& item) { return item.first == *entry.dataKey; });
    // Moves the data to the newest end already now, so builds that finish before this request's
    // turn push out other waveforms first.
    if (found != store.end()) store.splice(store.end(), store, found);
  }
  // A ready waveform stays visible while it is checked again.
  if (entry.state->value().kind != WaveformState::Kind::ready) entry.state->set(WaveformState::building());
  queue_.push_back({entryKeyFor(track.filePath), entry.generation, counter_});
  drain();
}

void WaveformController::drain() {
  // While a worker build is out, draining_ is still true, so a new request only joins the queue
  // and a second build cannot start beside the first.
  if (draining_ || disposed_) return;
  draining_ = true;
  pump();
}

void WaveformController::pump() {
  while (!disposed_ && !queue_.empty()) {
    const Request request = queue_.front();
    queue_.pop_front();
    // Stays false when buildStart throws, so the request is closed below and the loop goes on to
    // the next one.
    bool pendingOnWorker = false;
    try {
      pendingOnWorker = buildStart(request);
    } catch (const std::exception& e) {
      if (isCurrent(request)) markUnavailable(*entryOf(request), WaveformFailure::decodeFailed, QString::fromUtf8(e.what()));
    }
    if (pendingOnWorker) return;  // the worker's answer carries the drain on
    requestDone(request);
  }
  // Remembered failures last only until the queue runs empty; a request after that tries the file
  // afresh.
  failureMemo_.clear();
  draining_ = false;
}

void WaveformController::requestDone(const Request& request) {
  if (!isCurrent(request)) return;
  entryOf(request)->busy = false;
}

bool WaveformController::buildStart(const Request& request) {
  if (!isCurrent(request)) return false;
  Entry& entry = *entryOf(request);
  // A missing worker, a missing check and an engine that is not loaded all end in the same state.
  if (!options_.worker || !options_.engineLoaded || !options_.engineLoaded()) {
    markUnavailable(entry, WaveformFailure::engineUnavailable, {});
    return false;
  }
  WaveformSource source;
  try {
    source = WaveformSource::read(resolve(entry.filePath).toStdString());
  } catch (const std::system_error& e) {
    markUnavailable(entry, WaveformFailure::fileMissing, entry.filePath + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    return false;
  }
  const QString dataKey = QStringLiteral("local:") + QString::fromStdString(source.cacheKey);
  Store& store = storeFor(entry);
  auto inStore = std::find_if(store.begin(), store.end(), [&](const auto& item) { return item.first == dataKey; });
  // A ready waveform is withdrawn only if the file's identity changed or its data has left the
  // store. Otherwise it stays on view during the check.
  if (entry.state->value().kind == WaveformState::Kind::ready && (entry.dataKey != dataKey || inStore == store.end()))
    entry.state->set(WaveformState::building());

  const auto memo = failureMemo_.find(dataKey);
  // Spares a second build of a file that failed while this request was already waiting. Say
  // requests 5 and 6 reach the same file by two library paths: 5 fails while counter_ is 6, so 6
  // takes over that failure without posting again. Request 7, made afterwards, builds anew because
  // 6 >= 7 is false.
  if (memo != failureMemo_.end() && memo->second.second >= request.sequence) {
    markUnavailable(entry, memo->second.first, {}, false);
    return false;
  }

  std::shared_ptr<const KwvfData> data;
  if (inStore != store.end()) {
    // splice relinks the node without copying, so the item is now the last one and back() returns
    // it.
    store.splice(store.end(), store, inStore);
    data = store.back().second;
    try {
      // A hit in memory does not read the cache file, so its time of use is refreshed by hand;
      // otherwise trim would treat a waveform in constant use as old.
      cache_.touch(source.cacheKey);
    } catch (const std::exception& e) {
      cacheProblem(e);
    }
  } else {
    try {
      if (std::optional<KwvfData> cached = cache_.read(source.cacheKey))
        data = std::make_shared<const KwvfData>(std::move(*cached));
    } catch (const KwvfFormatException& e) {
      post(QStringLiteral("Waveform cache was invalid: ") + QString::fromStdString(e.message()));
      try {
        // The rejected file is deleted and data stays null, so control falls through to the
        // worker, which builds a replacement. Other cache errors fall through the same way.
        cache_.remove(source.cacheKey);
      } catch (const std::exception& removeError) {
        cacheProblem(removeError);
      }
    } catch (const std::exception& e) {
      cacheProblem(e);
    }
  }
  if (data) {
    buildFinish(request, source, dataKey, std::move(data));
    return false;
  }

  // Turns null when the controller is destroyed, so an answer that arrives later finds nothing to
  // call.
  QPointer<WaveformController> self(this);
  options_.worker->build(QString::fromStdString(source.resolvedPath),
                         [self, request, source, dataKey](WaveformBuildResult result) {
                           if (!self) return;
                           try {
                             self->onBuilt(request, source, dataKey, std::move(result));
                           } catch (const std::exception& e) {
                             if (self->isCurrent(request))
                               self->markUnavailable(*self->entryOf(request), WaveformFailure::decodeFailed,
                                                     QString::fromUtf8(e.what()));
                           }
                           // Both calls must follow every outcome, a caught exception included.
                           // Without requestDone the track would stay busy and ignore new
                           // requests; without pump the queue would stand still.
                           self->requestDone(request);
                           self->pump();
                         });
  return true;
}

void WaveformController::onBuilt(const Request& request, const WaveformSource& source, const QString& dataKey,
                                 WaveformBuildResult result) {
  // The controller may have been disposed while the worker was running; the result is then
  // dropped.
  if (!isCurrent(request)) return;
  Entry& entry = *entryOf(request);
  if (!result.ok()) {
    failureMemo_[dataKey] = {result.failure, counter_};
    markUnavailable(entry, result.failure, result.message);
    return;
  }
  // The bytes stay where the worker put them; the parsed views point into them.
  auto owner = std::make_shared<const QByteArray>(std::move(*result.bytes));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(owner->constData()),
                                            static_cast<std::size_t>(owner->size()));
  std::shared_ptr<const KwvfData> data;
  try {
    // Parsed before anything is written, so bytes the reader rejects do not reach the cache.
    data = std::make_shared<const KwvfData>(KwvfReader::parse(bytes, owner));
  } catch (const KwvfFormatException& e) {
    failureMemo_[dataKey] = {WaveformFailure::invalidData, counter_};
    markUnavailable(entry, WaveformFailure::invalidData, QString::fromStdString(e.message()));
    return;
  }
  // The key was taken before the build. If the file has changed since, these bytes must not be
  // stored under it.
  if (!unchanged(source, request)) return;
  try {
    // A failed write costs only the cached copy; the waveform is still shown from memory.
    cache_.write(source.cacheKey, bytes);
  } catch (const std::exception& e) {
    cacheProblem(e);
  }
  buildFinish(request, source, dataKey, std::move(data));
}

void WaveformController::buildFinish(const Request& request, const WaveformSource& source, const QString& dataKey,
                                     std::shared_ptr<const KwvfData> data) {
  // Checked again for data from memory or the cache as well, and after the write, which takes time
  // of its own.
  if (!unchanged(source, request)) return;
  Entry& entry = *entryOf(request);
  entry.dataKey = dataKey;
  Store& store = storeFor(entry);
  // Removing and appending leaves one item per key, at the newest end. The parameter keeps its own
  // reference, so the data survives the removal.
  store.remove_if([&](const auto& item) { return item.first == dataKey; });
  store.emplace_back(dataKey, data);
  boundStores(entry.stem);
  // Setting the state is skipped when the same data is already on view, but the listeners below
  // are called all the same.
  if (!(entry.state->value().kind == WaveformState::Kind::ready && entry.state->value().data == data))
    entry.state->set(WaveformState::ready(data));
  const QString filePath = entry.filePath;
  // Path and list are copied because a listener may add or remove listeners or dispose the
  // controller, which destroys the entry. One removed during this round can still be called in it.
  const auto listeners = listeners_;
  for (const auto& [handle, listener] : listeners) {
    if (disposed_) break;
    listener(filePath, data);
  }
}

void WaveformController::boundStores(bool stem) {
  Store& store = storeFor(stem);
  const std::size_t cap = stem ? kStemStoreSize : kOrdinaryStoreSize;
  while (store.size() > cap) {
    // The oldest item goes unless it is on a deck. With 13 ordinary waveforms and a cap of 12, an
    // oldest one on a deck is passed over and the next oldest not on a deck is dropped. If all are
    // on decks the oldest goes after all, so the cap holds. Stems have no such protection.
    auto victim = store.begin();
    if (!stem) {
      std::vector<QString> onDecks;
      const QStringList deckPaths = options_.deckTrackPaths ? options_.deckTrackPaths() : QStringList();
      for (const QString& path : deckPaths) {
        const auto found = entries_.find(entryKeyFor(path));
        if (found != entries_.end() && found->second->dataKey) onDecks.push_back(*found->second->dataKey);
      }
      const auto unprotected = std::find_if(store.begin(), store.end(), [&](const auto& item) {
        return std::find(onDecks.begin(), onDecks.end(), item.first) == onDecks.end();
      });
      if (unprotected != store.end()) victim = unprotected;
    }
    // Copied first, because erase destroys the item that holds the key.
    const QString dropped = victim->first;
    store.erase(victim);
    for (auto& [key, entry] : entries_) {
      // Entries that showed the dropped data return to none, which also releases their reference
      // to it. The stem check matters because the other store may hold the same key.
      if (entry->stem == stem && entry->dataKey == dropped && entry->state->value().kind == WaveformState::Kind::ready)
        entry->state->set(WaveformState::none());
    }
  }
}

// Resolves the library path again and compares the fresh key, so a path that now leads to another
// file counts as changed, and so does a file that can no longer be read. On false the state is
// already set or the request is obsolete; callers just return.
bool WaveformController::unchanged(const WaveformSource& source, const Request& request) {
  if (!isCurrent(request)) return false;
  Entry& entry = *entryOf(request);
  try {
    if (WaveformSource::read(resolve(entry.filePath).toStdString()).cacheKey == source.cacheKey) return true;
  } catch (const std::system_error&) {
  }
  markUnavailable(entry, WaveformFailure::cancelled, kFileChanged);
  return false;
}

void WaveformController::markUnavailable(Entry& entry, WaveformFailure failure, const QString& detail, bool warn) {
  entry.state->set(WaveformState::unavailable(failure, detail));
  if (!warn) return;
  QString text = QStringLiteral("Waveform unavailable: ") + waveformFailureReason(failure);
  if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QStringLiteral(")");
  post(text);
}

void WaveformController::cacheProblem(const std::exception& error) {
  // One notice for the controller's lifetime; later cache errors pass silently and waveforms are
  // built without the cache.
  if (cacheWarningShown_) return;
  cacheWarningShown_ = true;
  post(QStringLiteral("Waveform cache unavailable: ") + QString::fromUtf8(error.what()));
}

void WaveformController::post(const QString& text) {
  if (disposed_ || !options_.postStatus) return;
  // The waveform views show what is missing themselves, and a load of a file that is gone says so
  // in the band: the status line only.
  options_.postStatus(StatusNotice{text, StatusKind::progress});
}

int WaveformController::addReadyListener(ReadyListener listener) {
  // Handles start at 1 and are not reused after removal, so 0 can stand for no listener.
  const int handle = ++nextListener_;
  listeners_.emplace_back(handle, std::move(listener));
  return handle;
}

void WaveformController::removeReadyListener(int handle) {
  std::erase_if(listeners_, [&](const auto& item) { return item.first == handle; });
}

// Neither creates an entry nor queues a build nor changes a state. An empty curve covers every
// miss: disposed, no such file, or no usable cache file.
std::vector<double> WaveformController::cachedOverviewRms(const WaveformTrack& track) {
  if (disposed_) return {};
  const auto found = entries_.find(entryKeyFor(track.filePath));
  if (found != entries_.end() && found->second->state->value().kind == WaveformState::Kind::ready)
    return found->second->state->value().data->overviewRms();
  const std::optional<WaveformSource> source = WaveformSource::syncKeyForPath(resolve(track.filePath).toStdString());
  if (!source) return {};
  return cache_.readOverviewRmsSync(source->cacheKey).value_or(std::vector<double>{});
}

void WaveformController::dispose() {
  if (disposed_) return;
  // Set before anything is torn down, so whatever calls back in from here on finds isCurrent false
  // and request closed. It also makes a second dispose, as from the destructor, do nothing.
  disposed_ = true;
  listeners_.clear();
  queue_.clear();
  if (options_.worker) options_.worker->dispose();
  ordinary_.clear();
  stems_.clear();
  // Views may still hold a state; it stops notifying and lives as long as the controller.
  for (auto& [key, entry] : entries_) {
    entry->state->disconnect();
    retired_.push_back(std::move(entry->state));
  }
  entries_.clear();
}

}  // namespace kavrel::app
