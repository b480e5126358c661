#include "library/catalog/catalog_load.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/catalog/catalog_copies.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/rating_map.h"
#include "library/catalog/track_metadata_store.h"
#include "library/json_fields.h"
#include "library/track_entry_fields.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"
#include "state/stores/json_text.h"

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

CatalogRead readCatalogDocument(const ojson& catalog, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues,
                                std::stop_token stop) {
  CatalogRead out;
  if (const auto it = catalog.find("tracks"); it != catalog.end())
    out.tracks = loadPersistedTracks(*it, volumes, ensureCues, std::move(stop));
  out.sidecars = parseCatalogSidecars(catalog);
  out.needsMigration = catalogSchemaIsOld(catalog) || out.tracks.needsMigration;
  return out;
}

namespace {

// Builds a value out of the events of its text, as nlohmann's own reader does (a repeated key
// keeps its first place and its last value).
class ValueBuilder {
 public:
  bool active() const { return !open_.empty(); }
  // The next value goes into `target`.
  void into(ojson& target) {
    target_ = &target;
    open_.clear();
  }
  void scalar(ojson value) { (void)place(std::move(value)); }
  void begin(bool object) { open_.push_back(place(object ? ojson(ojson::value_t::object) : ojson(ojson::value_t::array))); }
  void key(const std::string& key) { member_ = &(*open_.back())[key]; }
  void end() { open_.pop_back(); }

 private:
  ojson* place(ojson&& value) {
    if (open_.empty()) {
      *target_ = std::move(value);
      return target_;
    }
    ojson& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<ojson::array_t&>().push_back(std::move(value));
      return &parent.get_ref<ojson::array_t&>().back();
    }
    *member_ = std::move(value);
    return member_;
  }

  ojson* target_ = nullptr;
  // The arrays and objects being built, innermost last.
  std::vector<ojson*> open_;
  ojson* member_ = nullptr;
};

// Reads a catalog's text as it goes by: the track array's entries into records through a
// TrackListReader, every other member of the document into a small decoded document. A failure of
// the track list is kept until the text has been read whole: text that is not JSON fails first,
// as it does when the text is decoded before anything is read of it, and a later "tracks"
// replaces an earlier one with its failure.
class CatalogTextReader {
 public:
  using number_integer_t = ojson::number_integer_t;
  using number_unsigned_t = ojson::number_unsigned_t;
  using number_float_t = ojson::number_float_t;
  using string_t = ojson::string_t;
  using binary_t = ojson::binary_t;

