/*
 * Checks the Pioneer side of a stick: export.pdb is parsed once, and its rows are checked against
 * each other and against the files they name. The parsed result then goes to the check of
 * exportLibrary.db, which compares row counts with it, and the settings file comes last. Problems
 * are added to the caller's lists and the run goes on where it can. The parsed data is owned by
 * verify_pioneer_usb, and a null pointer to it tells the library check that there is nothing to
 * compare with.
 */
#include <sys/stat.h>

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/verify/read_only_db.h"
#include "club_usb/verify/verify.h"
#include "contracts/text_util.h"
#include "device_formats/artwork.h"
#include "device_formats/settings.h"

namespace kavrel::engine::club_usb {

namespace {

// Turns a path such as "/Contents/a.mp3" into "Contents/a.mp3", so that it can be placed under a
// root. The result is a view into the argument and must not outlive it.
std::string_view strip_leading_slashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return p;
}

std::string shown_path(const VerifyRoots& roots, const fs::path& file) {
  return roots.shown(file);
}

// The thumbnail beside an artwork file: its name without the extension, then "_m.jpg".
fs::path thumbnail_of(const fs::path& artwork) {
  // "a1.jpg" gives "a1_m.jpg" in the same folder. An empty name, or one that is not valid UTF-8,
  // falls back to the stem "00001".
  const std::string name = artwork.filename().string();
  std::string stem = artwork.stem().string();
  if (name.empty() || !contracts::is_valid_utf8(name)) stem = "00001";
  return artwork.parent_path() / (stem + "_m.jpg");
}

// Steps 1 to 7: export.pdb and everything its tracks name. False when export.pdb could not be
// read or parsed.
const device_formats::ParsedPdb* check_pdb(const VerifyRoots& roots, std::vector<std::string>& errors,
                                           std::vector<std::string>& warnings, PioneerCounters& counters,
                                           device_formats::ParsedPdb& storage) {
  namespace df = device_formats;
  auto [bytes, why] = read_tree_file(roots.root / "PIONEER/rekordbox/export.pdb");
  if (!bytes) {
    errors.push_back("missing PIONEER/rekordbox/export.pdb: " + why);
    return nullptr;
  }
  auto parsed = df::parse_pdb(*bytes);
  // The raw bytes are dropped once parsed, so they are not held in memory during the file checks
  // that follow.
  bytes.reset();
  if (!parsed) {
    errors.push_back("export.pdb parse error: " + parsed.error().display());
    return nullptr;
  }
  // The result is moved into the caller's storage and the returned pointer refers to it, so it
  // stays valid as long as that storage does.
  storage = std::move(parsed).value();
  const df::ParsedPdb& pdb = storage;

  for (std::uint32_t type : {df::kPdbTracks, df::kPdbGenres, df::kPdbArtists, df::kPdbAlbums, df::kPdbKeys,
                             df::kPdbColors, df::kPdbArtwork, df::kPdbPlaylistTree, df::kPdbPlaylistEntries})
    if (!pdb.has_table(type)) errors.push_back("export.pdb missing required table id " + std::to_string(type));
  counters.pdb_tracks = pdb.tracks.size();
  counters.playlists = pdb.playlist_nodes.size();

  // Id sets for the reference checks below. They are filled completely first, so a row may name
  // another that stands later in its table.
  std::unordered_set<std::uint32_t> track_ids, artist_ids, album_ids, node_ids;
  std::unordered_map<std::uint32_t, std::string> artwork_map;
  for (const auto& t : pdb.tracks) track_ids.insert(t.id);
  for (const auto& a : pdb.artists) artist_ids.insert(a.id);
  for (const auto& a : pdb.albums) album_ids.insert(a.id);
  for (const auto& n : pdb.playlist_nodes) node_ids.insert(n.id);
  for (const auto& a : pdb.artworks) artwork_map.emplace(a.id, a.path);
  // The sets keep each id once, so a set smaller than its table means a repeat: ids 1, 2, 2 give a
  // set of 2 for 3 rows. One message covers all five tables.
  if (track_ids.size() < pdb.tracks.size() || artist_ids.size() < pdb.artists.size() ||
      album_ids.size() < pdb.albums.size() || node_ids.size() < pdb.playlist_nodes.size() ||
      artwork_map.size() < pdb.artworks.size())
    errors.push_back("Duplicate identifiers in export.pdb");

  std::set<std::pair<std::uint32_t, std::uint32_t>> entry_keys;
  for (const auto& e : pdb.playlist_entries) {
    // A position in a playlist may be used once. The pair is the key, so index 1 can occur in
    // playlist 4 and again in playlist 5, but not twice in playlist 4.
    const bool repeated = !entry_keys.emplace(e.playlist_id, e.entry_index).second;
    if (repeated || !track_ids.count(e.track_id) || !node_ids.count(e.playlist_id))
      errors.push_back("Invalid export.pdb playlist " + std::to_string(e.playlist_id) + " entry " +
                       std::to_string(e.entry_index) + " for track " + std::to_string(e.track_id));
  }
  for (const auto& a : pdb.albums)
    if (a.artist_id != 0 && !artist_ids.count(a.artist_id))
      errors.push_back("Missing artist " + std::to_string(a.artist_id) + " for album " + std::to_string(a.id));

  std::unordered_set<std::string> audio_paths;
  std::unordered_set<std::uint32_t> artworks_done;
  for (const auto& t : pdb.tracks) {
    const std::string id = std::to_string(t.id);
    // An id of 0 means that no artist or album is set, so it is not looked up.
    if ((t.artist_id != 0 && !artist_ids.count(t.artist_id)) || (t.album_id != 0 && !album_ids.count(t.album_id)))
      errors.push_back("Missing artist or album for track " + id);
    if (!is_valid_pdb_path(t.file_path)) {
      errors.push_back("PDB track " + id + " has invalid file_path");
      // Without a usable path the rest of this track's checks are skipped, including artwork and
      // analysis files.
      continue;
    }
    // Compared in ASCII lower case, because on a file system that ignores case two such paths
    // would name one file.
    if (!audio_paths.insert(ascii_lower(t.file_path)).second)
      errors.push_back("duplicate case-insensitive /Contents/ audio path in export.pdb for track " + id + " (`" +
                       t.title + "`): `" + t.file_path + "`");

    const fs::path audio = roots.audio(strip_leading_slashes(t.file_path));
    if (auto bad = roots.validate_audio(audio)) {
      errors.push_back("PDB track " + id + " (`" + t.title + "`) audio missing or invalid at `" +
                       shown_path(roots, audio) + "`: " + *bad);
    } else {
      struct stat st {};
      // A stored size of 0 is not compared. If stat fails, no size error is added either.
      if (t.file_size != 0 && ::stat(audio.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) != t.file_size)
        errors.push_back("PDB track " + id + " (`" + t.title + "`) file size mismatch at `" + shown_path(roots, audio) +
                         "`: expected " + std::to_string(t.file_size) + " bytes, got " + std::to_string(st.st_size) +
                         " bytes");
      // Counts tracks whose audio passed validation, even if the size differed. A track with bad
      // audio is still checked for artwork and analysis files.
      ++counters.tracks;
    }
    if (has_stem_edit_suffix(t.title)) ++counters.stem_edits;

    if (t.artwork_id != 0) {
      const auto art = artwork_map.find(t.artwork_id);
      if (art == artwork_map.end()) {
        errors.push_back("PDB track " + id + " references missing artwork_id " + std::to_string(t.artwork_id));
      } else if (!is_valid_pdb_path(art->second)) {
        errors.push_back("PDB artwork " + std::to_string(t.artwork_id) + " has invalid path");
        continue;
      } else if (artworks_done.insert(t.artwork_id).second) {
        const fs::path full = rel_to_path(roots.root, strip_leading_slashes(art->second));
        auto [jpeg, jpeg_why] = read_tree_file(full);
        if (!jpeg) {
          errors.push_back("missing artwork `" + shown_path(roots, full) + "`: " + jpeg_why);
        } else if (auto dims = device_formats::parse_jpeg_dimensions(*jpeg); !dims) {
          errors.push_back("Artwork `" + shown_path(roots, full) + "` invalid JPEG: " + dims.error().display());
        }
        const fs::path thumb = thumbnail_of(full);
        // The thumbnail is checked even when the full image was missing or invalid, so both faults
        // show up in one run. Since artworks_done holds the id, tracks that share an artwork do
        // not repeat its messages.
        auto [small, small_why] = read_tree_file(thumb);
        if (!small) {
          errors.push_back("missing 240x240 artwork thumbnail `" + shown_path(roots, thumb) + "`: " + small_why);
        } else if (auto dims = device_formats::parse_jpeg_dimensions(*small); !dims) {
          errors.push_back("Artwork thumbnail `" + shown_path(roots, thumb) + "` invalid JPEG: " + dims.error().display());
        } else if (dims->first != 240 || dims->second != 240) {
          errors.push_back("Artwork thumbnail `" + shown_path(roots, thumb) + "` expected 240x240, got " +
                           std::to_string(dims->first) + "x" + std::to_string(dims->second));
        }
      }
    }

    if (!is_valid_pdb_path(t.analyze_path)) {
      errors.push_back("PDB track " + id + " has invalid analyze_path");
      continue;
    }
    verify_track_analysis_files(roots, t, errors, warnings, counters.hot_cues);
  }
  return &pdb;
}

void check_device_library(const VerifyRoots& roots, const device_formats::ParsedPdb* pdb,
                          std::vector<std::string>& errors) {
  const fs::path path = roots.root / "PIONEER/rekordbox/exportLibrary.db";
  std::error_code ec;
  // The overload with an error code does not throw: a path that cannot be examined gives false and
  // is reported as missing.
  if (!fs::is_regular_file(path, ec)) {
    errors.push_back("missing PIONEER/rekordbox/exportLibrary.db");
    return;
  }
  ReadOnlyDb db;
  if (std::string why = db.open(path); !why.empty()) {
    errors.push_back("failed to open exportLibrary.db: " + why);
    return;
  }
  const auto integrity = db.first_text("PRAGMA integrity_check");
  if (!integrity.ok)
    errors.push_back("exportLibrary.db integrity_check failed: " + integrity.error);
  else if (integrity.text != "ok")
    errors.push_back("exportLibrary.db integrity_check: " + integrity.text);
  // -1 stands for a count that could not be read. It fails the comparisons below and appears in
  // their messages.
  const std::int64_t contents = db.first_int("SELECT COUNT(*) FROM djmdContent").value_or(-1);
  const std::int64_t playlists = db.first_int("SELECT COUNT(*) FROM djmdPlaylist").value_or(-1);
  // Opening and integrity have been checked by now; with no parsed export.pdb there are no counts
  // to compare with.
  if (pdb == nullptr) return;
  // The sign is tested before the cast, since -1 as an unsigned value would become a huge count.
  if (contents < 0 || static_cast<std::uint64_t>(contents) != pdb->tracks.size())
    errors.push_back("exportLibrary.db djmdContent count (" + std::to_string(contents) + ") != export.pdb tracks (" +
                     std::to_string(pdb->tracks.size()) + ")");
  if (playlists < 0 || static_cast<std::uint64_t>(playlists) != pdb->playlist_nodes.size())
    errors.push_back("exportLibrary.db djmdPlaylist count (" + std::to_string(playlists) +
                     ") != export.pdb playlists (" + std::to_string(pdb->playlist_nodes.size()) + ")");
}

}  // namespace

