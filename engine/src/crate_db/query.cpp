// Track search and the crate query language.

#include <charconv>
#include <cmath>
#include <variant>

#include "crate_db/internal.h"
#include "crate_db/text.h"

namespace kavrel::engine::crate_db {

namespace {

using text::is_space;
using text::is_unicode_space;
using text::next_code_point;
using text::trim;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Decimal number with an optional sign ("124", "+124.5", "1e2").
std::optional<double> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Integer 0..255 with an optional leading "+" and nothing else.
std::optional<uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

// Splits "a-b" at the first "-", else "a..b" at the first ".."; a single value otherwise.
std::optional<std::pair<std::string_view, std::string_view>> split_range(std::string_view v) {
  if (auto dash = v.find('-'); dash != std::string_view::npos) return std::pair{v.substr(0, dash), v.substr(dash + 1)};
  if (auto dots = v.find(".."); dots != std::string_view::npos) return std::pair{v.substr(0, dots), v.substr(dots + 2)};
  return std::nullopt;
}

bool apply_bpm(std::string_view value, ParsedCrateDsl& out) {
  if (auto range = split_range(value)) {
    const auto lo = parse_number(range->first);
    const auto hi = parse_number(range->second);
    if (!lo || !hi || !std::isfinite(*lo) || !std::isfinite(*hi) || *lo > *hi) return false;
    out.min_bpm = *lo;
    out.max_bpm = *hi;
    return true;
  }
  const auto x = parse_number(value);
  if (!x || !std::isfinite(*x)) return false;
  out.min_bpm = *x - 0.5;
  out.max_bpm = *x + 0.5;
  return true;
}

void apply_key(std::string_view value, ParsedCrateDsl& out) {
  if (auto key = parse_camelot(value)) {
    out.camelot = key->to_string();
  } else if (auto named = CamelotKey::from_musical_key(value)) {
    out.camelot = named->to_string();
  } else if (!value.empty()) {
    out.musical_key = std::string(value);
  }
}

// Letters and digits of any script. Outside ASCII, the punctuation, symbol, arrow, box and emoji
// blocks count as non-alphanumeric; every other code point as a letter.
bool is_alphanumeric(uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp >= 0x80 && cp <= 0xBF) {
    return cp == 0xAA || cp == 0xB2 || cp == 0xB3 || cp == 0xB5 || cp == 0xB9 || cp == 0xBA ||
           (cp >= 0xBC && cp <= 0xBE);
  }
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x206F) return false;  // general punctuation
  if (cp >= 0x20A0 && cp <= 0x20CF) return false;  // currency
  if (cp >= 0x2190 && cp <= 0x2BFF) return false;  // arrows, maths, technical, shapes, dingbats
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  if (cp >= 0xFE00 && cp <= 0xFE0F) return false;  // variation selectors (the emoji form of a symbol)
  if (cp >= 0xFE30 && cp <= 0xFE6F) return false;  // compatibility and small forms
  if ((cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||
      (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65)) {
    return false;  // full-width punctuation
  }
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;  // emoji and pictographs
  if (cp >= 0xE0000 && cp <= 0xE01EF) return false;  // tags and variation selectors supplement
  if (cp == 0xFFFD) return false;
  return true;
}

bool has_alphanumeric(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (is_alphanumeric(next_code_point(s, i))) return true;
  }
  return false;
}

bool ends_alphanumeric(std::string_view s) {
  uint32_t last = 0;
  for (size_t i = 0; i < s.size();) last = next_code_point(s, i);
  return !s.empty() && is_alphanumeric(last);
}

// One FTS5 string: the text in double quotes with its own double quotes doubled.
std::string fts_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The free words as an FTS5 query; none when nothing is searchable.
std::optional<std::string> compile_free_words(const std::vector<std::string_view>& words, bool phrase_mode) {
  if (phrase_mode) {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) joined += ' ';
      joined += words[i];
    }
    if (!has_alphanumeric(joined)) return std::nullopt;
    return fts_quote(joined);
  }
  std::string query;
  for (std::string_view word : words) {
    if (!has_alphanumeric(word)) continue;
    if (!query.empty()) query += " AND ";
    query += fts_quote(word);
    if (ends_alphanumeric(word)) query += '*';
  }
  if (query.empty()) return std::nullopt;
  return query;
}

}  // namespace

bool apply_u8_range(std::string_view value, std::optional<uint8_t>& min, std::optional<uint8_t>& max) {
  if (auto range = split_range(value)) {
    const auto lo = parse_u8(range->first);
    const auto hi = parse_u8(range->second);
    if (!lo || !hi || *lo > *hi) return false;
    min = lo;
    max = hi;
    return true;
  }
  const auto n = parse_u8(value);
  if (!n) return false;
  min = n;
  max = n;
  return true;
}

