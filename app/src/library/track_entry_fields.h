#pragma once
// The members of a catalog track entry under the keys the record reader looks at, gathered one
// by one by a reader that streams the catalog text instead of decoding it whole. Included by the
// record sources and the catalog readers only: it brings in the whole of nlohmann/json.

#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kavrel::app {

// The keys of an entry that the reader looks at.
enum class TrackEntryKey {
  id, title, artist, genre, album, bpm, camelotKey, musicalKey, durationS, assetPath, energy,
  integratedLufs, isAnalyzed, keyConfidence, energyConfidence, addedEpochMs, libraryUse,
  sampleCategory, folderId, autoFiled, cuePointsS, sections, isDemo, count
};

inline constexpr std::pair<std::string_view, TrackEntryKey> kTrackEntryKeys[] = {
    {"id", TrackEntryKey::id}, {"title", TrackEntryKey::title}, {"artist", TrackEntryKey::artist},
    {"genre", TrackEntryKey::genre}, {"album", TrackEntryKey::album}, {"bpm", TrackEntryKey::bpm},
    {"camelotKey", TrackEntryKey::camelotKey}, {"musicalKey", TrackEntryKey::musicalKey},
    {"durationS", TrackEntryKey::durationS}, {"assetPath", TrackEntryKey::assetPath},
    {"energy", TrackEntryKey::energy}, {"integratedLufs", TrackEntryKey::integratedLufs},
    {"isAnalyzed", TrackEntryKey::isAnalyzed}, {"keyConfidence", TrackEntryKey::keyConfidence},
    {"energyConfidence", TrackEntryKey::energyConfidence}, {"addedEpochMs", TrackEntryKey::addedEpochMs},
    {"libraryUse", TrackEntryKey::libraryUse}, {"sampleCategory", TrackEntryKey::sampleCategory},
    {"folderId", TrackEntryKey::folderId}, {"autoFiled", TrackEntryKey::autoFiled},
    {"cuePointsS", TrackEntryKey::cuePointsS}, {"sections", TrackEntryKey::sections},
    {"isDemo", TrackEntryKey::isDemo}};

// The table lists the keys in their order.
constexpr bool trackEntryKeysInOrder() {
  for (std::size_t i = 0; i < std::size(kTrackEntryKeys); ++i)
    if (std::size_t(kTrackEntryKeys[i].second) != i) return false;
  return std::size(kTrackEntryKeys) == std::size_t(TrackEntryKey::count);
}
static_assert(trackEntryKeysInOrder());

// The key named `name`; none for a key the reader does not look at.
inline std::optional<TrackEntryKey> trackEntryKeyOf(std::string_view name) {
  for (const auto& [known, key] : kTrackEntryKeys)
    if (known.size() == name.size() && known == name) return key;
  return std::nullopt;
}

// One entry's members, filled while the entry's text goes by. A key that comes twice keeps its
// last value, as it does in a decoded object.
class TrackEntryFields {
 public:
  using Value = nlohmann::ordered_json;

  // Forgets the members; their storage stays for the next entry.
  void clear() { present_.reset(); }
  // The place of the value under `key`, marked present.
  Value& slot(TrackEntryKey key) {
    present_.set(std::size_t(key));
    return values_[std::size_t(key)];
  }
  // Sets the text under `key`, reusing the room of the text held there before.
  void setText(TrackEntryKey key, const std::string& text) {
    Value& value = slot(key);
    if (value.is_string())
      value.get_ref<std::string&>().assign(text);
    else
      value = text;
  }
  // The member, null values included; none when the key is missing.
  const Value* member(TrackEntryKey key) const {
    return present_.test(std::size_t(key)) ? &values_[std::size_t(key)] : nullptr;
  }

 private:
  std::array<Value, std::size_t(TrackEntryKey::count)> values_{};
  std::bitset<std::size_t(TrackEntryKey::count)> present_;
};

}  // namespace kavrel::app
