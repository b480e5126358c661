#pragma once
// The lighting bridge: turns the musical moment into one lighting frame and puts it on the network
// as Art-Net ArtDMX or WLED realtime packets. Stateless; every call carries the whole settings.
//
// The records read from strict JSON: the object form or an array of the values in field order;
// unknown keys are skipped; repeated or missing keys, wrong types, unknown names and integers
// outside their width are refused.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/enum_text.h"
#include "contracts/json/reader.h"

namespace kavrel::engine::lighting {

enum class LightingProtocol : std::uint8_t { art_net_dmx, philips_hue, wled_udp, sound_switch_cue };

enum class LightingPhrase : std::uint8_t { intro, verse, build, drop, break_, outro };

// One fixture of the DMX patch; its position in the patch list matters (see the universe builder).
struct DmxFixturePatch {
  std::string name;
  std::uint16_t start_channel = 1;  // first DMX channel, counted from 1
  std::uint8_t channel_count = 0;
  std::string group;
  bool enabled = true;

  static contracts::json::Result<DmxFixturePatch> from_json_value(contracts::json::Value v);
  friend bool operator==(const DmxFixturePatch&, const DmxFixturePatch&) = default;
};

// Fixed channel values that replace the evaluated ones.
struct ManualLightingOverride {
  std::uint8_t r = 0, g = 0, b = 0, dimmer = 0, strobe = 0, pan = 0, tilt = 0;

  static contracts::json::Result<ManualLightingOverride> from_json_value(contracts::json::Value v);
  friend bool operator==(const ManualLightingOverride&, const ManualLightingOverride&) = default;
};

// One evaluated lighting frame.
struct LightingCueFrame {
  std::uint8_t r = 0, g = 0, b = 0, dimmer = 0, strobe = 0;
  std::uint8_t pan = 128, tilt = 128;  // 128 = centre
  std::uint16_t universe = 0;
  LightingProtocol protocol = LightingProtocol::art_net_dmx;

  void apply(const ManualLightingOverride& o) noexcept;

  // {"b","dimmer","g","pan","protocol":<name>,"r","strobe","tilt","universe"}
  nlohmann::json to_json() const;
  static contracts::json::Result<LightingCueFrame> from_json_value(contracts::json::Value v);
  friend bool operator==(const LightingCueFrame&, const LightingCueFrame&) = default;
};

// The output settings (every key required in JSON).
struct LightingBridge {
  bool enabled = false;
  LightingProtocol protocol = LightingProtocol::art_net_dmx;
  std::uint16_t universe = 0;
  std::uint8_t master_dimmer = 255;
  bool strobe_armed = false;
  bool blackout = false;

  // The frame for this musical moment: dark (pan and tilt centred) when not enabled or blacked
  // out. Phase and energy are clamped to 0..1; a NaN counts as 0.
  LightingCueFrame evaluate_frame(LightingPhrase phrase, std::uint32_t bar_index, float beat_phase,
                                  float bass_energy) const noexcept;

  // The 530-byte ArtDMX packet of `frame` with the default layout.
  static std::array<std::uint8_t, 530> encode_artnet_packet(const LightingCueFrame& frame,
                                                            std::uint8_t sequence) noexcept;
  // The 512 channels of `frame` laid out by `fixtures`, or by the default layout when it is empty.
  static std::array<std::uint8_t, 512> build_dmx512_universe_with_fixtures(
      const LightingCueFrame& frame, const std::vector<DmxFixturePatch>& fixtures) noexcept;
  // Sends `frame` once over UDP in its protocol's form. Nothing on success, else the error text.
  static std::optional<std::string> transmit_udp(const LightingCueFrame& frame, std::uint8_t sequence,
                                                 std::string_view destination,
                                                 const std::vector<DmxFixturePatch>& fixtures);

  static contracts::json::Result<LightingBridge> from_json_value(contracts::json::Value v);
  friend bool operator==(const LightingBridge&, const LightingBridge&) = default;
};

// Reads a protocol or phrase name: "name" or {"name":null}.
contracts::json::Result<LightingProtocol> read_protocol(contracts::json::Value v);
contracts::json::Result<LightingPhrase> read_phrase(contracts::json::Value v);

}  // namespace kavrel::engine::lighting

namespace kavrel::contracts {
template <>
struct EnumTexts<engine::lighting::LightingProtocol> {
  static constexpr std::array<std::string_view, 4> texts{"art_net_dmx", "philips_hue", "wled_udp",
                                                         "sound_switch_cue"};
};
template <>
struct EnumTexts<engine::lighting::LightingPhrase> {
  static constexpr std::array<std::string_view, 6> texts{"intro", "verse", "build",
                                                         "drop",  "break", "outro"};
};
}  // namespace kavrel::contracts
