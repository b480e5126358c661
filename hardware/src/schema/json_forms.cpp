/*
 * Reads enum names and hardware targets from parsed JSON and writes targets back as compact text,
 * indented text or an nlohmann tree. Enum reads share one name lookup, and a target read first
 * settles the kind, which decides through target_index_kind what form the index must have.
 * JsonSource says where a value came from and shifts a few acceptance rules and error texts.
 * Readers and writers each switch on the index kind, so a new one has to be handled in all of
 * them.
 */
#include "schema/json_forms.h"

#include <nlohmann/json.hpp>

namespace kavrel::hw {

namespace json = contracts::json;
using contracts::unexpected;

// Gives the position of the name in `names`. Both "cc" and {"cc": null} are read as the same
// variant; an object with no key or several is refused.
json::Result<std::size_t> read_name_json(json::Value v, std::span<const std::string_view> names,
                                         std::string_view type_name, JsonSource source) {
  auto lookup = [&](std::string_view name) -> json::Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return unexpected(v.unknown_variant(name, names));
  };
  if (v.kind() == json::Kind::string) return lookup(v.string());
  if (v.kind() == json::Kind::object) {
    if (v.size() != 1) return unexpected(v.invalid_value("map with a single key"));
    const json::Member m = v.member(0);
    auto found = lookup(m.name);
    if (!found) return found;
    // A buffered value may also carry an empty object: {"cc": {}} reads as cc there, but fails as
    // an invalid type from text or a tree.
    const bool empty_object = m.value.kind() == json::Kind::object && m.value.size() == 0;
    if (m.value.is_null() || (source == JsonSource::Buffered && empty_object)) return found;
    return unexpected(m.value.invalid_type("unit variant"));
  }
  // A wrong kind of value expects the enumeration when read from JSON text, and "string or map"
  // from a tree or a set-aside value, except that pad modes and hyper actions in a tree keep
  // their enumeration's name.
  const bool named = source == JsonSource::Text ||
                     (source == JsonSource::Tree && (type_name == "PadMode" || type_name == "HyperAction"));
  return unexpected(v.invalid_type(named ? "enum " + std::string(type_name) : std::string("string or map")));
}

// The cast relies on the names being listed in code order: "cc" is found at position 1, which is
// MidiMsgType::Cc.
template <class E>
json::Result<E> read_enum_json(json::Value v, JsonSource source) {
  auto code = read_name_json(v, enum_names<E>(), EnumNames<E>::type_name, source);
  if (!code) return unexpected(std::move(code.error()));
  return static_cast<E>(*code);
}

// The template's body is in this source file, so other sources can link only against the
// enumerations instantiated here; a further one needs its own line.
#define KAVREL_INSTANTIATE_JSON_ENUM(E) template json::Result<E> read_enum_json<E>(json::Value, JsonSource);
KAVREL_INSTANTIATE_JSON_ENUM(DeckId)
KAVREL_INSTANTIATE_JSON_ENUM(ControllerLayer)
KAVREL_INSTANTIATE_JSON_ENUM(ControllerTransport)
KAVREL_INSTANTIATE_JSON_ENUM(ControllerSupportTier)
KAVREL_INSTANTIATE_JSON_ENUM(MidiMsgType)
KAVREL_INSTANTIATE_JSON_ENUM(RelativeMode)
KAVREL_INSTANTIATE_JSON_ENUM(TakeoverMode)
KAVREL_INSTANTIATE_JSON_ENUM(MotorFeedbackMode)
KAVREL_INSTANTIATE_JSON_ENUM(PadMode)
KAVREL_INSTANTIATE_JSON_ENUM(ShowmanLockMode)
KAVREL_INSTANTIATE_JSON_ENUM(HyperAction)
KAVREL_INSTANTIATE_JSON_ENUM(LearnControlKind)
KAVREL_INSTANTIATE_JSON_ENUM(TargetKind)
#undef KAVREL_INSTANTIATE_JSON_ENUM

// ---------------------------------------------------------------------------------------------
// Hardware targets

namespace {

constexpr std::string_view kTargetExpect = "adjacently tagged enum HardwareTarget";

json::Result<TargetKind> read_kind(json::Value v, JsonSource source) {
  // Other kinds of value are caught here so that the error speaks of a variant identifier instead
  // of the enumeration.
  if (v.kind() == json::Kind::string || v.kind() == json::Kind::object) return read_enum_json<TargetKind>(v, source);
  return unexpected(v.invalid_type("variant identifier"));
}

// Packs each index form into one byte: the integer itself, the code of a pad mode or hyper action
// ("sampler" gives 3), or 0 for a kind without an index.
json::Result<std::uint8_t> read_index(TargetKind kind, json::Value v, JsonSource source) {
  switch (target_index_kind(kind)) {
    case TargetIndexKind::None:
      // An index written out for such a kind must be null.
      if (v.is_null()) return std::uint8_t{0};
      return unexpected(v.invalid_type("unit variant HardwareTarget::" + enum_ident(kind)));
    case TargetIndexKind::Integer: return v.to_u8();
    case TargetIndexKind::PadMode: {
      auto m = read_enum_json<PadMode>(v, source);
      if (!m) return unexpected(std::move(m.error()));
      return enum_code(*m);
    }
    case TargetIndexKind::HyperAction: {
      auto a = read_enum_json<HyperAction>(v, source);
      if (!a) return unexpected(std::move(a.error()));
      return enum_code(*a);
    }
  }
  return unexpected(v.invalid_type("index"));
}

}  // namespace