  CatalogTextReader(std::size_t textSize, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues, std::stop_token stop)
      : textSize_(textSize), volumes_(volumes), ensureCues_(ensureCues), stop_(std::move(stop)) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(number_integer_t value) { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) { return scalar(value); }
  bool string(string_t& value) {
    if (!builder_.active() && skipping_ == 0 && level_ == Level::entry) {
      if (field_) fields_.setText(*field_, value);
      return true;
    }
    return scalar(std::move(value));
  }
  bool binary(binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return begin(true); }
  bool start_array(std::size_t) { return begin(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(string_t& key) {
    if (builder_.active()) {
      builder_.key(key);
    } else if (skipping_ > 0) {
    } else if (level_ == Level::entry) {
      field_ = trackEntryKeyOf(key);
    } else if (level_ == Level::document) {
      tracksKey_ = key == "tracks";
      if (tracksKey_) {
        // A repeated "tracks" replaces what the earlier one gave.
        tracks_ = PersistedTracks{};
        tracksFailure_ = nullptr;
      } else {
        key_ = key;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The text nests deeper than kMaxJsonNesting (the reading stopped there).
  bool tooDeep() const { return tooDeep_; }

  // The document after the text was read whole (sax_parse gave true).
  CatalogRead result() {
    if (level_ != Level::done) throw CatalogFormatError("not a JSON object");
    if (tracksFailure_) std::rethrow_exception(tracksFailure_);
    CatalogRead out;
    out.tracks = std::move(tracks_);
    out.sidecars = parseCatalogSidecars(rest_);
    out.needsMigration = catalogSchemaIsOld(rest_) || out.tracks.needsMigration;
    return out;
  }

 private:
  enum class Level { start, document, tracks, entry, done };

  bool scalar(ojson value) {
    if (builder_.active()) {
      builder_.scalar(std::move(value));
      return true;
    }
    if (skipping_ > 0) return true;
    switch (level_) {
      case Level::start:
      case Level::done:
        return false;  // not an object
      case Level::document:
        if (!tracksKey_) rest_[key_] = std::move(value);
        return true;
      case Level::tracks:
        list_->skipElement();
        return true;
      case Level::entry:
        if (field_) fields_.slot(*field_) = std::move(value);
        return true;
    }
    return false;
  }

  bool begin(bool object) {
    // Deeper text is refused before anything reads it.
    if (++depth_ > kMaxJsonNesting) {
      tooDeep_ = true;
      return false;
    }
    if (builder_.active()) {
      builder_.begin(object);
      return true;
    }
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    switch (level_) {
      case Level::start:
        if (!object) return false;
        level_ = Level::document;
        return true;
      case Level::done:
        return false;
      case Level::document:
        if (!tracksKey_) {
          builder_.into(rest_[key_]);
          builder_.begin(object);
        } else if (object) {
          skipping_ = 1;  // no array: no tracks
        } else {
          list_.emplace(volumes_, ensureCues_, std::nullopt, stop_);
          // A catalog's track entry takes a few hundred bytes of text.
          list_->reserve(textSize_ / 256);
          level_ = Level::tracks;
        }
        return true;
      case Level::tracks:
        if (!object || list_->failed()) {
          list_->skipElement();
          skipping_ = 1;
        } else {
          fields_.clear();
          field_.reset();
          level_ = Level::entry;
        }
        return true;
      case Level::entry:
        if (field_) {
          builder_.into(fields_.slot(*field_));
          builder_.begin(object);
        } else {
          skipping_ = 1;
        }
        return true;
    }
    return false;
  }

  bool end() {
    --depth_;
    if (builder_.active()) {
      builder_.end();
      return true;
    }
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (level_) {
      case Level::document:
        level_ = Level::done;
        return true;
      case Level::tracks:
        try {
          tracks_ = list_->finish();
        } catch (...) {
          tracksFailure_ = std::current_exception();
        }
        list_.reset();
        level_ = Level::document;
        return true;
      case Level::entry:
        list_->entry(fields_);
        level_ = Level::tracks;
        return true;
      case Level::start:
      case Level::done:
        return false;
    }
    return false;
  }

  std::size_t textSize_;
  VolumeCache& volumes_;
  const EnsureCuesAndSections& ensureCues_;
  std::stop_token stop_;
  Level level_ = Level::start;
  // The arrays and objects open at this point of the text.
  int depth_ = 0;
  bool tooDeep_ = false;
  // Levels of a value that nothing reads, still open.
  int skipping_ = 0;
  ValueBuilder builder_;
  // The document's members other than "tracks".
  ojson rest_ = ojson::object();
  // The document's current key, and whether it is "tracks".
  std::string key_;
  bool tracksKey_ = false;
  std::optional<TrackListReader> list_;
  PersistedTracks tracks_;
  std::exception_ptr tracksFailure_;
  // The current entry's members, and the key of the member being read (none: a key not read).
  TrackEntryFields fields_;
  std::optional<TrackEntryKey> field_;
};

}  // namespace

CatalogRead readCatalogText(std::string_view text, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues,
                            std::stop_token stop) {
  CatalogTextReader reader(text.size(), volumes, ensureCues, std::move(stop));
  if (!ojson::sax_parse(text.data(), text.data() + text.size(), &reader)) {
    if (reader.tooDeep()) throw JsonNestingError();
    throw CatalogFormatError("not a JSON object");
  }
  return reader.result();
}

CatalogFileLoad loadCatalogFile(const QString& path, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues) {
  CatalogFileLoad out;
  if (path.isEmpty() || !pathExists(path)) return out;
  out.found = true;
  try {
    const QByteArray bytes = withLoneSurrogatesReplaced(readWholeFile(path));
    out.read = readCatalogText(std::string_view(bytes.constData(), std::size_t(bytes.size())), volumes, ensureCues);
  } catch (const std::exception& e) {
    out.read = CatalogRead{};
    out.error = saveFailureReason(e);
  } catch (...) {
    out.read = CatalogRead{};
    out.error = QStringLiteral("unknown error");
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
                   std::int64_t saveGeneration = 0, bool migrationPending = false) {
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
  out["catalogSchemaVersion"] = migrationPending ? 1 : 2;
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
      snapshot.saveGeneration, snapshot.migrationPending);
}

}  // namespace kavrel::app
