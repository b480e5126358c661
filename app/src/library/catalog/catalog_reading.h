#pragma once
// Reading the library catalog document: the track list with its clean-up (rejected, non-music,
// missing and repeated entries, placeholder analysis values), the ratings, watched folders, smart
// crates and playlists. These readers work on decoded JSON (the track list also element by element,
// for a reader that streams the catalog text) and change no controller state; they run on the UI
// thread or in the background read of a large catalog.

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/catalog/volume_paths.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class TrackEntryFields;

struct KavrelSmartCrateRule {
  QString id;
  QString name;
  QString query;

  static KavrelSmartCrateRule fromJson(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJson() const;
  bool operator==(const KavrelSmartCrateRule&) const = default;
};

// A playlist the DJ saved: its id, its name and its track ids in order.
struct KavrelSavedPlaylist {
  QString id;
  QString name;
  QStringList trackIds;

  nlohmann::ordered_json toJson() const;
  bool operator==(const KavrelSavedPlaylist&) const = default;
};

// A track whose file could not be tested (the system answered with another error than a missing
// file): the track is kept, and its file is found missing or not when it is loaded.
struct UncheckedTrackFile {
  QString path;
  // The operating system's text ("Permission denied").
  QString reason;
  bool operator==(const UncheckedTrackFile&) const = default;
};

struct PersistedTracks {
  // The catalog should be migrated (placeholder analysis values, entries without a library use).
  bool needsMigration = false;
  // Entries were dropped: the catalog should be written again.
  bool scrubbed = false;
  std::vector<KavrelTrack> tracks;
  // The kept tracks whose files could not be tested, in catalog order.
  std::vector<UncheckedTrackFile> uncheckedFiles;
  // Entries the folder rule left out (they lie below a folder of studio or work material): how
  // many, the first such folder, and whether they lie below others too.
  int studioLeftOut = 0;
  QString firstStudioFolder;
  bool moreStudioFolders = false;
};

struct CatalogSidecars {
  QStringList watchedFolders;
  std::vector<KavrelSavedPlaylist> playlists;
  // Key and stars 1..5, in document order.
  std::vector<std::pair<QString, int>> ratings;
  std::vector<KavrelSmartCrateRule> smartCrates;
};

// A rating that is not a number; the reading of the rest of the document ends there.
class CatalogFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Completes the cue points and sections of a track that is not a sample.
using EnsureCuesAndSections = std::function<KavrelTrack(KavrelTrack)>;

// Raised by the library's background work (the start's read of a large catalog, a migration)
// when it was asked to stop: the application is quitting. Deliberately no std::exception, so that
// no handler of a failed read or a failed file test takes it for what the files hold.
struct CatalogWorkStopped {};

// Raises CatalogWorkStopped once `stop` has been asked for.
inline void stopIfRequested(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CatalogWorkStopped{};
}

// Above this many entries no file is tested on disk.
inline constexpr int kExistenceTestLimit = 250;

// Reads a track array one element at a time, in order, as loadPersistedTracks does over the whole
// array. When the number of elements is not known beforehand (the array is streamed), the entries
// read wait until it is: with more than kExistenceTestLimit elements they go on at once, else they
// go on when the array ends, with their files tested. A failure (a value of the wrong type) ends
// the reading; it is raised by finish(), after the entries before it went through as they do in
// the array read. Once `stop` is asked for, the next element raises CatalogWorkStopped at once. A file test that fails for another reason than a missing file keeps the track
// (a folder the DJ cannot enter, a link loop or a failing drive is no sign that the file is gone).
class TrackListReader {
 public:
  TrackListReader(VolumeCache& volumes, const EnsureCuesAndSections& ensureCues,
                  std::optional<std::size_t> elements = std::nullopt, std::stop_token stop = {});
  // Room for `entries` tracks (a guess from the size of the text; the count itself stays open).
  void reserve(std::size_t entries);
  // An element that is not an object: it only counts.
  void skipElement();
  // An object element, decoded or with the members a streaming reader gathered.
  void entry(const nlohmann::ordered_json& entry);
  void entry(const TrackEntryFields& fields);
  // The reading has ended in a failure; later elements change nothing.
  bool failed() const { return failure_ || readFailure_; }
  // The array ended: its tracks, or the failure raised. Call once.
  PersistedTracks finish();

 private:
  template <class Member, class Read>
  void read(const Member& member, const Read& readTrack);
  void counted();
  // The test is decided: the waiting entries go on.
  void release(bool testFiles);
  // Drops a rejected, non-music, missing or repeated track, else appends it.
  void keep(std::optional<KavrelTrack>&& track);

  VolumeCache& volumes_;
  const EnsureCuesAndSections& ensureCues_;
  std::stop_token stop_;
  std::size_t elements_ = 0;
  // Whether files are tested; none while the number of elements is not known.
  std::optional<bool> testFiles_;
  std::vector<std::optional<KavrelTrack>> waiting_;
  // A failure of an entry read while earlier entries wait.
  std::exception_ptr readFailure_;
  std::exception_ptr failure_;
  QSet<QString> keys_;
  PersistedTracks out_;
};

// The tracks of a catalog's "tracks" array (anything else gives none). Throws TrackFormatError
// for a value of the wrong type in an entry, CatalogWorkStopped once `stop` is asked for.
PersistedTracks loadPersistedTracks(const nlohmann::ordered_json& tracks, VolumeCache& volumes,
                                    const EnsureCuesAndSections& ensureCues = {}, std::stop_token stop = {});

// The ratings, watched folders (as texts, not yet trimmed), smart crates and playlists of a
// catalog. Throws CatalogFormatError for a rating that is not a number.
CatalogSidecars parseCatalogSidecars(const nlohmann::ordered_json& catalog);

// "catalogSchemaVersion" below 2 (absent counts as 1).
bool catalogSchemaIsOld(const nlohmann::ordered_json& catalog);

}  // namespace kavrel::app
