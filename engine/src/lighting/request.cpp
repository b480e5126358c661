// Strict reading of the lighting frame request.

#include "lighting/request.h"

namespace kavrel::engine::lighting {

namespace json = contracts::json;

namespace {

template <class T>
std::optional<json::Error> assign_nullable(std::optional<T>& out, json::Result<T> value) {
  if (!value) return std::move(value.error());
  out = std::move(*value);
  return std::nullopt;
}

}  // namespace

json::Result<LightRequest> read_light_request(std::string_view text) {
  static constexpr std::string_view kFields[] = {"bridge",   "phrase",   "beatPhase",  "bassEnergy",
                                                 "barIndex", "sequence", "transmit",   "targetHost",
                                                 "manualOverride", "fixtures"};
  return json::read(text, [](json::Value root) -> json::Result<LightRequest> {
    LightRequest request;
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct LightReq";
    shape.optional = 0b11111u << 5;
    auto failure = json::read_fields(root, shape, [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
      switch (field) {
        case 0: return json::assign(request.bridge, LightingBridge::from_json_value(v));
        case 1: return json::assign(request.phrase, read_phrase(v));
        case 2: return json::assign(request.beat_phase, v.to_f32());
        case 3: return json::assign(request.bass_energy, v.to_f32());
        case 4: return json::assign(request.bar_index, v.to_u32());
        case 5: return json::assign(request.sequence, v.to_u8());
        case 6: return json::assign(request.transmit, v.to_bool());
        case 7:
          if (v.is_null()) {
            request.target_host.reset();
            return std::nullopt;
          }
          return assign_nullable(request.target_host, v.to_string());
        case 8:
          if (v.is_null()) {
            request.manual_override.reset();
            return std::nullopt;
          }
          return assign_nullable(request.manual_override, ManualLightingOverride::from_json_value(v));
        default:
          request.fixtures.clear();
          return json::read_elements(v, [&](std::size_t, json::Value element) -> std::optional<json::Error> {
            auto fixture = DmxFixturePatch::from_json_value(element);
            if (!fixture) return std::move(fixture.error());
            request.fixtures.push_back(std::move(*fixture));
            return std::nullopt;
          });
      }
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return request;
  });
}

}  // namespace kavrel::engine::lighting
