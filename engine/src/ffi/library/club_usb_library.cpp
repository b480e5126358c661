/*
 * Reads the whole library into memory in three stages: track summaries page by page, one pass that
 * attaches each track's cues, loops, grid, sections and metadata, then the playlists with their
 * ids. Only a failed page of tracks is returned as an error; any other failed query leaves its
 * part of the result empty. No lock is taken here, so the caller has to hold the database for the
 * whole call.
 */
#include "ffi/library/club_usb_library.h"

#include <limits>

#include "crate_db/sqlite_layer.h"

namespace kavrel::engine::ffi {

namespace {

// The track ids of one playlist by entry position; empty when the statement cannot run.
std::vector<std::string> usb_playlist_track_ids(crate_db::CrateDb& db, const std::string& playlist_id) {
  std::vector<std::string> ids;
  try {
    auto stmt = db.connection().cached("SELECT track_id FROM playlist_tracks WHERE playlist_id = ?1 ORDER BY position ASC");
    stmt->bind_text(1, playlist_id);
    for (;;) {
      bool row = false;
      try {
        row = stmt->step();
      } catch (const crate_db::CrateDbError&) {
        // A failing step ends the list but keeps the ids read so far, whereas a failure to prepare
        // or bind reaches the outer catch and gives an empty list.
        break;
      }
      if (!row) break;
      try {
        ids.push_back(stmt->text(0));
      } catch (const crate_db::CrateDbError&) {
        // an id that cannot be read is left out
      }
    }
  } catch (const crate_db::CrateDbError&) {
    ids.clear();
  }
  return ids;
}

}  // namespace

contracts::Expected<UsbLibrary, std::string> load_tracks_and_playlists_for_usb(crate_db::CrateDb& db) {
  UsbLibrary lib;
  std::vector<crate_db::TrackSummary> summaries;
  crate_db::CrateQuery query;
  query.limit = kUsbTrackPage;
  for (;;) {
    auto page = db.query_tracks(query);
    ++lib.track_pages;
    if (!page) return contracts::unexpected(page.error().display());
    const std::size_t got = page->size();
    for (auto& s : page.value()) summaries.push_back(std::move(s));
    // A short page marks the end. With exactly 5000 tracks the first page is full, so a second,
    // empty one is read and track_pages ends at 2.
    if (got < kUsbTrackPage) break;
    // Added in 64 bits so that an offset near the 32-bit limit stops at the maximum instead of
    // wrapping round to the first tracks.
    const std::uint64_t next = std::uint64_t{query.offset} + kUsbTrackPage;
    query.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, std::numeric_limits<std::uint32_t>::max()));
  }

  auto extended = db.list_track_extended_meta_map();
  std::unordered_map<std::string, crate_db::TrackExtendedMeta> meta;
  if (extended) meta = std::move(extended).value();

  lib.tracks.reserve(summaries.size());
  for (auto& summary : summaries) {
    imports::ImportedTrack t;
    t.record = crate_db::TrackInsertRecord::from_summary(std::move(summary));
    // Refers into t.record, since summary has been moved from; it must not be used after t itself
    // is moved into lib.tracks.
    const std::string& id = t.record.summary.id;
    if (auto grid = db.get_beat_grid(id)) t.beat_grid = std::move(grid).value();
    if (auto cues = db.list_hot_cues(id)) t.hot_cues = std::move(cues).value();
    if (auto cues = db.list_memory_cues(id)) t.memory_cues = std::move(cues).value();
    if (auto loops = db.list_saved_loops(id)) t.saved_loops = std::move(loops).value();
    if (auto sections = db.list_track_sections(id)) t.sections = std::move(sections).value();
    if (auto m = meta.find(id); m != meta.end()) {
      t.album = m->second.album;
      t.comments = m->second.comments;
      t.artwork_path = m->second.artwork_path;
    }
    lib.tracks.push_back(std::move(t));
  }

  if (auto playlists = db.list_playlists()) {
    for (const auto& p : playlists.value())
      lib.playlists.push_back({p.id, p.name, usb_playlist_track_ids(db, p.id)});
  }
  return lib;
}

}  // namespace kavrel::engine::ffi
