/*
 * Declares the HID engine, the decoded fields it returns and the screen frame it sends. Input
 * decoding and screen output share one object but use separate tables, and both are keyed by
 * device id. The class has no lock of its own, so calls on one object must not overlap.
 */
#pragma once
// USB HID input reports read with a preset's layouts, and jog-screen frames cut into 64-byte
// output reports.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "contracts/hw_records.h"
#include "schema/hardware_error.h"
#include "schema/preset.h"

namespace kavrel::hw {

struct DecodedHidField {
  std::string name;
  HidFieldKind kind;
  std::int64_t raw = 0;
  std::uint64_t timestamp_us = 0;
  // Movement since the previous angle; stays 0 for kinds other than PlatterAngle.
  std::int32_t delta = 0;
  float normalized = 0.0f;
  std::optional<HardwareTarget> target;
  // Stays false for PlatterAngle fields.
  bool pressed = false;
  std::optional<DeckId> deck;
};

// Integers are sent as they stand, low byte first; overlong texts are shortened when the payload
// is built.
struct JogScreenFrame {
  DeckId deck = DeckId::A;
  std::uint8_t playing = 0;
  std::uint32_t bpm_x100 = 0;
  std::uint32_t position_ms = 0;
  std::uint32_t remaining_ms = 0;
  std::uint16_t loop_beats_x100 = 0;
  std::string key_text;
  std::string extra_text;

  std::vector<std::uint8_t> to_payload_bytes() const;
};

// FNV-1a 64-bit over the bytes (the contracts' one).
using contracts::fnv1a64;

class HidEngine {
 public:
  static constexpr std::size_t kScreenReportLen = 64;
  // The report length less the five bytes that head each chunk.
  static constexpr std::size_t kScreenChunkLen = 59;
  static constexpr std::uint64_t kScreenMinIntervalUs = 16667;

  static Result<std::int64_t> extract_bits(std::span<const std::uint8_t> report, const HidFieldSpec& field);

  Result<std::vector<DecodedHidField>> parse_report(std::string_view device_id, std::span<const HidReportSpec> layouts,
                                                    std::span<const std::uint8_t> report, std::uint64_t timestamp_us);
  // Updates the stored value on every call, so asking twice about the same value answers false the
  // second time.
  bool field_changed(std::string_view device_id, std::uint8_t report_id, std::size_t field_index, std::int64_t value,
                     std::optional<std::int64_t> fallback);
  // Returns 0 for a resolution of 0 or 1 and stores nothing.
  std::int32_t unwrap_platter_delta(std::string_view device_id, DeckId deck, std::string_view field_name,
                                    std::uint32_t angle, std::uint32_t resolution);
  void reset_device(std::string_view device_id);
  std::vector<std::vector<std::uint8_t>> encode_jog_screen_chunks(std::string_view device_id, std::uint8_t report_id,
                                                                  const JogScreenFrame& frame, std::uint64_t now_us,
                                                                  bool force);

 private:
  using DeckKey = std::pair<std::string, DeckId>;
  // Key: device id, deck, field name. Value: the last angle, already reduced by the resolution.
  std::map<std::tuple<std::string, DeckId, std::string>, std::uint32_t, std::less<>> platter_angles_;
  // Per device, by report id and field index.
  std::unordered_map<std::string, std::map<std::pair<std::uint8_t, std::size_t>, std::int64_t>> last_values_;
  // Hash of the last encoded payload for each device and deck, so the decks are compared and timed
  // independently.
  std::map<DeckKey, std::uint64_t> screen_hashes_;
  std::map<DeckKey, std::uint64_t> screen_sent_us_;
};

}  // namespace kavrel::hw
