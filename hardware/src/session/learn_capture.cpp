// Learn capture: classifying the control a user moves.

#include "session/learn_capture.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "schema/enums.h"

namespace kavrel::hw::session {
namespace {

constexpr std::size_t kValuesKept = 16;

// Relative encoders send small steps around 0 (two's complement) or around 64, never a sweep
// of positions; absolute controls send positions.
std::optional<RelativeMode> relative_mode(const std::vector<std::uint8_t>& values) {
  if (values.size() < 2) return std::nullopt;
  const bool twos = std::all_of(values.begin(), values.end(), [](std::uint8_t v) { return (v >= 1 && v <= 15) || v >= 113; });
  const bool centered =
      std::all_of(values.begin(), values.end(), [](std::uint8_t v) { return v >= 49 && v <= 79 && v != 64; });
  const bool repeats = std::adjacent_find(values.begin(), values.end()) != values.end();
  if (twos && repeats) return RelativeMode::TwosComplement;
  if (centered && repeats) return RelativeMode::Centered64;
  return std::nullopt;
}

}  // namespace

const LearnCapture::Seen* LearnCapture::find(std::string_view key, MidiMsgType type, std::uint8_t channel,
                                             std::uint8_t number) const {
  for (const auto& s : seen_) {
    if (s.device == key && s.type == type && s.channel == channel && s.number == number) return &s;
  }
  return nullptr;
}

void LearnCapture::note(std::string_view key, MidiMsgType type, std::uint8_t channel, std::uint8_t number,
                        std::int64_t value) {
  ++messages_seen_;
  auto* s = const_cast<Seen*>(find(key, type, channel, number));
  if (s == nullptr) {
    seen_.push_back(Seen{std::string(key), type, channel, number});
    s = &seen_.back();
  }
  ++s->messages;
  s->last_value = value;
  if (s->values.size() < kValuesKept) s->values.push_back(static_cast<std::uint8_t>(value & 0x7F));
}

void LearnCapture::feed_bytes(std::string_view key, std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t status = bytes[i];
    if (status < 0x80 || status >= 0xF0) {  // stray data or system message
      ++i;
      continue;
    }
    const std::uint8_t high = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    const std::size_t length = (high == 0xC0 || high == 0xD0) ? 2 : 3;
    if (i + length > bytes.size()) break;
    const std::uint8_t d1 = bytes[i + 1] & 0x7F;
    const std::uint8_t d2 = length == 3 ? bytes[i + 2] & 0x7F : 0;
    switch (high) {
      case 0x90:
        if (d2 > 0) note(key, MidiMsgType::Note, channel, d1, d2);
        break;
      case 0xB0:
        note(key, MidiMsgType::Cc, channel, d1, d2);
        break;
      case 0xE0:
        note(key, MidiMsgType::PitchBend, channel, 0, static_cast<std::int64_t>(d1) | (static_cast<std::int64_t>(d2) << 7));
        break;
      default:
        break;  // note off, aftertouch and program change teach nothing
    }
    i += length;
  }
}

Status LearnCapture::feed_hid(std::string_view key, std::span<const HidReportSpec> layouts,
                              std::span<const std::uint8_t> report, std::uint64_t timestamp_us) {
  auto decoded = hid_engine_.parse_report(key, layouts, report, timestamp_us);
  if (!decoded) return decoded.error();
  const std::uint8_t report_id = report.empty() ? 0 : report[0];
  const auto layout =
      std::find_if(layouts.begin(), layouts.end(), [&](const HidReportSpec& l) { return l.report_id == report_id; });
  if (layout == layouts.end()) return std::nullopt;
  for (std::size_t i = 0; i < decoded.value().size(); ++i) {
    const DecodedHidField& f = decoded.value()[i];
    const bool switch_like = f.kind.tag == HidFieldKindTag::Button || f.kind.tag == HidFieldKindTag::PlatterTouch;
    bool moved = false;
    if (f.kind.tag == HidFieldKindTag::PlatterAngle) {
      moved = f.delta != 0;
    } else {
      moved = hid_engine_.field_changed(key, report_id, i, f.raw, switch_like ? 0 : f.raw);
    }
    if (!moved) continue;
    ++messages_seen_;
    const std::uint8_t bits = layout->fields[i].bit_len;
    auto known = std::find_if(hid_controls_.begin(), hid_controls_.end(), [&](const CapturedControl& c) {
      return c.device_id == key && c.hid.report_id == report_id && c.hid.bit_length == bits && c.hid.field_index == i;
    });
    if (known != hid_controls_.end()) {
      ++known->messages;
      known->last_value = f.raw;
      continue;
    }
    CapturedControl c;
    c.source = ControlSource::Hid;
    c.device_id = std::string(key);
    c.msg_type = switch_like ? MidiMsgType::Note : MidiMsgType::Cc;
    c.resolution = ControlResolution::Hid;
    c.behaviour = switch_like ? ControlBehaviour::Button
                  : f.kind.tag == HidFieldKindTag::PlatterAngle ? ControlBehaviour::Relative
                                                                 : ControlBehaviour::Absolute;
    c.hid = CapturedHidField{report_id, i, bits};
    c.messages = 1;
    c.last_value = f.raw;
    hid_controls_.push_back(std::move(c));
  }
  return std::nullopt;
}