// Accepts the object form with its keys in either order, or a two-element array of kind and index.
// Other keys of an object are ignored, while a repeated "kind" or "index" fails.
json::Result<HardwareTarget> read_target_json(json::Value v, JsonSource source) {
  if (v.kind() == json::Kind::object) {
    std::optional<json::Value> kind_value;
    std::optional<json::Value> index_value;
    std::optional<TargetKind> kind;
    std::uint8_t index = 0;
    bool index_done = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json::Member m = v.member(i);
      if (m.name == "kind") {
        if (kind_value) return unexpected(m.value.duplicate_field("kind"));
        kind_value = m.value;
        auto k = read_kind(m.value, source);
        if (!k) return unexpected(std::move(k.error()));
        kind = *k;
        // Before the kind is known the index cannot be interpreted, so it is kept raw and read now
        // under the Buffered rules. A pad mode index of {"sampler": {}} therefore passes when it
        // precedes the kind, but not when it follows it in JSON text.
        if (index_value && !index_done) {  // the index came first and was set aside
          auto idx = read_index(*kind, *index_value, JsonSource::Buffered);
          if (!idx) return unexpected(std::move(idx.error()));
          index = *idx;
          index_done = true;
        }
      } else if (m.name == "index") {
        if (index_value) return unexpected(m.value.duplicate_field("index"));
        index_value = m.value;
        if (kind) {
          auto idx = read_index(*kind, m.value, source);
          if (!idx) return unexpected(std::move(idx.error()));
          index = *idx;
          index_done = true;
        }
      }
    }
    // An index without a kind was never read, so the missing kind is reported whatever the index
    // holds.
    if (!kind) return unexpected(v.missing_field("kind"));
    // Only kinds without an index may leave the key out; their index stays 0.
    if (!index_value && target_index_kind(*kind) != TargetIndexKind::None) {
      return unexpected(v.missing_field("index"));
    }
    return HardwareTarget(*kind, index);
  }
  if (v.kind() == json::Kind::array) {
    // The array form has no optional part: a kind without an index still needs null as its second
    // element.
    if (v.size() < 2 || v.size() > 2) return unexpected(v.invalid_length(v.size(), kTargetExpect));
    const json::Value first = v.element(0);
    // Stricter than the object form, which also takes a single-key object as the kind.
    if (first.kind() != json::Kind::string) return unexpected(first.invalid_type("variant identifier"));
    auto k = read_enum_json<TargetKind>(first, source);
    if (!k) return unexpected(std::move(k.error()));
    auto idx = read_index(*k, v.element(1), source);
    if (!idx) return unexpected(std::move(idx.error()));
    return HardwareTarget(*k, *idx);
  }
  return unexpected(v.invalid_type(kTargetExpect));
}

json::Result<HardwareTarget> read_target_json(std::string_view text) {
  return json::read(text, [](json::Value v) { return read_target_json(v, JsonSource::Text); });
}

// Leaves "index" out for kinds without one, which read_target_json accepts in the object form.
void write_target_json(json::Writer& w, const HardwareTarget& t) {
  w.begin_object().key("kind").string(t.name());
  switch (target_index_kind(t.kind)) {
    case TargetIndexKind::None: break;
    case TargetIndexKind::Integer: w.key("index").unsigned_integer(t.index); break;
    case TargetIndexKind::PadMode:
    case TargetIndexKind::HyperAction: w.key("index").string(t.index_text()); break;
  }
  w.end_object();
}

std::string target_to_compact_json(const HardwareTarget& t) {
  json::Writer w;
  write_target_json(w, t);
  return w.take();
}

// `depth` is the level of the line holding the opening brace, which is not indented because it
// follows a key. Indent 2 at depth 3 puts the members at eight spaces and the closing brace at
// six.
std::string target_to_pretty_json(const HardwareTarget& t, int indent, int depth) {
  const std::string inner(static_cast<std::size_t>(indent * (depth + 1)), ' ');
  const std::string outer(static_cast<std::size_t>(indent * depth), ' ');
  std::string out = "{\n" + inner + "\"kind\": ";
  json::append_quoted(out, t.name());
  switch (target_index_kind(t.kind)) {
    case TargetIndexKind::None: break;
    case TargetIndexKind::Integer: out += ",\n" + inner + "\"index\": " + std::to_string(t.index); break;
    case TargetIndexKind::PadMode:
    case TargetIndexKind::HyperAction:
      out += ",\n" + inner + "\"index\": ";
      json::append_quoted(out, t.index_text());
      break;
  }
  return out + "\n" + outer + "}";
}

// The default nlohmann object keeps its keys sorted, so dumped text has "index" before "kind",
// unlike the two text writers above; read_target_json takes either order.
nlohmann::json target_to_json_value(const HardwareTarget& t) {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = std::string(t.name());
  switch (target_index_kind(t.kind)) {
    case TargetIndexKind::None: break;
    case TargetIndexKind::Integer: j["index"] = t.index; break;
    case TargetIndexKind::PadMode:
    case TargetIndexKind::HyperAction: j["index"] = t.index_text(); break;
  }
  return j;
}

}  // namespace kavrel::hw
