#pragma once
// The library catalog held by the controller (tracks, star ratings, watched folders, smart crates,
// saved playlists), reading it from "library_catalog.json" and building the document it saves.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/catalog/catalog_reading.h"

namespace kavrel::app {

class StoredTrackEntries;
class TrackMetadataStore;

// Above this size the catalog file is read in the background.
inline constexpr qint64 kLargeCatalogFileBytes = 524288;
// Above this size the library database (which holds a copy of the catalog beside the tracks'
// rows) is read in the background too.
inline constexpr qint64 kLargeCatalogDatabaseBytes = 2 * 1048576;

struct CatalogState {
  std::vector<KavrelTrack> crateTracks;
  QStringList watchedFolders;
  std::vector<KavrelSmartCrateRule> smartCrates;
  std::vector<KavrelSavedPlaylist> savedPlaylists;

  // Track key to stars, in the order the keys were first added.
  const std::vector<std::pair<QString, int>>& catalogRatings() const { return ratings_; }
  // The stars under `key`, 0 when none.
  int ratingFor(const QString& key) const;
  void setRating(const QString& key, int stars);
  // Drops every rating.
  void clearRatings();
  // Adds the ratings (a present key takes the new value), the watched folders (trimmed, blank and
  // present ones skipped), the smart crates and the playlists.
  void applySidecars(const CatalogSidecars& sidecars);

 private:
  std::vector<std::pair<QString, int>> ratings_;
  // Place of each key in ratings_.
  QHash<QString, std::size_t> ratingSlots_;
};

// What reading a catalog document gave.
struct CatalogRead {
  PersistedTracks tracks;
  CatalogSidecars sidecars;
  // The schema is old or an entry asks for it.
  bool needsMigration = false;
};

// Reads a decoded catalog (tracks and sidecars). Throws like loadPersistedTracks and
// parseCatalogSidecars.
CatalogRead readCatalogDocument(const nlohmann::ordered_json& catalog, VolumeCache& volumes,
                                const EnsureCuesAndSections& ensureCues = {}, std::stop_token stop = {});

// Reads a catalog from its JSON text with the result and failures of readCatalogDocument over the
// decoded text, without decoding the track list whole: each track entry becomes its record while
// the text goes by. Text that is not a JSON object throws CatalogFormatError, text nested deeper
// than kMaxJsonNesting JsonNestingError; once `stop` is asked for, the next track entry raises
// CatalogWorkStopped.
CatalogRead readCatalogText(std::string_view text, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues = {},
                            std::stop_token stop = {});

struct CatalogFileLoad {
  // False without a file.
  bool found = false;
  // Why the file could not be used (not readable, not a JSON object, or an entry or rating of the
  // wrong type); empty when it was read. The library is then empty.
  QString error;
  CatalogRead read;
};

// Reads the catalog file at `path`, and only reads it: an unreadable file is left as it is, for
// its owner to set aside before anything could overwrite it.
CatalogFileLoad loadCatalogFile(const QString& path, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues = {});

// What a catalog save needs of the library, taken by value on the UI thread so that the document
// can be built and encoded on the saver's worker while the library goes on changing. The copies
// share their strings and the store's containers with the originals, so taking one costs little
// more than one pass over the track list.
struct CatalogSnapshot {
  // The state with the persisted catalog tracks in `crateTracks`.
  CatalogState state;
  // The track metadata store's entries; none without a store.
  std::shared_ptr<const StoredTrackEntries> stored;
  // The save generation the document carries ("saveGeneration", after the table's keys); none
  // when 0.
  std::int64_t saveGeneration = 0;
  // The library still needs its migration (it was read, and saved before the migration ran): the
  // document keeps the schema that makes the next start migrate it.
  bool migrationPending = false;
};

// The snapshot of `state` with `tracks` (the persisted catalog tracks) and the store's entries.
// The store's catalog ratings are read from the snapshot's state, which is what the controller
// wires its store to.
CatalogSnapshot takeCatalogSnapshot(const CatalogState& state, const std::vector<KavrelTrack>& tracks,
                                    const TrackMetadataStore* store);
// The same with `tracks` moved into the snapshot (a copy made for it alone is not copied again).
CatalogSnapshot takeCatalogSnapshot(const CatalogState& state, std::vector<KavrelTrack>&& tracks,
                                    const TrackMetadataStore* store);

// The catalog document of `state` with `tracks` (the persisted catalog tracks): non-music tracks
// left out of "tracks", the ratings of the state with the store's export over them.
nlohmann::ordered_json buildCatalogMap(const CatalogState& state, const std::vector<KavrelTrack>& tracks,
                                       const TrackMetadataStore* store);
// The same document from a snapshot (any thread).
nlohmann::ordered_json buildCatalogMap(const CatalogSnapshot& snapshot);

}  // namespace kavrel::app
