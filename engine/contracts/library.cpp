/*
 * Turns library records into JSON along three paths: document model objects, compact text appended
 * directly to a string, and the app catalog projection. The templates at the top serve both the
 * sorted and the ordered object type, so a cue or loop has the same keys in either.
 * to_json_value() and append_json() describe a track twice and must stay in step, key for key and
 * byte for byte.
 */
#include "contracts/library.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "contracts/json/reader.h"
#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Makes the value itself null when v is NaN or infinite, so code that inspects the object sees the
// same null as its dumped text.
template <class J>
J number(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}

template <class J, class T>
J optional_number(const std::optional<T>& v) {
  return v ? number<J>(static_cast<double>(*v)) : J(nullptr);
}

template <class J>
J optional_text(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

// Fills an object (sorted or ordered) with the keys of a hot cue or saved loop in field order.
template <class J>
J hot_cue(const HotCue& c) {
  J o = J::object();
  o["slot"] = c.slot;
  o["positionS"] = number<J>(c.position_s);
  o["label"] = optional_text<J>(c.label);
  o["colorHex"] = optional_text<J>(c.color_hex);
  return o;
}

// In an ordered object the order of these assignments is the order of the output; the sorted type
// ignores it.
template <class J>
J saved_loop(const SavedLoop& l) {
  J o = J::object();
  o["id"] = l.id;
  o["startS"] = number<J>(l.start_s);
  o["endS"] = number<J>(l.end_s);
  o["beats"] = number<J>(static_cast<double>(l.beats));
  o["label"] = optional_text<J>(l.label);
  o["colorHex"] = optional_text<J>(l.color_hex);
  return o;
}

// Indents by two spaces and leaves non-ASCII characters unescaped. Invalid UTF-8 becomes the
// replacement character here, whereas append_text() throws on it.
std::string pretty(const Ordered& o) { return o.dump(2, ' ', false, Ordered::error_handler_t::replace); }

}  // namespace

// A key added, renamed or removed here needs the same change in append_json(), at its sorted place
// there.
Json to_json_value(const TrackSummary& t) {
  Json o = Json::object();
  o["id"] = t.id;
  o["uri"] = t.uri;
  o["title"] = t.title;
  o["artist"] = t.artist;
  o["genre"] = optional_text<Json>(t.genre);
  o["durationS"] = number<Json>(t.duration_s);
  o["sampleRate"] = t.sample_rate;
  o["bpm"] = optional_number<Json>(t.bpm);
  o["camelotKey"] = t.camelot_key ? to_json_value(*t.camelot_key) : Json(nullptr);
  o["musicalKey"] = optional_text<Json>(t.musical_key);
  o["loudnessLufs"] = optional_number<Json>(t.loudness_lufs);
  o["rating"] = t.rating;
  o["energy"] = t.energy ? Json(*t.energy) : Json(nullptr);
  o["plays"] = t.plays;
  o["colorHex"] = optional_text<Json>(t.color_hex);
  o["origin"] = to_text(t.origin);
  o["hasStems"] = t.has_stems;
  o["hasLyrics"] = t.has_lyrics;
  o["analyzed"] = t.analyzed;
  return o;
}

namespace {

// The pieces of a compact dump, byte for byte as the document model writes them.
void append_text(std::string& out, std::string_view text) {
  // Checked before anything is appended, so a refused text adds nothing of its own to the output.
  if (!is_valid_utf8(text)) throw std::invalid_argument("text is not UTF-8");
  json::append_quoted(out, text);
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) append_text(out, std::string_view(*text));
  else out += "null";
}

