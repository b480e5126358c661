/*
 * Converts the two move enumerations to and from JSON names. Each deserializer passes its own name
 * table to read_name and casts the returned index straight to a code, so the order of a name table
 * has to match its enumeration.
 */
#include "transition/moves.h"

namespace kavrel::engine::transition {

namespace {

// Accepts "name" and {"name": null}; a value of any other kind is an invalid type that expects the
// enumeration.
json::Result<std::size_t> read_name(json::Value v, std::span<const std::string_view> names,
                                    std::string_view expected) {
  // Testing the kind first makes a number or an array report the caller's enumeration text as the
  // expected type; strings and objects go on to the variant reader.
  if (v.kind() != json::Kind::string && v.kind() != json::Kind::object)
    return contracts::unexpected(v.invalid_type(expected));
  return json::read_unit_variant(v, names, json::UnitForms::direct);
}

}  // namespace

std::string_view TransitionMove::label() const {
  // Indexed by code, as names is, so a new move needs its entry at the same position in both
  // arrays: code 7 gives "Drop swap".
  static constexpr std::array<std::string_view, count> labels{
      "Fade",     "Phrase blend", "EQ swap",     "Bass swap", "Filter blend", "Cut",
      "Drop mix", "Drop swap",    "Double drop", "FX exit",   "Stem build",   "Acappella tease"};
  return labels[code_];
}

void TransitionMove::serialize(json::Writer& w) const { w.string(name()); }

json::Result<TransitionMove> TransitionMove::deserialize(json::Value v) {
  auto index = read_name(v, names, "enum TransitionMove");
  if (!index) return contracts::unexpected(std::move(index.error()));
  return TransitionMove(static_cast<Code>(*index));
}

json::Result<TransitionMove> TransitionMove::deserialize(std::string_view text) {
  return json::read(text, [](json::Value v) { return deserialize(v); });
}

void ExitFX::serialize(json::Writer& w) const { w.string(name()); }

json::Result<ExitFX> ExitFX::deserialize(json::Value v) {
  auto index = read_name(v, names, "enum ExitFX");
  if (!index) return contracts::unexpected(std::move(index.error()));
  return ExitFX(static_cast<Code>(*index));
}

}  // namespace kavrel::engine::transition
