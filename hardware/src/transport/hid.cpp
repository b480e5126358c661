/*
 * Decodes HID input reports into named, scaled field values and builds the output reports that
 * carry jog-screen frames. parse_report picks the layout by report id, reads each field with
 * extract_bits and turns platter angles into movement through unwrap_platter_delta. Angles, last
 * field values and screen history are kept per device id, so reset_device has to run before an id
 * starts afresh. The screen encoder returns no reports when a frame comes too soon or repeats the
 * last one.
 */
#include "transport/hid.h"

#include <algorithm>
#include <cmath>

#include "schema/values.h"

namespace kavrel::hw {

namespace {
HardwareError malformed_report(std::string reason) { return HardwareError::hid_report(std::move(reason)); }

// Writes the lowest byte first: 300 in two bytes becomes 0x2C, 0x01.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
}  // namespace

// Sixteen fixed bytes are followed by two texts, each with a one-byte length before it. With the
// texts cut to 16 and 128 bytes, a payload is between 18 and 162 bytes long.
std::vector<std::uint8_t> JogScreenFrame::to_payload_bytes() const {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(deck));
  out.push_back(playing);
  put_le(out, bpm_x100, 4);
  put_le(out, position_ms, 4);
  put_le(out, remaining_ms, 4);
  put_le(out, loop_beats_x100, 2);
  // The limit counts bytes, not characters, and the length written is the one after the cut.
  const std::size_t k = std::min<std::size_t>(key_text.size(), 16);
  out.push_back(static_cast<std::uint8_t>(k));
  out.insert(out.end(), key_text.begin(), key_text.begin() + static_cast<std::ptrdiff_t>(k));
  const std::size_t m = std::min<std::size_t>(extra_text.size(), 128);
  out.push_back(static_cast<std::uint8_t>(m));
  out.insert(out.end(), extra_text.begin(), extra_text.begin() + static_cast<std::ptrdiff_t>(m));
  return out;
}

// Reads one field as a 64-bit integer. Bit offsets run from the lowest bit of a byte, and byte
// offsets count from the start of the report, where the report id sits.
Result<std::int64_t> HidEngine::extract_bits(std::span<const std::uint8_t> report, const HidFieldSpec& f) {
  if (f.bit_offset > 7 || f.bit_len == 0 || f.bit_len > 32) return malformed_report("invalid bit spec on `" + f.name + "`");
  const std::uint64_t max = ~std::uint64_t{0};
  // The division test comes first so that the multiplications after it cannot wrap around and slip
  // past the length check.
  if (f.byte_offset > max / 8 || f.byte_offset * 8 > max - f.bit_offset ||
      f.byte_offset * 8 + f.bit_offset > max - f.bit_len) {
    return malformed_report("HID bit offset overflow on `" + f.name + "` (byte_offset=" + std::to_string(f.byte_offset) + ")");
  }
  const std::uint64_t start = f.byte_offset * 8 + f.bit_offset;
  const std::uint64_t end = start + f.bit_len;
  // Rounds up to whole bytes: byte offset 2, bit offset 4 and length 12 end at bit 32, so the
  // report needs 4 bytes.
  const std::uint64_t needed = end / 8 + (end % 8 != 0 ? 1 : 0);
  if (report.size() < needed) {
    return malformed_report("HID report length " + std::to_string(report.size()) + " too short for field `" + f.name +
                     "` (needs " + std::to_string(needed) + " bytes)");
  }
  std::uint64_t v = 0;
  if (f.little_endian) {
    // Byte-aligned fields are joined a byte at a time; the others are gathered bit by bit, lowest
    // bit first.
    if (f.bit_offset == 0 && f.bit_len % 8 == 0) {
      for (unsigned i = 0; i < f.bit_len / 8u; ++i) v |= std::uint64_t{report[f.byte_offset + i]} << (8 * i);
    } else {
      for (unsigned i = 0; i < f.bit_len; ++i) {
        const std::uint64_t bit = start + i;
        v |= std::uint64_t{(report[bit / 8] >> (bit % 8)) & 1u} << i;
      }
    }
  } else {
    // At most 7 + 32 bits are spanned, so five bytes are enough and fit in `v`. A 12-bit field at
    // bit offset 4 over bytes 0xAB 0xCD reads 0xABCD and shifts down to 0xABC.
    const unsigned n = (f.bit_offset + f.bit_len + 7u) / 8u;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | report[f.byte_offset + i];
    v >>= f.bit_offset;
  }
  const std::uint64_t mask = f.bit_len == 64 ? max : ((std::uint64_t{1} << f.bit_len) - 1);
  v &= mask;
  // Copies the sign bit into all higher bits: an 8-bit 0xF0 becomes -16.
  if (f.is_signed && ((v >> (f.bit_len - 1)) & 1u)) v |= ~mask;
  return static_cast<std::int64_t>(v);
}

