// Hot cues, memory cues, saved loops, beat grids and sections.

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "crate_db/internal.h"

namespace kavrel::engine::crate_db {

using detail::guarded;

namespace {

// Reads and writes the per-track rows of cues, loops, beat grids and sections over the connection
// the CrateDb owns. The list calls give read_rows a select and a lambda that maps one row; it
// binds the track id as ?1 and steps to the end, so a track without rows yields an empty vector
// and no error. Column numbers in a lambda follow the order of its select list, so the two must
// change together. The public methods run their bodies in guarded, which turns a thrown
// CrateDbError into the returned result. Beat times are stored as JSON text, written by
// beats_to_json and parsed by beats_from_json.
template <class T, class ReadRow>
std::vector<T> read_rows(sql::Connection& conn, std::string_view sql, std::string_view track_id,
                         ReadRow read_row) {
  auto stmt = conn.cached(sql);
  stmt->bind_text(1, track_id);
  std::vector<T> rows;
  while (stmt->step()) rows.push_back(read_row(*stmt));
  return rows;
}

std::vector<double> beats_from_json(const std::string& text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Rethrown as a CrateDbError because guarded catches no other type; the parser's own exception
    // would pass through it to the caller.
    throw CrateDbError::json(e.what());
  }
  if (!doc.is_array()) throw CrateDbError::json("beats_json is not an array of numbers");
  std::vector<double> beats;
  beats.reserve(doc.size());
  for (const auto& v : doc) {
    // Whole numbers pass as well as fractions: [0.5, 1] gives 0.5 and 1.0, while one string or
    // null refuses the whole array.
    if (!v.is_number()) throw CrateDbError::json("beats_json holds a value that is not a number");
    beats.push_back(v.get<double>());
  }
  return beats;
}

}  // namespace

std::string beats_to_json(const std::vector<double>& beats) {
  std::string out = "[";
  char buf[64];
  for (size_t i = 0; i < beats.size(); ++i) {
    if (i) out += ',';
    const double b = beats[i];
    // JSON has no spelling for NaN or infinity, so null takes the place and the later beats keep
    // their index.
    if (!std::isfinite(b)) {
      out += "null";
      continue;
    }
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // in any locale. That takes at most 24 characters, so the buffer cannot run out.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, b);
    std::string_view number(buf, static_cast<size_t>(end - buf));
    out += number;
    // Keeps whole numbers recognisable as floating point: 2 comes out as "2" and is stored as
    // "2.0", while "0.5" and "1e+22" stay as they are.
    if (number.find_first_of(".eE") == std::string_view::npos) out += ".0";
  }
  return out + "]";
}

CrateResult<std::vector<HotCue>> CrateDb::list_hot_cues(std::string_view track_id) {
  return guarded([&] {
    return read_rows<HotCue>(*conn_,
        "SELECT slot, position_s, label, color_hex FROM hot_cues WHERE track_id = ?1 ORDER BY slot ASC",
        track_id, [](const sql::Statement& r) {
          return HotCue{static_cast<uint8_t>(r.int32(0) & 0xFF), r.real(1), r.opt_text(2), r.opt_text(3)};
        });
  });
}

CrateResult<std::vector<MemoryCue>> CrateDb::list_memory_cues(std::string_view track_id) {
  return guarded([&] {
    return read_rows<MemoryCue>(*conn_,
        "SELECT id, position_s, label, color_hex FROM memory_cues WHERE track_id = ?1 "
        "ORDER BY position_s ASC",
        track_id, [](const sql::Statement& r) {
          return MemoryCue{r.text(0), r.real(1), r.opt_text(2), r.opt_text(3)};
        });
  });
}

