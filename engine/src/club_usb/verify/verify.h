#pragma once
// Reading a club USB tree back the way the DJ players will: the Pioneer side (device database
// pages, artwork, analysis files, device library database, settings file), the Denon side (the
// Engine Library databases) and the driver that runs the sides a profile selects. Every problem is
// one line of text, in the order the checks run; nothing in the tree is changed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/export/request.h"
#include "club_usb/staging/validation.h"
#include "device_formats/pdb.h"

namespace kavrel::engine::club_usb {

// Not empty, no NUL, ":" or backslash, and no ".." segment.
bool is_valid_pdb_path(std::string_view path) noexcept;

struct PioneerCounters {
  std::uint64_t tracks = 0;
  std::uint64_t playlists = 0;
  std::uint64_t hot_cues = 0;
  std::uint64_t stem_edits = 0;
  std::uint64_t pdb_tracks = 0;  // track rows of export.pdb, for the Denon cross-check
};

void verify_pioneer_usb(const VerifyRoots& roots, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                        PioneerCounters& counters);

// The DAT file named by the track's analyze path and the EXT and 2EX files beside it.
void verify_track_analysis_files(const VerifyRoots& roots, const device_formats::ParsedPdbTrack& track,
                                 std::vector<std::string>& errors, std::vector<std::string>& warnings,
                                 std::uint64_t& hot_cues);

struct DenonCounters {
  std::uint64_t tracks = 0;
  std::uint64_t playlists = 0;
  std::uint64_t stem_edits = 0;
};

void verify_denon_usb(const VerifyRoots& roots, std::vector<std::string>& errors, DenonCounters& counters);

ClubUsbVerifyReport verify_tree(const VerifyRoots& roots, UsbTargetProfile profile);

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// Whether a title carries one of the stem edit suffixes.
bool has_stem_edit_suffix(std::string_view title) noexcept;

}  // namespace kavrel::engine::club_usb
