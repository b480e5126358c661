// C exports of the planners: pair vetting and its stored records, the transition-plan refusal,
// the prompt set architect and the set planner. One JSON text in, one JSON text out.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ai_plan.h"
#include "contracts/json/reader.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"
#include "set_plan/planner.h"
#include "set_plan/prompt_architect.h"
#include "transition/critic/pair_lab.h"

namespace kavrel::engine::ffi {

namespace ai_plan {
// The set planner's refusal object: exactly "ok" false, "error" (a code) and "message".
char* error(std::string_view code, std::string_view message) {
  // nlohmann's default object keeps its keys sorted, so the text reads error, message, ok whatever
  // the order here. The views are copied into strings that the JSON value owns.
  return json_to_c_char(nlohmann::json{{"ok", false}, {"error", std::string(code)}, {"message", std::string(message)}});
}
}  // namespace ai_plan

namespace {

namespace cj = contracts::json;

// An empty track id means the caller gave none, either by leaving the key out or by sending null.
struct LookupReq {
  std::string pair_lab_path;
  std::optional<std::string> from_track_id;
  std::optional<std::string> to_track_id;
  // Stays at 32 when the request leaves the key out; a given value is capped later, in the lookup
  // export.
  std::uint64_t limit = 32;
};

struct PromptReq {
  std::string prompt;
  std::vector<set_plan::PromptTrackCandidate> tracks;
};

// Puts a whole sentence into "error" and writes no "message", unlike ai_plan::error, where "error"
// is a short code. Callers must not treat the two shapes alike.
char* planning_sentence_failure(std::string_view sentence) {
  return json_to_c_char(nlohmann::json{{"ok", false}, {"error", std::string(sentence)}});
}

std::optional<cj::Error> planning_optional_text(std::optional<std::string>& out, cj::Value v) {
  // Null is accepted as "not given" instead of failing as a non-string. A key that is absent
  // leaves the member empty as well, so both end the same way.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return cj::assign(out, v.to_string());
}

cj::Result<LookupReq> read_lookup_req(std::string_view text) {
  return cj::read(text, [](cj::Value v) -> cj::Result<LookupReq> {
    // The position in this list is the number used in the switch and in the optional bits, so all
    // three must change together.
    static constexpr std::string_view kFields[] = {"pairLabPath", "fromTrackId", "toTrackId", "limit"};
    cj::Shape shape;
    shape.fields = kFields;
    shape.description = "struct LookupReq";
    // One bit per field, counted from the right: bits 1 to 3 make both track ids and the limit
    // optional, while bit 0 is clear, so pairLabPath is required.
    shape.optional = 0b1110;
    LookupReq req;
    auto failure = cj::read_fields(v, shape, [&](std::size_t f, cj::Value x) -> std::optional<cj::Error> {
      switch (f) {
        case 0: return cj::assign(req.pair_lab_path, x.to_string());
        case 1: return planning_optional_text(req.from_track_id, x);
        case 2: return planning_optional_text(req.to_track_id, x);
        // Null gets no special treatment for the limit, unlike the two ids; to leave it at its
        // default the key must be omitted.
        default: return cj::assign(req.limit, x.to_u64());
      }
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return req;
  });
}

cj::Result<PromptReq> read_prompt_req(std::string_view text) {
  return cj::read(text, [](cj::Value v) -> cj::Result<PromptReq> {
    static constexpr std::string_view kFields[] = {"prompt", "tracks"};
    cj::Shape shape;
    shape.fields = kFields;
    shape.description = "struct PromptReq";
    PromptReq req;
    auto failure = cj::read_fields(v, shape, [&](std::size_t f, cj::Value x) -> std::optional<cj::Error> {
      if (f == 0) return cj::assign(req.prompt, x.to_string());
      // Starts the list afresh so that it holds just the elements of this array, in their order.
      req.tracks.clear();
      return cj::read_elements(x, [&](std::size_t, cj::Value t) -> std::optional<cj::Error> {
        // The first bad candidate ends the reading, and its error fails the whole request; tracks
        // read before it are not used.
        auto candidate = set_plan::read_prompt_candidate(t);
        if (!candidate) return std::move(candidate.error());
        req.tracks.push_back(std::move(*candidate));
        return std::nullopt;
      });
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return req;
  });
}

// A record written in declaration order, re-read as a generic value so its keys sort.
nlohmann::json planning_record_value(const transition::PairLabRecord& record) {
  // The parse throws on malformed text instead of returning an error, so call this only inside
  // ffi_json, as the vet and lookup exports do.
  return nlohmann::json::parse(transition::write_pair_lab_record(record));
}

// Each stage has its own sentence: unreadable text, a request that does not parse, and a vetting
// that failed. The last two append the underlying error.
char* planning_vet(const char* request_json) {
  const auto text = read_text_arg(request_json);
  if (!text) return planning_sentence_failure("null or invalid UTF-8 vet transition request");
  auto request = transition::read_pair_vet_request(*text);
  if (!request) return planning_sentence_failure("invalid PairVetRequest JSON: " + request.error().text());
  auto record = transition::vet_and_audition_pair(*request);
  if (!record) return planning_sentence_failure("transition vet failed: " + record.error().display());
  return json_to_c_char(nlohmann::json{{"ok", true}, {"record", planning_record_value(record.value())}});
}

}  // namespace
}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT char* kavrel_engine_vet_transition_json(const char* request_json) noexcept {
  return kavrel::engine::ffi::ffi_json([&] { return kavrel::engine::ffi::planning_vet(request_json); });
}

KAVREL_EXPORT char* kavrel_engine_audition_transition_json(const char* request_json) noexcept {
  // Runs the very same function as the vet export, so equal requests take the same path and fail
  // with the same sentences.
  return kavrel::engine::ffi::ffi_json([&] { return kavrel::engine::ffi::planning_vet(request_json); });
}

KAVREL_EXPORT char* kavrel_engine_pair_lab_lookup_json(const char* request_json) noexcept {
  namespace ffi = kavrel::engine::ffi;
  return ffi::ffi_json([&]() -> char* {
    const auto text = ffi::read_text_arg(request_json);
    if (!text) return ffi::planning_sentence_failure("null or invalid UTF-8 pair lab lookup request");
    auto request = ffi::read_lookup_req(*text);
    if (!request) return ffi::planning_sentence_failure("invalid pair lab lookup JSON: " + request.error().text());
    // The cap is applied in 64 bits before narrowing. Cast first, a limit of 4294967297 would wrap
    // to 1; this way it becomes 200. Zero is passed on as zero.
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(request->limit, 200));
    const auto records = kavrel::engine::transition::lookup_pair_lab(request->pair_lab_path, request->from_track_id,
                                                                    request->to_track_id, limit);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : records) list.push_back(ffi::planning_record_value(r));
    // Finding nothing is still a success, with count 0 and an empty array.
    return ffi::json_to_c_char(nlohmann::json{{"ok", true}, {"count", records.size()}, {"records", std::move(list)}});
  });
}

KAVREL_EXPORT char* kavrel_engine_plan_transition_json(const char* request_json) noexcept {
  namespace ffi = kavrel::engine::ffi;
  return ffi::ffi_json([&]() -> char* {
    // Null in gives null out, not an error object. Any other pointer gets the fixed refusal below,
    // and its text is not read.
    if (request_json == nullptr) return nullptr;
    return ffi::json_to_c_char(nlohmann::json{{"ok", false},
                                              {"error", "E_INTEL_UNAVAILABLE"},
                                              {"message", "No measured track intel: a transition cannot be previewed"}});
  });
}

KAVREL_EXPORT char* kavrel_engine_prompt_architect_json(const char* request_json) noexcept {
  namespace ffi = kavrel::engine::ffi;
  return ffi::ffi_json([&]() -> char* {
    const auto text = ffi::read_text_arg(request_json);
    if (!text) return ffi::planning_sentence_failure("null prompt JSON");
    auto request = ffi::read_prompt_req(*text);
    // The reader's error is left out here, while the lookup export appends it.
    if (!request) return ffi::planning_sentence_failure("invalid prompt architect request JSON");
    const auto plan = kavrel::engine::set_plan::PromptSetArchitect::build_set(request->prompt, request->tracks);
    // The plan's text is parsed again so that it is nested as JSON; inserted directly it would
    // become one long quoted string.
    return ffi::json_to_c_char(
        nlohmann::json{{"ok", true}, {"plan", nlohmann::json::parse(kavrel::engine::set_plan::to_json(plan))}});
  });
}

KAVREL_EXPORT char* kavrel_engine_ai_plan_set_v2_json(const char* request_json) noexcept {
  namespace ffi = kavrel::engine::ffi;
  return ffi::ffi_json([&]() -> char* {
    if (request_json == nullptr) return ffi::ai_plan::error("E_INVALID_REQUEST", "request_json: null pointer");
    // Building the view measures the text up to its terminating zero, so the null test above must
    // stay in front.
    const std::string_view text(request_json);
    if (!ffi::is_valid_utf8(text)) return ffi::ai_plan::error("E_INVALID_REQUEST", "request_json: invalid UTF-8");
    auto request = kavrel::contracts::SetPlanRequest::deserialize(text);
    if (!request) return ffi::ai_plan::error("E_INVALID_REQUEST", request.error().text());
    auto response = kavrel::engine::set_plan::plan(*request);
    // The planner's own code and text are passed on, so callers can see other codes than the two
    // written in this function.
    if (!response) return ffi::ai_plan::error(response.error().code(), response.error().display());
    nlohmann::json value;
    // Caught here so that a failure to serialise keeps the code and message form of this export's
    // other refusals.
    try {
      value = response->serialize();
    } catch (...) {
      return ffi::ai_plan::error("E_PLANNER", "response could not be serialized");
    }
    // Needed before the key is set: indexing an array or a string by name throws, and a null value
    // would quietly turn into an object holding nothing but ok.
    if (!value.is_object()) return ffi::ai_plan::error("E_PLANNER", "response was not an object");
    // Replaces an "ok" that the response may already contain.
    value["ok"] = true;
    // A null result means no text could be made, so the much smaller refusal is tried instead.
    if (char* out = ffi::json_to_c_char(value)) return out;
    return ffi::ai_plan::error("E_PLANNER", "response could not be serialized");
  });
}
}
