#pragma once
// Bluetooth LE MIDI packets: a header byte with the high timestamp bits, then for every message a
// timestamp byte and the MIDI bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/midi_parser.h"
#include "schema/hardware_error.h"

namespace kavrel::hw {

struct BleMidiOutMessage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t timestamp_us = 0;
};

class BleMidiCodec {
 public:
  // Messages of one packet in packet order; a malformed packet delivers nothing.
  Result<std::vector<TimestampedMidiMessage>> decode_packet(std::span<const std::uint8_t> packet);

  // Packs messages into packets of at most `size_limit` bytes (limits below 6 count as 5); a
  // message too long for the limit goes whole into a packet of its own.
  static std::vector<std::vector<std::uint8_t>> encode_raw_messages(std::span<const BleMidiOutMessage> messages,
                                                                    std::size_t size_limit);

  std::vector<std::pair<std::uint8_t, std::uint64_t>> realtime;
  std::uint64_t epoch_ms() const { return epoch_ms_; }
  bool in_sysex() const { return in_sysex_; }

 private:
  std::uint64_t epoch_ms_ = 0;
  std::optional<std::uint16_t> last_timestamp_;
  bool in_sysex_ = false;
  std::uint8_t running_status_ = 0;
};

}  // namespace kavrel::hw