bool is_valid_pdb_path(std::string_view path) noexcept {
  if (path.empty()) return false;
  // The length 3 is given explicitly because the set contains a NUL, which would otherwise end the
  // literal after two characters.
  if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // Whole segments are compared, so "a/../b" is refused and "a..b/c" is accepted. Empty segments
    // pass, which allows the leading slash.
    if (segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool has_stem_edit_suffix(std::string_view title) noexcept {
  // The tag may stand anywhere in the title and its case matters: "Song [Acapella] 2" matches,
  // "Song [acapella]" does not.
  for (std::string_view s : {"[Acapella]", "[Instrumental]", "[Drums+Bass]"})
    if (title.find(s) != std::string_view::npos) return true;
  return false;
}

void verify_pioneer_usb(const VerifyRoots& roots, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                        PioneerCounters& counters) {
  // Must outlive pdb, which points into it when parsing succeeds.
  device_formats::ParsedPdb storage;
  const device_formats::ParsedPdb* pdb = check_pdb(roots, errors, warnings, counters, storage);
  check_device_library(roots, pdb, errors);

  auto [bytes, why] = read_tree_file(roots.root / "PIONEER/DEVSETTING.DAT");
  // A missing settings file is a warning and does not fail the stick, while one that is present
  // but cannot be parsed is an error.
  if (!bytes) {
    warnings.push_back("missing PIONEER/DEVSETTING.DAT: " + why);
    return;
  }
  if (auto parsed = device_formats::parse_devsetting(*bytes); !parsed)
    errors.push_back("corrupt PIONEER/DEVSETTING.DAT: " + parsed.error().display());
}

}  // namespace kavrel::engine::club_usb
