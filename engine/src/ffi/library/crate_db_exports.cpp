// C exports of the library database.

#include "kavrel/crate_db.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "contracts/library.h"
#include "crate_db/crate_db.h"
#include "crate_db/records_json.h"
#include "crate_db/text.h"
#include "ffi/library/crate_db_handle.h"
#include "ffi/guard.h"


namespace kavrel::engine::ffi {
namespace {

using crate_db::CrateQuery;
using nlohmann::json;

// Why the last kavrel_engine_crate_open of this thread failed; empty after one that succeeded.
std::string& last_open_error() {
  // One string per thread, so the reason has to be fetched on the thread whose open failed;
  // another thread sees its own.
  thread_local std::string why;
  return why;
}

// Gives null when building the reply throws, so it can be called from a noexcept function.
char* error_object(std::string_view sentence) noexcept {
  try {
    return json_to_c_char(json{{"ok", false}, {"error", std::string(sentence)}});
  } catch (...) {
    return nullptr;
  }
}

// A fixed list of the Unicode space characters. Zero-width characters such as U+200B are not in
// it, so text made of them does not count as blank.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Empty text counts as blank. The loop header has no increment because next_code_point moves i
// past the character it read.
bool is_blank(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    if (!is_unicode_space(crate_db::text::next_code_point(utf8, i))) return false;
  }
  return true;
}

// Accepts only JSON integers without a sign: -1 and 5.0 are refused by type, and 4294967296 by
// range, where a bare cast would have turned it into 0.
std::optional<uint32_t> as_u32(const json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<uint64_t>();
  if (n > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Reads one field of the search request; false when its value has the wrong type.
bool read_field(size_t index, const json& v, CrateQuery& q) {
  switch (index) {
    case 0:  // text
      if (!v.is_string()) return false;
      q.text = v.get<std::string>();
      return true;
    case 1:  // playlistId
      // An explicit null means the same as leaving the field out: no playlist is set.
      if (v.is_null()) return true;
      if (!v.is_string()) return false;
      q.playlist_id = v.get<std::string>();
      return true;
    case 2:  // stemsOnly
    case 3:  // lyricsOnly
      if (!v.is_boolean()) return false;
      (index == 2 ? q.stems_only : q.lyrics_only) = v.get<bool>();
      return true;
    case 4: {  // limit
      // A null limit keeps the default of CrateQuery. The offset has no such case: as_u32 refuses
      // null, so a null offset rejects the request.
      if (v.is_null()) return true;
      const auto n = as_u32(v);
      if (n) q.limit = *n;
      return n.has_value();
    }
    case 5: {  // offset
      const auto n = as_u32(v);
      if (n) q.offset = *n;
      return n.has_value();
    }
    default:
      return false;
  }
}

// The order is shared with the cases of read_field and is also the element order of the array
// form, so a new key goes at the end and needs its own case.
constexpr const char* kRequestKeys[] = {"text", "playlistId", "stemsOnly", "lyricsOnly", "limit", "offset"};

// The search request as a structured record; none when it is not one (then the whole text is
// searched as query text).
std::optional<CrateQuery> read_search_request(std::string_view text) {
  // The parser would silently keep one value of a repeated key, so the names are collected while
  // parsing. With {"text":"a","text":"b"} the second insert fails, duplicate is set and the input
  // is not taken as a request.
  std::set<std::string> seen;
  bool duplicate = false;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the level of the outermost object's own keys; names repeated inside nested values
    // are not checked.
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // The last argument turns a syntax error into a discarded value instead of an exception, because
  // ordinary search words are expected here and are rarely valid JSON.
  const json doc = json::parse(text, watch_keys, false);
  if (doc.is_discarded() || duplicate) return std::nullopt;
  CrateQuery q;
  if (doc.is_object()) {
    // Keys outside the list are ignored and absent ones keep their defaults, so {} is a valid
    // request with default settings.
    for (size_t i = 0; i < std::size(kRequestKeys); ++i) {
      const auto it = doc.find(kRequestKeys[i]);
      if (it != doc.end() && !read_field(i, *it, q)) return std::nullopt;
    }
    return q;
  }
  // The positional form: ["house", null, true] sets the text, leaves the playlist unset and turns
  // stemsOnly on. Trailing fields may be left out, but a seventh element rejects the array.
  if (doc.is_array() && doc.size() <= std::size(kRequestKeys)) {
    for (size_t i = 0; i < doc.size(); ++i) {
      if (!read_field(i, doc[i], q)) return std::nullopt;
    }
    return q;
  }
  // Valid JSON of another kind ends here too: a search for 128 parses as a number, gives none, and
  // is then searched as the text 128.
  return std::nullopt;
}

// Overload resolution prefers this non-template function for sections, which go through their own
// serialiser; the other record types use the template below.
json record_json(const crate_db::TrackSectionRecord& section) { return crate_db::track_section_json(section); }

template <class T>
json record_json(const T& record) {
  return contracts::to_json_value(record);
}

template <class T>
json json_array(const std::vector<T>& items) {
  // Made an array explicitly, so that an empty list is written as [] and not as null.
  json out = json::array();
  for (const auto& item : items) out.push_back(record_json(item));
  return out;
}

// {"count":N,"ok":true,"tracks":[...]} written straight from the records; null for text that is
// not UTF-8, as a dump of the same object gives.
char* search_answer(const std::vector<contracts::TrackSummary>& tracks) noexcept {
  try {
    std::string out = "{\"count\":" + std::to_string(tracks.size()) + ",\"ok\":true,\"tracks\":[";
    // 400 bytes per track is a size estimate that saves regrowth, not a limit; the 2 is for the
    // closing "]}".
    out.reserve(out.size() + tracks.size() * 400 + 2);
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (i) out += ',';
      contracts::append_json(out, tracks[i]);
    }
    out += "]}";
    return ffi::to_c_string(out);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace kavrel::engine::ffi

using namespace kavrel::engine;  // NOLINT

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_crate_open(const char* path, KavrelCrateDbHandle** out) noexcept {
  std::string& why = ffi::last_open_error();
  try {
    // Cleared before the arguments are checked, so a reason left by an earlier call is never
    // reported for this one.
    why.clear();
    if (path == nullptr || out == nullptr) {
      why = "null path or handle";
      return ffi::kErrNullPtr;
    }
    const auto text = ffi::read_text_arg(path);
    if (!text || ffi::is_blank(*text)) {
      why = "the path is blank or not UTF-8";
      return ffi::kErrInvalidArg;
    }
    // The text is copied into a string of its own. On failure nothing is written to *out, so the
    // caller's handle variable keeps its previous value.
    auto opened = crate_db::CrateDb::open(std::string(*text));
    if (!opened) {
      why = opened.error().display();
      return ffi::kErrBackend;
    }
    *out = new KavrelCrateDbHandle{{}, std::move(*opened)};
    return ffi::kOk;
  } catch (...) {
    // The assignment may itself allocate and throw. Inside a noexcept function that would end the
    // process, hence the inner try.
    try {
      why = "the database could not be opened";
    } catch (...) {
    }
    return ffi::kErrBackend;
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_last_open_error(void) noexcept {
  try {
    const std::string& why = ffi::last_open_error();
    // Null means that this thread's last open succeeded or that it has not tried one. Otherwise
    // the caller gets a copy, and the stored reason stays until the next open.
    if (why.empty()) return nullptr;
    return ffi::to_c_string(why);
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT void kavrel_engine_crate_close(KavrelCrateDbHandle* handle) noexcept {
  try {
    // Deleting null does nothing. No other call may still be using the handle, since its mutex is
    // destroyed with it.
    delete handle;
  } catch (...) {
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_search_json(KavrelCrateDbHandle* handle, const char* request) noexcept {
  try {
    // Null arguments and text that cannot be read give a null reply, while a database failure
    // gives an error object, so callers have to handle both.
    if (handle == nullptr || request == nullptr) return nullptr;
    const auto text = ffi::read_text_arg(request);
    if (!text) return nullptr;
    crate_db::CrateQuery query;
    if (auto structured = ffi::read_search_request(*text)) query = std::move(*structured);
    else query.text = std::string(*text);
    // Taken after the request is parsed, so parsing does not hold up other calls. It stays held
    // until the answer has been written.
    std::lock_guard guard(handle->lock);
    const auto tracks = handle->db.query_tracks(query);
    if (!tracks) return ffi::error_object(tracks.error().display());
    return ffi::search_answer(*tracks);
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_crate_search_json");
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_load_cues_json(KavrelCrateDbHandle* handle, const char* track_id) noexcept {
  try {
    if (handle == nullptr || track_id == nullptr) return ffi::error_object("null crate handle or trackId");
    const auto id = ffi::read_text_arg(track_id);
    if (!id) return ffi::error_object("invalid trackId UTF-8");
    // Held across all five reads, so no other call through this handle can change the track
    // between its cues and its grid.
    std::lock_guard guard(handle->lock);
    auto& db = handle->db;
    // A read that fails is reported, never passed off as a track without cues.
    auto hot = db.list_hot_cues(*id);
    if (!hot) return ffi::error_object(hot.error().display());
    auto memory = db.list_memory_cues(*id);
    if (!memory) return ffi::error_object(memory.error().display());
    auto loops = db.list_saved_loops(*id);
    if (!loops) return ffi::error_object(loops.error().display());
    // There are two layers here: the outer one tells whether the read worked, the inner one
    // whether the track has a grid. A track without one is answered with beatGrid null, not with
    // an error.
    auto grid = db.get_beat_grid(*id);
    if (!grid) return ffi::error_object(grid.error().display());
    auto sections = db.list_track_sections(*id);
    if (!sections) return ffi::error_object(sections.error().display());
    return ffi::json_to_c_char(nlohmann::json{
        {"ok", true},
        {"trackId", std::string(*id)},
        {"hotCues", ffi::json_array(*hot)},
        {"memoryCues", ffi::json_array(*memory)},
        {"savedLoops", ffi::json_array(*loops)},
        {"beatGrid", *grid ? crate_db::beat_grid_json(**grid) : nlohmann::json(nullptr)},
        {"sections", ffi::json_array(*sections)},
    });
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_crate_load_cues_json");
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_sync_catalog_json(KavrelCrateDbHandle* handle,
                                                          const char* catalog_json) noexcept {
  try {
    if (handle == nullptr || catalog_json == nullptr) return ffi::error_object("null crate handle or catalogJson");
    const auto text = ffi::read_text_arg(catalog_json);
    if (!text) return ffi::error_object("invalid catalogJson UTF-8");
    std::lock_guard guard(handle->lock);
    const auto synced = handle->db.sync_app_catalog_json(*text);
    if (!synced) return ffi::error_object(synced.error().display());
    return ffi::json_to_c_char(nlohmann::json{{"ok", true}, {"syncedTracks", *synced}});
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_crate_sync_catalog_json");
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_load_catalog_json(KavrelCrateDbHandle* handle) noexcept {
  try {
    if (handle == nullptr) return nullptr;
    std::lock_guard guard(handle->lock);
    auto loaded = handle->db.load_app_catalog_json();
    // A failed read and a library without a stored catalogue both give null here;
    // kavrel_engine_crate_catalog_state_json answers the first kind of failure with an error
    // object and the second with stored false.
    if (!loaded || !*loaded) return nullptr;
    return ffi::to_c_string(**loaded);
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT char* kavrel_engine_crate_catalog_state_json(KavrelCrateDbHandle* handle) noexcept {
  try {
    if (handle == nullptr) return nullptr;
    std::lock_guard guard(handle->lock);
    const auto state = handle->db.app_catalog_state();
    if (!state) return ffi::error_object(state.error().display());
    // The fields depend on the state: tracks is sent only when nothing is stored, and problem,
    // null when there is none, only when something is.
    if (!state->stored) return ffi::json_to_c_char(nlohmann::json{{"ok", true}, {"stored", false}, {"tracks", state->tracks}});
    return ffi::json_to_c_char(nlohmann::json{
        {"ok", true}, {"stored", true}, {"problem", state->problem ? nlohmann::json(*state->problem) : nlohmann::json(nullptr)}});
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_crate_catalog_state_json");
  }
}

}  // extern "C"
