#pragma once
// JSON forms of the hardware targets and of the vocabulary's unit enumerations, read through the
// contracts' strict JSON layer.
//
//   auto target = read_target_json(R"({"kind":"hot_cue","index":3})");
//   std::string text = target_to_compact_json(target.value());   // {"kind":"hot_cue","index":3}
//   nlohmann::json tree = target_to_json_value(target.value());  // prints {"index":3,"kind":"hot_cue"}

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "schema/enums.h"
#include "schema/targets.h"

namespace kavrel::hw {

// Where a JSON value comes from, which decides the one-key forms taken and the refusal texts:
// JSON text ({"name":null}), an already parsed value tree ({"name":null}; refusals "string or
// map" and "map with a single key"), or a value set aside by a tagged reader ({"name":null} or
// {"name":{}}).
enum class JsonSource : std::uint8_t { Text, Tree, Buffered };

// The position in `names` of the name `v` holds, for any closed enumeration (the contracts' own
// included). `type_name` ("PadMode") names the enumeration in wrong-type refusals.
contracts::json::Result<std::size_t> read_name_json(contracts::json::Value v,
                                                    std::span<const std::string_view> names,
                                                    std::string_view type_name, JsonSource source);

template <class E>
contracts::json::Result<E> read_enum_json(contracts::json::Value v, JsonSource source = JsonSource::Text);

// A unit enumeration read from a whole JSON text.
template <class E>
contracts::json::Result<E> read_enum_json_text(std::string_view text) {
  return contracts::json::read(text, [](contracts::json::Value v) { return read_enum_json<E>(v); });
}

// The written name as a quoted JSON string ("\"pitch_bend\"").
template <class E>
std::string enum_json(E value) {
  std::string out;
  contracts::json::append_quoted(out, enum_name(value));
  return out;
}

contracts::json::Result<HardwareTarget> read_target_json(contracts::json::Value v,
                                                         JsonSource source = JsonSource::Text);
contracts::json::Result<HardwareTarget> read_target_json(std::string_view text);

// The target as an object with `kind` then, for the kinds that carry one, `index`.
void write_target_json(contracts::json::Writer& w, const HardwareTarget& target);
std::string target_to_compact_json(const HardwareTarget& target);
// Indented with `indent` spaces per level; `depth` is the level the object itself stands at.
std::string target_to_pretty_json(const HardwareTarget& target, int indent = 2, int depth = 0);
// A value tree (its objects keep their keys sorted, so `index` prints before `kind`).
nlohmann::json target_to_json_value(const HardwareTarget& target);

}  // namespace kavrel::hw
