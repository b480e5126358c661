// C exports of the lyrics store: configure, get, delete and import, each answering JSON.

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "ffi/engine_handle.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"
#include "lyrics/service.h"

namespace kavrel::engine::ffi {
namespace {

namespace json = contracts::json;
using lyrics::LyricsError;
using lyrics::LyricsResult;

// The limit is inclusive: a text of exactly 65536 bytes passes and one of 65537 is refused. Bytes
// are counted, not characters, and the terminating zero is left out.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// {"error":<code>,"message":<display text>,"ok":false}
std::string error_text(const LyricsError& error) {
  // Keys go out in alphabetical order here and in the other replies below, in the order of the
  // calls, so a new key belongs at its sorted place.
  json::Writer w;
  w.begin_object();
  w.key("error").string(error.code());
  w.key("message").string(error.display());
  w.key("ok").boolean(false);
  w.end_object();
  return w.take();
}

// Success and error replies both become C strings here, so a change to how replies are handed out
// needs only this line.
char* answer(const std::string& text) { return to_c_string(text); }

char* error_answer(const LyricsError& error) { return answer(error_text(error)); }

// Reads the request as a record of string fields (all required, no others), as an object or as an
// array in field order.
LyricsResult<std::vector<std::string>> read_request(std::string_view text,
                                                    std::span<const std::string_view> fields) {
  // The reader's own error is dropped: a missing field, a wrong type and broken JSON all give this
  // same sentence.
  const auto invalid = [] {
    return lyrics::fail(LyricsError::invalid_argument("invalid lyrics JSON request"));
  };
  // Sized before parsing so that each value can be stored by its field number, whatever order the
  // keys arrive in. The export bodies rely on this: v[0] is the first name in their field list.
  std::vector<std::string> values(fields.size());
  // The bool result is only a placeholder; the real output is the captured values vector.
  auto parsed = json::read(text, [&](json::Value root) -> json::Result<bool> {
    const json::Shape shape{fields, "struct LyricsRequest", 0, true, true, {}, 0};
    auto failure = json::read_fields(
        root, shape, [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
          return json::assign(values[field], v.to_string());
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return true;
  });
  // Values already filled when a later field fails are thrown away with the vector, so a body does
  // not see half a request.
  if (!parsed) return invalid();
  return values;
}

// The shared steps of the four exports: argument checks, then the body with the request's fields.
template <class Body>
char* lyrics_export(KavrelEngineHandle* handle, const char* request,
                    std::span<const std::string_view> fields, Body&& body) noexcept {
  // The export is noexcept, so an exception that got past this block would end the process through
  // std::terminate.
  try {
    // Has to come first, since strlen reads through request and the body call reaches through
    // handle.
    if (handle == nullptr || request == nullptr) {
      return error_answer(LyricsError::invalid_argument("null engine or request"));
    }
    const std::string_view text(request, std::strlen(request));
    // Runs before the size check, so a text that is both too long and badly encoded is reported as
    // not UTF-8.
    if (!is_valid_utf8(text))
      return error_answer(LyricsError::invalid_argument("request must be UTF-8"));
    if (text.size() > kMaxRequestBytes)
      return error_answer(LyricsError::invalid_argument("request exceeds 64 KiB"));
    auto values = read_request(text, fields);
    if (!values) return error_answer(values.error());
    // The vector holds exactly one entry per field name, which is why the bodies index it without
    // checking its size.
    return body(handle->lyrics, *values);
  } catch (...) {
    // Building the error reply allocates and may throw as well, for example when memory has run
    // out. A null pointer is then the answer.
    try {
      return error_answer(LyricsError::io_text("lyrics operation panicked"));
    } catch (...) {
      return nullptr;
    }
  }
}

constexpr std::string_view kConfigureFields[] = {"storeDir"};
constexpr std::string_view kGetFields[] = {"contentHash"};
// The order fixes both the index in the body and the array form of the request: v[0] is the hash
// and v[1] the kind name.
constexpr std::string_view kDeleteFields[] = {"contentHash", "kind"};
// The path comes first here, so contentHash is v[1], not v[0] as in get and delete.
constexpr std::string_view kImportFields[] = {"trackPath", "contentHash"};

}  // namespace
}  // namespace kavrel::engine::ffi

using namespace kavrel::engine;
using namespace kavrel::engine::ffi;

KAVREL_EXPORT char* kavrel_engine_lyrics_configure_json(KavrelEngineHandle* engine,
                                                        const char* request) noexcept {
  return lyrics_export(engine, request, kConfigureFields,
                       [](lyrics::LyricsService& service, std::vector<std::string>& v) {
                         auto done = service.configure(v[0]);
                         if (!done) return error_answer(done.error());
                         return answer(R"({"ok":true})");
                       });
}

KAVREL_EXPORT char* kavrel_engine_lyrics_get_json(KavrelEngineHandle* engine,
                                                  const char* request) noexcept {
  return lyrics_export(engine, request, kGetFields,
                       [](lyrics::LyricsService& service, std::vector<std::string>& v) {
                         // A hash without stored lyrics is not an error: with nothing corrupt the
                         // reply is {"corrupt":false,"found":false,"lyrics":null,"ok":true}.
                         auto got = service.get(v[0]);
                         if (!got) return error_answer(got.error());
                         kavrel::contracts::json::Writer w;
                         w.begin_object();
                         w.key("corrupt").boolean(got->corrupt);
                         w.key("found").boolean(got->document.has_value());
                         w.key("lyrics");
                         // The lyrics key has already been written, so one value must follow on
                         // both branches.
                         if (got->document) {
                           got->document->write_sorted_json(w);
                         } else {
                           w.null();
                         }
                         w.key("ok").boolean(true);
                         w.end_object();
                         return answer(w.str());
                       });
}

KAVREL_EXPORT char* kavrel_engine_lyrics_delete_json(KavrelEngineHandle* engine,
                                                     const char* request) noexcept {
  return lyrics_export(
      engine, request, kDeleteFields,
      [](lyrics::LyricsService& service, std::vector<std::string>& v) {
        // The kind is parsed only after the JSON was accepted. An unknown name gets the same
        // sentence as a malformed request, and nothing is removed.
        const auto kind = lyrics::kind_from_name(v[1]);
        if (!kind)
          return error_answer(LyricsError::invalid_argument("invalid lyrics JSON request"));
        auto removed = service.remove(v[0], *kind);
        // Two different tests: !removed means the operation failed, while *removed tells whether
        // there was something to delete. Deleting nothing still answers ok true.
        if (!removed) return error_answer(removed.error());
        return answer(*removed ? R"({"deleted":true,"ok":true})"
                               : R"({"deleted":false,"ok":true})");
      });
}

KAVREL_EXPORT char* kavrel_engine_lyrics_import_json(KavrelEngineHandle* engine,
                                                     const char* request) noexcept {
  return lyrics_export(engine, request, kImportFields,
                       [](lyrics::LyricsService& service, std::vector<std::string>& v) {
                         auto imported = service.import(v[0], v[1]);
                         if (!imported) return error_answer(imported.error());
                         const lyrics::ImportResult& r = *imported;
                         // Only "nothing found, with a message" counts as a failure. Found false
                         // without a message gives ok true and found false; found true with a
                         // message gives ok true and passes the message along.
                         const bool ok = r.found || !r.message;
                         kavrel::contracts::json::Writer w;
                         w.begin_object();
                         if (!ok) w.key("error").string("unsupported");
                         w.key("found").boolean(r.found);
                         // An absent message drops its key, whereas an absent provenance below is
                         // written as null.
                         if (r.message) w.key("message").string(*r.message);
                         w.key("ok").boolean(ok);
                         w.key("provenance");
                         if (r.provenance) {
                           w.string(*r.provenance);
                         } else {
                           w.null();
                         }
                         w.key("untimedAvailable").boolean(r.untimed_available);
                         w.end_object();
                         return answer(w.str());
                       });
}
