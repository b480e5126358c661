// Frame evaluation and the packets of the lighting output.

#include "lighting/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lighting/packets.h"

namespace kavrel::engine::lighting {

namespace {

// A phrase's base colour and its share of full brightness, which evaluate_frame multiplies into
// the dimmer.
struct PhraseLook {
  std::uint8_t r, g, b;
  float level;
};

float clamp_unit(float v) noexcept {
  // NaN has to be caught first, since its comparisons are false and clamp would hand it back.
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

// The eight-channel block of the fixture at list position `position`.
void write_eight(std::uint8_t* at, const LightingCueFrame& f, std::size_t position) noexcept {
  // The last channel depends on the place in the list, 255 at even positions and 180 at odd ones.
  // Disabled fixtures count too, so removing one from the list changes the value for those after
  // it.
  const std::uint8_t block[8] = {f.dimmer, f.r,   f.g,    f.b,
                                 f.strobe, f.pan, f.tilt, static_cast<std::uint8_t>(position % 2 == 0 ? 255 : 180)};
  std::memcpy(at, block, sizeof block);
}

// The dimmer comes last here, not first, and strobe, pan and tilt have no channel.
void write_four(std::uint8_t* at, const LightingCueFrame& f) noexcept {
  const std::uint8_t block[4] = {f.r, f.g, f.b, f.dimmer};
  std::memcpy(at, block, sizeof block);
}

// Sixteen blocks of eight fill channels 1 to 128; the rest stay zero.
std::array<std::uint8_t, 512> default_universe(const LightingCueFrame& frame) noexcept {
  std::array<std::uint8_t, 512> dmx{};
  for (std::size_t i = 0; i < kDefaultLayoutFixtures; ++i) write_eight(dmx.data() + 8 * i, frame, i);
  return dmx;
}

}  // namespace

std::uint8_t to_channel(float value) noexcept {
  if (std::isnan(value)) return 0;
  // Clamping must come before the cast, as converting an out-of-range float to an integer is
  // undefined.
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

LightingCueFrame LightingBridge::evaluate_frame(LightingPhrase phrase, std::uint32_t bar_index,
                                                float beat_phase, float bass_energy) const noexcept {
  LightingCueFrame frame;
  frame.universe = universe;
  frame.protocol = protocol;
  // Universe and protocol are already set, so a dark frame can still be encoded for the right
  // output.
  if (!enabled || blackout) return frame;

  const float p = clamp_unit(beat_phase);
  // Falls from 1 on the beat to about 0.105 halfway and 0.011 at its end.
  const float decay = std::exp(-4.5f * p);
  const float e = clamp_unit(bass_energy);
  // Without bass the pulse still starts at 0.45; full bass lifts it to 1.
  const float pulse = (0.55f * e + 0.45f) * decay;
  const bool even_bar = bar_index % 2 == 0;

  PhraseLook look{0, 0, 0, 0.0f};
  switch (phrase) {
    case LightingPhrase::intro: look = {0, 200, 255, 0.45f}; break;
    case LightingPhrase::verse: look = {40, 175, 255, 0.65f}; break;
    case LightingPhrase::build:
      look = {168, 85, 247, 0.78f};
      // Strobes in the first quarter of the beat, without consulting strobe_armed; drop does
      // consult it and strobes for the whole beat.
      frame.strobe = p < 0.25f ? 140 : 0;
      break;
    case LightingPhrase::drop:
      look = even_bar ? PhraseLook{255, 46, 99, 1.0f} : PhraseLook{0, 229, 255, 1.0f};
      frame.strobe = strobe_armed ? 220 : 0;
      break;
    case LightingPhrase::break_: look = {120, 60, 220, 0.38f}; break;
    case LightingPhrase::outro: look = {245, 158, 11, 0.32f}; break;
  }
  frame.r = look.r;
  frame.g = look.g;
  frame.b = look.b;

  // The pulse moves only the top 35 percent of the look's level. For intro on the beat with no
  // bass: (0.35 * 0.45 + 0.65) * 0.45 = 0.363, which a master of 255 turns into 93.
  const float level = std::clamp((0.35f * pulse + 0.65f) * look.level, 0.0f, 1.0f);
  const auto n = static_cast<float>(bar_index);
  frame.dimmer = to_channel(static_cast<float>(master_dimmer) * level);
  // Pan sweeps the full range, drifting within the beat and stepping by 0.6 radians per bar; bar 0
  // at phase 0 gives 127.5, rounded to 128. Tilt changes only from bar to bar and keeps to about
  // 25 to 230.
  frame.pan = to_channel(255.0f * (0.5f * std::sin(0.25f * p + 0.6f * n) + 0.5f));
  frame.tilt = to_channel(255.0f * (0.4f * std::cos(0.35f * n) + 0.5f));
  return frame;
}

std::array<std::uint8_t, 512> LightingBridge::build_dmx512_universe_with_fixtures(
    const LightingCueFrame& frame, const std::vector<DmxFixturePatch>& fixtures) noexcept {
  // Only an empty list selects the default layout; a list whose fixtures are all disabled gives an
  // all-zero universe.
  if (fixtures.empty()) return default_universe(frame);
  std::array<std::uint8_t, 512> dmx{};
  for (std::size_t position = 0; position < fixtures.size(); ++position) {
    const auto& fixture = fixtures[position];
    if (!fixture.enabled) continue;
    // Channels count from 1 and offsets from 0; a start channel of 0 is treated like 1.
    const std::size_t start = fixture.start_channel == 0 ? 0 : fixture.start_channel - 1u;
    if (start > 511) continue;
    // A block that would run past channel 512 is left out, not cut short.
    if (fixture.channel_count >= 5) {
      // The count only picks the form: 5 or more writes eight channels, anything less writes four.
      // The last start channel that fits is 505 for eight and 509 for four. Where blocks overlap,
      // the later fixture wins.
      if (start <= 512 - 8) write_eight(dmx.data() + start, frame, position);
    } else if (start <= 512 - 4) {
      write_four(dmx.data() + start, frame);
    }
  }
  return dmx;
}

std::array<std::uint8_t, kArtDmxPacketLen> artdmx_packet(const LightingCueFrame& frame, std::uint8_t sequence,
                                                         const std::array<std::uint8_t, 512>& channels) noexcept {
  std::array<std::uint8_t, kArtDmxPacketLen> packet{};
  static constexpr std::uint8_t kHeader[] = {'A', 'r', 't', '-', 'N', 'e', 't', 0,
                                             0x00, 0x50,  // OpDmx, low byte first
                                             0x00, 14};   // protocol version, high byte first
  std::memcpy(packet.data(), kHeader, sizeof kHeader);
  packet[12] = sequence;
  packet[13] = 0;  // physical port
  // Universe 0x0123 is sent as 0x23 here and 0x01 in the next byte.
  packet[14] = static_cast<std::uint8_t>(frame.universe & 0xFF);  // SubUni
  packet[15] = static_cast<std::uint8_t>(frame.universe >> 8);    // Net
  packet[16] = 0x02;                                               // 512, high byte first
  packet[17] = 0x00;
  std::memcpy(packet.data() + kArtDmxHeaderLen, channels.data(), channels.size());
  return packet;
}

// Ignores any fixture patch; patched output needs build_dmx512_universe_with_fixtures followed by
// artdmx_packet.
std::array<std::uint8_t, kArtDmxPacketLen> LightingBridge::encode_artnet_packet(const LightingCueFrame& frame,
                                                                                std::uint8_t sequence) noexcept {
  return artdmx_packet(frame, sequence, default_universe(frame));
}

std::array<std::uint8_t, kWledPacketLen> wled_realtime_packet(const LightingCueFrame& frame) noexcept {
  std::array<std::uint8_t, kWledPacketLen> packet{};
  packet[0] = 2;  // DRGB
  packet[1] = 2;  // seconds before the lights return to their own effects
  // c * dimmer / 255 to the nearest integer; a product of two bytes never lands on a half.
  const auto scale = [&](std::uint8_t c) {
    // Adding 127 before the division does the rounding: 200 at dimmer 128 is 25727 / 255 = 100,
    // the exact value being 100.39.
    return static_cast<std::uint8_t>((static_cast<unsigned>(c) * frame.dimmer + 127u) / 255u);
  };
  const std::uint8_t rgb[3] = {scale(frame.r), scale(frame.g), scale(frame.b)};
  for (std::size_t light = 0; light < kWledLights; ++light) std::memcpy(packet.data() + 2 + 3 * light, rgb, 3);
  return packet;
}

// Brightness travels separately in "bri", so the colour is left unscaled, unlike in the realtime
// packet; scaling it here as well would dim it twice.
std::string wled_state_json(const LightingCueFrame& frame) {
  std::string out = "{\"on\":";
  out += frame.dimmer != 0 ? "true" : "false";
  out += ",\"bri\":" + std::to_string(frame.dimmer);
  out += ",\"seg\":[{\"col\":[[" + std::to_string(frame.r) + ',' + std::to_string(frame.g) + ',' +
         std::to_string(frame.b);
  out += "]],\"fx\":";
  out += frame.strobe != 0 ? "23" : "0";
  out += "}]}";
  return out;
}

}  // namespace kavrel::engine::lighting
