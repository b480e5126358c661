#pragma once
// Watches every device's MIDI input while a learn listens and proposes the control that moved
// most: its message type, channel and number, whether it is a 14-bit pair, and how it behaves
// (button, absolute position or relative steps).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/captured_control.h"

namespace kavrel::hw::session {

class LearnCapture {
 public:
  // Feeds one packet of MIDI bytes from the device with `key`; system messages are ignored.
  void feed_bytes(std::string_view key, std::span<const std::uint8_t> bytes);

  std::uint64_t messages_seen() const { return messages_seen_; }
  // The control with the most messages (the first seen on a tie), or nothing.
  std::optional<CapturedControl> candidate() const;

 private:
  struct Seen {
    std::string device;
    MidiMsgType type = MidiMsgType::Note;
    std::uint8_t channel = 0;
    std::uint8_t number = 0;
    std::uint64_t messages = 0;
    std::int64_t last_value = 0;
    std::vector<std::uint8_t> values;  // the first values, enough to tell the behaviour
  };
  void note(std::string_view key, MidiMsgType type, std::uint8_t channel, std::uint8_t number, std::int64_t value);
  const Seen* find(std::string_view key, MidiMsgType type, std::uint8_t channel, std::uint8_t number) const;

  std::vector<Seen> seen_;
  std::uint64_t messages_seen_ = 0;
};

// The JSON object of a captured control (keys in byte order).
std::string captured_control_json(const CapturedControl& control);

}  // namespace kavrel::hw::session
