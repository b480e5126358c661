#pragma once
// Music discovery: finds the user's music on disk and turns every usable audio file into a
// DiscoveredAudioEntry. It reads the library exports of other DJ programs and of Apple Music,
// walks music folders (and, when asked, mounted external volumes), follows M3U playlists and
// screens every file (excluded folders, studio and work material, the same song in another
// format of one folder, older project versions, non-music audio) before it reads the file's tags
// and classifies the track.
//
// A scan owns all of its state; discoverMusic is synchronous and runs on one thread, the
// background form runs it on a one-shot worker with copied arguments.

#include <QFuture>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "library/discovery/external_music_volume.h"
#include "library/library_enums.h"

namespace kavrel::app {

struct DiscoveredAudioEntry {
  QString path;  // canonical path
  QString title;
  QString artist;
  QString genre;  // canonical genre
  QString album;  // empty when none
  std::optional<double> bpm;           // 40..240
  std::optional<QString> camelotKey;   // "08A"
  std::optional<double> durationS;     // above 0
  std::optional<int> rating;           // stars read from the tags
  LibraryUse libraryUse = LibraryUse::play;
  std::optional<SampleCategory> sampleCategory;
  QString folderId;
  bool operator==(const DiscoveredAudioEntry&) const = default;
};

struct LibraryDiscoveryScanResult {
  // In discovery order.
  std::vector<DiscoveredAudioEntry> entries;
  // Playlist name to the canonical paths listed under it (duplicates kept), in insertion order.
  std::vector<std::pair<QString, QStringList>> playlistPaths;
  // One line per source that added entries, in scan order: "Rekordbox (120)".
  QStringList sourceSummaries;
  // Audio and playlist files, and folders, left out because their names are not valid UTF-8
  // (the library keeps every path as text); the first of them as shown (invalid bytes as U+FFFD).
  int skippedNameFiles = 0;
  int skippedNameFolders = 0;
  QString firstSkippedName;
  // Audio files left out because they lie below a folder of studio or work material ("tmp",
  // "work", "build", …; isExcludedStudioOrWipPath), the first such folder, and whether others
  // left files out too.
  int studioFolderFiles = 0;
  QString firstStudioFolder;
  bool moreStudioFolders = false;
  // The count of those files stopped at the walk's cap: there are more.
  bool studioFolderFilesCapped = false;
};

// Where mounted external volumes are looked for: mount points of the mount table that lie
// `minDepth` to `maxDepth` folders below one of the roots.
struct ExternalVolumeRoot {
  QString folder;
  int minDepth = 1;
  int maxDepth = 1;
  bool operator==(const ExternalVolumeRoot&) const = default;
};

struct ExternalVolumeSource {
  QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
  // "/media/<user>/<label>" (or "/media/<label>"), "/run/media/<user>/<label>", "/mnt/<label>".
  std::vector<ExternalVolumeRoot> roots = {{QStringLiteral("/media"), 1, 2},
                                           {QStringLiteral("/run/media"), 2, 2},
                                           {QStringLiteral("/mnt"), 1, 1}};
  bool operator==(const ExternalVolumeSource&) const = default;
};

// Shared between a running scan and whoever started it.
struct DiscoveryRunControl {
  // Set to end the scan at its next yield point (every 250 listed folder entries) or between
  // sources; what was found so far is returned.
  std::atomic<bool> stop{false};
  // Folder entries the walk has listed so far.
  std::atomic<std::int64_t> listedEntries{0};
};

struct DiscoveryRequest {
  // Folders the user removed from the library.
  QStringList excludedFolders;
  // Files or folders to scan in place of the default sources (when given and not empty).
  std::optional<QStringList> explicitRoots;
  bool includeDownloads = false;
  bool includeExternalVolumes = false;
  // The user's own artist names.
  QStringList ownArtistAliases;
  // The home and roaming folders; HOME (else USERPROFILE) and APPDATA of the environment when
  // none.
  std::optional<QString> home;
  std::optional<QString> appData;
  ExternalVolumeSource volumes;
  std::shared_ptr<DiscoveryRunControl> control;
};

class LibraryDiscoveryEngine {
 public:
  LibraryDiscoveryEngine() = delete;

  static constexpr int kMaxEntries = 100000;
  static constexpr std::int64_t kMaxLibraryFileBytes = 64LL * 1024 * 1024;
  static constexpr int kYieldEvery = 250;

  static LibraryDiscoveryScanResult discoverMusic(const DiscoveryRequest& request);
  // discoverMusic on a one-shot UI worker; the request is copied in and the result handed back
  // whole.
  static QFuture<LibraryDiscoveryScanResult> discoverMusicInBackground(DiscoveryRequest request);

  // Mounted external volumes, sorted by label (code units), then path. Hidden labels and system,
  // backup and recovery volumes are left out.
  static std::vector<ExternalMusicVolume> detectExternalMusicVolumes(const ExternalVolumeSource& source = {});
  // The same, answered from the last detection of the same source when it is under 15 s old.
  static QFuture<std::vector<ExternalMusicVolume>> detectExternalMusicVolumesAsync(const ExternalVolumeSource& source = {});
  // The last detected list (empty before the first detection).
  static std::vector<ExternalMusicVolume> cachedExternalMusicVolumes();
  // Whether a volume label is one the discovery never offers.
  static bool isSkippedVolumeLabel(const QString& label);

  // Sample packs, loops, stems, application and system sounds, spoken word.
  static bool isLikelySampleOrSystemAudioPath(const QString& path);
  // The bracketed mix or version label of a title ("Extended Mix"), else "Original".
  static QString extractMixVersion(const QString& title);

  // The folder that stands for a production project folder: its FINAL/MASTER, FINAL, or first
  // "final" folder (with its first "master"/"masters" folder when it has one); none without one
  // or when listing fails.
  static std::optional<QString> resolveCanonicalProjectFinalDir(const QString& folder);

  // The status-line addition for the names a scan left out (" · 1 file skipped: its name is not
  // valid UTF-8 (…)"); empty when it left none out.
  static QString skippedNamesStatus(const LibraryDiscoveryScanResult& result);
  // What the folder rule left out: "2 files left out: they lie below /home/dj/tmp, and files below
  // a folder named tmp count as studio or work material"; empty when it left out nothing.
  static QString studioFoldersClause(const LibraryDiscoveryScanResult& result);

  // The folder of the application's own club USB export (it holds
  // ".kavrel_sync/library_manifest.json"): its "Contents" folder holds copies of library tracks
  // and is no new music.
  static bool isOwnClubExportRoot(const QString& folder);

  static QString _xmlUnescape(const QString& text);
  // A playlist or library entry (a file URL, an absolute or a relative path) as a path; relative
  // paths are joined to `baseFolder`.
  static QString _decodeFileUrlOrRelative(const QString& entry, const QString& baseFolder);
};

}  // namespace kavrel::app
