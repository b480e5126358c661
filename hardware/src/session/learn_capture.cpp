// Learn capture: classifying the control a user moves.

#include "session/learn_capture.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "schema/enums.h"

namespace kavrel::hw::session {
namespace {

// Two messages closer than this form a 14-bit pair (MSB then LSB, or the other way round).
constexpr std::uint64_t kPairWindowUs = 10'000;

// One distinct binding of a device while its history is classified.
struct CaptureGroup {
  MidiBinding binding;
  // Holds the values of messages that were not folded in as an LSB, in arrival order, because the
  // classifier looks at neighbours.
  std::vector<std::uint16_t> values;
  std::uint64_t messages = 0;
  bool fourteen_bit = false;
  std::uint8_t lsb_number = 0;
  std::int64_t value14 = 0;
  // The latest plain controller value of this group, kept as the upper half for the next paired
  // LSB.
  std::uint16_t last_msb = 0;
};

// MIDI assigns controllers 32 to 63 as the low halves of controllers 0 to 31. Many devices use
// them as ordinary controls, so this range alone does not prove a pair; the pair counts decide.
bool is_lsb_controller(const MidiMessage& m) { return m.kind == MidiMessage::Kind::Cc && m.number >= 32 && m.number <= 63; }

// How a 7-bit controller behaves, judged by the values it sent in arrival order.
void classify_seven_bit(const std::vector<std::uint16_t>& values, CapturedControl& c) {
  const auto all = [&](auto pred) { return std::all_of(values.begin(), values.end(), pred); };
  const auto any = [&](auto pred) { return std::any_of(values.begin(), values.end(), pred); };
  // This is the provisional verdict: only 0 and 127 looks like a button, anything else like a
  // position. The relative tests below may override it.
  const bool all_switch = all([](std::uint16_t v) { return v == 0 || v == 127; });
  c.behaviour = all_switch ? ControlBehaviour::Button : ControlBehaviour::Absolute;
  // One or two values are too few to tell encoder steps from positions, so the provisional verdict
  // stands.
  if (values.size() < 3) return;
  // A fader normally reports a value only when it changes, whereas an encoder turned steadily
  // sends the same step again and again.
  const bool repeat = std::adjacent_find(values.begin(), values.end()) != values.end();
  const bool centered = all([](std::uint16_t v) { return v >= 49 && v <= 79 && v != 64; });
  const bool both_ways = any([](std::uint16_t v) { return v < 64; }) && any([](std::uint16_t v) { return v > 64; });
  // Steps lie within 15 of the centre, and 64 itself would mean no movement. 65, 65, 66 is
  // relative through the repeat. 63, 65, 66 stays absolute, since three distinct values could be a
  // fader crossing the middle; a fourth such value on either side tips it to relative.
  if (centered && (repeat || (both_ways && values.size() != 3))) {
    c.behaviour = ControlBehaviour::Relative;
    c.relative_mode = RelativeMode::Centered64;
    return;
  }
  // Here 1 to 15 are forward steps and 113 to 127 stand for -15 to -1. A button sending 127, 0,
  // 127 fails this test because 0 is in neither range.
  const bool twos = all([](std::uint16_t v) { return (v >= 1 && v <= 15) || (v >= 113 && v <= 127); });
  // Finds neighbours that jump between the two step ranges, meaning a change of direction. 1, 2,
  // 127 counts as turned, while 1, 2, 3 has neither a turn nor a repeat and stays absolute.
  const bool turned = std::adjacent_find(values.begin(), values.end(), [](std::uint16_t a, std::uint16_t b) {
                        return (a < 16) != (b < 16);
                      }) != values.end();
  if (twos && (repeat || turned)) {
    c.behaviour = ControlBehaviour::Relative;
    c.relative_mode = RelativeMode::TwosComplement;
  }
}

// The controls one device's history shows, in the order of their first sample.
std::vector<CapturedControl> classify_device(std::string_view device, const std::deque<TimestampedMidiMessage>& samples) {
  // First pass: how often each LSB controller came, and how often right after its MSB.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> lsb_count;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> pair_count;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const MidiMessage& m = samples[i].message;
    if (!is_lsb_controller(m)) continue;
    const auto key = std::make_pair(m.channel, m.number);
    ++lsb_count[key];
    // The first sample has no predecessor, yet it has already been counted as an LSB, so it weighs
    // against pairing.
    if (i == 0) continue;
    const MidiMessage& before = samples[i - 1].message;
    const std::uint64_t t0 = samples[i - 1].timestamp_us;
    const std::uint64_t t1 = samples[i].timestamp_us;
    // Only the sample directly before counts as the partner: same channel, controller number 32
    // lower, within the window. The difference is taken larger minus smaller because the
    // timestamps are unsigned.
    if (before.kind == MidiMessage::Kind::Cc && before.channel == m.channel && before.number + 32 == m.number &&
        (t0 > t1 ? t0 - t1 : t1 - t0) <= kPairWindowUs) {
      ++pair_count[key];
    }
  }
  const auto paired = [&](const MidiMessage& m) {
    if (!is_lsb_controller(m)) return false;
    const auto key = std::make_pair(m.channel, m.number);
    const auto pairs = pair_count.find(key);
    // Requires two pairs and at least half of the LSB messages to follow their MSB, so a chance
    // neighbour does not merge two controls. With 5 LSB messages, 3 pairs pass (6 >= 5) and 2 do
    // not (4 < 5).
    return pairs != pair_count.end() && pairs->second >= 2 && 2 * pairs->second >= lsb_count[key];
  };