// Uses the JSON library's own formatter because the text must equal its dump: 120.0 prints as
// "120.0", where std::to_chars would give "120". That formatter takes finite values only, hence
// the test first.
void append_real(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// 24 bytes hold the longest 64-bit value, which has 20 digits. Smaller types such as the 8-bit
// rating widen on the call and print as numbers, not characters.
void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

// The sorted order lives in the literals themselves, commas included, so a new key must go in at
// its byte-order place. If a text is refused midway, `out` keeps what was already appended, such
// as {"analyzed":true,"artist": for a bad artist, and the caller has to discard that tail.
void append_json(std::string& out, const TrackSummary& t) {
  out += "{\"analyzed\":";
  out += t.analyzed ? "true" : "false";
  out += ",\"artist\":";
  append_text(out, t.artist);
  out += ",\"bpm\":";
  if (t.bpm) append_real(out, *t.bpm);
  else out += "null";
  out += ",\"camelotKey\":";
  if (t.camelot_key) {
    // The nested object follows the same rule: "mode" sorts before "number".
    out += "{\"mode\":\"";
    out += camelot_letter(t.camelot_key->mode);
    out += "\",\"number\":";
    append_unsigned(out, t.camelot_key->number);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"colorHex\":";
  append_optional_text(out, t.color_hex);
  out += ",\"durationS\":";
  append_real(out, t.duration_s);
  out += ",\"energy\":";
  if (t.energy) append_unsigned(out, *t.energy);
  else out += "null";
  out += ",\"genre\":";
  append_optional_text(out, t.genre);
  out += ",\"hasLyrics\":";
  out += t.has_lyrics ? "true" : "false";
  out += ",\"hasStems\":";
  out += t.has_stems ? "true" : "false";
  out += ",\"id\":";
  append_text(out, t.id);
  out += ",\"loudnessLufs\":";
  // Widened from float as in to_json_value(), so that both print the same digits.
  if (t.loudness_lufs) append_real(out, static_cast<double>(*t.loudness_lufs));
  else out += "null";
  out += ",\"musicalKey\":";
  append_optional_text(out, t.musical_key);
  out += ",\"origin\":";
  append_text(out, to_text(t.origin));
  out += ",\"plays\":";
  append_unsigned(out, t.plays);
  out += ",\"rating\":";
  append_unsigned(out, t.rating);
  out += ",\"sampleRate\":";
  append_unsigned(out, t.sample_rate);
  out += ",\"title\":";
  append_text(out, t.title);
  out += ",\"uri\":";
  append_text(out, t.uri);
  out += '}';
}

Json to_json_value(const HotCue& cue) { return hot_cue<Json>(cue); }

Json to_json_value(const MemoryCue& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["positionS"] = number<Json>(c.position_s);
  o["label"] = optional_text<Json>(c.label);
  o["colorHex"] = optional_text<Json>(c.color_hex);
  return o;
}

Json to_json_value(const SavedLoop& loop) { return saved_loop<Json>(loop); }

Ordered to_ordered_json(const HotCue& cue) { return hot_cue<Ordered>(cue); }
Ordered to_ordered_json(const SavedLoop& loop) { return saved_loop<Ordered>(loop); }
std::string write_pretty(const HotCue& cue) { return pretty(to_ordered_json(cue)); }
std::string write_pretty(const SavedLoop& loop) { return pretty(to_ordered_json(loop)); }

// Both outputs are replaced, not extended. Missing values get defaults instead of null:
// "Uncategorized", bpm 0, an empty key text and energy 0.5. A bpm that is present but not finite
// still becomes null.
void project_catalog(const std::vector<TrackSummary>& tracks, Json& catalog_tracks, Json& ratings) {
  catalog_tracks = Json::array();
  ratings = Json::object();
  for (const auto& t : tracks) {
    Json o = Json::object();
    o["id"] = t.id;
    o["title"] = t.title;
    o["artist"] = t.artist;
    o["genre"] = t.genre ? *t.genre : std::string("Uncategorized");
    o["assetPath"] = t.uri;
    o["durationS"] = number<Json>(t.duration_s);
    o["bpm"] = t.bpm ? number<Json>(*t.bpm) : Json(0);
    o["camelotKey"] = t.camelot_key ? t.camelot_key->to_string() : std::string();
    // Scales 0..10 to 0..1, so 7 becomes 0.7.
    o["energy"] = t.energy ? static_cast<double>(*t.energy) / 10.0 : 0.5;
    o["isAnalyzed"] = t.analyzed;
    catalog_tracks.push_back(std::move(o));
    // A rating of 0 means unrated and gets no entry. If two rated tracks share an id, the later
    // one wins.
    if (t.rating != 0) ratings[t.id] = t.rating;
  }
}

Json catalog_document(const std::vector<TrackSummary>& tracks) {
  Json doc = Json::object();
  // Passes two references into the same object. This holds because the sorted type keeps members
  // in a map, where inserting one key leaves references to others valid; an ordered object stores
  // them in a vector and could move them.
  project_catalog(tracks, doc["tracks"], doc["ratings"]);
  doc["version"] = 1;
  doc["catalogSchemaVersion"] = 2;
  doc["source"] = "sqlite_crate_db";
  doc["watchedFolders"] = Json::array();
  doc["smartCrates"] = Json::array();
  doc["playlists"] = Json::array();
  return doc;
}

}  // namespace kavrel::contracts
