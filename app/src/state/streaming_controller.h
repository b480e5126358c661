#pragma once
// The streaming providers the hub dialog lists (none is offered yet: each waits for a partner
// agreement or is not part of the build) and whether that dialog is open; and the once-per-start
// cleanup of what earlier versions kept for streaming: streamed rows of the library catalog, the
// old streaming account file and the stream cache folder. UI thread only.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "state/feature_availability_service.h"

namespace kavrel::app {

class FileSystemError;

enum class StreamingProviderId { beatport, soundcloud, tidal, appleMusic, spotify };
inline constexpr StreamingProviderId kStreamingProviders[] = {StreamingProviderId::beatport,
                                                              StreamingProviderId::soundcloud, StreamingProviderId::tidal,
                                                              StreamingProviderId::appleMusic, StreamingProviderId::spotify};

// "beatport", "soundcloud", "tidal", "apple_music", "spotify".
QString streamingRegistryKey(StreamingProviderId id);
QString streamingDisplayName(StreamingProviderId id);
// "streaming." and the registry key: the provider's id in the feature registry.
QString streamingRegistryId(StreamingProviderId id);
// "stream_provider_" and the registry key: the key of the provider's row in the hub dialog.
QString streamingHubRowKey(StreamingProviderId id);

enum class StreamingProviderState { notConfigured, partnerApprovalPending };

struct StreamingProviderStatus {
  StreamingProviderId id;
  StreamingProviderState state = StreamingProviderState::notConfigured;
  QString message;
  bool operator==(const StreamingProviderStatus&) const = default;
};

struct LegacyCleanupReport {
  int removedRows = 0;
  QStringList errors;
  bool operator==(const LegacyCleanupReport&) const = default;
};

class StreamingController : public QObject {
  Q_OBJECT
 public:
  // Runs a callback once the next frame has been drawn.
  using AfterFrame = std::function<void(std::function<void()>)>;

  // `afterFrame` defaults to the next turn of the event loop.
  StreamingController(const FeatureAvailabilityService& availability, bool cleanupFiles, LegacyCleanupReport report,
                      QString dataFolder, AfterFrame afterFrame = {}, QObject* parent = nullptr);
  ~StreamingController() override;

  const QList<StreamingProviderStatus>& providers() const { return providers_; }
  bool hubOpen() const { return hubOpen_; }
  bool isDisposed() const { return disposed_; }
  bool cleanupStarted() const { return cleanupStarted_; }
  const LegacyCleanupReport& cleanupReport() const { return report_; }
  // Finished when the file cleanup is done, was not requested, or can no longer start.
  QFuture<void> cleanupDone() const { return cleanupDone_->future(); }

  // Adds what the clean-up of a library read after construction (in the background) removed
  // and failed to rewrite to the report; notifies.
  void noteLibraryCleanup(const LegacyCleanupReport& report);

  void openHub();
  void closeHub();
  void dispose();

  // A catalog track row that an earlier version streamed: a "streamProvider", an "id" starting
  // with "stream_", or an "assetPath" inside this application's own stream cache (`dataFolder`
  // followed by "/stream_cache/") or starting with "asset:cache/".
  static bool isLegacyStreamRow(const QVariantMap& row, const QString& dataFolder);
  // Removes the streamed rows from the catalog document's "tracks" and their ids from "crates",
  // "playlists", "plannedSetQueue" and "ratings"; the number of removed rows.
  static int pruneLegacyLibrary(QVariantMap& document, const QString& dataFolder);
  // Replaces the catalog file (the file a link there names) through the one writer of every store
  // (writeStoreFile); FileSystemError on failure, with the old file untouched and no temporary file
  // left.
  static void saveCleanedLibrarySync(const QString& path, const QVariantMap& document);
  // "<path>: <message>", then " (<operating system error>)" when there is one.
  static QString legacyCleanupError(const QString& path, const FileSystemError& error);
  // Deletes "<folder>/streaming_accounts.json" and the folder "<folder>/stream_cache" (links as
  // links); each failure becomes one error text of the returned report.
  static LegacyCleanupReport cleanupLegacyStreaming(const QString& folder, const LegacyCleanupReport& report);

 signals:
  void changed();

 private:
  void runCleanup();
  void signalCleanupDone();

  QList<StreamingProviderStatus> providers_;
  bool hubOpen_ = false;
  bool disposed_ = false;
  bool cleanupStarted_ = false;
  LegacyCleanupReport report_;
  QString dataFolder_;
  std::shared_ptr<QPromise<void>> cleanupDone_;
  std::shared_ptr<bool> alive_;
};

}  // namespace kavrel::app
