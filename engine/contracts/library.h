#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/camelot.h"
#include "contracts/enum_text.h"

namespace kavrel::contracts {

// Where a library track came from.
enum class TrackOrigin : std::uint8_t { BundledDemo, Local, UserImport, WatchedVault, Streaming };

template <>
struct EnumTexts<TrackOrigin> {
  static constexpr std::array<std::string_view, 5> texts{"bundled_demo", "local", "user_import",
                                                         "watched_vault", "streaming"};
};

struct TrackSummary {
  std::string id;
  std::string uri;
  std::string title;
  std::string artist;
  std::optional<std::string> genre;
  double duration_s = 0.0;
  std::uint32_t sample_rate = 0;
  std::optional<double> bpm;
  std::optional<CamelotKey> camelot_key;
  std::optional<std::string> musical_key;
  std::optional<float> loudness_lufs;
  std::uint8_t rating = 0;
  std::optional<std::uint8_t> energy;  // 0..10
  std::uint32_t plays = 0;
  std::optional<std::string> color_hex;
  TrackOrigin origin = TrackOrigin::Local;
  bool has_stems = false;
  bool has_lyrics = false;
  bool analyzed = false;
};

struct HotCue {
  std::uint8_t slot = 0;
  double position_s = 0.0;
  std::optional<std::string> label;
  std::optional<std::string> color_hex;
};

struct MemoryCue {
  std::string id;
  double position_s = 0.0;
  std::optional<std::string> label;
  std::optional<std::string> color_hex;
};

struct SavedLoop {
  std::string id;
  double start_s = 0.0;
  double end_s = 0.0;
  float beats = 0.0f;
  std::optional<std::string> label;
  std::optional<std::string> color_hex;
};

// Records as objects of the document model (keys sorted; every key present, absent values and
// non-finite numbers null, single-precision values widened to double).
nlohmann::json to_json_value(const TrackSummary& track);
nlohmann::json to_json_value(const HotCue& cue);
nlohmann::json to_json_value(const MemoryCue& cue);
nlohmann::json to_json_value(const SavedLoop& loop);

// Appends the compact text of to_json_value(track).dump() without building the object: the same
// bytes, keys in ascending byte order. Throws std::invalid_argument for text that is not UTF-8
// (as the dump refuses it).
void append_json(std::string& out, const TrackSummary& track);

// Hot cues and saved loops with their keys in field order, for documents written with
// indentation (the club USB manifest); write_pretty gives the text of one record.
nlohmann::ordered_json to_ordered_json(const HotCue& cue);
nlohmann::ordered_json to_ordered_json(const SavedLoop& loop);
std::string write_pretty(const HotCue& cue);
std::string write_pretty(const SavedLoop& loop);

// The app catalog projection: `tracks` becomes an array of one object per track, in list order,
// and `ratings` an object with the rating of each rated track under its id.
void project_catalog(const std::vector<TrackSummary>& tracks, nlohmann::json& catalog_tracks,
                     nlohmann::json& ratings);

// The catalog document built from the library when no stored catalog exists.
nlohmann::json catalog_document(const std::vector<TrackSummary>& tracks);

}  // namespace kavrel::contracts
