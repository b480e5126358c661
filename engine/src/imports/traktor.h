#pragma once
// Traktor NML collections.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "imports/import_model.h"

namespace pugi {
class xml_node;
}

namespace kavrel::engine::imports::traktor {

IoResult<LibraryImportReport> import_traktor_nml_file(const std::string& path);
IoResult<LibraryImportReport> import_traktor_nml(std::string_view text);

// One ENTRY: the track with its primary key (VOLUME + DIR + FILE, only with a volume), or the
// reason it is skipped.
using EntryOutcome = std::variant<std::pair<ImportedTrack, std::optional<std::string>>, std::string>;
EntryOutcome parse_traktor_entry(const pugi::xml_node& entry);

// "/:Users/:dj/:" and "a.mp3" → "/Users/dj/a.mp3".
std::string traktor_location_to_path(std::string_view dir, std::string_view file);

// Appends the playlists found below the children of `parent`, flattened, in document order.
void collect_traktor_playlists(const pugi::xml_node& parent,
                               const std::unordered_map<std::string, std::string>& primary_keys,
                               std::vector<ImportedPlaylist>& playlists);

}  // namespace kavrel::engine::imports::traktor
