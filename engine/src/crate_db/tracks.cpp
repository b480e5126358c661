// Track rows: the insert statement's binding and the row reader.

#include <algorithm>

#include "crate_db/internal.h"

namespace kavrel::engine::crate_db {

namespace detail {

namespace {

constexpr int kTrackInsertParams = 23;

std::optional<int64_t> opt_int(const std::optional<uint8_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);
}

// Negative values become 0, then the low 32 bits.
uint32_t to_u32_wrapping(int64_t v) { return static_cast<uint32_t>(std::max<int64_t>(v, 0)); }

uint8_t clamp_u8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

void bind_track(sql::Statement& stmt, const TrackInsertRecord& record) {
  const TrackSummary& t = record.summary;
  std::optional<std::string> camelot;
  if (t.camelot_key) camelot = t.camelot_key->to_string();
  std::optional<double> loudness;
  if (t.loudness_lufs) loudness = static_cast<double>(*t.loudness_lufs);

  stmt.bind_text(1, t.id);
  stmt.bind_text(2, t.uri);
  stmt.bind_text(3, t.title);
  stmt.bind_text(4, t.artist);
  stmt.bind_text(5, t.genre);
  stmt.bind_text(6, record.folder_name);
  stmt.bind_real(7, t.duration_s);
  stmt.bind_int(8, static_cast<int64_t>(t.sample_rate));
  stmt.bind_real(9, t.bpm);
  stmt.bind_text(10, camelot);
  stmt.bind_text(11, t.musical_key);
  stmt.bind_real(12, loudness);
  stmt.bind_int(13, static_cast<int64_t>(t.rating));
  stmt.bind_int(14, opt_int(t.energy));
  stmt.bind_int(15, static_cast<int64_t>(t.plays));
  stmt.bind_text(16, t.color_hex);
  stmt.bind_text(17, origin_text(t.origin));
  stmt.bind_int(18, int64_t{t.has_stems});
  stmt.bind_int(19, int64_t{t.has_lyrics});
  stmt.bind_int(20, int64_t{t.analyzed});
  stmt.bind_int(21, record.added_at);
  stmt.bind_text(22, record.drive_uuid);
  stmt.bind_int(23, int64_t{record.offline});
  if (stmt.parameter_count() != kTrackInsertParams) {
    sql::throw_sqlite("wrong number of parameters passed to query: got " +
                      std::to_string(kTrackInsertParams) + ", needed " +
                      std::to_string(stmt.parameter_count()));
  }
  stmt.execute();
}

TrackSummary read_track(const sql::Statement& row) {
  TrackSummary t;
  t.id = row.text(0);
  t.uri = row.text(1);
  t.title = row.text(2);
  t.artist = row.text(3);
  t.genre = row.opt_text(4);
  t.duration_s = row.real(5);
  t.sample_rate = to_u32_wrapping(row.int64(6));
  t.bpm = row.opt_real(7);
  if (auto camelot = row.opt_text(8)) t.camelot_key = parse_camelot(*camelot);
  t.musical_key = row.opt_text(9);
  if (auto lufs = row.opt_real(10)) t.loudness_lufs = static_cast<float>(*lufs);
  t.rating = clamp_u8(row.int32(11));
  if (auto energy = row.opt_int32(12)) t.energy = clamp_u8(*energy);
  t.plays = to_u32_wrapping(row.int64(13));
  t.color_hex = row.opt_text(14);
  t.origin = origin_from_text(row.text(15));
  t.has_stems = row.int32(16) != 0;
  t.has_lyrics = row.int32(17) != 0;
  t.analyzed = row.int32(18) != 0;
  return t;
}

}  // namespace detail

using detail::guarded;

CrateStatus bind_and_execute_track(sql::Statement& stmt, const TrackInsertRecord& record) {
  return guarded([&] { detail::bind_track(stmt, record); });
}

CrateResult<TrackSummary> row_to_track_summary(const sql::Statement& row) {
  return guarded([&] { return detail::read_track(row); });
}

CrateStatus CrateDb::upsert_track(const TrackInsertRecord& record) {
  return guarded([&] {
    sql::Transaction tx(*conn_);
    auto stmt = conn_->cached(kTrackInsertSql);
    detail::bind_track(*stmt, record);
    tx.commit();
  });
}

CrateResult<size_t> CrateDb::insert_tracks_batch(const std::vector<TrackInsertRecord>& records) {
  return guarded([&]() -> size_t {
    if (records.empty()) return 0;
    sql::Transaction tx(*conn_);
    {
      auto stmt = conn_->cached(kTrackInsertSql);
      for (const auto& record : records) {
        detail::bind_track(*stmt, record);
        stmt->reset();
      }
    }
    if (records.size() >= 1000) conn_->exec("INSERT INTO tracks_fts(tracks_fts) VALUES('optimize');");
    tx.commit();
    return records.size();
  });
}

CrateResult<uint64_t> CrateDb::track_count() {
  return guarded([&]() -> uint64_t {
    auto stmt = conn_->prepare("SELECT COUNT(*) FROM tracks");
    if (!stmt->step()) sql::throw_sqlite("Query returned no rows");
    return static_cast<uint64_t>(std::max<int64_t>(stmt->int64(0), 0));
  });
}

}  // namespace kavrel::engine::crate_db