ParsedCrateDsl parse_crate_dsl(std::string_view text) {
  ParsedCrateDsl out;
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return out;
  const bool phrase_mode =
      trimmed.find(';') != std::string_view::npos || trimmed.find("--") != std::string_view::npos;

  std::vector<std::string_view> free_words;
  // Words are separated by white space of any script (a no-break or ideographic space too).
  const auto space_at = [&](size_t at, size_t& next) {
    next = at;
    return is_unicode_space(next_code_point(trimmed, next));
  };
  size_t pos = 0;
  while (pos < trimmed.size()) {
    size_t next = pos;
    while (pos < trimmed.size() && space_at(pos, next)) pos = next;
    size_t end = pos;
    while (end < trimmed.size() && !space_at(end, next)) end = next;
    if (end == pos) break;
    const std::string_view token = trimmed.substr(pos, end - pos);
    pos = end;
    const std::string lower = ascii_lower(token);
    bool ok = true;
    if (starts_with(lower, "bpm:")) {
      ok = apply_bpm(token.substr(4), out);
    } else if (starts_with(lower, "bpm>=") || starts_with(lower, "bpm<=")) {
      const auto v = parse_number(token.substr(5));
      ok = v.has_value();
      if (ok) (lower[3] == '>' ? out.min_bpm : out.max_bpm) = *v;
    } else if (starts_with(token, "key:") || starts_with(token, "KEY:")) {
      apply_key(token.substr(4), out);
    } else if (starts_with(lower, "energy:")) {
      ok = apply_u8_range(token.substr(7), out.min_energy, out.max_energy);
    } else if (starts_with(lower, "energy>=")) {
      const auto v = parse_u8(token.substr(8));
      ok = v.has_value();
      if (ok) out.min_energy = v;
    } else if (starts_with(lower, "rating:")) {
      ok = apply_u8_range(token.substr(7), out.min_rating, out.max_rating);
    } else if (starts_with(lower, "rating>=")) {
      const auto v = parse_u8(token.substr(8));
      ok = v.has_value();
      if (ok) out.min_rating = v;
    } else if (lower == "stems" || lower == "has:stems") {
      out.stems_only = true;
    } else if (lower == "lyrics" || lower == "has:lyrics") {
      out.lyrics_only = true;
    } else {
      free_words.push_back(token);
    }
    if (!ok) out.invalid = true;
  }
  if (!free_words.empty()) {
    out.fts_query = compile_free_words(free_words, phrase_mode);
    if (!out.fts_query) out.invalid = true;
  }
  return out;
}

TrackQuerySql track_query_sql(const CrateQuery& query, const ParsedCrateDsl& dsl) {
  TrackQuerySql out;
  auto& values = out.values;
  auto& sql = out.sql;
  std::vector<std::string> conditions;
  auto add = [&](const std::string& before, TrackQuerySql::Value value, const std::string& after = "") {
    values.push_back(std::move(value));
    conditions.push_back(before + "?" + std::to_string(values.size()) + after);
  };

  sql = std::string(kTrackSelectList) + " FROM tracks t ";
  if (dsl.fts_query) {
    sql += "JOIN tracks_fts f ON f.rowid = t.rowid ";
    add("tracks_fts MATCH ", *dsl.fts_query);
  }
  if (query.playlist_id) {
    sql += "JOIN playlist_tracks pt ON pt.track_id = t.id ";
    add("pt.playlist_id = ", *query.playlist_id);
  }
  // Without a text match or a playlist the rows come newest first, and a filter must not
  // talk the planner into its own column's index: it would collect every match (a large share
  // of a big library) and sort them all before the limit. A unary `+` leaves the column
  // unindexable, so the walk follows the added_at index and stops at the limit.
  // The one exception is the key: the key-and-date index serves it newest first itself.
  const bool newest_first = !query.playlist_id && !dsl.fts_query;
  const std::string col = newest_first ? "+t." : "t.";
  if (query.stems_only || dsl.stems_only) conditions.push_back(col + "has_stems = 1");
  if (query.lyrics_only || dsl.lyrics_only) conditions.push_back(col + "has_lyrics = 1");
  if (dsl.min_bpm) add(col + "bpm >= ", *dsl.min_bpm);
  if (dsl.max_bpm) add(col + "bpm <= ", *dsl.max_bpm);
  if (dsl.camelot) add("t.camelot = ", *dsl.camelot);
  if (dsl.musical_key) add("LOWER(t.musical_key) = LOWER(", *dsl.musical_key, ")");
  if (dsl.min_energy) add(col + "energy >= ", int64_t{*dsl.min_energy});
  if (dsl.max_energy) add(col + "energy <= ", int64_t{*dsl.max_energy});
  if (dsl.min_rating) add(col + "rating >= ", int64_t{*dsl.min_rating});
  if (dsl.max_rating) add(col + "rating <= ", int64_t{*dsl.max_rating});
  if (!conditions.empty()) {
    sql += "WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (i) sql += " AND ";
      sql += conditions[i];
    }
    sql += ' ';
  }
  if (query.playlist_id) sql += "ORDER BY pt.position ASC ";
  else if (newest_first) sql += "ORDER BY t.added_at DESC, t.rowid DESC ";
  const int64_t page = query.limit == 0 ? 100 : int64_t{query.limit};
  values.emplace_back(page);
  values.emplace_back(int64_t{query.offset});
  sql += "LIMIT ?" + std::to_string(values.size() - 1) + " OFFSET ?" + std::to_string(values.size());
  return out;
}

CrateResult<std::vector<TrackSummary>> CrateDb::query_tracks(const CrateQuery& query) {
  return detail::guarded([&] {
    std::vector<TrackSummary> tracks;
    const ParsedCrateDsl dsl = parse_crate_dsl(query.text);
    if (dsl.invalid) return tracks;
    const TrackQuerySql built = track_query_sql(query, dsl);
    const auto& values = built.values;
    auto stmt = conn_->cached(built.sql);
    for (size_t i = 0; i < values.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      std::visit([&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) stmt->bind_text(index, std::string_view(v));
        else if constexpr (std::is_same_v<V, double>) stmt->bind_real(index, v);
        else stmt->bind_int(index, v);
      }, values[i]);
    }
    while (stmt->step()) tracks.push_back(detail::read_track(*stmt));
    return tracks;
  });
}

}  // namespace kavrel::engine::crate_db
