// The AI link preview export.
#include <variant>

#include "ffi/ai_link.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

extern "C" {

KAVREL_EXPORT char* kavrel_engine_ai_link_preview_json(KavrelEngineHandle* handle,
                                                      const char* request_json) noexcept {
  using namespace kavrel::engine::ffi;
  return ffi_json([&]() -> char* {
    const auto refuse = [](const Refusal& r) { return json_to_c_char(r.into_json()); };
    // The handle is checked before the request, so a call with both null names the handle.
    if (handle == nullptr) return refuse(Refusal{"E_INVALID_REQUEST", "handle is null", "handle"});
    if (request_json == nullptr)
      return refuse(Refusal{"E_INVALID_REQUEST", "request is null", "request"});
    const auto text = read_text_arg(request_json);
    if (!text) return refuse(Refusal{"E_INVALID_REQUEST", "request is not UTF-8", "request"});
    // The request is parsed in full before the engine is used, so a malformed one is refused
    // without polling telemetry or asking the intel provider.
    auto parsed = ai_link::parse(*text);
    if (auto* r = std::get_if<Refusal>(&parsed)) return refuse(*r);
    auto decided = ai_link::preview(*handle, std::get<ai_link::Request>(parsed));
    if (auto* r = std::get_if<Refusal>(&decided)) return refuse(*r);
    char* answer = json_to_c_char(
        ai_link::decision_json(std::get<kavrel::engine::transition::LinkDecision>(decided)));
    // Only the decision has this fallback for a null string; the refusals above return the result
    // of json_to_c_char as it is.
    return answer != nullptr ? answer : panic_object("the decision could not be written");
  });
}
}
