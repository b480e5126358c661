// Streaming providers from the feature registry, the hub flag, and the legacy cleanup: catalog
// pruning with its references, the catalog rewrite, and the file cleanup after the first frame.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>

#include <sys/resource.h>

#include "../native_bindings/test_registry.h"
#include "settings_fixtures.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"
#include "state/streaming_controller.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace streaming_controller_test {

// Exercises the streaming controller both as an object and through its static cleanup functions.
// Small JSON texts built by the helpers stand for the feature registry and for a library catalog.
// The catalog path runs in two steps, pruning a decoded map in place and then saving that map, and
// the results are compared by value and by file content. The file cleanup is driven by hand: the
// controller hands its work to a callback, the test keeps it and decides when the first frame has
// happened. Tests that touch the disk each use their own temporary folder.
FeatureAvailabilityService registryWith(const QStringList& entries) {
  return FeatureAvailabilityService::fromJson(QStringLiteral(R"({"schema":1,"features":[%1]})").arg(entries.join(',')));
}

// The three texts go into the JSON without escaping, so they must hold no quotes or backslashes.
QString feature(const QString& id, const QString& state, const QString& reason) {
  return QStringLiteral(R"({"id":"%1","state":"%2","reason":"%3","ownerCard":"c","compiled":false})").arg(id, state, reason);
}

// Text that does not decode, or whose root is not an object, gives an empty map instead of an
// error.
QVariantMap parse(const QByteArray& json) { return decodeJsonDocument(json).value_or(QVariant()).toMap(); }

}  // namespace streaming_controller_test

using namespace streaming_controller_test;

// QtTest runs each private slot as a test. The class has no fields, so no test depends on what
// another left behind.
class StreamingControllerTest : public QObject {
  Q_OBJECT
 private slots:
  void providersComeFromTheFeatureRegistry() {
    // Only two of the five providers are listed, and Spotify comes first, so the checks below
    // cover both the fallback and the fixed order.
    const auto availability = registryWith({feature("streaming.spotify", "partner_approval_pending", "Waiting for Spotify"),
                                            feature("streaming.beatport", "licence_pending", "Licence first")});
    StreamingController controller(availability, false, {}, QString());
    const auto& p = controller.providers();
    QCOMPARE(p.size(), 5);
    // Beatport is first whatever the registry's order. Its licence_pending state reads as
    // notConfigured, yet the registry's reason is kept.
    QCOMPARE(p[0], (StreamingProviderStatus{StreamingProviderId::beatport, StreamingProviderState::notConfigured, "Licence first"}));
    // Tidal has no registry entry, so it takes the default state and the default reason.
    QCOMPARE(p[2], (StreamingProviderStatus{StreamingProviderId::tidal, StreamingProviderState::notConfigured,
                                            "Not available in this build."}));
    QCOMPARE(p[4], (StreamingProviderStatus{StreamingProviderId::spotify, StreamingProviderState::partnerApprovalPending,
                                            "Waiting for Spotify"}));
    QCOMPARE(streamingHubRowKey(p[3].id), QStringLiteral("stream_provider_apple_music"));
    QCOMPARE(streamingDisplayName(p[3].id), QStringLiteral("Apple Music"));
    // With the cleanup flag false nothing is scheduled, and the future is finished from the start,
    // so a caller waiting on it does not hang.
    QVERIFY(controller.cleanupDone().isFinished());
  }

  void theHubNotifiesOnlyOnChanges() {
    StreamingController controller(FeatureAvailabilityService(), false, {}, QString());
    QSignalSpy spy(&controller, &StreamingController::changed);
    controller.closeHub();
    controller.openHub();
    controller.openHub();
    // The hub starts closed, so the first close changes nothing, the first open signals, and the
    // second open is a repeat: one signal from three calls.
    QCOMPARE(spy.count(), 1);
    QVERIFY(controller.hubOpen());
    controller.closeHub();
    QCOMPARE(spy.count(), 2);
    controller.dispose();
    // After dispose even a real change of state must stay silent, so the count remains 2.
    controller.openHub();
    QCOMPARE(spy.count(), 2);
  }

