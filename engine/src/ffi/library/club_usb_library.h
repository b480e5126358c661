#pragma once
// The library as the club USB exports hand it over: every track with its cues, loops, grid,
// sections and extended metadata, and every playlist with its track ids in playlist order.

#include <cstddef>
#include <string>
#include <vector>

#include "contracts/expected.h"
#include "crate_db/crate_db.h"
#include "imports/import_model.h"

namespace kavrel::engine::ffi {

struct UsbLibrary {
  std::vector<imports::ImportedTrack> tracks;
  std::vector<imports::ImportedPlaylist> playlists;
  std::size_t track_pages = 0;  // pages of tracks read
};

inline constexpr std::uint32_t kUsbTrackPage = 5000;

// The caller holds the database. Fails only when a page of tracks cannot be read, with the
// database error's text.
contracts::Expected<UsbLibrary, std::string> load_tracks_and_playlists_for_usb(crate_db::CrateDb& db);

}  // namespace kavrel::engine::ffi