CrateResult<std::vector<SavedLoop>> CrateDb::list_saved_loops(std::string_view track_id) {
  return guarded([&] {
    return read_rows<SavedLoop>(*conn_,
        "SELECT id, start_s, end_s, beats, label, color_hex FROM saved_loops WHERE track_id = ?1 "
        "ORDER BY start_s ASC",
        track_id, [](const sql::Statement& r) {
          return SavedLoop{r.text(0), r.real(1), r.real(2), static_cast<float>(r.real(3)),
                           r.opt_text(4), r.opt_text(5)};
        });
  });
}

CrateResult<std::optional<BeatGridRecord>> CrateDb::get_beat_grid(std::string_view track_id) {
  return guarded([&]() -> std::optional<BeatGridRecord> {
    auto stmt = conn_->cached(
        "SELECT track_id, bpm, first_beat_s, confidence, is_variable, beats_json, updated_at "
        "FROM beat_grids WHERE track_id = ?1");
    stmt->bind_text(1, track_id);
    // No grid for the track is a success holding an empty optional; an error result means that the
    // read or the parsing of the beats failed.
    if (!stmt->step()) return std::nullopt;
    BeatGridRecord grid;
    grid.track_id = stmt->text(0);
    grid.bpm = stmt->real(1);
    grid.first_beat_s = stmt->real(2);
    grid.confidence = stmt->real(3);
    grid.is_variable = stmt->int64(4) != 0;
    const std::string beats = stmt->text(5);
    grid.updated_at = stmt->int64(6);
    grid.beats_s = beats_from_json(beats);
    return grid;
  });
}

CrateResult<std::vector<TrackSectionRecord>> CrateDb::list_track_sections(std::string_view track_id) {
  return guarded([&] {
    return read_rows<TrackSectionRecord>(*conn_,
        "SELECT label, start_s, end_s, energy, color_hex FROM track_sections WHERE track_id = ?1 "
        "ORDER BY start_s ASC",
        track_id, [](const sql::Statement& r) {
          return TrackSectionRecord{r.text(0), r.real(1), r.real(2), r.real(3), r.opt_text(4)};
        });
  });
}

CrateStatus CrateDb::upsert_beat_grid(const BeatGridRecord& grid) {
  return guarded([&] {
    auto stmt = conn_->prepare(
        "INSERT OR REPLACE INTO beat_grids (track_id, bpm, first_beat_s, confidence, is_variable, "
        "beats_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    stmt->bind_text(1, grid.track_id);
    stmt->bind_real(2, grid.bpm);
    stmt->bind_real(3, grid.first_beat_s);
    stmt->bind_real(4, grid.confidence);
    stmt->bind_int(5, int64_t{grid.is_variable});
    stmt->bind_text(6, beats_to_json(grid.beats_s));
    stmt->bind_int(7, grid.updated_at);
    stmt->execute();
  });
}

CrateStatus CrateDb::replace_track_sections(std::string_view track_id,
                                            const std::vector<TrackSectionRecord>& sections) {
  return guarded([&] {
    // The delete and the inserts share one transaction, so other connections see either the old
    // set of sections or the complete new one.
    sql::Transaction tx(*conn_);
    {
      auto del = conn_->prepare("DELETE FROM track_sections WHERE track_id = ?1");
      del->bind_text(1, track_id);
      del->execute();
    }
    {
      auto ins = conn_->cached(
          "INSERT INTO track_sections (track_id, label, start_s, end_s, energy, color_hex) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      for (const auto& s : sections) {
        // The id comes from the argument, so the new rows belong to the same track whose old rows
        // were just deleted.
        ins->bind_text(1, track_id);
        ins->bind_text(2, s.label);
        ins->bind_real(3, s.start_s);
        ins->bind_real(4, s.end_s);
        ins->bind_real(5, s.energy);
        ins->bind_text(6, s.color_hex);
        ins->execute();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next section depends on this.
        ins->reset();
      }
    }
    // Reached only when every statement above succeeded. With an empty list just the delete is
    // committed, which clears the track's sections.
    tx.commit();
  });
}

}  // namespace kavrel::engine::crate_db
