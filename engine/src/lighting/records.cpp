// Strict JSON reading and writing of the lighting records.

#include <nlohmann/json.hpp>

#include "lighting/bridge.h"

namespace kavrel::engine::lighting {

namespace json = contracts::json;

namespace {

template <class E>
json::Result<E> read_name(json::Value v) {
  auto index = json::read_unit_variant(v, contracts::EnumTexts<E>::texts, json::UnitForms::direct);
  if (!index) return contracts::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Reads a record of `fields` (bit i of `optional`: field i may be missing) into `out`.
template <class T, class F>
json::Result<T> read_record(json::Value v, std::span<const std::string_view> fields,
                            std::string_view description, std::uint64_t optional, T out, F&& field) {
  json::Shape shape;
  shape.fields = fields;
  shape.description = description;
  shape.optional = optional;
  auto failure = json::read_fields(
      v, shape, [&](std::size_t i, json::Value value) -> std::optional<json::Error> { return field(out, i, value); });
  if (failure) return contracts::unexpected(std::move(*failure));
  return out;
}

}  // namespace

json::Result<LightingProtocol> read_protocol(json::Value v) { return read_name<LightingProtocol>(v); }

json::Result<LightingPhrase> read_phrase(json::Value v) { return read_name<LightingPhrase>(v); }

json::Result<LightingBridge> LightingBridge::from_json_value(json::Value v) {
  static constexpr std::string_view kFields[] = {"enabled",      "protocol",    "universe",
                                                 "masterDimmer", "strobeArmed", "blackout"};
  return read_record(v, kFields, "struct LightingBridge", 0, LightingBridge{},
                     [](LightingBridge& b, std::size_t i, json::Value x) -> std::optional<json::Error> {
                       switch (i) {
                         case 0: return json::assign(b.enabled, x.to_bool());
                         case 1: return json::assign(b.protocol, read_protocol(x));
                         case 2: return json::assign(b.universe, x.to_u16());
                         case 3: return json::assign(b.master_dimmer, x.to_u8());
                         case 4: return json::assign(b.strobe_armed, x.to_bool());
                         default: return json::assign(b.blackout, x.to_bool());
                       }
                     });
}

json::Result<DmxFixturePatch> DmxFixturePatch::from_json_value(json::Value v) {
  static constexpr std::string_view kFields[] = {"name", "startChannel", "channelCount", "group",
                                                 "enabled"};
  return read_record(v, kFields, "struct DmxFixturePatch", 1u << 4, DmxFixturePatch{},
                     [](DmxFixturePatch& f, std::size_t i, json::Value x) -> std::optional<json::Error> {
                       switch (i) {
                         case 0: return json::assign(f.name, x.to_string());
                         case 1: return json::assign(f.start_channel, x.to_u16());
                         case 2: return json::assign(f.channel_count, x.to_u8());
                         case 3: return json::assign(f.group, x.to_string());
                         default: return json::assign(f.enabled, x.to_bool());
                       }
                     });
}

json::Result<ManualLightingOverride> ManualLightingOverride::from_json_value(json::Value v) {
  static constexpr std::string_view kFields[] = {"r", "g", "b", "dimmer", "strobe", "pan", "tilt"};
  return read_record(
      v, kFields, "struct ManualLightingOverride", 0, ManualLightingOverride{},
      [](ManualLightingOverride& o, std::size_t i, json::Value x) -> std::optional<json::Error> {
        std::uint8_t* slots[] = {&o.r, &o.g, &o.b, &o.dimmer, &o.strobe, &o.pan, &o.tilt};
        return json::assign(*slots[i], x.to_u8());
      });
}

json::Result<LightingCueFrame> LightingCueFrame::from_json_value(json::Value v) {
  static constexpr std::string_view kFields[] = {"r",   "g",    "b",        "dimmer",  "strobe",
                                                 "pan", "tilt", "universe", "protocol"};
  return read_record(v, kFields, "struct LightingCueFrame", 0, LightingCueFrame{},
                     [](LightingCueFrame& f, std::size_t i, json::Value x) -> std::optional<json::Error> {
                       if (i == 7) return json::assign(f.universe, x.to_u16());
                       if (i == 8) return json::assign(f.protocol, read_protocol(x));
                       std::uint8_t* slots[] = {&f.r, &f.g, &f.b, &f.dimmer, &f.strobe, &f.pan, &f.tilt};
                       return json::assign(*slots[i], x.to_u8());
                     });
}

void LightingCueFrame::apply(const ManualLightingOverride& o) noexcept {
  r = o.r;
  g = o.g;
  b = o.b;
  dimmer = o.dimmer;
  strobe = o.strobe;
  pan = o.pan;
  tilt = o.tilt;
}

nlohmann::json LightingCueFrame::to_json() const {
  return nlohmann::json{{"r", r},         {"g", g},     {"b", b},
                        {"dimmer", dimmer}, {"strobe", strobe}, {"pan", pan},
                        {"tilt", tilt},   {"universe", universe},
                        {"protocol", std::string(contracts::to_text(protocol))}};
}

}  // namespace kavrel::engine::lighting
