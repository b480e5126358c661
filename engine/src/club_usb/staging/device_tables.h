#pragma once
// The numbering of an export's device databases: the colour list, the genre, artist, album and
// key tables, the track and cue rows, and the playlist tree and entries, all built from the staged
// tracks in staged order. Track number n is the staging index + 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device_formats/artwork.h"
#include "device_formats/databases.h"
#include "device_formats/pdb.h"
#include "imports/import_model.h"

namespace kavrel::engine::club_usb {

struct PioneerTables {
  std::vector<device_formats::PdbNamedRow> genres;
  std::vector<device_formats::PdbNamedRow> artists;
  std::vector<device_formats::PdbAlbumInput> albums;
  std::vector<device_formats::PdbNamedRow> keys;
  std::vector<device_formats::PdbNamedRow> colors;
  std::vector<device_formats::PdbArtworkInput> artwork;
  std::vector<device_formats::PdbTrackInput> tracks;
  std::vector<device_formats::DeviceLibCueInput> cues;
  std::vector<device_formats::PdbPlaylistTreeInput> playlist_tree;
  std::vector<device_formats::PdbPlaylistEntryInput> playlist_entries;
};

// "PIONEER/USBANLZ/P" + index / 4096 (three decimal digits) + "/" + index % 4096 (four upper-case
// hexadecimal digits).
std::string anlz_folder_rel(std::size_t staging_index);

// Seconds to whole milliseconds: negative as 0, halves away from zero.
std::int64_t seconds_to_ms(double seconds);

// `export_date` ("YYYY-MM-DD", UTC) goes into the added and analysed dates of every track row.
PioneerTables build_pioneer_tables(const std::vector<device_formats::StagedTrack>& staged,
                                   const std::vector<device_formats::GeneratedArtwork>& artwork,
                                   const std::vector<imports::ImportedPlaylist>& playlists,
                                   const std::string& export_date);

}  // namespace kavrel::engine::club_usb
