/*
 * Turns Bluetooth LE MIDI packets into timestamped channel messages, and packs outgoing messages
 * into size-limited packets. Decoding keeps the time epoch, the last timestamp and the open
 * system-exclusive state between packets, so the packets of one stream must pass through one codec
 * in order of arrival. Real-time bytes leave through the `realtime` list and not through the
 * result. Encoding is static and uses none of this state.
 */
#include "transport/ble_midi.h"

#include <cstdio>
#include <limits>
#include <string>

namespace kavrel::hw {

namespace {
std::string hex2(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}
HardwareError malformed_packet(std::string reason) { return HardwareError::ble_midi_packet(std::move(reason)); }
}  // namespace

Result<std::vector<TimestampedMidiMessage>> BleMidiCodec::decode_packet(std::span<const std::uint8_t> p) {
  std::vector<TimestampedMidiMessage> out;
  if (p.size() < 2) return malformed_packet("BLE-MIDI packet must be at least 2 bytes");
  const std::uint8_t header = p[0];
  if (header < 0x80 || header > 0xBF) {
    return malformed_packet("invalid BLE-MIDI header byte 0x" + hex2(header) + " (expected 0x80..=0xBF)");
  }
  // Running status ends with the packet, while an open system-exclusive message carries on into
  // the next one.
  running_status_ = 0;
  std::size_t i = 1;
  const auto skip_data = [&] {
    while (i < p.size() && p[i] < 0x80) ++i;
  };
  // A continuation packet has data bytes straight after the header, with no timestamp before them.
  if (in_sysex_) skip_data();
  while (i < p.size()) {
    const std::uint8_t ts_byte = p[i];
    if (ts_byte < 0x80) {
      return malformed_packet("expected BLE-MIDI timestamp byte >= 0x80 at offset " + std::to_string(i) + ", got 0x" +
                       hex2(ts_byte));
    }
    // Six high bits from the header and seven low bits from this byte: 0x81 and 0x85 give 1 * 128
    // + 5 = 133 ms.
    const auto ts = static_cast<std::uint16_t>((header & 0x3F) << 7 | (ts_byte & 0x7F));
    // The 13-bit time wraps every 8192 ms. Only a backward jump of more than half that range
    // counts as a wrap: 8190 followed by 5 adds an epoch and gives 8197, while 100 followed by 98
    // stays in the same epoch.
    if (last_timestamp_ && *last_timestamp_ > ts && *last_timestamp_ - ts > 4096) {
      epoch_ms_ = epoch_ms_ > std::numeric_limits<std::uint64_t>::max() - 8192 ? std::numeric_limits<std::uint64_t>::max()
                                                                               : epoch_ms_ + 8192;
    }
    last_timestamp_ = ts;
    ++i;
    if (i >= p.size()) break;
    const std::uint64_t ms = epoch_ms_ + ts;
    const std::uint64_t stamp_us =
        ms > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max() : ms * 1000;
    const std::uint8_t b = p[i];
    std::uint8_t status = 0;
    if (b >= 0xF8) {
      // A real-time byte may fall inside a system-exclusive message, so neither that state nor the
      // running status changes.
      realtime.emplace_back(b, stamp_us);
      ++i;
      if (in_sysex_) skip_data();
      continue;
    }
    if (b == 0xF0) {
      in_sysex_ = true;
      running_status_ = 0;
      ++i;
      skip_data();
      continue;
    }
    if (b == 0xF7) {
      in_sysex_ = false;
      running_status_ = 0;
      ++i;
      continue;
    }
    if (b >= 0xF1) {
      in_sysex_ = false;
      running_status_ = 0;
      ++i;
      const int data = (b == 0xF1 || b == 0xF3) ? 1 : (b == 0xF2 ? 2 : 0);
      for (int k = 0; k < data && i < p.size() && p[i] < 0x80; ++k) ++i;
      continue;
    }
    if (b >= 0x80) {
      in_sysex_ = false;
      running_status_ = b;
      status = b;
      ++i;
    } else {
      if (running_status_ == 0) return malformed_packet("running status data byte 0x" + hex2(b) + " without prior status");
      // The index stays put, so the length checks below count from this data byte.
      status = running_status_;  // `b` is the first data byte
    }
    // Program change and channel pressure carry one data byte; they are stepped over and yield no
    // message.
    if (status >= 0xC0 && status <= 0xDF) {
      if (i >= p.size()) return malformed_packet("truncated 1-byte channel message");
      ++i;
      continue;
    }
    if (i + 1 >= p.size()) return malformed_packet("truncated 2-data-byte MIDI message");
    const std::uint8_t d1 = p[i] & 0x7F;
    const std::uint8_t d2 = p[i + 1] & 0x7F;
    i += 2;
    const std::uint8_t ch = status & 0x0F;
    switch (status >> 4) {
      // Note-off is delivered as a note with velocity 0, whatever release velocity was sent.
      case 0x8: out.push_back({stamp_us, MidiMessage::note(ch, d1, 0)}); break;
      case 0x9: out.push_back({stamp_us, MidiMessage::note(ch, d1, d2)}); break;
      case 0xB: out.push_back({stamp_us, MidiMessage::cc(ch, d1, d2)}); break;
      // The low seven bits come first: data bytes 0x00 and 0x40 give 8192, the centre.
      case 0xE: out.push_back({stamp_us, MidiMessage::pitch_bend(ch, static_cast<std::uint16_t>(d1 | d2 << 7))}); break;
      default: break;
    }
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> BleMidiCodec::encode_raw_messages(std::span<const BleMidiOutMessage> messages,
                                                                         std::size_t size_limit) {
  // Five bytes hold a header, a timestamp and one three-byte message.
  const std::size_t limit = size_limit >= 6 ? size_limit : 5;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::uint8_t> open;
  for (const auto& m : messages) {
    if (m.bytes.empty()) continue;
    const std::uint64_t ms = m.timestamp_us / 1000;
    const auto header = static_cast<std::uint8_t>(0x80 | ((ms >> 7) & 0x3F));
    const auto ts = static_cast<std::uint8_t>(0x80 | (ms & 0x7F));
    // One header serves the whole packet, so a change in the high time bits starts a new one. With
    // a limit of 20, four three-byte messages take 17 bytes and a fifth would need 21.
    if (!open.empty() && (open.size() + 1 + m.bytes.size() > limit || open[0] != header)) {
      packets.push_back(std::move(open));
      open.clear();
    }
    if (open.empty()) open.push_back(header);
    open.push_back(ts);
    open.insert(open.end(), m.bytes.begin(), m.bytes.end());
  }
  if (!open.empty()) packets.push_back(std::move(open));
  return packets;
}

}  // namespace kavrel::hw
