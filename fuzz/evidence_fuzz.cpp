// Feeds arbitrary bytes to the preset evidence readers: the first byte picks the evidence record
// (then its table compared with a preset), a MIDI trace replayed through a preset, a certification
// record, or a HID capture (checked and replayed through a HID preset). Every refusal must carry a
// message, and a summary never counts more verified mappings than there are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/certification.h"
#include "catalog/evidence.h"
#include "catalog/hid_evidence.h"

using namespace kavrel::hw;
using namespace kavrel::hw::catalog;

namespace {

// Every entry is put on deck A; fields not set here keep the defaults of PresetMappingEntry.
PresetMappingEntry mapping(MidiMsgType type, std::uint8_t number, HardwareTarget target, ControllerLayer layer) {
  PresetMappingEntry e;
  e.msg_type = type;
  e.number = number;
  e.target = target;
  e.deck = DeckId::A;
  e.layer = layer;
  return e;
}

// Built on the first call and then shared as const by all later inputs, so a result depends on the
// input bytes alone and a crashing input replays the same way.
const ControllerPreset& preset() {
  static const ControllerPreset p = [] {
    ControllerPreset p;
    p.id = "fuzz";
    p.name = "Fuzz";
    p.brand = "Fuzz";
    p.model = "F";
    p.channels = 2;
    p.support_tier = ControllerSupportTier::CompiledPreset;
    p.transports = {ControllerTransport::UsbMidi, ControllerTransport::UsbHid};
    p.usb_vid_pid = {{1, 2}};
    // Note 11 appears twice, as Play on the normal layer and Sync on the shift layer, so a lookup
    // by number alone cannot tell them apart; note 63 is the Shift control itself.
    p.mappings = {mapping(MidiMsgType::Note, 11, HardwareTarget(TargetKind::Play), ControllerLayer::Normal),
                  mapping(MidiMsgType::Note, 63, HardwareTarget(TargetKind::Shift), ControllerLayer::Normal),
                  mapping(MidiMsgType::Note, 11, HardwareTarget(TargetKind::Sync), ControllerLayer::Shift),
                  mapping(MidiMsgType::Cc, 8, HardwareTarget(TargetKind::VolumeFader), ControllerLayer::Normal),
                  mapping(MidiMsgType::Note, 20, HardwareTarget(TargetKind::HotCue, 2), ControllerLayer::Normal),
                  mapping(MidiMsgType::PitchBend, 0, HardwareTarget(TargetKind::TempoFader), ControllerLayer::Normal)};
    // Index 3 is the Cc 8 volume fader. The flag is set by position, so an entry inserted before
    // it would move the flag to another control.
    p.mappings[3].is_14bit_pair = true;
    HidReportSpec r;
    r.report_id = 1;
    r.report_byte_len = 5;
    const HidFieldKindTag kinds[] = {HidFieldKindTag::Button, HidFieldKindTag::Axis14Bit, HidFieldKindTag::PlatterAngle};
    // Gives one field of each kind at byte offsets 1, 2 and 3, with lengths of 1, 8 and 8 bits,
    // all within the 5-byte report.
    for (std::uint8_t k = 0; k < 3; ++k) {
      HidFieldSpec f;
      f.name = "f" + std::to_string(k);
      f.byte_offset = 1u + k;
      f.bit_len = k == 0 ? 1 : 8;
      f.kind.tag = kinds[k];
      f.kind.resolution = 256;
      f.target = HardwareTarget(TargetKind::Jog);
      r.fields.push_back(f);
    }
    p.hid_reports = {r};
    return p;
  }();
  return p;
}

// The total must equal the size of the preset's own mapping list, whatever rows or messages the
// input held.
void check_summary(const EvidenceSummary& s) {
  if (s.mappings_verified > s.mappings_total || s.mappings_total != preset().mappings.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without this, data[0] would read past an empty input and size - 1 would wrap to a huge length.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder spreads the 256 byte values evenly, 64 to each case: 6 picks case 2, and 3 or
  // 255 the default.
  switch (data[0] % 4) {
    case 0: {
      auto record = read_evidence_record(text);
      if (!record) {
        if (record.error().message.empty()) std::abort();
        break;
      }
      // Other kinds of record end here, having only been read.
      if (const auto* spec = std::get_if<ManufacturerSpec>(&*record)) {
        auto summary = compare_table(preset(), spec->table, "evidence/community/fuzz.json");
        if (summary) {
          check_summary(*summary);
          // Unmatched rows come from the input's table, so its size is the bound, not the mapping
          // count.
          if (summary->unmatched_rows > spec->table.size()) std::abort();
        } else if (summary.error().message.empty()) {
          std::abort();
        }
      }
      break;
    }
    case 1: {
      // A refusal must also name the path passed in here, so this literal and the one compared
      // below have to stay equal.
      auto summary = replay_capture(preset(), text, "evidence/traces/fuzz.jsonl");
      if (summary) {
        check_summary(*summary);
      } else if (summary.error().message.empty() || summary.error().path != "evidence/traces/fuzz.jsonl") {
        std::abort();
      }
      break;
    }
    case 2: {
      auto record = read_certification_record(text);
      if (!record && record.error().message.empty()) std::abort();
      // The verdict is dropped because either answer is acceptable; the call only has to run
      // without a fault.
      if (record) (void)record->validate("fuzz");
      break;
    }
    default: {
      // The sense is reversed from the readers above: a value here is the refusal, and an empty
      // result means the capture was accepted.
      auto refused = hid_evidence::check_capture(text, "fuzz.json", preset());
      if (refused && refused->message.empty()) std::abort();
      break;
    }
  }
  return 0;
}
