#include "library/catalog/catalog_load.h"

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/rating_map.h"
#include "library/catalog/track_metadata_store.h"
#include "library/json_fields.h"
#include "state/durable_file.h"
#include "state/json_nesting.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;
using json_fields::qs;

int CatalogState::ratingFor(const QString& key) const {
  const auto it = ratingSlots_.constFind(key);
  return it == ratingSlots_.cend() ? 0 : ratings_[*it].second;
}

void CatalogState::setRating(const QString& key, int stars) {
  if (const auto it = ratingSlots_.constFind(key); it != ratingSlots_.cend()) {
    ratings_[*it].second = stars;
    return;
  }
  ratingSlots_.insert(key, ratings_.size());
  ratings_.emplace_back(key, stars);
}

void CatalogState::clearRatings() {
  ratings_.clear();
  ratingSlots_.clear();
}

void CatalogState::applySidecars(const CatalogSidecars& sidecars) {
  for (const auto& [key, stars] : sidecars.ratings) setRating(key, stars);
  for (const QString& folder : sidecars.watchedFolders) {
    const QString trimmed = folder.trimmed();
    if (!trimmed.isEmpty() && !watchedFolders.contains(trimmed)) watchedFolders << trimmed;
  }
  smartCrates.insert(smartCrates.end(), sidecars.smartCrates.begin(), sidecars.smartCrates.end());
  savedPlaylists.insert(savedPlaylists.end(), sidecars.playlists.begin(), sidecars.playlists.end());
}

CatalogRead readCatalogDocument(const ojson& catalog, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues) {
  CatalogRead out;
  if (const auto it = catalog.find("tracks"); it != catalog.end()) out.tracks = loadPersistedTracks(*it, volumes, ensureCues);
  out.sidecars = parseCatalogSidecars(catalog);
  out.needsMigration = catalogSchemaIsOld(catalog) || out.tracks.needsMigration;
  return out;
}

CatalogFileLoad loadCatalogFile(const QString& path, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues) {
  CatalogFileLoad out;
  if (path.isEmpty() || !pathExists(path)) return out;
  out.found = true;
  try {
    const QByteArray bytes = readWholeFile(path);
    requireJsonNestingWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const ojson catalog = ojson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!catalog.is_object()) throw CatalogFormatError("not a JSON object");
    out.read = readCatalogDocument(catalog, volumes, ensureCues);
    return out;
  } catch (...) {
    out.read = CatalogRead{};
  }
  try {
    out.setAsidePath = setFileAsideStamped(path);
  } catch (...) {
    // The file stays where it is; it is still unreadable, so nothing was taken from it.
  }
  return out;
}

ojson RatingMap::toJson() const {
  ojson out = ojson::object();
  // Appended in place: each key is known to be new.
  auto& members = static_cast<ojson::object_t::Container&>(out.get_ref<ojson::object_t&>());
  members.reserve(entries_.size());
  for (const auto& [key, stars] : entries_) members.emplace_back(key, ojson(stars));
  return out;
}

namespace {

// The document of `state` with `tracks`; `exportStored` sets the store's ratings over the state's.
template <class ExportStored>
ojson catalogMapOf(const CatalogState& state, const std::vector<KavrelTrack>& tracks, const ExportStored& exportStored,
                   std::int64_t saveGeneration = 0) {
  ojson list = ojson::array();
  list.get_ref<ojson::array_t&>().reserve(tracks.size());
  for (const KavrelTrack& track : tracks)
    if (!TrackMetaCache::of(track)->isNonMusic) list.push_back(track.toJson());
  RatingMap ratings;
  for (const auto& [key, stars] : state.catalogRatings()) ratings.set(json_fields::utf8(key), stars);
  exportStored(ratings);
  ojson folders = ojson::array();
  for (const QString& folder : state.watchedFolders) folders.push_back(json_fields::utf8(folder));
  ojson crates = ojson::array();
  for (const KavrelSmartCrateRule& rule : state.smartCrates) crates.push_back(rule.toJson());
  ojson playlists = ojson::array();
  for (const KavrelSavedPlaylist& playlist : state.savedPlaylists) playlists.push_back(playlist.toJson());
  // Member by member: a braced list of members would copy the track list.
  ojson out = ojson::object();
  out["version"] = 1;
  out["catalogSchemaVersion"] = 2;
  out["tracks"] = std::move(list);
  out["ratings"] = ratings.toJson();
  out["watchedFolders"] = std::move(folders);
  out["smartCrates"] = std::move(crates);
  out["playlists"] = std::move(playlists);
  if (saveGeneration > 0) out[kCatalogSaveGenerationKey] = saveGeneration;
  return out;
}

}  // namespace

ojson buildCatalogMap(const CatalogState& state, const std::vector<KavrelTrack>& tracks, const TrackMetadataStore* store) {
  return catalogMapOf(state, tracks, [&](RatingMap& ratings) {
    if (store) store->exportDurableCatalogRatings(tracks, ratings);
  });
}

CatalogSnapshot takeCatalogSnapshot(const CatalogState& state, const std::vector<KavrelTrack>& tracks,
                                    const TrackMetadataStore* store) {
  CatalogSnapshot out;
  if (&tracks == &state.crateTracks) {
    out.state = state;
  } else {
    out.state.watchedFolders = state.watchedFolders;
    out.state.smartCrates = state.smartCrates;
    out.state.savedPlaylists = state.savedPlaylists;
    for (const auto& [key, stars] : state.catalogRatings()) out.state.setRating(key, stars);
    out.state.crateTracks = tracks;
  }
  if (store) out.stored = std::make_shared<const StoredTrackEntries>(store->storedEntries());
  return out;
}

CatalogSnapshot takeCatalogSnapshot(const CatalogState& state, std::vector<KavrelTrack>&& tracks,
                                    const TrackMetadataStore* store) {
  if (&tracks == &state.crateTracks) return takeCatalogSnapshot(state, static_cast<const std::vector<KavrelTrack>&>(tracks), store);
  const std::vector<KavrelTrack> none;
  CatalogSnapshot out = takeCatalogSnapshot(state, none, store);
  out.state.crateTracks = std::move(tracks);
  return out;
}

ojson buildCatalogMap(const CatalogSnapshot& snapshot) {
  const CatalogState& state = snapshot.state;
  return catalogMapOf(
      state, state.crateTracks,
      [&](RatingMap& ratings) {
        if (snapshot.stored)
          snapshot.stored->exportDurableCatalogRatings(state.crateTracks, [&](const QString& id) { return state.ratingFor(id); },
                                                       ratings);
      },
      snapshot.saveGeneration);
}

}  // namespace kavrel::app
