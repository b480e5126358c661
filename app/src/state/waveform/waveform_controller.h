#pragma once
// One waveform per track for the deck views: from memory, else from the KWVF cache, else built by
// the waveform worker, one build at a time in request order. A waveform of a file that changed
// while it was built is never shown; problems are posted once as warnings. UI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "state/status_notice.h"
#include "state/value_notifier.h"
#include "state/waveform/waveform_cache.h"
#include "state/waveform/waveform_worker.h"
#include "waveform/kwvf_reader.h"

namespace kavrel::app {

// The two facts of a library track the waveforms need.
struct WaveformTrack {
  QString id;
  QString filePath;  // as stored in the library
};

// The state of one track's waveform.
struct WaveformState {
  enum class Kind { none, building, ready, unavailable };
  Kind kind = Kind::none;
  std::shared_ptr<const KwvfData> data;  // ready
  WaveformFailure failure = WaveformFailure::decodeFailed;  // unavailable
  QString detail;                                           // unavailable, may be empty

  static WaveformState none() { return {}; }
  static WaveformState building() { return {Kind::building, {}, {}, {}}; }
  static WaveformState ready(std::shared_ptr<const KwvfData> data) { return {Kind::ready, std::move(data), {}, {}}; }
  static WaveformState unavailable(WaveformFailure failure, QString detail = {}) {
    return {Kind::unavailable, {}, failure, std::move(detail)};
  }
  // "Building waveform", "Waveform unavailable: <reason>", or none.
  std::optional<QString> message() const;
  // A ready state equals another only when it shows the very same data.
  bool operator==(const WaveformState& other) const;
};

using WaveformStateNotifier = ValueNotifier<WaveformState>;

struct WaveformControllerOptions {
  // Whether the engine library is loaded.
  std::function<bool()> engineLoaded;
  // The builder; the controller disposes it with itself.
  std::shared_ptr<WaveformBuildPort> worker;
  // The application data folder; the cache lives in "<folder>/waveforms/v1".
  QString dataFolder;
  StatusPoster postStatus;
  // The library file paths of the tracks loaded on the four decks (their waveforms are kept).
  std::function<QStringList()> deckTrackPaths;
  // Maps a library path to the file the engine reads.
  std::function<QString(const QString&)> resolveTrackPath;
  std::uint64_t cacheLimitBytes = kWaveformCacheLimitBytes;
};

class WaveformController : public QObject {
  Q_OBJECT
 public:
  using ReadyListener = std::function<void(const QString& filePath, const std::shared_ptr<const KwvfData>& data)>;

  static constexpr std::size_t kOrdinaryStoreSize = 12;
  static constexpr std::size_t kStemStoreSize = 24;

  explicit WaveformController(WaveformControllerOptions options, QObject* parent = nullptr);
  ~WaveformController() override;

  // Asks for the track's waveform; a request while one of the same track is queued or running
  // adds nothing.
  void request(const WaveformTrack& track);
  // The track's change-notifying state (created on first ask).
  WaveformStateNotifier& stateFor(const WaveformTrack& track);
  // Called with the library path and the data each time a waveform becomes ready; answers the
  // handle that removes it.
  int addReadyListener(ReadyListener listener);
  void removeReadyListener(int handle);
  // The overview curve without building: from memory, else from the head of the cache file.
  std::vector<double> cachedOverviewRms(const WaveformTrack& track);
  void dispose();

  WaveformCache& cache() { return cache_; }
  bool isBuilding() const { return draining_; }
  std::size_t ordinaryStoreSize() const { return ordinary_.size(); }

 private:
  struct Entry;
  struct Request {
    QString entryKey;
    std::uint64_t generation;
    std::uint64_t sequence;
  };
  using Store = std::list<std::pair<QString, std::shared_ptr<const KwvfData>>>;

  Entry& entryFor(const WaveformTrack& track);
  Entry* entryOf(const Request& request);
  bool isCurrent(const Request& request);
  void drain();
  void pump();
  // Runs a build up to the worker; true when it went on to the worker (it finishes later).
  bool buildStart(const Request& request);
  void buildFinish(const Request& request, const WaveformSource& source, const QString& dataKey,
                   std::shared_ptr<const KwvfData> data);
  void onBuilt(const Request& request, const WaveformSource& source, const QString& dataKey, WaveformBuildResult result);
  void requestDone(const Request& request);
  bool unchanged(const WaveformSource& source, const Request& request);
  void markUnavailable(Entry& entry, WaveformFailure failure, const QString& detail, bool warn = true);
  void cacheProblem(const std::exception& error);
  void post(const QString& text);
  Store& storeFor(const Entry& entry) { return storeFor(entryIsStem(entry)); }
  Store& storeFor(bool stem) { return stem ? stems_ : ordinary_; }
  static bool entryIsStem(const Entry& entry);
  void boundStores(bool stem);
  QString resolve(const QString& path) const;

  WaveformControllerOptions options_;
  WaveformCache cache_;
  std::map<QString, std::unique_ptr<Entry>> entries_;
  std::deque<Request> queue_;
  Store ordinary_;
  Store stems_;
  std::map<QString, std::pair<WaveformFailure, std::uint64_t>> failureMemo_;
  std::vector<std::pair<int, ReadyListener>> listeners_;
  std::vector<std::unique_ptr<WaveformStateNotifier>> retired_;
  int nextListener_ = 0;
  std::uint64_t counter_ = 0;
  bool draining_ = false;
  bool disposed_ = false;
  bool cacheWarningShown_ = false;
};

}  // namespace kavrel::app
