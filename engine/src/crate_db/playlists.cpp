// Playlists and the extended track metadata (album, comments, artwork path).

#include "crate_db/internal.h"

namespace kavrel::engine::crate_db {

using detail::guarded;

// Lists playlists, replaces the tracks of one playlist, and reads and writes album, comments and
// artwork path, which are columns of the tracks table. Both writers run a single cached statement
// once per element inside one transaction and commit after the last, so a batch takes effect as a
// whole. Errors thrown on the way come back through guarded as the result.
CrateResult<std::vector<PlaylistRecord>> CrateDb::list_playlists() {
  return guarded([&] {
    auto stmt = conn_->cached(
        "SELECT id, name, parent_id, sort_order, created_at FROM playlists "
        "ORDER BY sort_order ASC, name ASC");
    std::vector<PlaylistRecord> playlists;
    while (stmt->step()) {
      playlists.push_back(PlaylistRecord{stmt->text(0), stmt->text(1), stmt->opt_text(2),
                                         stmt->int32(3), stmt->int64(4)});
    }
    return playlists;
  });
}

CrateStatus CrateDb::set_playlist_tracks(std::string_view playlist_id,
                                         const std::vector<std::string>& track_ids, int64_t added_at) {
  return guarded([&] {
    sql::Transaction tx(*conn_);
    {
      auto del = conn_->prepare("DELETE FROM playlist_tracks WHERE playlist_id = ?1");
      del->bind_text(1, playlist_id);
      del->execute();
    }
    {
      auto ins = conn_->cached(
          "INSERT INTO playlist_tracks (playlist_id, track_id, position, added_at) "
          "VALUES (?1, ?2, ?3, ?4)");
      for (size_t i = 0; i < track_ids.size(); ++i) {
        ins->bind_text(1, playlist_id);
        ins->bind_text(2, std::string_view(track_ids[i]));
        // The position is the index in the list: "b", "a" stores b at 0 and a at 1. A playlist
        // search sorts by this column, so the caller's order is what it returns.
        ins->bind_int(3, static_cast<int64_t>(static_cast<int32_t>(i)));
        ins->bind_int(4, added_at);
        ins->execute();
        ins->reset();
      }
    }
    tx.commit();
  });
}

CrateResult<std::unordered_map<std::string, TrackExtendedMeta>> CrateDb::list_track_extended_meta_map() {
  return guarded([&] {
    // Tracks with all three columns NULL are left out, so an id that is not in the map has no
    // extended metadata.
    auto stmt = conn_->cached(
        "SELECT id, album, comments, artwork_path FROM tracks WHERE album IS NOT NULL "
        "OR comments IS NOT NULL OR artwork_path IS NOT NULL");
    std::unordered_map<std::string, TrackExtendedMeta> map;
    while (stmt->step()) {
      map[stmt->text(0)] = TrackExtendedMeta{stmt->opt_text(1), stmt->opt_text(2), stmt->opt_text(3)};
    }
    return map;
  });
}

CrateStatus CrateDb::upsert_track_extended_meta_batch(const std::vector<TrackExtendedMetaRow>& rows) {
  return guarded([&] {
    sql::Transaction tx(*conn_);
    {
      // A plain UPDATE: an id with no track row changes nothing and raises no error, and no track
      // is created. All three columns are overwritten each time, so a row must carry the values to
      // keep as well.
      auto stmt = conn_->cached("UPDATE tracks SET album = ?2, comments = ?3, artwork_path = ?4 WHERE id = ?1");
      for (const auto& row : rows) {
        stmt->bind_text(1, std::string_view(row.track_id));
        stmt->bind_text(2, row.meta.album);
        stmt->bind_text(3, row.meta.comments);
        stmt->bind_text(4, row.meta.artwork_path);
        stmt->execute();
        stmt->reset();
      }
    }
    tx.commit();
  });
}

}  // namespace kavrel::engine::crate_db
