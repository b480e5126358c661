#pragma once
// HID capture evidence: raw input reports recorded from a device while a person worked its
// controls, with the actions the person says they contain. A preset's captures lie below
// "evidence/hid/<preset id>" in the presets folder (".json" captures and "README.md" files, at
// any depth); each is checked field by field and its reports are replayed through the HID report
// engine. A preset whose every capture passes has a captured layout.
//
//   auto captured = hid_evidence::layout_source(presets_dir, preset);  // true, false or an error

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "contracts/json/reader.h"
#include "schema/preset.h"

namespace kavrel::hw::catalog::hid_evidence {

// A failure with the full path of the file or folder concerned.
struct EvidenceError {
  std::filesystem::path path;
  std::string message;

  // "<path>: <message>".
  std::string display() const;
  bool operator==(const EvidenceError&) const = default;
};

template <class T>
using Result = contracts::Expected<T, EvidenceError>;
using Status = std::optional<EvidenceError>;

EvidenceError fail(const std::filesystem::path& path, int error_code);

struct Report {
  std::uint64_t timestamp_us = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Report&) const = default;
};

struct Action {
  std::uint64_t report = 0;
  std::string field;
  std::int64_t raw_value = 0;
  std::int32_t delta = 0;
  auto operator<=>(const Action&) const = default;
};

struct Capture {
  std::string provenance;
  std::string preset_id;
  std::uint16_t usb_vendor_id = 0;
  std::uint16_t usb_product_id = 0;
  std::uint32_t interface = 0;
  std::string firmware;
  std::string captured_on;
  std::string capture_tool;
  std::string raw_sha256;
  std::vector<Report> reports;
  std::vector<Action> observed_actions;
  bool operator==(const Capture&) const = default;
};

contracts::json::Result<Capture> read_capture(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string raw_sha256(std::string_view bytes);

// The sorted capture files below `folder` (empty when it does not exist); links, and files that
// are neither ".json" nor "README.md", are refused.
Result<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);

// One capture checked against the preset and replayed through the HID report engine.
Status validate(const std::filesystem::path& capture, const ControllerPreset& preset);

// The checks and the replay of `validate` on a capture's bytes; failures carry `path`.
Status check_capture(std::string_view bytes, const std::filesystem::path& path, const ControllerPreset& preset);

// True when the preset has captures and all pass, false when it has none.
Result<bool> layout_source(const std::filesystem::path& presets_dir, const ControllerPreset& preset);

}  // namespace kavrel::hw::catalog::hid_evidence
