// Feeds arbitrary bytes to the controller input decoders: the MIDI byte parser, the BLE-MIDI
// packet codec (decode, then encode what it decoded and decode that again) and the HID report
// engine with a layout of every field kind. Checks the invariants each promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/midi_parser.h"
#include "transport/ble_midi.h"
#include "transport/hid.h"

using namespace kavrel::hw;

namespace {

// Aborts when a decoded message leaves the MIDI ranges: channel 0 to 15, pitch bend value up to
// 16383 (14 bits), other values and numbers up to 127. The number of a pitch bend is not checked.
void check_message(const MidiMessage& m) {
  if (m.channel > 15) std::abort();
  if (m.kind == MidiMessage::Kind::PitchBend ? m.value > 16383 : (m.value > 127 || m.number > 127)) std::abort();
}

// Builds four reports of six fields once and hands out the same list on every run.
const std::vector<HidReportSpec>& layouts() {
  static const std::vector<HidReportSpec> specs = [] {
    std::vector<HidReportSpec> out;
    for (std::uint8_t id = 0; id < 4; ++id) {
      HidReportSpec r;
      r.report_id = id;
      // Report 3 declares 3 bytes while its last field starts at byte 8, so the layouts include
      // fields beyond the declared length.
      r.report_byte_len = id;
      for (std::uint8_t k = 0; k < 6; ++k) {
        HidFieldSpec f;
        f.name = "f" + std::to_string(k);
        f.byte_offset = k + id;
        f.bit_offset = static_cast<std::uint8_t>((k * 3) % 8);
        // Widths run from 1 to 32 bits. Field 5 of report 3 gets 1 + 50 % 32 = 19 bits from bit 7,
        // so it crosses byte boundaries.
        f.bit_len = static_cast<std::uint8_t>(1 + (k * 7 + id * 5) % 32);
        f.is_signed = (k + id) % 2 == 0;
        f.little_endian = k % 3 != 0;
        f.kind.tag = static_cast<HidFieldKindTag>(k);
        f.kind.resolution = k == 0 ? 1024u + id : 0u;
        f.deck = DeckId::A;
        r.fields.push_back(f);
      }
      out.push_back(r);
    }
    return out;
  }();
  return specs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  // Parsing in two pieces gives the same messages as parsing whole.
  MidiByteParser whole, split;
  const auto all = whole.feed(bytes, 1);
  // The cut lies between 0 and size, so either piece may be empty; the size test keeps data[0]
  // from being read on empty input.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  auto first = split.feed(bytes.first(cut), 1);
  const auto rest = split.feed(bytes.subspan(cut), 1);
  first.insert(first.end(), rest.begin(), rest.end());
  if (first != all) std::abort();
  for (const auto& m : all) check_message(m.message);

  BleMidiCodec codec;
  auto decoded = codec.decode_packet(bytes);
  if (decoded) {
    std::vector<BleMidiOutMessage> out;
    for (const auto& tm : decoded.value()) {
      check_message(tm.message);
      const auto& m = tm.message;
      // Every Note goes out under 0x90, so its number and value alone must carry it through the
      // round trip. A Cc on channel 2 gives 0xB2.
      const auto status = static_cast<std::uint8_t>((m.kind == MidiMessage::Kind::Note ? 0x90 : m.kind == MidiMessage::Kind::Cc ? 0xB0 : 0xE0) | m.channel);
      // Pitch bend travels low seven bits first: 8192 becomes 0x00, 0x40.
      out.push_back({m.kind == MidiMessage::Kind::PitchBend
                         ? std::vector<std::uint8_t>{status, static_cast<std::uint8_t>(m.value & 0x7F),
                                                     static_cast<std::uint8_t>(m.value >> 7)}
                         : std::vector<std::uint8_t>{status, m.number, static_cast<std::uint8_t>(m.value)},
                     tm.timestamp_us});
    }
    BleMidiCodec again;
    std::vector<TimestampedMidiMessage> round;
    for (const auto& packet : BleMidiCodec::encode_raw_messages(out, 20)) {
      auto r = again.decode_packet(packet);
      if (!r) std::abort();
      round.insert(round.end(), r.value().begin(), r.value().end());
    }
    // Equal counts must be settled before the loop indexes both lists. Only messages are compared,
    // not timestamps.
    if (round.size() != decoded.value().size()) std::abort();
    for (std::size_t i = 0; i < round.size(); ++i) {
      if (!(round[i].message == decoded.value()[i].message)) std::abort();
    }
  } else if (decoded.error().display().empty()) {
    std::abort();
  }

  HidEngine hid;
  // The second pass repeats the report on the same engine, so whatever it keeps between reports is
  // exercised too.
  for (int pass = 0; pass < 2; ++pass) {
    auto fields = hid.parse_report("fuzz", layouts(), bytes, 7);
    if (!fields) continue;
    for (const auto& f : fields.value()) {
      // A platter reading is shown over its resolution unreduced; every other field lies in 0..1.
      const bool angle = f.kind.tag == HidFieldKindTag::PlatterAngle;
      // Written as a negated condition so that NaN, which fails every comparison, also aborts.
      if (!(f.normalized >= 0.0f && (angle || f.normalized <= 1.0f))) std::abort();
      if (!angle && f.delta != 0) std::abort();
    }
  }
  JogScreenFrame frame;
  frame.key_text.assign(reinterpret_cast<const char*>(data), size);
  frame.extra_text = frame.key_text;
  for (const auto& r : hid.encode_jog_screen_chunks("fuzz", 16, frame, 0, true)) {
    if (r.size() != 64) std::abort();
  }
  return 0;
}
