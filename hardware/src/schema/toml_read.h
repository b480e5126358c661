#pragma once
// Reading the preset vocabulary from parsed TOML values. Private to the schema module: it brings
// in toml++ and must not be included from public headers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "schema/preset.h"

namespace kavrel::hw::toml_read {

// A reader refusal: the message, the position of the value at fault and its key path, built up
// while the error travels out of the nested readers.
struct ReadError {
  std::string message;
  toml::source_position position{};
  std::vector<std::string> path_rev;  // innermost segment first

  std::string path() const;
  std::string describe() const;
};

[[noreturn]] void fail(const toml::node& at, std::string message);

// "string \"x\"", "integer `3`", "map", "sequence", ...
std::string describe_value(const toml::node& n);

// The entries of a table in the order they appear in the document.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_order(const toml::table& t);

template <class T>
T read_uint(const toml::node& n);
bool read_bool(const toml::node& n);
std::string read_string(const toml::node& n);

// A unit enumeration read directly from a TOML value: the name, or a table whose only key is the
// name with an empty table or empty array as its value.
template <class E>
E read_enum(const toml::node& n);

// The same read from a value set aside by a tagged reader: only an empty table is an empty value.
template <class E>
E read_enum_buffered(const toml::node& n);

HardwareTarget read_target(const toml::node& n);
LedStateSource read_led_source(const toml::node& n);
ContinuousSource read_continuous_source(const toml::node& n);
HidFieldKind read_hid_field_kind(const toml::node& n);

PresetMappingEntry read_mapping_entry(const toml::node& n);
PresetLedEntry read_led_entry(const toml::node& n);
PresetContinuousEntry read_continuous_entry(const toml::node& n);
JogConfig read_jog(const toml::node& n);
HidReportSpec read_hid_report(const toml::node& n);
HidFieldSpec read_hid_field(const toml::node& n);
HidMappingEntry read_hid_mapping(const toml::node& n);
ControllerPreset read_preset(const toml::table& root);

}  // namespace kavrel::hw::toml_read