  // Second pass: one group per binding, in the order of its first sample.
  std::vector<CaptureGroup> groups;
  // The returned reference points into groups and may dangle after the next call that adds a
  // group, so use it before asking for another.
  const auto group_of = [&](const MidiBinding& binding) -> CaptureGroup& {
    for (auto& g : groups) {
      if (g.binding == binding) return g;
    }
    groups.push_back(CaptureGroup{binding});
    return groups.back();
  };
  for (const auto& sample : samples) {
    const MidiMessage& m = sample.message;
    if (paired(m)) {
      // A paired LSB is booked under its MSB's number, so CC 39 joins the group of CC 7. Both
      // halves add to the message count.
      CaptureGroup& g = group_of(MidiBinding{MidiMsgType::Cc, m.channel, static_cast<std::uint8_t>(m.number - 32)});
      ++g.messages;
      g.fourteen_bit = true;
      g.lsb_number = m.number;
      // The MSB supplies the upper seven bits: MSB 64 and LSB 5 give 64 * 128 + 5 = 8197.
      g.value14 = std::int64_t{g.last_msb} * 128 + m.value;
      continue;
    }
    CaptureGroup& g = group_of(MidiBinding::of(m));
    ++g.messages;
    g.values.push_back(m.value);
    if (m.kind == MidiMessage::Kind::Cc) g.last_msb = m.value;
  }

  std::vector<CapturedControl> controls;
  controls.reserve(groups.size());
  for (const auto& g : groups) {
    CapturedControl c;
    c.source = ControlSource::Midi;
    c.device_id = std::string(device);
    c.msg_type = g.binding.msg_type;
    c.channel = g.binding.channel;
    c.number = g.binding.number;
    c.messages = g.messages;
    // A group made up of paired LSBs alone has no values, hence the fallback; the 14-bit branch
    // then overwrites it with the combined value.
    c.last_value = g.values.empty() ? 0 : g.values.back();
    switch (g.binding.msg_type) {
      case MidiMsgType::Note:
        c.behaviour = ControlBehaviour::Button;
        break;
      case MidiMsgType::PitchBend:
        c.resolution = ControlResolution::FourteenBit;
        c.behaviour = ControlBehaviour::Absolute;
        break;
      case MidiMsgType::Cc:
        if (g.fourteen_bit) {
          c.resolution = ControlResolution::FourteenBit;
          c.behaviour = ControlBehaviour::Absolute;
          c.lsb_number = g.lsb_number;
          c.last_value = g.value14;
        } else {
          classify_seven_bit(g.values, c);
        }
        break;
    }
    controls.push_back(std::move(c));
  }
  return controls;
}

}  // namespace

// Finds the device's history or creates an empty one. The reference is good until another device
// is added, since that can move the vector's elements.
LearnCapture::History& LearnCapture::history_of(std::string_view key) {
  for (auto& h : devices_) {
    if (h.device == key) return h;
  }
  devices_.push_back(History{std::string(key), {}, {}});
  return devices_.back();
}

