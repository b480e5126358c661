#pragma once
// Watches every device's MIDI input while a learn listens and proposes the control that moved
// most: its message type, channel and number, whether it is a 14-bit pair, and how it behaves
// (button, absolute position or relative steps).

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/midi_parser.h"
#include "schema/hardware_error.h"
#include "schema/preset.h"
#include "session/captured_control.h"
#include "transport/hid.h"

namespace kavrel::hw::session {

class LearnCapture {
 public:
  // The most MIDI messages kept per device; each further one pushes out the oldest.
  static constexpr std::size_t kHistoryLimit = 2048;

  // Feeds one packet of MIDI bytes from the device with `key`, received at `timestamp_us`.
  // Running status and split messages carry over between packets of a device; system and
  // real-time bytes, program change and aftertouch teach nothing.
  void feed_bytes(std::string_view key, std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us);

  // Feeds one input report of a HID device, read with the report layouts of its preset. A field
  // that moved (a platter that turned, a button or touch that changed from its last value or from
  // released, an axis that changed after its first report) counts for its candidate. A report the
  // layouts refuse is answered with the decoder's error and changes nothing.
  Status feed_hid(std::string_view key, std::span<const HidReportSpec> layouts, std::span<const std::uint8_t> report,
                  std::uint64_t timestamp_us);

  std::uint64_t messages_seen() const { return messages_seen_; }
  // The control with the most messages (the first seen on a tie, MIDI controls before HID
  // fields, which win only with strictly more), or nothing.
  std::optional<CapturedControl> candidate() const;

 private:
  struct History {
    std::string device;
    MidiByteParser parser;
    std::deque<TimestampedMidiMessage> samples;  // oldest first
  };
  History& history_of(std::string_view key);

  // Devices in the order their first packet came; a device's samples stay empty until its first
  // parsed message, and devices are listed in the order of that message.
  std::vector<History> devices_;
  std::vector<std::size_t> device_order_;       // positions in devices_ with samples
  std::vector<CapturedControl> hid_controls_;  // one per HID field that moved, in order of first move
  HidEngine hid_engine_;                        // the last value of every HID field seen
  std::uint64_t messages_seen_ = 0;
};

// The JSON object of a captured control (keys in byte order).
std::string captured_control_json(const CapturedControl& control);

}  // namespace kavrel::hw::session
