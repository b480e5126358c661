/*
 * Turns learn-related JSON into typed values: a mapping payload, its binding entries and a learn
 * target. The readers share one helper that accepts an object or a positional array and hands each
 * value to a callback by field index, so the name list, the case labels and the optional bits must
 * keep the same order. A mapping payload is read in two stages: its header fields at once, its
 * bindings one by one on request, so a bad entry fails alone. The payload keeps its parsed source
 * alive for that second stage.
 */
#include "learn/payload.h"

#include "schema/json_forms.h"

namespace kavrel::hw::learn {

namespace json = contracts::json;
using contracts::unexpected;
using Failure = std::optional<json::Error>;

// Held by shared pointer, so the text and the document parsed from it stay in place together while
// payloads are moved or copied.
struct LossyMappingPayload::Source {
  std::string text;
  std::optional<json::Document> document;
};

namespace {

// Reads an object by name, or an array of the values in key order holding at least `min_values`
// and at most all of them.
Failure read_record(json::Value v, std::span<const std::string_view> fields, std::string_view description,
                    std::uint64_t optional, std::size_t min_values, json::FieldReader field) {
  // Objects go to the general reader, where bit i of `optional` lets field i be absent. Arrays are
  // switched off there because their length rule is applied below.
  if (v.kind() != json::Kind::array) {
    json::Shape shape;
    shape.fields = fields;
    shape.description = description;
    shape.optional = optional;
    shape.allow_array = false;
    return json::read_fields(v, shape, field);
  }
  const std::size_t n = v.size();
  // Array values are matched by position, so only trailing ones can be left out. With five fields
  // and a minimum of four, lengths 4 and 5 pass while 3 and 6 fail.
  if (n < min_values) {
    return v.invalid_length(n, std::string(description) + " with " + std::to_string(fields.size()) + " elements");
  }
  if (n > fields.size()) return v.invalid_length(n, std::to_string(fields.size()) + " elements in sequence");
  // Fields beyond the array's end keep their defaults. The first failure stops the loop with
  // earlier fields already set, so callers discard the record on failure.
  for (std::size_t i = 0; i < n; ++i) {
    if (auto failure = field(i, v.element(i))) return failure;
  }
  return std::nullopt;
}

template <class E>
Failure assign_enum(E& out, json::Value v, JsonSource source) {
  return json::assign(out, read_enum_json<E>(v, source));
}

Failure assign_deck(std::optional<DeckId>& out, json::Value v, JsonSource source) {
  // An explicit null clears the deck and counts as success.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  auto deck = read_enum_json<DeckId>(v, source);
  if (!deck) return std::move(deck.error());
  out = *deck;
  return std::nullopt;
}

json::Result<SerializedBinding> serialized_binding(json::Value v) {
  static constexpr std::string_view kFields[] = {"type", "channel", "number"};
  SerializedBinding b;
  // No field is optional, so an array must hold exactly three values.
  auto failure = read_record(v, kFields, "struct SerializedBinding", 0, 3, [&](std::size_t f, json::Value x) -> Failure {
    switch (f) {
      case 0: return assign_enum(b.type, x, JsonSource::Tree);
      case 1: return json::assign(b.channel, x.to_u8());
      default: return json::assign(b.number, x.to_u8());
    }
  });
  if (failure) return unexpected(std::move(*failure));
  return b;
}

}  // namespace

json::Result<SerializedBinding> read_serialized_binding(json::Value v) { return serialized_binding(v); }

json::Result<PersistedBindingEntry> read_binding_entry(json::Value v) {
  static constexpr std::string_view kFields[] = {"binding", "layer", "deck", "control", "relativeMode"};
  PersistedBindingEntry e;
  // Bits 2 and 4 make deck and relativeMode optional in an object. In an array only relativeMode
  // can be dropped; an absent deck needs null in third place.
  auto failure = read_record(v, kFields, "struct PersistedBindingEntry", 0b10100, 4,
                             [&](std::size_t f, json::Value x) -> Failure {
                               switch (f) {
                                 case 0: return json::assign(e.binding, serialized_binding(x));
                                 case 1: return assign_enum(e.layer, x, JsonSource::Tree);
                                 case 2: return assign_deck(e.deck, x, JsonSource::Tree);
                                 case 3: return json::assign(e.control, read_target_json(x, JsonSource::Tree));
                                 default: return assign_enum(e.relative_mode, x, JsonSource::Tree);
                               }
                             });
  if (failure) return unexpected(std::move(*failure));
  return e;
}

// Absent bindings count as zero, the same as an empty list.
std::size_t LossyMappingPayload::binding_count() const { return bindings_ ? bindings_->size() : 0; }

json::Result<PersistedBindingEntry> LossyMappingPayload::binding_entry(std::size_t i) const {
  // Requires i below binding_count(), since the optional is dereferenced unchecked. The entry is
  // read anew on each call.
  return read_binding_entry(bindings_->element(i));
}

json::Result<LossyMappingPayload> read_mapping_payload(std::string_view text) {
  static constexpr std::string_view kFields[] = {"schemaVersion", "deviceName", "brand", "model", "transport",
                                                 "relativeMode", "showmanMode", "motorFeedbackMode", "bindings"};
  auto source = std::make_shared<LossyMappingPayload::Source>();
  // The text is stored in its final place before parsing, so the document is built from the kept
  // copy and not from the caller's view.
  source->text.assign(text);
  auto parsed = json::Document::parse(source->text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  source->document.emplace(std::move(*parsed));
  LossyMappingPayload p;
  // All nine bits are set and the minimum is zero, so both {} and [] give a payload of defaults.
  auto failure = read_record(source->document->root(), kFields, "struct LossyMappingPayload", 0x1FF, 0,
                             [&](std::size_t f, json::Value x) -> Failure {
                               switch (f) {
                                 case 0: return json::assign(p.schema_version, x.to_u32());
                                 case 1: return json::assign(p.device_name, x.to_string());
                                 case 2: return json::assign(p.brand, x.to_string());
                                 case 3: return json::assign(p.model, x.to_string());
                                 case 4: return assign_enum(p.transport, x, JsonSource::Text);
                                 case 5: return assign_enum(p.relative_mode, x, JsonSource::Text);
                                 case 6: return assign_enum(p.showman_mode, x, JsonSource::Text);
                                 case 7: return assign_enum(p.motor_feedback_mode, x, JsonSource::Text);
                                 default:
                                   // Only the array kind is checked here; a malformed entry
                                   // surfaces later, in binding_entry.
                                   if (x.kind() != json::Kind::array) return x.invalid_type("a sequence");
                                   p.bindings_ = x;
                                   return std::nullopt;
                               }
                             });
  if (failure) return unexpected(std::move(*failure));
  // Checked after the fields, so a field error is reported ahead of trailing text.
  if (const auto& trailing = source->document->trailing_error()) return unexpected(*trailing);
  // Moved last because the lines above still use it. Without it the stored bindings value would
  // outlive its document.
  p.source_ = std::move(source);
  return p;
}

json::Result<LearnTarget> read_learn_target(std::string_view text) {
  return json::read(text, [](json::Value root) -> json::Result<LearnTarget> {
    static constexpr std::string_view kFields[] = {"deck", "control"};
    LearnTarget t;
    // An object may omit deck, but an array needs both values, with null first for no deck.
    auto failure = read_record(root, kFields, "struct LearnTarget", 0b01, 2, [&](std::size_t f, json::Value x) -> Failure {
      if (f == 0) return assign_deck(t.deck, x, JsonSource::Text);
      return json::assign(t.control, read_target_json(x, JsonSource::Text));
    });
    if (failure) return unexpected(std::move(*failure));
    return t;
  });
}

}  // namespace kavrel::hw::learn