void LearnCapture::feed_bytes(std::string_view key, std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us) {
  // The parser lives in the history, which is how a message split across two packets of one device
  // is completed without mixing in bytes from another.
  History& h = history_of(key);
  const auto messages = h.parser.feed(bytes, timestamp_us);
  h.parser.realtime.clear();
  for (const auto& m : messages) {
    // Must run before the sample is stored, as an empty deque marks the device's first message. An
    // index is recorded because pointers into devices_ would not survive its growth.
    if (h.samples.empty()) device_order_.push_back(static_cast<std::size_t>(&h - devices_.data()));
    // At the limit the new sample replaces the oldest and the counter stays put, so messages_seen_
    // counts kept MIDI samples: after 2049 messages from one device it has risen by 2048.
    if (h.samples.size() >= kHistoryLimit) {
      h.samples.pop_front();
    } else {
      ++messages_seen_;
    }
    h.samples.push_back(m);
  }
}

Status LearnCapture::feed_hid(std::string_view key, std::span<const HidReportSpec> layouts,
                              std::span<const std::uint8_t> report, std::uint64_t timestamp_us) {
  auto decoded = hid_engine_.parse_report(key, layouts, report, timestamp_us);
  if (!decoded) return decoded.error();
  const std::uint8_t report_id = report.empty() ? 0 : report[0];
  const auto layout =
      std::find_if(layouts.begin(), layouts.end(), [&](const HidReportSpec& l) { return l.report_id == report_id; });
  // A report without a matching layout is not an error; the empty Status means success and nothing
  // is counted.
  if (layout == layouts.end()) return std::nullopt;
  for (std::size_t i = 0; i < decoded.value().size(); ++i) {
    const DecodedHidField& f = decoded.value()[i];
    const bool switch_like = f.kind.tag == HidFieldKindTag::Button || f.kind.tag == HidFieldKindTag::PlatterTouch;
    bool moved = false;
    if (f.kind.tag == HidFieldKindTag::PlatterAngle) {
      // A platter's raw angle is a position, so the decoder's delta tells whether it turned.
      moved = f.delta != 0;
    } else {
      // The last argument is the value assumed before the first report. Switches start from 0, so
      // a button already pressed in its first report counts as moved; an axis starts from its own
      // value, so its first report just sets the baseline.
      moved = hid_engine_.field_changed(key, report_id, i, f.raw, switch_like ? 0 : f.raw);
    }
    if (!moved) continue;
    ++messages_seen_;
    // Relies on the decoded fields standing in the same order as the layout's fields, since one
    // index addresses both.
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
    // HID has no MIDI message type; Note is stored for switches so that learn_incompatibility
    // refuses them for fader targets just as it does MIDI buttons.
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

// Classifies the stored MIDI history afresh on each call, so the proposed behaviour can change as
// more messages arrive, and the cost grows with the samples kept.
std::optional<CapturedControl> LearnCapture::candidate() const {
  std::optional<CapturedControl> best;
  const auto consider = [&](CapturedControl&& c) {
    // The strict comparison keeps the earlier control on a tie, which makes the order of the two
    // loops below part of the result.
    if (!best || c.messages > best->messages) best = std::move(c);
  };
  for (const std::size_t i : device_order_) {
    for (auto& c : classify_device(devices_[i].device, devices_[i].samples)) consider(std::move(c));
  }
  // Copies each entry on purpose: consider moves from its argument, and hid_controls_ must stay
  // intact for the next call.
  for (CapturedControl c : hid_controls_) consider(std::move(c));
  return best;
}

std::string captured_control_json(const CapturedControl& c) {
  // Both name tables are indexed by enum value and must keep the order of their enums.
  static constexpr std::string_view kBehaviours[] = {"button", "absolute", "relative"};
  static constexpr std::string_view kResolutions[] = {"seven_bit", "fourteen_bit", "hid"};
  nlohmann::json doc = nlohmann::json::object();
  doc["deviceId"] = c.device_id;
  doc["behaviour"] = std::string(kBehaviours[static_cast<std::size_t>(c.behaviour)]);
  doc["relativeMode"] = c.relative_mode ? nlohmann::json(std::string(enum_name(*c.relative_mode))) : nlohmann::json(nullptr);
  doc["messages"] = c.messages;
  doc["lastValue"] = c.last_value;
  // A HID control ends here and gets a "hid" object in place of the MIDI keys, so readers must not
  // expect msgType, channel or number on it.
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