std::optional<CapturedControl> LearnCapture::candidate() const {
  std::optional<CapturedControl> midi = midi_candidate();
  const CapturedControl* best = midi ? &*midi : nullptr;
  for (const auto& h : hid_controls_) {
    if (best == nullptr || h.messages > best->messages) best = &h;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<CapturedControl> LearnCapture::midi_candidate() const {
  const Seen* best = nullptr;
  for (const auto& s : seen_) {
    // The LSB half of a 14-bit pair belongs to its MSB controller.
    if (s.type == MidiMsgType::Cc && s.number >= 32 && s.number < 64 &&
        find(s.device, MidiMsgType::Cc, s.channel, static_cast<std::uint8_t>(s.number - 32)) != nullptr) {
      continue;
    }
    if (best == nullptr || s.messages > best->messages) best = &s;
  }
  if (best == nullptr) return std::nullopt;
  CapturedControl c;
  c.source = ControlSource::Midi;
  c.device_id = best->device;
  c.msg_type = best->type;
  c.channel = best->channel;
  c.number = best->number;
  c.messages = best->messages;
  c.last_value = best->last_value;
  switch (best->type) {
    case MidiMsgType::Note:
      c.behaviour = ControlBehaviour::Button;
      break;
    case MidiMsgType::PitchBend:
      c.behaviour = ControlBehaviour::Absolute;
      c.resolution = ControlResolution::FourteenBit;
      break;
    case MidiMsgType::Cc:
      if (best->number < 32 && find(best->device, MidiMsgType::Cc, best->channel, best->number + 32) != nullptr) {
        c.lsb_number = static_cast<std::uint8_t>(best->number + 32);
        c.resolution = ControlResolution::FourteenBit;
        c.behaviour = ControlBehaviour::Absolute;
      } else if (auto mode = relative_mode(best->values)) {
        c.behaviour = ControlBehaviour::Relative;
        c.relative_mode = mode;
      } else {
        c.behaviour = ControlBehaviour::Absolute;
      }
      break;
  }
  return c;
}

std::string captured_control_json(const CapturedControl& c) {
  static constexpr std::string_view kBehaviours[] = {"button", "absolute", "relative"};
  static constexpr std::string_view kResolutions[] = {"seven_bit", "fourteen_bit", "hid"};
  nlohmann::json doc = nlohmann::json::object();
  doc["deviceId"] = c.device_id;
  doc["behaviour"] = std::string(kBehaviours[static_cast<std::size_t>(c.behaviour)]);
  doc["relativeMode"] = c.relative_mode ? nlohmann::json(std::string(enum_name(*c.relative_mode))) : nlohmann::json(nullptr);
  doc["messages"] = c.messages;
  doc["lastValue"] = c.last_value;
  if (c.source == ControlSource::Hid) {
    doc["hid"] = {{"reportId", c.hid.report_id}, {"fieldIndex", c.hid.field_index}, {"bitLength", c.hid.bit_length}};
    return doc.dump();
  }
  doc["msgType"] = std::string(enum_name(c.msg_type));
  doc["channel"] = c.channel;
  doc["number"] = c.number;
  doc["lsbNumber"] = c.lsb_number ? nlohmann::json(*c.lsb_number) : nlohmann::json(nullptr);
  doc["resolution"] = std::string(kResolutions[static_cast<std::size_t>(c.resolution)]);
  return doc.dump();
}

}  // namespace kavrel::hw::session
