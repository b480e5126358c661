#pragma once
// Stick-relative path texts for messages, and the FAT32-safe names under which audio files are
// stored on a club USB stick ("/Contents/<artist>/<album>/<title>.<ext>"). Pure text work: nothing
// here touches the file system.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

// Contents paths already handed out in one export run, in ASCII-lower-case form.
using UsedRelPaths = std::set<std::string>;

// The components of a "/"-separated path text: "/" for the root marker first, then the names;
// empty components and "." (except a leading one of a relative path) are dropped, ".." is kept.
std::vector<std::string_view> path_components(std::string_view text);

// Only A..Z folded; every other byte kept.
std::string ascii_lower(std::string_view text);

// The path relative to the stick root with "/" separators: "." for the root itself, the whole path
// text (backslashes turned into "/") for a path outside the root.
std::string stick_relative_path(const fs::path& root, const fs::path& path);

// The error's display text (or the plain text) with every occurrence of the path's text replaced by
// its stick-relative form.
std::string stick_relative_error(const fs::path& root, const fs::path& path, const io::IoError& error);
std::string stick_relative_error(const fs::path& root, const fs::path& path, std::string_view text);

// The same error kind (and, for operating-system errors, the same error code) naming the path
// relative to the stick root.
io::IoError stick_relative_io_error(const fs::path& root, const fs::path& path, io::IoError error);

// One FAT32-safe name component cut to at most `limit` bytes on a character boundary; the fallback
// (taken as it is) when nothing is left.
std::string sanitize_fat32_component(std::string_view text, std::string_view fallback,
                                     std::size_t limit);

// The first `count` characters of a UTF-8 title with trailing dots and spaces dropped: what stays
// of the title in front of a "_<n>" suffix that makes a name unique.
std::string_view title_cut_for_suffix(std::string_view title, std::size_t count);

// "/Contents/" artist "/" album "/" title "." extension, each part made FAT32-safe.
std::string build_usb_contents_rel_path(std::string_view artist,
                                        std::optional<std::string_view> album,
                                        std::string_view title, std::string_view extension);

// As above, made unique (ASCII-case-insensitively) against `used` with "_2", "_3", ... suffixes on
// the title; every candidate tried is added to `used`.
std::string allocate_unique_usb_contents_rel_path(std::string_view artist,
                                                  std::optional<std::string_view> album,
                                                  std::string_view title,
                                                  std::string_view extension, UsedRelPaths& used);

}  // namespace kavrel::engine::club_usb
