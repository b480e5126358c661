#pragma once
// Importing one library file of another program: the format from a hint or from the file name,
// the importer of that format, and the conversion of playlist entries and live-set clips into
// the common import report.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imports/ableton.h"
#include "imports/import_model.h"
#include "imports/playlists.h"

namespace kavrel::engine::imports {

// The hint trimmed of white space with A..Z lowered.
std::string normalize_format_hint(std::string_view hint);

// The format name for a normalised hint: the hint itself when it names a format, the name
// detected from the path for "" and "auto"; none for an unknown hint.
std::optional<std::string> resolve_import_format(const std::string& normalized_hint,
                                                 std::string_view path);

// Reads and converts the file with the importer of a resolved format: the report, or the text
// that tells the user why it failed.
std::variant<LibraryImportReport, std::string> import_library_file(const std::string& format,
                                                                   const std::string& path);

// Playlist entries as tracks (no playlist); ids come from the entries' paths. A relative entry
// names a file beside the playlist: it is joined to the folder of `playlist_path`. URIs and
// absolute paths stay as written.
LibraryImportReport report_from_m3u(const std::vector<playlists::TracklistEntry>& entries,
                                    std::string_view playlist_path);
// Clips with a file path as tracks, and one playlist named after the set file.
LibraryImportReport report_from_ableton(const ableton::AbletonSetImport& set,
                                        std::string_view set_path);

}  // namespace kavrel::engine::imports
