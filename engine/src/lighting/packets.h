#pragma once
// The wire forms of a lighting frame and the pieces the bridge's sender and the lighting export
// share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lighting/bridge.h"

namespace kavrel::engine::lighting {

inline constexpr std::size_t kArtDmxHeaderLen = 18;
inline constexpr std::size_t kArtDmxPacketLen = kArtDmxHeaderLen + 512;
inline constexpr std::size_t kWledLights = 16;
inline constexpr std::size_t kWledPacketLen = 2 + 3 * kWledLights;
inline constexpr std::size_t kDefaultLayoutFixtures = 16;
inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::uint16_t kWledPort = 21324;

// A channel value: rounded to the nearest integer, halves away from zero, clamped to 0..255;
// NaN becomes 0.
std::uint8_t to_channel(float value) noexcept;

// Whether a protocol sends the WLED realtime form (otherwise Art-Net ArtDMX).
constexpr bool sends_wled(LightingProtocol protocol) noexcept {
  return protocol == LightingProtocol::philips_hue || protocol == LightingProtocol::wled_udp;
}

// An ArtDMX packet: header with the sequence and the frame's universe, then the 512 channels.
std::array<std::uint8_t, kArtDmxPacketLen> artdmx_packet(const LightingCueFrame& frame, std::uint8_t sequence,
                                                         const std::array<std::uint8_t, 512>& channels) noexcept;

// The WLED realtime DRGB packet: 2, 2, then sixteen lights of the colour scaled by the dimmer.
std::array<std::uint8_t, kWledPacketLen> wled_realtime_packet(const LightingCueFrame& frame) noexcept;

// The frame as a WLED JSON state text:
// {"on":<dimmer != 0>,"bri":<dimmer>,"seg":[{"col":[[r,g,b]],"fx":<23 when strobing, else 0>}]}
std::string wled_state_json(const LightingCueFrame& frame);

}  // namespace kavrel::engine::lighting
