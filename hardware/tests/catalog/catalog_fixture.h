/*
 * Builds presets and evidence as plain objects and JSON text: midi_preset is the reference, and
 * the trace, table row and record builders produce text that agrees with it. write_capture_tree
 * joins them by writing a trace, hashing the written file with the external tool and putting that
 * digest in the record beside it. The JSON is pasted together without escaping, so string
 * arguments must already be valid inside JSON. A change to the preset's mappings has to be carried
 * into Mapping and full_trace, which repeat its order and numbers.
 */
#pragma once
// Presets and evidence trees made by the catalogue tests: a MIDI preset with layers, a shift
// control and a 14-bit pair, a HID preset, and the files beside them with digests made by
// sha256sum.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../engine/tests/support/run_process.h"
#include "../../../engine/tests/support/temp_dir.h"
#include "schema/preset.h"

namespace kavrel::hw::catalog::test {

namespace fs = std::filesystem;
using test_support::TempDir;

// Creates missing parent folders and truncates an existing file, so a test can rewrite one record
// many times. Binary mode keeps the bytes exactly as given, which the digests depend on.
inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The digest as the outside tool prints it.
inline std::string sha256sum(const fs::path& p) {
  const auto r = test_support::run({"sha256sum", p.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  // The tool prints 64 hex digits and then the file name; only the digits belong in a record.
  return r.output.substr(0, 64);
}

// The channel is fixed at 0, and deck A and the normal layer are defaults, so callers name only
// what differs.
inline PresetMappingEntry entry(MidiMsgType type, std::uint8_t number, HardwareTarget target,
                                std::optional<DeckId> deck = DeckId::A,
                                ControllerLayer layer = ControllerLayer::Normal) {
  PresetMappingEntry e;
  e.msg_type = type;
  e.channel = 0;
  e.number = number;
  e.target = target;
  e.deck = deck;
  e.layer = layer;
  return e;
}

// Positions of the MIDI preset's mappings.
enum Mapping : std::size_t { kPlay, kCue, kShift, kSyncOnShift, kVolume14, kHotCue2, kMappingCount };

inline ControllerPreset midi_preset(const std::string& id = "acme-mx2") {
  ControllerPreset p;
  p.id = id;
  p.name = "Acme MX2";
  p.brand = "Acme Audio";
  p.model = "MX2";
  p.channels = 2;
  p.support_tier = ControllerSupportTier::CompiledPreset;
  p.transports = {ControllerTransport::UsbMidi};
  // These are 4660 and 22136 in decimal, the ids device_capture_record writes; the two places must
  // stay equal.
  p.usb_vid_pid = {{0x1234, 0x5678}};
  // The order must match Mapping. Note 11 is used on both the normal and the shift layer, so the
  // six mappings have five distinct messages.
  p.mappings = {
      entry(MidiMsgType::Note, 11, HardwareTarget(TargetKind::Play)),
      entry(MidiMsgType::Note, 12, HardwareTarget(TargetKind::Cue)),
      entry(MidiMsgType::Note, 63, HardwareTarget(TargetKind::Shift), std::nullopt),
      entry(MidiMsgType::Note, 11, HardwareTarget(TargetKind::Sync), DeckId::A, ControllerLayer::Shift),
      entry(MidiMsgType::Cc, 8, HardwareTarget(TargetKind::VolumeFader)),
      entry(MidiMsgType::Note, 20, HardwareTarget(TargetKind::HotCue, 2)),
  };
  // The flag makes CC 8 the coarse half of a pair whose fine half is CC 40 (8 + 32), sent as B0 28
  // in full_trace.
  p.mappings[kVolume14].is_14bit_pair = true;
  return p;
}

// A JSON control label.
inline std::string control(std::string_view target, std::string_view index = "null", std::string_view deck = "\"a\"",
                           std::string_view layer = "normal") {
  return R"({"target":")" + std::string(target) + R"(","index":)" + std::string(index) + R"(,"deck":)" +
         std::string(deck) + R"(,"layer":")" + std::string(layer) + R"("})";
}

inline std::string trace_line(std::uint64_t t_us, std::string_view bytes, const std::string& control_json) {
  return R"({"t_us":)" + std::to_string(t_us) + R"(,"bytes":")" + std::string(bytes) + R"(","control":)" +
         control_json + "}";
}

// One line per mapping of the MIDI preset, in a valid order (shift held for the shift layer).
inline std::string full_trace() {
  // Eight lines cover six mappings: shift has a press and a release, the volume pair a coarse and
  // a fine part. The press at 300 must precede the shifted note 0B at 400.
  std::vector<std::string> lines = {
      trace_line(100, "90 0B 7F", control("play")),
      trace_line(200, "90 0C 7F", control("cue")),
      trace_line(300, "90 3F 7F", control("shift", "null", "null")),
      trace_line(400, "90 0B 7F", control("sync", "null", "\"a\"", "shift")),
      trace_line(500, "80 3F 00", control("shift", "null", "null")),
      trace_line(600, "B0 08 40", control("volume_fader")),
      trace_line(600, "b0 28 10", control("volume_fader")),
      trace_line(700, "90 14 7F", control("hot_cue", "2")),
  };
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

inline std::string device_capture_record(const std::string& id, const std::string& digest) {
  return R"({"presetId":")" + id + R"(","kind":"device_capture","usbVendorId":4660,"usbProductId":22136,)"
         R"("deviceFirmware":"1.02","capturedOn":"2024-02-29","captureTool":{"name":"midisnoop","version":"3"},)"
         R"("trace":")" + id + R"(.jsonl","traceSha256":")" + digest + R"("})";
}

// A table row of the MIDI preset's mapping `e`.
inline std::string table_row(const PresetMappingEntry& e) {
  const std::string type(enum_name(e.msg_type));
  // An absent deck or index is written as JSON null, not left out.
  const std::string deck = e.deck ? "\"" + std::string(enum_name(*e.deck)) + "\"" : "null";
  const std::string index = e.target.has_index() ? std::to_string(e.target.index) : "null";
  return R"({"message":{"type":")" + type + R"(","channel":)" + std::to_string(e.channel) + R"(,"number":)" +
         std::to_string(e.number) + R"(},"target":")" + std::string(e.target.name()) + R"(","index":)" + index +
         R"(,"deck":)" + deck + R"(,"layer":")" + std::string(enum_name(e.layer)) + R"("})";
}

// The publisher differs from the preset's brand in letter case and outer spaces, so a record
// accepted from here also shows that the comparison ignores both.
inline std::string manufacturer_record(const std::string& id, const std::vector<std::string>& rows,
                                       const std::string& url = "https://acme.example/mx2.pdf") {
  std::string table;
  // The comma goes before every row but the first, so an empty list gives an empty table.
  for (const auto& r : rows) table += (table.empty() ? "" : ",") + r;
  return R"({"kind":"manufacturer_spec","presetId":")" + id + R"(","publisher":" acme AUDIO ",)"
         R"("documentTitle":"MX2 MIDI table","revision":"B","retrievedOn":"2023-11-05","sourceUrl":")" + url +
         R"(","table":[)" + table + "]}";
}

// A complete device-capture evidence tree for the preset: record, trace and digest.
inline void write_capture_tree(const fs::path& root, const std::string& id, const std::string& trace) {
  // The trace must be on disk before the record is built, because the digest is taken from the
  // file.
  const fs::path trace_path = root / "evidence/traces" / (id + ".jsonl");
  write_file(trace_path, trace);
  write_file(root / "evidence/community" / (id + ".json"), device_capture_record(id, sha256sum(trace_path)));
}

// The count is written unchecked; for the MIDI preset 5 is the matching value, and tests pass
// others to be refused.
inline std::string certification_record(const std::string& id, std::uint64_t controls) {
  return R"({"presetId":")" + id + R"(","testedOn":"2024-03-01","tester":"Kim","deviceFirmware":"1.02",)"
         R"("appBuild":"2.4.0","controlsVerified":)" + std::to_string(controls) + R"(,"feedbackVerified":true})";
}

}  // namespace kavrel::hw::catalog::test
