/*
 * Turns a JSON value into an optional Camelot key by its kind: null, text, or anything else, and
 * just the last of these can fail.
 */
#include "timeline/camelot_field.h"

namespace kavrel::engine::timeline {

namespace json = contracts::json;

json::Result<std::optional<contracts::CamelotKey>> deserialize_opt_camelot_key(json::Value v) {
  using Out = std::optional<contracts::CamelotKey>;
  if (v.is_null()) return Out{};
  if (v.kind() == json::Kind::string) {
    auto parsed = contracts::CamelotKey::parse(v.string());
    if (!parsed) return Out{};
    return Out{*parsed};
  }
  auto key = contracts::camelot_key_from_json(v);
  // The reader's error is moved out unchanged, so its message reaches the caller.
  if (!key) return contracts::unexpected(std::move(key.error()));
  return Out{*key};
}

}  // namespace kavrel::engine::timeline
