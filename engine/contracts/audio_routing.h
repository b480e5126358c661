#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::contracts {

// Two zero-based output channel indices, left first.
struct OutputPair {
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  friend bool operator==(const OutputPair&, const OutputPair&) = default;
};

// Which output channels of a device carry the master, the headphone cue and the booth, and which
// input channels feed the engine.
struct AudioChannelMap {
  std::optional<OutputPair> master;
  std::optional<OutputPair> cue;
  std::optional<OutputPair> booth;
  bool split_mono = false;
  std::array<std::optional<std::uint16_t>, 8> input{};

  // Object form (keys "master", "cue", "booth" optional or null; "splitMono" and "input" required;
  // unknown keys refused) or an array of the five values in that order.
  static json::Result<AudioChannelMap> from_json_value(json::Value v);
  static json::Result<AudioChannelMap> from_json(std::string_view text);
  // Checks the map against a device's channel counts; one of the fixed messages on failure.
  // Output channels from 32 on are never available.
  std::optional<std::string_view> validate(std::uint16_t output_channels,
                                           std::uint16_t input_channels) const;
  // True when at least one input slot holds a channel.
  bool has_inputs() const noexcept;

  // Every key, an absent pair as null.
  void write_json(json::Writer& w) const;
  std::string to_json() const;

  friend bool operator==(const AudioChannelMap&, const AudioChannelMap&) = default;
};

}  // namespace kavrel::contracts
