#pragma once
// rekordbox XML collections: the importer (strict, with a salvage scan of the TRACK elements
// of a damaged file) and the exporter.

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "imports/import_model.h"

namespace pugi {
class xml_node;
}

namespace kavrel::engine::imports::rekordbox {

IoResult<LibraryImportReport> import_rekordbox_xml_file(const std::string& path);
IoResult<LibraryImportReport> import_rekordbox_xml(std::string_view text);

// One TRACK element: a track, or the message saying why it cannot be imported.
using TrackNodeOutcome = std::variant<ImportedTrack, std::string>;
TrackNodeOutcome parse_track_node(const pugi::xml_node& track);

// Appends the playlists below a PLAYLISTS or NODE element, flattened, in document order.
void collect_playlists(const pugi::xml_node& node, const std::unordered_map<std::string, std::string>& track_ids,
                       std::vector<ImportedPlaylist>& playlists);

// Attribute numbers: a value, or the message naming the text and the field label.
std::variant<double, std::string> parse_finite_pos(std::string_view text, std::string_view label);
std::variant<double, std::string> parse_finite_non_neg(std::string_view text, std::string_view label);

// The collection text of the tracks and playlists, line by line in a fixed layout.
std::string export_rekordbox_xml(const std::vector<ImportedTrack>& tracks,
                                 const std::vector<ImportedPlaylist>& playlists);

}  // namespace kavrel::engine::imports::rekordbox
