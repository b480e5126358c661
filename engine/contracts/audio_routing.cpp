/*
 * Reads, writes and checks the assignment of a device's channels to the master, cue and booth
 * outputs and to the eight input slots. from_json_value hands each field to a small reader that
 * checks its JSON shape, and write_json emits the same five keys, so written text can be read
 * back. Reading settles only form and integer width. Whether the channels exist on a device is
 * decided by validate, which needs that device's channel counts.
 */
#include "contracts/audio_routing.h"

#include "contracts/record_fields.h"

namespace kavrel::contracts {

namespace {

// The position of a name is both its field number in from_json_value's switch and its bit in
// shape.optional, so reordering this list means changing those two as well.
constexpr std::string_view kMapFields[] = {"master", "cue", "booth", "splitMono", "input"};

// Assigns out only once both elements have converted, so a failure leaves it untouched. Null is a
// valid value and clears the pair.
std::optional<json::Error> read_pair(json::Value v, std::optional<OutputPair>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  constexpr std::string_view kExpected = "a tuple of size 2";
  if (v.kind() != json::Kind::array) return v.invalid_type(kExpected);
  if (v.size() != 2) return v.invalid_length(v.size(), kExpected);
  OutputPair pair;
  if (auto failure = json::assign(pair.left, v.element(0).to_u8())) return failure;
  if (auto failure = json::assign(pair.right, v.element(1).to_u8())) return failure;
  out = pair;
  return std::nullopt;
}

// Works slot by slot, so slots before a failing element are already overwritten; from_json_value
// drops the whole map in that case.
std::optional<json::Error> read_inputs(json::Value v,
                                       std::array<std::optional<std::uint16_t>, 8>& out) {
  constexpr std::string_view kExpected = "an array of length 8";
  if (v.kind() != json::Kind::array) return v.invalid_type(kExpected);
  if (v.size() != out.size()) return v.invalid_length(v.size(), kExpected);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const json::Value slot = v.element(i);
    if (slot.is_null()) {
      out[i].reset();
      continue;
    }
    std::uint16_t channel = 0;
    if (auto failure = json::assign(channel, slot.to_u16())) return failure;
    out[i] = channel;
  }
  return std::nullopt;
}

void write_pair(json::Writer& w, const std::optional<OutputPair>& pair) {
  if (!pair) {
    w.null();
    return;
  }
  w.begin_array().unsigned_integer(pair->left).unsigned_integer(pair->right).end_array();
}

}  // namespace

json::Result<AudioChannelMap> AudioChannelMap::from_json_value(json::Value v) {
  AudioChannelMap map;
  json::Shape shape;
  shape.fields = kMapFields;
  shape.description = "struct AudioChannelMap";
  // Bits 0 to 2 let master, cue and booth be left out; such a pair stays empty, the same result as
  // null.
  shape.optional = 0b00111;
  shape.refuse_unknown = true;
  auto failure = json::read_fields(
      v, shape, [&](std::size_t field, json::Value value) -> std::optional<json::Error> {
        switch (field) {
          case 0:
            return read_pair(value, map.master);
          case 1:
            return read_pair(value, map.cue);
          case 2:
            return read_pair(value, map.booth);
          case 3:
            return json::assign(map.split_mono, value.to_bool());
          default:
            return read_inputs(value, map.input);
        }
      });
  if (failure) return unexpected(std::move(*failure));
  return map;
}

json::Result<AudioChannelMap> AudioChannelMap::from_json(std::string_view text) {
  return record::read_text<AudioChannelMap>(text);
}

void AudioChannelMap::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("master");
  write_pair(w, master);
  w.key("cue");
  write_pair(w, cue);
  w.key("booth");
  write_pair(w, booth);
  w.key("splitMono").boolean(split_mono);
  w.key("input").begin_array();
  // Empty slots are written as null to keep all eight positions, since read_inputs refuses any
  // other length.
  for (const auto& slot : input) {
    if (slot)
      w.unsigned_integer(*slot);
    else
      w.null();
  }
  w.end_array();
  w.end_object();
}

std::string AudioChannelMap::to_json() const { return record::write_text(*this); }

std::optional<std::string_view> AudioChannelMap::validate(std::uint16_t output_channels,
                                                         std::uint16_t input_channels) const {
  constexpr std::uint16_t kMaxOutputs = 32;
  if (split_mono && output_channels != 2) return "split mono requires a stereo device";
  // The cap keeps every shift below within the 32 bits of taken; shifting by 32 or more would be
  // undefined.
  const std::uint16_t usable = output_channels < kMaxOutputs ? output_channels : kMaxOutputs;
  std::uint32_t taken = 0;
  for (const auto* pair : {&master, &cue, &booth}) {
    if (!*pair) continue;
    // With master {0, 1} taken becomes 0b11, so cue {1, 2} fails at channel 1. A pair whose left
    // equals its right fails against itself.
    for (const std::uint8_t channel : {(*pair)->left, (*pair)->right}) {
      if (channel >= usable) return "output channel is not available on this device";
      const std::uint32_t bit = std::uint32_t{1} << channel;
      if (taken & bit) return "output channel pairs must not overlap";
      taken |= bit;
    }
  }
  // Inputs are only range-checked, so several slots may name the same channel.
  for (const auto& slot : input) {
    if (slot && *slot >= input_channels) return "input channel is not available on this device";
  }
  return std::nullopt;
}

bool AudioChannelMap::has_inputs() const noexcept {
  for (const auto& slot : input) {
    if (slot) return true;
  }
  return false;
}

}  // namespace kavrel::contracts