Result<std::vector<DecodedHidField>> HidEngine::parse_report(std::string_view device_id,
                                                             std::span<const HidReportSpec> layouts,
                                                             std::span<const std::uint8_t> report,
                                                             std::uint64_t timestamp_us) {
  std::vector<DecodedHidField> out;
  if (report.empty()) return malformed_report("empty HID report");
  const auto layout = std::find_if(layouts.begin(), layouts.end(),
                                   [&](const HidReportSpec& l) { return l.report_id == report[0]; });
  // A report id without a layout is not an error; it gives an empty list, whereas an empty or
  // short report fails.
  if (layout == layouts.end()) return out;
  if (report.size() < layout->report_byte_len) {
    return malformed_report("HID report too short: " + std::to_string(report.size()) + " bytes, expected " +
                     std::to_string(layout->report_byte_len));
  }
  for (const auto& f : layout->fields) {
    auto raw = extract_bits(report, f);
    // One unreadable field fails the whole report, and the fields decoded before it are not
    // returned.
    if (!raw) return raw.error();
    DecodedHidField d{f.name, f.kind, raw.value(), timestamp_us, 0, 0.0f, f.target, false, f.deck};
    // Scaling and angles use a value floored at zero; `raw` keeps the sign.
    const std::int64_t v = std::max<std::int64_t>(raw.value(), 0);
    switch (f.kind.tag) {
      case HidFieldKindTag::Axis14Bit:
      case HidFieldKindTag::Axis16Bit:
      case HidFieldKindTag::PadPressure:
        d.normalized = static_cast<float>(std::min(1.0, hid_continuous_position(v, f.bit_len)));
        // A continuous control also counts as pressed from half of its range upwards.
        d.pressed = d.normalized >= 0.5f;
        break;
      case HidFieldKindTag::PlatterTouch:
      case HidFieldKindTag::Button:
        d.pressed = raw.value() != 0;
        d.normalized = d.pressed ? 1.0f : 0.0f;
        break;
      case HidFieldKindTag::PlatterAngle: {
        const std::uint32_t res = f.kind.resolution;
        const auto angle = static_cast<std::uint32_t>(v);
        // A field without a deck is tracked under deck A; the field name in the key still keeps
        // two such fields apart.
        d.delta = unwrap_platter_delta(device_id, f.deck.value_or(DeckId::A), f.name, angle, res);
        d.normalized = res >= 2 ? static_cast<float>(angle) / static_cast<float>(res) : 0.0f;
        break;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Stores the value and tells whether it differs from the previous one. The first value of a field
// is compared with `fallback` instead, and without a fallback it counts as a change.
bool HidEngine::field_changed(std::string_view device_id, std::uint8_t report_id, std::size_t field_index,
                              std::int64_t value, std::optional<std::int64_t> fallback) {
  auto& values = last_values_[std::string(device_id)];
  auto [it, inserted] = values.try_emplace({report_id, field_index}, value);
  std::optional<std::int64_t> reference = fallback;
  if (!inserted) {
    reference = it->second;
    it->second = value;
  }
  return !reference || *reference != value;
}

std::int32_t HidEngine::unwrap_platter_delta(std::string_view device_id, DeckId deck, std::string_view field_name,
                                             std::uint32_t angle, std::uint32_t resolution) {
  if (resolution <= 1) return 0;
  // Angles are stored reduced to 0..resolution-1: with a resolution of 4096, angle 4100 is kept as
  // 4.
  const std::uint32_t reduced = angle % resolution;
  auto key = std::make_tuple(std::string(device_id), deck, std::string(field_name));
  auto [it, inserted] = platter_angles_.try_emplace(std::move(key), reduced);
  // The first angle only sets the reference, so a platter does not jump when its device appears.
  if (inserted) return 0;
  const std::uint32_t previous = it->second;
  it->second = reduced;
  return static_cast<std::int32_t>(platter_movement(previous, reduced, resolution));
}

// Clears all four tables, so the next angle yields no movement and the next screen frame is
// neither held back nor taken for a repeat.
void HidEngine::reset_device(std::string_view device_id) {
  std::erase_if(platter_angles_, [&](const auto& kv) { return std::get<0>(kv.first) == device_id; });
  last_values_.erase(std::string(device_id));
  std::erase_if(screen_hashes_, [&](const auto& kv) { return kv.first.first == device_id; });
  std::erase_if(screen_sent_us_, [&](const auto& kv) { return kv.first.first == device_id; });
}

std::vector<std::vector<std::uint8_t>> HidEngine::encode_jog_screen_chunks(std::string_view device_id,
                                                                           std::uint8_t report_id,
                                                                           const JogScreenFrame& frame,
                                                                           std::uint64_t now_us, bool force) {
  std::vector<std::vector<std::uint8_t>> reports;
  const auto payload = frame.to_payload_bytes();
  const std::uint64_t hash = fnv1a64(payload);
  const DeckKey key{std::string(device_id), frame.deck};
  if (!force) {
    const auto t = screen_sent_us_.find(key);
    // A clock that has gone backwards counts as no time elapsed, so the frame is held back instead
    // of the subtraction wrapping to a huge interval.
    if (t != screen_sent_us_.end() && (now_us > t->second ? now_us - t->second : 0) < kScreenMinIntervalUs) {
      return reports;
    }
    const auto h = screen_hashes_.find(key);
    if (h != screen_hashes_.end() && h->second == hash) return reports;
  }
  // Recorded only for frames that are really encoded, so a held-back frame can still go out later.
  // Forced frames are recorded too and restart the interval.
  screen_hashes_[key] = hash;
  screen_sent_us_[key] = now_us;
  // Rounds up: the longest payload, 162 bytes, takes three chunks of 59, 59 and 44 bytes.
  const std::size_t chunks = std::max<std::size_t>(1, (payload.size() + kScreenChunkLen - 1) / kScreenChunkLen);
  for (std::size_t c = 0; c < chunks; ++c) {
    // Every report has the full length; the zeros after a short last chunk are padding, and r[4]
    // tells how many bytes count.
    std::vector<std::uint8_t> r(kScreenReportLen, 0);
    const std::size_t from = c * kScreenChunkLen;
    const std::size_t len = std::min(kScreenChunkLen, payload.size() - from);
    r[0] = report_id;
    r[1] = static_cast<std::uint8_t>(frame.deck);
    r[2] = static_cast<std::uint8_t>(c);
    r[3] = static_cast<std::uint8_t>(chunks);
    r[4] = static_cast<std::uint8_t>(len);
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(from), len, r.begin() + 5);
    reports.push_back(std::move(r));
  }
  return reports;
}

}  // namespace kavrel::hw
