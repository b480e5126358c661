// Track overlays, tags, the prepare list, the full library backup, missing-file relocation and
// embedded artwork of the library tools.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/library_tools_folders.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/owned_continuation.h"
#include "ffi/ui_worker.h"
#include "library/catalog/track_metadata_store.h"
#include "state/stores/durable_file.h"

namespace kavrel::app {

namespace {

// Stores the user's additions to a track as an overlay beside the catalog's data, and builds the
// backup, missing-file search and artwork lookup around the same tracks. Overlay edits follow one
// path: overlayFor gives a copy, copyWith changes it, and putOverlay stores and saves it. Artwork
// is read on a worker and delivered through a cache, with changed() telling callers to ask again.
// The constant limits how much of a file that search reads.
constexpr qint64 kArtworkScanBytes = 524288;
// Counts files without a picture too, since their empty result is cached as well.
constexpr std::size_t kArtworkCacheEntries = 97;

// Without a slash lastIndexOf gives -1, so the whole text is returned.
QString lastPathPart(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

// The one key for overlays, edit regions and censor zones. If it changed, entries stored under the
// old key would no longer be found.
QString ProLibraryEditService::trackKey(const KavrelTrack& track) {
  return track.perTrackKey();
}

// Returns a copy, or a default overlay if none is stored. Changes to it have no effect until
// putOverlay is called.
TrackProOverlay ProLibraryEditService::overlayFor(const KavrelTrack& track) const {
  const TrackProOverlay* overlay = trackOverlays.find(trackKey(track));
  return overlay ? *overlay : TrackProOverlay{};
}

void ProLibraryEditService::putOverlay(const KavrelTrack& track, TrackProOverlay overlay) {
  trackOverlays.put(trackKey(track), std::move(overlay));
  changedAndSaved();
}

void ProLibraryEditService::updateTrackMetadata(const KavrelTrack& track, const MetadataChanges& changes) {
  TrackProOverlay::Changes c;
  c.title = changes.title;
  c.artist = changes.artist;
  c.album = changes.album;
  c.genre = changes.genre;
  c.comment = changes.comment;
  const TrackProOverlay next = overlayFor(track).copyWith(c);
  // A comment is kept in two places, the catalog's notes and the overlay, and both must be written
  // together. An absent comment leaves the notes alone, while an empty one is written.
  if (changes.comment) controller_.catalog().metadata().setNotes(track, *changes.comment);
  putOverlay(track, next);
}

void ProLibraryEditService::toggleMyTag(const KavrelTrack& track, const QString& tag) {
  const TrackProOverlay overlay = overlayFor(track);
  QStringList tags = overlay.myTags;
  // Tags are compared exactly, including case. A new tag goes to the end, so the order is the
  // order of adding.
  const qsizetype at = tags.indexOf(tag);
  if (at >= 0)
    tags.removeAt(at);
  else
    tags.append(tag);
  putOverlay(track, overlay.copyWith({.myTags = tags}));
}

void ProLibraryEditService::setTrackColorSlot(const KavrelTrack& track, int slot) {
  // Wraps any number into 0 to 5: 7 becomes 1 and 6 becomes 0. The added 6 is for negatives, where
  // C++ gives a negative remainder: -1 becomes 5.
  putOverlay(track, overlayFor(track).copyWith({.colorSlot = ((slot % 6) + 6) % 6}));
}

void ProLibraryEditService::toggleAnalysisLock(const KavrelTrack& track) {
  const TrackProOverlay overlay = overlayFor(track);
  putOverlay(track, overlay.copyWith({.analysisLocked = !overlay.analysisLocked}));
}

void ProLibraryEditService::addToPrepareList(const KavrelTrack& track) {
  // Keeps each id once and in the order of adding; adding it again neither moves it nor saves.
  if (prepareTrackIds_.contains(track.id)) return;
  prepareTrackIds_.append(track.id);
  changedAndSaved();
}

QString ProLibraryEditService::createFullLibraryBackup() {
  const QString folder = libraryToolsExportFolder(QStringLiteral("backups"));
  QString stamp = localIsoTimestamp();
  // Keeps the time's colons out of the file name, as some file systems do not accept them.
  stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
  const QString path = folder + QStringLiteral("/kavreldj_library_backup_") + stamp + QStringLiteral(".json");

  // Indexing a const JSON object requires the key to exist, so document() must contain the four
  // keys read below. Renaming one there means changing it here too.
  const nlohmann::ordered_json store = document();
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schema"] = 1;
  doc["createdAt"] = localIsoTimestamp().toStdString();
  doc["trackCount"] = controller_.catalog().crateTracks().size();
  nlohmann::ordered_json crates = nlohmann::ordered_json::array();
  for (const DjCrate& crate : CrateCuratorService::of(controller_).crates()) crates.push_back(crate.toJson());
  doc["crates"] = std::move(crates);
  doc["subCrateParents"] = store["subCrateParents"];
  doc["playlistFolders"] = store["playlistFolders"];
  doc["trackOverlays"] = store["trackOverlays"];
  doc["prepareTrackIds"] = store["prepareTrackIds"];
  nlohmann::ordered_json history = nlohmann::ordered_json::array();
  for (const HistoryPlayEntry& entry : history_) history.push_back(entry.toJson());
  doc["history"] = std::move(history);
  // The replace handler writes a substitute character for invalid UTF-8, where the default would
  // throw and one bad title would stop the whole backup.
  const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  writeStoreFile(path, QByteArray(text.data(), qsizetype(text.size())));
  statusMessage = QStringLiteral("Library backup saved: ") + path;
  emit changed();
  return path;
}

// Tests each path on disk at the time of the call. A directory at that path counts as missing,
// while tracks without a path are left out.
std::vector<KavrelTrack> ProLibraryEditService::findMissingTracks() const {
  std::vector<KavrelTrack> out;
  for (const KavrelTrack& track : controller_.catalog().crateTracks())
    if (!track.assetPath.isEmpty() && !QFileInfo(track.assetPath).isFile()) out.push_back(track);
  return out;
}

int ProLibraryEditService::relocateMissingFilesInDirectory(const QString& folder) {
  const std::vector<KavrelTrack> missing = findMissingTracks();
  if (missing.empty()) {
    statusMessage = QStringLiteral("All library tracks are present on disk.");
    emit changed();
    return 0;
  }
  // Checked after the missing tracks, so with nothing missing a wrong folder is not reported.
  if (!QFileInfo(folder).isDir()) {
    statusMessage = QStringLiteral("Folder not found: ") + folder;
    emit changed();
    return 0;
  }
  // Lower-cased file name to the first file listed under it; links are not followed or indexed.
  std::map<QString, QString> index;
  QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile()) continue;
    index.emplace(info.fileName().toLower(), info.filePath());
  }
  int found = 0;
  for (const KavrelTrack& track : missing) {
    // Matches by file name alone, ignoring case: "/old/Song.MP3" finds "/new/sub/song.mp3".
    // Contents are not compared, and two missing tracks with the same name get the same hit.
    const auto hit = index.find(lastPathPart(track.assetPath).toLower());
    if (hit == index.end()) continue;
    updateTrackMetadata(track, {.comment = QStringLiteral("Relocated -> ") + hit->second});
    ++found;
  }
  statusMessage = QStringLiteral("Relocated %1 of %2 missing file(s).").arg(found).arg(missing.size());
  emit changed();
  return found;
}

// Never waits for the disk. The first request starts a read and returns nothing; when a picture
// arrives, changed() is emitted and the next request gets it from the cache. An empty result can
// therefore mean "not read yet" as well as "no picture".
std::optional<QByteArray> ProLibraryEditService::artworkBytesForTrack(const KavrelTrack* track) {
  if (!track || track->assetPath.isEmpty()) return std::nullopt;
  const QString path = track->assetPath;
  if (const auto* cached = artworkCache_.find(path)) return *cached;
  // A view may ask again while the read is running; this keeps it to one read per path.
  if (artworkReading_.contains(path)) return std::nullopt;
  artworkReading_.insert(path);
  ++artworkReads_;
  // The path is captured by value because the track pointer may no longer be valid when the read
  // ends.
  thenOn(startUiWorker<std::optional<QByteArray>>([path] { return extractEmbeddedPicture(path); }), this,
         [this, path](QFuture<std::optional<QByteArray>> read) {
           artworkReading_.remove(path);
           std::optional<QByteArray> picture;
           // A read that failed or was cancelled has no result to fetch. It is cached as "no
           // picture", so the file is not read again while that entry remains.
           if (read.isResultReadyAt(0)) picture = read.result();
           // Room is made before the insert, which keeps the cache at or below its limit.
           if (artworkCache_.size() >= kArtworkCacheEntries) artworkCache_.eraseFirst();
           artworkCache_.put(path, picture);
           if (picture) emit changed();
         });
  return std::nullopt;
}

// Searches the start of the file for the byte marks of a JPEG or PNG instead of parsing tags, so
// it works the same for any container that stores the picture unchanged. It uses no member state
// and can run on the worker.
std::optional<QByteArray> ProLibraryEditService::extractEmbeddedPicture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // A pipe or a share may answer in parts: read on to the end or the scan's size.
  QByteArray buffer;
  while (buffer.size() < kArtworkScanBytes) {
    const QByteArray part = file.read(kArtworkScanBytes - buffer.size());
    if (part.isEmpty()) break;
    buffer += part;
  }
  // Also keeps n - 16 positive for the loop below.
  if (buffer.size() < 64) return std::nullopt;
  const qsizetype n = buffer.size();
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
  // WAVE files are not searched; raw samples could match the marks by chance.
  if (n >= 12 && buffer.startsWith("RIFF") && buffer.mid(8, 4) == "WAVE") return std::nullopt;
  // Stopping 16 bytes early keeps the reads up to b[i + 3] inside the buffer.
  for (qsizetype i = 0; i < n - 16; ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF &&
        (b[i + 3] == 0xE0 || b[i + 3] == 0xE1 || b[i + 3] == 0xDB || b[i + 3] == 0xEE)) {
      // The returned bytes include the end mark: a start at 100 and an end mark at 5000 give 4902
      // bytes. Without an end mark in the bytes read, the search goes on from the next position.
      for (qsizetype j = i + 16; j < n - 1; ++j)
        if (b[j] == 0xFF && b[j + 1] == 0xD9) return buffer.mid(i, j + 2 - i);
    } else if (b[i] == 0x89 && b[i + 1] == 'P' && b[i + 2] == 'N' && b[i + 3] == 'G') {
      // Through the four bytes after IEND; a picture ending the read bytes counts too.
      for (qsizetype j = i + 24; j <= n - 8; ++j)
        if (b[j] == 'I' && b[j + 1] == 'E' && b[j + 2] == 'N' && b[j + 3] == 'D') return buffer.mid(i, j + 8 - i);
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::app
