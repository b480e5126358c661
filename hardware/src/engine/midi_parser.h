#pragma once
// MIDI 1.0 byte stream parsing into timestamped channel messages, and the batch coalescing that
// lets only the newest value of a continuous control through.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "schema/enums.h"

namespace kavrel::hw {

struct MidiMessage {
  enum class Kind : std::uint8_t { Note, Cc, PitchBend };  // tags 0, 1, 2 == MidiMsgType order
  Kind kind = Kind::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;   // note or controller number; 0 for a pitch bend
  std::uint16_t value = 0;   // velocity, 7-bit value or 14-bit bend

  static MidiMessage note(std::uint8_t ch, std::uint8_t n, std::uint8_t vel) { return {Kind::Note, ch, n, vel}; }
  static MidiMessage cc(std::uint8_t ch, std::uint8_t n, std::uint8_t v) { return {Kind::Cc, ch, n, v}; }
  static MidiMessage pitch_bend(std::uint8_t ch, std::uint16_t v) { return {Kind::PitchBend, ch, 0, v}; }

  bool operator==(const MidiMessage&) const = default;
};

struct TimestampedMidiMessage {
  std::uint64_t timestamp_us = 0;
  MidiMessage message;
  bool operator==(const TimestampedMidiMessage&) const = default;
};

// The key under which a preset maps a MIDI control.
struct MidiBinding {
  MidiMsgType msg_type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;

  static MidiBinding of(const MidiMessage& m) {
    return {static_cast<MidiMsgType>(m.kind), m.channel, m.kind == MidiMessage::Kind::PitchBend ? std::uint8_t{0} : m.number};
  }
  // "Note { msg_type: Note, channel: 0, number: 60 }"-style debug text.
  std::string debug() const;

  bool operator==(const MidiBinding&) const = default;
  auto operator<=>(const MidiBinding&) const = default;
};

// One stream parser per device: keeps running status and a half-received message across feeds.
class MidiByteParser {
 public:
  // Completed messages in stream order, each stamped with `timestamp_us`. Real-time bytes are
  // appended to `realtime`.
  std::vector<TimestampedMidiMessage> feed(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us);

  std::vector<std::pair<std::uint8_t, std::uint64_t>> realtime;

 private:
  std::optional<std::uint8_t> pending_data_;
  bool in_sysex_ = false;
  std::uint8_t running_status_ = 0;
};

struct BatchCoalesceEntry {
  std::string device_id;
  std::uint8_t kind = 0;  // message tag
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  std::uint8_t value = 0;
  bool coalescible = false;
  bool barrier = false;
};

// One flag per entry: true when a newer entry of the same control follows with no barrier (or
// note) between them, so the entry can be skipped. `disabled` keeps every entry.
std::vector<bool> coalesce_drain_batch(std::span<const BatchCoalesceEntry> entries, bool disabled);

}  // namespace kavrel::hw

template <>
struct std::hash<kavrel::hw::MidiBinding> {
  std::size_t operator()(const kavrel::hw::MidiBinding& b) const noexcept {
    return std::hash<unsigned>{}(static_cast<unsigned>(b.msg_type) << 16 | unsigned{b.channel} << 8 | b.number);
  }
};