  void pruningDropsStreamedRowsAndEveryReferenceToThem() {
    QTemporaryDir dir;
    const QString data = dir.path() + "/data";
    // The data folder's path is put into t5, which places that row in this run's own cache. The
    // folder is never created, so the verdict on a row cannot depend on its file existing.
    const QByteArray catalog = QStringLiteral(R"({
      "tracks": [
        {"id": "t1", "assetPath": "/home/u/Music/a.mp3"},
        {"id": "stream_9", "assetPath": "x.mp3"},
        {"id": "t2", "streamProvider": "tidal"},
        {"id": "t3", "streamProvider": "", "assetPath": "/home/u/Music/b.mp3"},
        {"id": "t4", "assetPath": "asset:cache/abc.mp3"},
        {"id": "t5", "assetPath": "%1/stream_cache/x.m4a"},
        {"id": "t6", "assetPath": "/home/u/Music/stream_cache/mine.mp3"},
        "not a row"
      ],
      "crates": [{"name": "c", "trackIds": ["t1", "t4", "stream_9"]}, "t2", "t3"],
      "playlists": {"p1": [{"trackId": "t2"}, {"trackId": "t1"}, {"track": {"id": "t5"}}, {"track": {"id": "t6"}}]},
      "plannedSetQueue": ["t4", "t1"],
      "ratings": {"t1": 5, "t4": 3, "stream_9": 1},
      "version": 3.0
    })").arg(data).toUtf8();
    QVariantMap document = parse(catalog);
    // Four rows go: stream_9, t2 with a named provider, t4 with an asset:cache/ path and t5 inside
    // the data folder's stream_cache. An empty provider does not condemn t3, and t6 stays because
    // its stream_cache folder is the DJ's own, outside the data folder.
    QCOMPARE(StreamingController::pruneLegacyLibrary(document, data), 4);
    // References go in each shape the catalog uses: a bare id in a list, an object with trackId,
    // an object with a nested track, and a key of a map. The row that is no object is kept as it
    // was.
    const QVariantMap expected = parse(R"({
      "tracks": [
        {"id": "t1", "assetPath": "/home/u/Music/a.mp3"},
        {"id": "t3", "streamProvider": "", "assetPath": "/home/u/Music/b.mp3"},
        {"id": "t6", "assetPath": "/home/u/Music/stream_cache/mine.mp3"},
        "not a row"
      ],
      "crates": [{"name": "c", "trackIds": ["t1"]}, "t3"],
      "playlists": {"p1": [{"trackId": "t1"}, {"track": {"id": "t6"}}]},
      "plannedSetQueue": ["t1"],
      "ratings": {"t1": 5},
      "version": 3.0
    })");
    QVERIFY(jsonValuesEqual(document, expected));

    const QString path = dir.path() + "/library_catalog.json";
    writeAll(path, catalog);
    StreamingController::saveCleanedLibrarySync(path, document);
    QVERIFY(jqReads(path));
    QVERIFY(jsonValuesEqual(parse(readAll(path)), expected));
    // The text is checked too: a number read as 3.0 must keep its fraction when written back.
    QVERIFY(readAll(path).contains("\"version\":3.0"));
    QCOMPARE(entriesOf(dir.path()), QStringList{"library_catalog.json"});

    // Nothing streamed: nothing removed, references untouched.
    QVariantMap clean = expected;
    QCOMPARE(StreamingController::pruneLegacyLibrary(clean, data), 0);
    QVERIFY(jsonValuesEqual(clean, expected));
    // A tracks value that is not a list counts as no rows.
    QVariantMap noTracks{{"tracks", "none"}};
    QCOMPARE(StreamingController::pruneLegacyLibrary(noTracks, data), 0);
  }

  // The catalog's name is a link to the file kept in another folder: the cleaned catalog replaces
  // that file, through a temporary file beside it, and the link stays.
  void theCleanedCatalogIsSavedThroughItsLink() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/data") && QDir().mkpath(dir.path() + "/drive"));
    const QString kept = dir.path() + "/drive/library_catalog.json";
    const QString link = dir.path() + "/data/library_catalog.json";
    writeAll(kept, "{\"tracks\":[{\"id\":\"t1\"}]}");
    QVERIFY(QFile::link(kept, link));
    StreamingController::saveCleanedLibrarySync(link, {{"tracks", QVariantList()}});
    // A rename onto the link's own path would put a plain file in its place and leave the old
    // catalog in the other folder.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), kept);
    QCOMPARE(readAll(kept), QByteArray("{\"tracks\":[]}"));
    QCOMPARE(entriesOf(dir.path() + "/drive"), QStringList{"library_catalog.json"});
    QCOMPARE(entriesOf(dir.path() + "/data"), QStringList{"library_catalog.json"});
  }

  // A write that fails (here past the file size limit) leaves the old file and no temporary file;
  // a link planted at the fixed temporary name of earlier versions is never written through.
  void aFailedCatalogSaveLeavesTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/library_catalog.json";
    writeAll(path, "{\"tracks\":[]}");
    writeAll(dir.path() + "/outside/keep.txt", "the DJ's notes");
    QVERIFY(QFile::link(dir.path() + "/outside/keep.txt", path + ".streaming-cleanup.tmp"));
    // The note alone is 256 characters, well past the 64-byte limit set below, while the 13-byte
    // catalog already on disk fits under it.
    const QVariantMap document{{"tracks", QVariantList()}, {"note", QString(256, QLatin1Char('n'))}};
    {
      rlimit before{};
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
      // By default this signal ends the process when a write passes the limit. Ignored, it lets
      // the write fail with errno 27, so it must be set before the limit is lowered.
      const auto signal = std::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit drops. An unprivileged process could not raise a lowered hard limit
      // again.
      const rlimit small{64, before.rlim_max};
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
      // The failure is kept and checked only after the limit and the signal handler are restored,
      // because a failing QVERIFY returns at once and would leave both in force for later tests.
      std::optional<QString> failure;
      try {
        StreamingController::saveCleanedLibrarySync(path, document);
      } catch (const FileSystemError& e) {
        failure = StreamingController::legacyCleanupError(e.path(), e);
      }
      ::setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, signal);
      QVERIFY(failure);
      // The message names the temporary file, whose name has a varying part between the catalog's
      // path and .tmp, so only its two ends are compared.
      QVERIFY2(failure->startsWith(path + ".") && failure->contains(".tmp: Cannot write (File too large (errno 27))"), qPrintable(*failure));
    }
    QCOMPARE(readAll(path), QByteArray("{\"tracks\":[]}"));
    QCOMPARE(entriesOf(dir.path()), (QStringList{"library_catalog.json", "library_catalog.json.streaming-cleanup.tmp", "outside"}));
    // Without the limit the save goes through, past the planted link.
    StreamingController::saveCleanedLibrarySync(path, document);
    QVERIFY(readAll(path).contains("\"note\""));
    QVERIFY(QFileInfo(path + ".streaming-cleanup.tmp").isSymLink());
    QCOMPARE(readAll(dir.path() + "/outside/keep.txt"), QByteArray("the DJ's notes"));
  }

  void theFileCleanupRunsAfterTheFirstFrameAndDeletesLinksAsLinks() {
    QTemporaryDir dir;
    const QString data = dir.path() + "/data";
    const QString outside = dir.path() + "/outside";
    writeAll(outside + "/keep.mp3", "music");
    writeAll(data + "/streaming_accounts.json", "{}");
    writeAll(data + "/stream_cache/a.m4a", "a");
    writeAll(data + "/stream_cache/nested/b.m4a", "b");
    QVERIFY(QFile::link(outside + "/keep.mp3", data + "/stream_cache/link.mp3"));
    QVERIFY(QFile::link(outside, data + "/stream_cache/linked_folder"));
    // QFileInfo::exists follows links and says false for this one, so a cleanup that asked it
    // first would leave the link behind.
    QVERIFY(QFile::link(dir.path() + "/nowhere", data + "/stream_cache/dangling"));

    std::function<void()> afterFrame;
    // The report passed in stands for the catalog step, which ran earlier; the file cleanup adds
    // to it.
    StreamingController controller(FeatureAvailabilityService(), true, {3, {"earlier"}}, data,
                                   [&](std::function<void()> run) { afterFrame = std::move(run); });
    QSignalSpy spy(&controller, &StreamingController::changed);
    QVERIFY(afterFrame);
    QVERIFY(!controller.cleanupStarted());
    QVERIFY(QFileInfo::exists(data + "/stream_cache"));
    afterFrame();
    QVERIFY(controller.cleanupStarted());
    QVERIFY(controller.cleanupDone().isFinished());
    QCOMPARE(spy.count(), 1);
    // Deleted files do not count as removed rows, so the 3 and the earlier error come through
    // unchanged.
    QCOMPARE(controller.cleanupReport(), (LegacyCleanupReport{3, {"earlier"}}));
    QCOMPARE(entriesOf(data), QStringList());
    // Descending into linked_folder, or deleting through link.mp3, would have taken this file.
    QCOMPARE(readAll(outside + "/keep.mp3"), QByteArray("music"));
    QCOMPARE(entriesOf(outside), QStringList{"keep.mp3"});
  }

  void cleanupFailuresBecomeReportLinesAndTheOtherStepsStillRun() {
    QTemporaryDir dir;
    const QString data = dir.path();
    // A folder with something in it, at the accounts file's name, cannot be deleted as a file by
    // any user, so the failure does not depend on permissions.
    QVERIFY(QDir().mkpath(data + "/streaming_accounts.json/inside"));
    writeAll(data + "/stream_cache/a.m4a", "a");
    const LegacyCleanupReport report = StreamingController::cleanupLegacyStreaming(data, {1, {}});
    QCOMPARE(report.removedRows, 1);
    QCOMPARE(report.errors.size(), 1);
    QVERIFY2(report.errors[0].startsWith(data + "/streaming_accounts.json: Cannot delete ("), qPrintable(report.errors[0]));
    QVERIFY(!QFileInfo::exists(data + "/stream_cache"));
    // Nothing left to remove: no errors.
    QVERIFY(QDir(data + "/streaming_accounts.json").removeRecursively());
    // Missing files are no error, so the cleanup can run again on a folder already emptied.
    QCOMPARE(StreamingController::cleanupLegacyStreaming(data, {}), LegacyCleanupReport{});
  }

  void disposingBeforeTheFirstFrameSkipsTheCleanup() {
    QTemporaryDir dir;
    writeAll(dir.path() + "/streaming_accounts.json", "{}");
    std::function<void()> afterFrame;
    auto controller = std::make_unique<StreamingController>(FeatureAvailabilityService(), true, LegacyCleanupReport{},
                                                            dir.path(), [&](std::function<void()> run) { afterFrame = run; });
    QVERIFY(!controller->cleanupDone().isFinished());
    controller->dispose();
    // Dispose finishes the future although the cleanup never ran, which releases anyone waiting on
    // it.
    QVERIFY(controller->cleanupDone().isFinished());
    afterFrame();
    QVERIFY(!controller->cleanupStarted());
    controller.reset();
    // The kept callback outlives the controller here, so it has to notice that the object is gone
    // before using it.
    afterFrame();
    QVERIFY(QFileInfo::exists(dir.path() + "/streaming_accounts.json"));
  }
};

KAVREL_TEST_SUITE(StreamingControllerTest)
#include "streaming_controller_test.moc"
