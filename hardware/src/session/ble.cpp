// Bluetooth LE MIDI peripherals: the UI hands over notification packets and fetches what to
// write; inside the session each peripheral is a loopback port of the "ble-midi" transport.

#include <algorithm>
#include <array>

#include "contracts/text_util.h"
#include "session/session.h"

namespace kavrel::hw::session {

using contracts::unexpected;

namespace {

constexpr std::string_view kBleKeyPrefix = "ble:";
constexpr std::string_view kBleDefaultName = "BLE-MIDI Controller";
constexpr std::size_t kBlePacketLimit = 20;

// The three bytes of a decoded channel message as the port carries them.
std::array<std::uint8_t, 3> ble_channel_bytes(const MidiMessage& m) {
  const auto channel = static_cast<std::uint8_t>(m.channel & 0x0F);
  switch (m.kind) {
    case MidiMessage::Kind::Note:
      return {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(m.number & 0x7F),
              static_cast<std::uint8_t>(m.value & 0x7F)};
    case MidiMessage::Kind::Cc:
      return {static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(m.number & 0x7F),
              static_cast<std::uint8_t>(m.value & 0x7F)};
    case MidiMessage::Kind::PitchBend:
      break;
  }
  // A bend is 14 bits, sent low seven bits first: 8192 becomes 0x00, 0x40. Clamping to 0x3FFF
  // keeps the high part within seven bits.
  const std::uint16_t bend = std::min<std::uint16_t>(m.value, 0x3FFF);
  return {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(bend & 0x7F),
          static_cast<std::uint8_t>(bend >> 7)};
}

}  // namespace

// Maps the spellings of an id to one key, so that connect, feed, drain and disconnect meet at the
// same port and codec: " AA " and "ble:AA" both give "ble:AA". The prefix test is case-sensitive
// and runs after trimming.
contracts::Expected<std::string, SessionError> HardwareSession::normalize_ble_key(std::string_view device_id) {
  if (!contracts::is_valid_utf8(device_id)) {
    return unexpected(SessionError::invalid_input("BLE device_id is not valid UTF-8"));
  }
  const std::string_view id = contracts::trim_unicode(device_id);
  if (id.empty()) return unexpected(SessionError::invalid_input("BLE device_id is empty"));
  if (id.starts_with(kBleKeyPrefix)) return std::string(id);
  std::string key(kBleKeyPrefix);
  key += id;
  return key;
}

std::optional<SessionError> HardwareSession::ble_connect(std::string_view device_id,
                                                         std::optional<std::string_view> name) {
  auto key = normalize_ble_key(device_id);
  if (!key) return std::move(key).error();
  std::string display(kBleDefaultName);
  if (name) {
    if (!contracts::is_valid_utf8(*name)) {
      return SessionError::invalid_input("BLE device name is not valid UTF-8");
    }
    const std::string_view trimmed = contracts::trim_unicode(*name);
    // A name of nothing but whitespace counts as no name, so the default stays.
    if (!trimmed.empty()) display = std::string(trimmed);
  }
  PortDescriptor port;
  port.key = *key;
  port.name = std::move(display);
  port.has_input = true;
  port.has_output = true;
  port.transport = ControllerTransport::BleMidi;
  shared_->ble_hub.plug(std::move(port));
  {
    std::lock_guard lock(shared_->ble_codecs_mutex);
    // try_emplace leaves an existing codec alone, so connecting the same key again does not reset
    // its decoding state.
    shared_->ble_codecs.try_emplace(*key);
  }
  // The port has to be plugged in before this scan, or the scan would not find it.
  return rescan_now();
}

std::optional<SessionError> HardwareSession::ble_disconnect(std::string_view device_id) {
  auto key = normalize_ble_key(device_id);
  if (!key) return std::move(key).error();
  shared_->ble_hub.unplug(*key);
  {
    std::lock_guard lock(shared_->ble_codecs_mutex);
    // Dropping the codec makes a later connection start with fresh decoding state. The rescan that
    // follows can then close the device, since a scan that no longer lists a port closes it.
    shared_->ble_codecs.erase(*key);
  }
  return rescan_now();
}

// Returns how many messages the hub accepted, which can be fewer than the packet held. An empty
// packet gives 0, but only after the id has been checked.
contracts::Expected<std::size_t, SessionError> HardwareSession::ble_feed_packet(std::string_view device_id,
                                                                                std::span<const std::uint8_t> packet) {
  auto key = normalize_ble_key(device_id);
  if (!key) return unexpected(std::move(key).error());
  if (packet.empty()) return std::size_t{0};

  std::vector<TimestampedMidiMessage> messages;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> realtime;
  {
    std::lock_guard lock(shared_->ble_codecs_mutex);
    // Indexing creates a codec when the key has none yet, so feeding does not depend on an earlier
    // connect.
    BleMidiCodec& codec = shared_->ble_codecs[*key];
    auto decoded = codec.decode_packet(packet);
    if (!decoded) return unexpected(SessionError::invalid_input(decoded.error().display()));
    messages = std::move(decoded).value();
    // Swapping with the empty local list takes the realtime bytes and leaves the codec's list
    // empty, so the next packet does not deliver them again. The lock ends here, before the hub is
    // called.
    realtime.swap(codec.realtime);
  }

  std::size_t delivered = 0;
  for (const auto& m : messages) {
    const auto bytes = ble_channel_bytes(m.message);
    if (shared_->ble_hub.inject_timed(*key, m.timestamp_us, bytes)) ++delivered;
  }
  // Realtime bytes go in after all channel messages of the packet; each one keeps its own
  // timestamp.
  for (const auto& [byte, timestamp_us] : realtime) {
    const std::uint8_t one[1] = {byte};
    if (shared_->ble_hub.inject_timed(*key, timestamp_us, one)) ++delivered;
  }
  return delivered;
}

contracts::Expected<std::vector<std::vector<std::uint8_t>>, SessionError> HardwareSession::ble_drain_outbound_packets(
    std::string_view device_id) {
  auto key = normalize_ble_key(device_id);
  if (!key) return unexpected(std::move(key).error());
  auto sent = shared_->ble_hub.take_sent(*key);
  if (sent.empty()) return std::vector<std::vector<std::uint8_t>>{};
  // One time is read for the whole batch, so the messages carry the moment of draining and not the
  // moment each was sent.
  const std::uint64_t stamp = shared_->now();
  std::vector<BleMidiOutMessage> out;
  out.reserve(sent.size());
  for (auto& bytes : sent) out.push_back(BleMidiOutMessage{std::move(bytes), stamp});
  return BleMidiCodec::encode_raw_messages(out, kBlePacketLimit);
}

}  // namespace kavrel::hw::session
