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

#include "schema/hardware_error.h"
#include "schema/preset.h"
#include "session/captured_control.h"
#include "transport/hid.h"

namespace kavrel::hw::session {

class LearnCapture {
 public:
  // Feeds one packet of MIDI bytes from the device with `key`; system messages are ignored.
  void feed_bytes(std::string_view key, std::span<const std::uint8_t> bytes);

  // Feeds one input report of a HID device, read with the report layouts of its preset. A field
  // that moved (a platter that turned, a button or touch that changed from its last value or from
  // released, an axis that changed after its first report) counts for its candidate. A report the
  // layouts refuse is answered with the decoder's error and changes nothing.
  Status feed_hid(std::string_view key, std::span<const HidReportSpec> layouts, std::span<const std::uint8_t> report,
                  std::uint64_t timestamp_us);

  std::uint64_t messages_seen() const { return messages_seen_; }
  // The control with the most messages (the first seen on a tie, MIDI controls before HID
  // fields), or nothing.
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
  std::optional<CapturedControl> midi_candidate() const;
  void note(std::string_view key, MidiMsgType type, std::uint8_t channel, std::uint8_t number, std::int64_t value);
  const Seen* find(std::string_view key, MidiMsgType type, std::uint8_t channel, std::uint8_t number) const;

  std::vector<Seen> seen_;
  std::vector<CapturedControl> hid_controls_;  // one per HID field that moved, in order of first move
  HidEngine hid_engine_;                        // the last value of every HID field seen
  std::uint64_t messages_seen_ = 0;
};

// The JSON object of a captured control (keys in byte order).
std::string captured_control_json(const CapturedControl& control);

}  // namespace kavrel::hw::session
