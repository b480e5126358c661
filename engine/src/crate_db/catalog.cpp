// The UI's catalog document in the library database: sync and load.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "crate_db/internal.h"
#include "crate_db/records_json.h"
#include "crate_db/text.h"

namespace kavrel::engine::crate_db {

using nlohmann::json;

namespace {

// Takes a whole JSON catalog document, brings the track, playlist and smart crate tables in line
// with it, then keeps the text itself under one key. The sync runs in one transaction whose order
// matters: the track pass fills a set of ids, which pruning uses to find rows to delete and the
// playlist pass uses to decide which entries may be inserted. The previous document must be read
// before the new text replaces it, because it tells which playlists an earlier sync wrote. Loading
// returns the stored text as it is, and builds a document from the track rows when none is stored.
constexpr const char* kCatalogKey = "catalog_v3";

// Catalog rows are written with an upsert, never a replace: the row keeps its rowid, the columns
// the catalog does not carry, its origin, and every row that depends on the track (cues, loops,
// grid, sections, playlist entries).
constexpr std::string_view kCatalogTrackUpsertSql =
    "INSERT INTO tracks (id, uri, title, artist, genre, folder_name, duration_s, sample_rate, bpm, "
    "camelot, musical_key, loudness_lufs, rating, energy, plays, color_hex, origin, has_stems, "
    "has_lyrics, analyzed, added_at, drive_uuid, offline) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23) "
    "ON CONFLICT(id) DO UPDATE SET uri = excluded.uri, title = excluded.title, "
    "artist = excluded.artist, genre = excluded.genre, folder_name = excluded.folder_name, "
    "duration_s = excluded.duration_s, bpm = excluded.bpm, camelot = excluded.camelot, "
    "loudness_lufs = excluded.loudness_lufs, rating = excluded.rating, energy = excluded.energy, "
    "analyzed = excluded.analyzed";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The pointer refers into `obj`, so it lasts no longer than the document. A key present with JSON
// null gives a non-null pointer, which is why callers still test the value's type.
const json* member(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The fallback covers a missing or non-string value. A present but empty string is kept empty.
std::string text_or(const json& obj, const char* key, const char* fallback) {
  const json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// A number written as a string, such as "128", gives none; nothing is converted from text.
std::optional<double> number_of(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Only a non-negative integer counts: 4 gives 4, while 4.0, -1 and "4" give 0. The cap comes
// before the narrowing cast, so 300 becomes 5 instead of wrapping to 44.
uint8_t rating_of(const json* ratings, const std::string& id) {
  if (!ratings) return 0;
  const json* v = member(*ratings, id.c_str());
  if (!v || !v->is_number_unsigned()) return 0;
  return static_cast<uint8_t>(std::min<uint64_t>(v->get<uint64_t>(), 5));
}

// The track summary of one catalog entry; none for an entry without id or location.
std::optional<TrackSummary> summary_of(const json& entry, const json* ratings) {
  TrackSummary t;
  const json* id = member(entry, "id");
  t.id = id && id->is_string() ? trimmed(id->get_ref<const std::string&>()) : std::string();
  // Presence of the key decides, not its value: an entry with a null `assetPath` does not fall
  // back to `uri` and is dropped below for lack of a location.
  const json* path = entry.contains("assetPath") ? member(entry, "assetPath") : member(entry, "uri");
  t.uri = path && path->is_string() ? trimmed(path->get_ref<const std::string&>()) : std::string();
  if (t.id.empty() || t.uri.empty()) return std::nullopt;

  t.title = text_or(entry, "title", "Untitled");
  t.artist = text_or(entry, "artist", "Unknown Artist");
  // Trimming is used just for the blank test; the genre is stored with its spaces. A blank genre
  // stays unset.
  if (const json* genre = member(entry, "genre"); genre && genre->is_string() &&
                                                  !trimmed(genre->get_ref<const std::string&>()).empty()) {
    t.genre = genre->get<std::string>();
  }
  t.duration_s = std::max(number_of(entry, "durationS").value_or(0.0), 0.0);
  // Matters for a new row alone: the upsert's conflict branch leaves out `sample_rate`, so an
  // existing row keeps its own.
  t.sample_rate = 48000;
  // Both ends of the range are accepted. A tempo outside it is left unset, not clamped, and the
  // track is still synced.
  if (auto bpm = number_of(entry, "bpm"); bpm && std::isfinite(*bpm) && *bpm >= 30.0 && *bpm <= 260.0) {
    t.bpm = bpm;
  }
  if (const json* key = member(entry, "camelotKey"); key && key->is_string()) {
    t.camelot_key = parse_camelot(key->get_ref<const std::string&>());
  }
  if (auto lufs = number_of(entry, "integratedLufs")) t.loudness_lufs = static_cast<float>(*lufs);
  t.rating = rating_of(ratings, t.id);
  // The document's fraction becomes a whole step from 1 to 10: 0.73 gives 7, 0.02 rounds to 0 and
  // is raised to 1, and 7 is cut to 10. Zero or less means no energy value.
  if (auto energy = number_of(entry, "energy"); energy && *energy > 0.0) {
    t.energy = static_cast<uint8_t>(std::clamp(std::round(*energy * 10.0), 1.0, 10.0));
  }
  // This is the mark `prune_tracks` selects on. The upsert does not update `origin`, so an
  // imported track that the catalog also lists keeps its origin and stays out of pruning.
  t.origin = TrackOrigin::Local;
  const json* analyzed = member(entry, "isAnalyzed");
  // An entry that does not say counts as analyzed.
  t.analyzed = analyzed && analyzed->is_boolean() ? analyzed->get<bool>() : true;
  return t;
}

// Ids of the playlists a catalog document lists.
void collect_playlist_ids(const json& doc, std::unordered_set<std::string>& ids) {
  // The stored copy may have failed to parse or be absent, so `doc` can be something other than an
  // object; it then adds no ids.
  const json* playlists = doc.is_object() ? member(doc, "playlists") : nullptr;
  if (!playlists || !playlists->is_array()) return;
  for (const auto& p : *playlists) {
    if (!p.is_object()) continue;
    if (const json* id = member(p, "id"); id && id->is_string()) ids.insert(id->get<std::string>());
  }
}

// The database schema does not create this table, the first sync does. A query naming it before
// then would fail to prepare, so readers ask here first.
bool catalog_table_exists(sql::Connection& conn) {
  auto stmt = conn.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'app_catalog_kv'");
  return stmt->step();
}

std::optional<std::string> stored_catalog(sql::Connection& conn) {
  if (!catalog_table_exists(conn)) return std::nullopt;
  auto stmt = conn.cached("SELECT value_json FROM app_catalog_kv WHERE key = ?1");
  stmt->bind_text(1, std::string_view(kCatalogKey));
  if (!stmt->step()) return std::nullopt;
  return stmt->text(0);
}

void sync_tracks(sql::Connection& conn, const json& tracks, const json* ratings,
                 std::unordered_set<std::string>& synced) {
  for (const auto& entry : tracks) {
    if (!entry.is_object()) continue;
    auto summary = summary_of(entry, ratings);
    if (!summary) continue;
    synced.insert(summary->id);
    // These copies are taken before the summary is moved into the insert record, and the
    // statements below need them.
    const std::string id = summary->id;
    const uint8_t rating = summary->rating;
    const std::optional<uint8_t> energy = summary->energy;
    {
      auto upsert = conn.cached(kCatalogTrackUpsertSql);
      detail::bind_track(*upsert, TrackInsertRecord::from_summary(std::move(*summary)));
    }
    // The upsert has no album column, so the album is written on its own. A missing or blank album
    // leaves the stored one untouched.
    if (const json* album = member(entry, "album"); album && album->is_string() &&
                                                    !trimmed(album->get_ref<const std::string&>()).empty()) {
      auto stmt = conn.cached("UPDATE tracks SET album = COALESCE(?2, album) WHERE id = ?1");
      stmt->bind_text(1, std::string_view(id));
      stmt->bind_text(2, std::string_view(album->get_ref<const std::string&>()));
      stmt->execute();
    }
    // On conflict just the rating and energy change, so `loved` and `notes` survive a new rating.
    if (rating > 0) {
      auto stmt = conn.cached(
          "INSERT INTO track_ratings (track_id, rating, energy, loved, notes, updated_at) "
          "VALUES (?1, ?2, ?3, 0, NULL, 0) ON CONFLICT(track_id) DO UPDATE SET "
          "rating = excluded.rating, energy = excluded.energy");
      stmt->bind_text(1, std::string_view(id));
      stmt->bind_int(2, int64_t{rating});
      if (energy) stmt->bind_int(3, int64_t{*energy});
      else stmt->bind_null(3);
      stmt->execute();
    } else {
      // Rating 0 also stands for a missing or unusable rating. The whole row goes, with its
      // `loved` and `notes`.
      auto stmt = conn.cached("DELETE FROM track_ratings WHERE track_id = ?1");
      stmt->bind_text(1, std::string_view(id));
      stmt->execute();
    }
  }
}

// Removes the catalog's own tracks (origin local) that the document no longer lists. Tracks
// brought in by importers or other writers are never pruned by a catalog sync.
void prune_tracks(sql::Connection& conn, const std::unordered_set<std::string>& synced) {
  // The ids are gathered first so that no row is deleted from the table while the select is still
  // stepping through it.
  std::vector<std::string> gone;
  {
    auto stmt = conn.cached("SELECT id FROM tracks WHERE origin = 'local'");
    while (stmt->step()) {
      std::string id = stmt->text(0);
      // An entry skipped for lack of an id or location is not in `synced`, so its local row goes
      // too. An empty track array removes every local track.
      if (!synced.contains(id)) gone.push_back(std::move(id));
    }
  }
  // Foreign keys with cascading deletes take the cues, loops, grid and playlist entries along, and
  // the delete trigger removes the full-text entry.
  auto del = conn.cached("DELETE FROM tracks WHERE id = ?1");
  for (const auto& id : gone) {
    del->bind_text(1, std::string_view(id));
    del->execute();
    del->reset();
  }
}

// Replaces the catalog's playlists. Only playlists the previous or the new catalog lists are
// removed first; playlists written by importers stay.
void sync_playlists(sql::Connection& conn, const json& playlists, const json& previous_doc,
                    const std::unordered_set<std::string>& synced) {
  // Ids from both documents are cleared: if the previous one lists A and B and the new one B and
  // C, then A, B and C are deleted and B and C inserted again. Deleting a playlist cascades to its
  // entries, so old positions cannot linger.
  std::unordered_set<std::string> owned;
  collect_playlist_ids(previous_doc, owned);
  json current{{"playlists", playlists}};
  collect_playlist_ids(current, owned);
  {
    auto del = conn.cached("DELETE FROM playlists WHERE id = ?1");
    for (const auto& id : owned) {
      del->bind_text(1, std::string_view(id));
      del->execute();
      del->reset();
    }
  }
  for (size_t i = 0; i < playlists.size(); ++i) {
    const json& p = playlists[i];
    if (!p.is_object()) continue;
    const json* id = member(p, "id");
    if (!id || !id->is_string()) continue;
    const std::string& pid = id->get_ref<const std::string&>();
    {
      auto ins = conn.cached(
          "INSERT OR REPLACE INTO playlists (id, name, parent_id, sort_order, created_at) "
          "VALUES (?1, ?2, NULL, ?3, 0)");
      ins->bind_text(1, std::string_view(pid));
      ins->bind_text(2, text_or(p, "name", "Playlist"));
      // The order is the index in the document, so skipped elements leave gaps but keep the
      // sequence.
      ins->bind_int(3, static_cast<int64_t>(static_cast<int32_t>(i)));
      ins->execute();
    }
    const json* track_ids = member(p, "trackIds");
    if (!track_ids || !track_ids->is_array()) continue;
    auto entry = conn.cached(
        "INSERT OR IGNORE INTO playlist_tracks (playlist_id, track_id, position, added_at) "
        "VALUES (?1, ?2, ?3, 0)");
    for (size_t j = 0; j < track_ids->size(); ++j) {
      const json& tid = (*track_ids)[j];
      // `playlist_tracks` has a foreign key to `tracks`, so an id that was not synced must not
      // reach the insert. Synced ids are trimmed and the match is exact, so an id with outer
      // spaces is skipped here.
      if (!tid.is_string() || !synced.contains(tid.get_ref<const std::string&>())) continue;
      entry->bind_text(1, std::string_view(pid));
      entry->bind_text(2, std::string_view(tid.get_ref<const std::string&>()));
      // Positions are source indexes: for a, x, b with x unknown, a gets 0 and b gets 2. The
      // position is part of the primary key, so a track listed twice keeps both places.
      entry->bind_int(3, static_cast<int64_t>(static_cast<int32_t>(j)));
      entry->execute();
      entry->reset();
    }
  }
}

void sync_smart_crates(sql::Connection& conn, const json& crates) {
  // Unlike playlists, smart crates have no owner check: the table is emptied whatever wrote the
  // rows, and an empty array leaves it empty.
  conn.exec("DELETE FROM smart_crates");
  auto ins = conn.cached(
      "INSERT OR REPLACE INTO smart_crates (id, name, query_text, stems_only, lyrics_only, "
      "min_bpm, max_bpm, min_rating, created_at) VALUES (?1, ?2, ?3, 0, 0, ?4, ?5, NULL, 0)");
  for (const auto& c : crates) {
    if (!c.is_object()) continue;
    const json* id = member(c, "id");
    if (!id || !id->is_string()) continue;
    // As with the track location, a present `query` of the wrong type hides `queryText` and gives
    // an empty query.
    const json* query = c.contains("query") ? member(c, "query") : member(c, "queryText");
    ins->bind_text(1, std::string_view(id->get_ref<const std::string&>()));
    ins->bind_text(2, text_or(c, "name", "Smart Crate"));
    ins->bind_text(3, query && query->is_string() ? query->get<std::string>() : std::string());
    ins->bind_real(4, number_of(c, "minBpm"));
    ins->bind_real(5, number_of(c, "maxBpm"));
    ins->execute();
    ins->reset();
  }
}

}  // namespace

CrateResult<size_t> CrateDb::sync_app_catalog_json(std::string_view catalog_json) {
  json doc;
  try {
    // Parsing and the check for a track list come before the transaction, so a refused document
    // leaves the database untouched.
    doc = json::parse(catalog_json);
  } catch (const json::exception& e) {
    return CrateDbError::json(e.what());
  }
  // A document without a track list is refused: taking it as an empty catalog would remove
  // every track of the library.
  const json* tracks = doc.is_object() ? member(doc, "tracks") : nullptr;
  if (!tracks || !tracks->is_array()) {
    return CrateDbError::invalid_input("tracks", "catalog document has no tracks array; nothing was changed");
  }
  const json* ratings = member(doc, "ratings");
  // A `ratings` value that is not an object is treated as missing, which gives every synced track
  // rating 0.
  if (ratings && !ratings->is_object()) ratings = nullptr;
  // Playlists and smart crates are optional, unlike tracks: without an array for them their tables
  // are left alone.
  const json* playlists = member(doc, "playlists");
  const json* crates = member(doc, "smartCrates");

  return detail::guarded([&]() -> size_t {
    // The write lock is taken up front: the sync reads (the catalog table's check, the rows to
    // prune, the previous playlists) before it writes, and a deferred transaction whose read must
    // turn into a write while another connection writes fails at once instead of waiting out the
    // busy time-out.
    sql::Transaction tx(*conn_, sql::Transaction::Begin::immediate);
    conn_->exec("CREATE TABLE IF NOT EXISTS app_catalog_kv (key TEXT PRIMARY KEY NOT NULL, value_json TEXT NOT NULL)");
    std::unordered_set<std::string> synced;
    synced.reserve(tracks->size());
    sync_tracks(*conn_, *tracks, ratings, synced);
    prune_tracks(*conn_, synced);
    if (playlists && playlists->is_array()) {
      json previous;
      // Parsing without exceptions turns a damaged stored copy into a value that is no object. It
      // then names no previous playlists, and the sync goes on instead of failing.
      if (auto text = stored_catalog(*conn_)) previous = json::parse(*text, nullptr, false);
      sync_playlists(*conn_, *playlists, previous, synced);
    }
    if (crates && crates->is_array()) sync_smart_crates(*conn_, *crates);
    {
      // Stored after the playlists are synced, since that step still needs the previous text. The
      // caller's text is kept as given, so fields that the tables do not carry come back on load.
      auto store = conn_->cached("INSERT OR REPLACE INTO app_catalog_kv (key, value_json) VALUES (?1, ?2)");
      store->bind_text(1, std::string_view(kCatalogKey));
      store->bind_text(2, catalog_json);
      store->execute();
    }
    tx.commit();
    // Counts distinct ids, not entries: two entries with the same id count once, and skipped ones
    // not at all.
    return synced.size();
  });
}

CrateResult<std::optional<std::string>> CrateDb::load_app_catalog_json() {
  auto stored = detail::guarded([&] { return stored_catalog(*conn_); });
  if (!stored) return stored.error();
  // The outer result tells whether the read worked, the inner optional whether a copy exists. The
  // text is returned unparsed.
  if (*stored) return std::move(*stored);
  auto count = track_count();
  if (!count) return count.error();
  // An empty optional means that neither a stored copy nor a track exists, which callers can tell
  // apart from an error.
  if (*count == 0) return std::optional<std::string>();
  CrateQuery all;
  all.limit = 4294967295U;
  auto tracks = query_tracks(all);
  if (!tracks) return tracks.error();
  try {
    return std::optional<std::string>(contracts::catalog_document(*tracks).dump());
  } catch (const json::exception& e) {  // a stored text that is not UTF-8
    return CrateDbError::json(e.what());
  }
}

CrateResult<StoredCatalogState> CrateDb::app_catalog_state() {
  auto state = detail::guarded([&] {
    StoredCatalogState out;
    if (!catalog_table_exists(*conn_)) return out;
    // A TEXT column in SQLite can still hold a blob, and reading it as text would hide that, so
    // the type is asked for in the query itself.
    auto stmt = conn_->cached("SELECT typeof(value_json) = 'text', value_json FROM app_catalog_kv WHERE key = ?1");
    stmt->bind_text(1, std::string_view(kCatalogKey));
    if (!stmt->step()) return out;
    out.stored = true;
    if (stmt->int64(0) == 0) {
      out.problem = "the stored copy is not text";
      return out;
    }
    const std::string text = stmt->text(1);
    // JSON allows no raw NUL byte, yet an SQLite text value can contain one. The reported offset
    // counts from zero.
    if (const size_t nul = text.find('\0'); nul != std::string::npos)
      out.problem = "the stored copy holds a NUL byte (at byte " + std::to_string(nul) + ")";
    return out;
  });
  if (!state) return state.error();
  // The track count is filled in just when nothing is stored; a copy with a problem still counts
  // as stored and skips it.
  if (!state->stored) {
    auto count = track_count();
    if (!count) return count.error();
    state->tracks = *count;
  }
  return state;
}

}  // namespace kavrel::engine::crate_db
