#pragma once
// Evidence that backs a preset's verification level: the files below the evidence root (the
// presets folder), their strict JSON records, the bounded read that refuses links anywhere below
// the root, and the proof of a record against its preset (manufacturer table comparison or the
// replay of a captured MIDI trace).
//
//   evidence/community/<id>.json   the preset's evidence record (optional)
//   evidence/traces/<id>.jsonl     the trace a device capture names
//   certification/<id>.json        the certification record (see catalog/certification.h)
//   evidence/hid/<id>/...          HID captures (see catalog/hid_evidence.h)
//
//   auto summary = catalog::check_preset(presets_dir, preset);
//   if (summary && *summary && (*summary)->mappings_verified == (*summary)->mappings_total) ...

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/expected.h"
#include "contracts/json/reader.h"
#include "schema/enums.h"
#include "schema/preset.h"
#include "schema/targets.h"

namespace kavrel::hw::catalog {

// A failure of the evidence module: the path relative to the evidence root of the file or folder
// concerned, and what is wrong with it.
struct EvidenceError {
  std::string path;
  std::string message;

  // "<path>: <message>".
  std::string display() const;
  bool operator==(const EvidenceError&) const = default;
};

template <class T>
using EvidenceResult = contracts::Expected<T, EvidenceError>;
using EvidenceStatus = std::optional<EvidenceError>;

// An error on `path` whose message is `text` (a reader's, the system's or a plain message).
EvidenceError fail(std::string_view path, std::string_view text);

inline constexpr std::uint64_t kMaxEvidenceBytes = 8388608;  // 8 MiB
inline constexpr std::size_t kMaxTraceLineBytes = 16384;

// "YYYY-MM-DD", year 0001..9999, a day that exists in the Gregorian calendar.
bool valid_date(std::string_view text);

// A non-empty id of ASCII letters, digits, '-', '.' and '_' without "..".
EvidenceStatus validate_id(std::string_view id, std::string_view path);

// The text is not blank after trimming Unicode white space; else "<name> must not be empty".
EvidenceStatus nonempty(std::string_view path, std::string_view name, std::string_view text);

// The full path of `relative` below `root`, refusing components that are not plain names and
// symbolic links at any level below the root (missing components are not errors).
EvidenceResult<std::filesystem::path> checked_path(const std::filesystem::path& root, std::string_view relative);

// The bytes of the regular file `relative` below `root` (at most 8 MiB), or none when it does not
// exist. Every component is opened relative to the folder opened before it without following
// links, so what was checked is what is read.
EvidenceResult<std::optional<std::string>> read_optional(const std::filesystem::path& root, std::string_view relative);

// ---------------------------------------------------------------------------------------------
// Records

struct MessageKey {
  MidiMsgType type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  bool operator==(const MessageKey&) const = default;
};

// The control a person labelled a traced message with, or a table row's mapping.
struct Control {
  std::string target;           // a target kind name
  std::string index = "null";   // the "index" value as compact JSON text
  std::optional<DeckId> deck;
  ControllerLayer layer = ControllerLayer::Normal;

  // `Control { target: "hot_cue", index: 3, deck: Some(A), layer: Normal }`.
  std::string debug() const;
  bool operator==(const Control&) const = default;
};

// The hardware target the control names, refusing any form but the canonical one
// ("control target/index: ..." or "control target/index is not canonical").
contracts::Expected<HardwareTarget, std::string> control_target(const Control& control);

// The entry has the target (kind, and index for the indexed kinds), the control's deck and layer.
bool control_matches(const Control& control, const HardwareTarget& target, const PresetMappingEntry& entry);

struct TableRow {
  MessageKey message;
  Control control;  // "target", "index", "deck", "layer"
  bool operator==(const TableRow&) const = default;
};

struct TraceLine {
  std::uint64_t t_us = 0;
  std::string bytes;
  Control control;
  bool operator==(const TraceLine&) const = default;
};

struct CaptureTool {
  std::string name;
  std::string version;
  bool operator==(const CaptureTool&) const = default;
};

struct DeviceCapture {
  std::optional<std::vector<ControllerTransport>> transports;
  std::string preset_id;
  std::uint16_t usb_vendor_id = 0;
  std::uint16_t usb_product_id = 0;
  std::string device_firmware;
  std::string captured_on;
  CaptureTool capture_tool;
  std::string trace;
  std::string trace_sha256;
  bool operator==(const DeviceCapture&) const = default;
};

struct ManufacturerSpec {
  std::optional<std::vector<ControllerTransport>> transports;
  std::string preset_id;
  std::string publisher;
  std::string document_title;
  std::string revision;
  std::string retrieved_on;
  std::string source_url;
  std::vector<TableRow> table;
  bool operator==(const ManufacturerSpec&) const = default;
};

using EvidenceRecord = std::variant<DeviceCapture, ManufacturerSpec>;

// One record from the bytes of a file (exactly one JSON value).
contracts::json::Result<EvidenceRecord> read_evidence_record(std::string_view bytes);
contracts::json::Result<TableRow> read_table_row(contracts::json::Value v);
contracts::json::Result<MessageKey> read_message_key(contracts::json::Value v);
contracts::json::Result<TraceLine> read_trace_line(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Proof against the preset

enum class EvidenceKind : std::uint8_t { DeviceCapture, ManufacturerSpec };

struct EvidenceSummary {
  std::uint64_t mappings_total = 0;
  std::uint64_t mappings_verified = 0;
  std::uint64_t unmatched_rows = 0;
  EvidenceKind kind = EvidenceKind::DeviceCapture;
  bool operator==(const EvidenceSummary&) const = default;

  // Every mapping is covered (and there is at least one).
  bool covers_everything() const { return mappings_total > 0 && mappings_verified == mappings_total; }
};

// The preset's record, none when it has no record file.
EvidenceResult<std::optional<EvidenceRecord>> load_record(const std::filesystem::path& root, std::string_view id);

// The record proved against the preset; none when the preset has no record file.
EvidenceResult<std::optional<EvidenceSummary>> check_preset(const std::filesystem::path& root,
                                                            const ControllerPreset& preset);

EvidenceResult<EvidenceSummary> validate_record(const std::filesystem::path& root, const ControllerPreset& preset,
                                                const EvidenceRecord& record);

// Every mapping found in the manufacturer's table.
EvidenceResult<EvidenceSummary> compare_table(const ControllerPreset& preset, const std::vector<TableRow>& rows,
                                              std::string_view record_path);

// The trace replayed line by line through the preset's layer and shift resolution.
EvidenceResult<EvidenceSummary> replay_capture(const ControllerPreset& preset, std::string_view bytes,
                                               std::string_view trace_path);

// "mappings[3] (Note channel 0 number 60 Normal -> HotCue(1), deck Some(A))".
std::string describe(std::size_t position, const PresetMappingEntry& entry);

// Distinct (type, channel, number) of the MIDI mappings plus every declared HID field.
std::uint64_t distinct_input_controls(const ControllerPreset& preset);

}  // namespace kavrel::hw::catalog
