// Proof of an evidence record against its preset: the record's own checks, the manufacturer
// table comparison and the replay of a captured MIDI trace.

#include "catalog/evidence.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "catalog/hid_evidence.h"
#include "contracts/text_util.h"
#include "engine/midi_parser.h"

namespace kavrel::hw::catalog {

namespace fs = std::filesystem;
using contracts::unexpected;

namespace {

constexpr std::string_view kCommunity = "evidence/community";
constexpr std::string_view kNoMappings = "preset has no MIDI mappings to verify";

std::string deck_debug(const std::optional<DeckId>& deck) {
  return deck ? "Some(" + enum_ident(*deck) + ")" : std::string("None");
}

// The preset validates and has mappings to prove.
EvidenceStatus preset_provable(const ControllerPreset& preset, std::string_view path) {
  if (Status bad = preset.validate()) return fail(path, bad->display());
  if (preset.mappings.empty()) return fail(path, kNoMappings);
  return std::nullopt;
}

EvidenceStatus check_transports(const std::optional<std::vector<ControllerTransport>>& transports,
                                std::string_view path) {
  if (!transports) return std::nullopt;
  std::set<ControllerTransport> seen(transports->begin(), transports->end());
  if (transports->empty() || seen.size() != transports->size()) {
    return fail(path, "transports must be nonempty and unique when declared");
  }
  return std::nullopt;
}

bool same_brand(std::string_view publisher, std::string_view brand) {
  return contracts::ascii_lower(contracts::trim_unicode(publisher)) == contracts::ascii_lower(contracts::trim_unicode(brand));
}

// An absolute "http://" or "https://" address with a host and no credentials, and without white
// space, control characters or backslashes anywhere.
bool acceptable_source_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::size_t pos = 0;
  char32_t c = 0;
  while (std::size_t n = contracts::utf8_next(url, pos, c)) {
    if (contracts::is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '\\') return false;
    pos += n;
  }
  return true;
}

bool hex_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && contracts::ascii_lower(a) == contracts::ascii_lower(b);
}

EvidenceResult<EvidenceSummary> check_manufacturer_spec(const ControllerPreset& preset, const ManufacturerSpec& r,
                                                        std::string_view path) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"publisher", &r.publisher},     {"documentTitle", &r.document_title}, {"revision", &r.revision},
      {"retrievedOn", &r.retrieved_on}, {"sourceUrl", &r.source_url}};
  for (const auto& [name, text] : texts) {
    if (auto e = nonempty(path, name, *text)) return unexpected(std::move(*e));
  }
  if (!same_brand(r.publisher, preset.brand)) {
    return unexpected(fail(path, "publisher must be the preset's manufacturer (brand)"));
  }
  if (!valid_date(r.retrieved_on)) return unexpected(fail(path, "retrievedOn must be a valid YYYY-MM-DD date"));
  if (!acceptable_source_url(r.source_url)) {
    return unexpected(fail(path, "sourceUrl must be an absolute HTTP(S) URL without credentials"));
  }
  return compare_table(preset, r.table, path);
}

EvidenceResult<EvidenceSummary> check_device_capture(const fs::path& root, const ControllerPreset& preset,
                                                     const DeviceCapture& r, std::string_view path) {
  const std::pair<std::uint16_t, std::uint16_t> ids{r.usb_vendor_id, r.usb_product_id};
  if (std::find(preset.usb_vid_pid.begin(), preset.usb_vid_pid.end(), ids) == preset.usb_vid_pid.end()) {
    return unexpected(fail(path, "usbVendorId/usbProductId does not match the preset"));
  }
  if (auto e = nonempty(path, "deviceFirmware", r.device_firmware)) return unexpected(std::move(*e));
  if (auto e = nonempty(path, "captureTool.name", r.capture_tool.name)) return unexpected(std::move(*e));
  if (auto e = nonempty(path, "captureTool.version", r.capture_tool.version)) return unexpected(std::move(*e));
  if (!valid_date(r.captured_on)) return unexpected(fail(path, "capturedOn must be a valid YYYY-MM-DD date"));
  if (r.trace != preset.id + ".jsonl") return unexpected(fail(path, "trace must be the file name <preset-id>.jsonl"));
  const std::string trace_path = "evidence/traces/" + r.trace;
  auto bytes = read_optional(root, trace_path);
  if (!bytes) return unexpected(std::move(bytes.error()));
  if (!*bytes) return unexpected(fail(path, "trace " + r.trace + " is missing"));
  if (!hex_equal_ignoring_case(hid_evidence::raw_sha256(**bytes), r.trace_sha256)) {
    return unexpected(fail(path, "traceSha256 differs from the SHA-256 of the trace file bytes"));
  }
  return replay_capture(preset, **bytes, trace_path);
}

// ---- trace replay ----

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

contracts::Expected<std::vector<std::uint8_t>, std::string> parse_hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (token.size() != 2) return unexpected(std::string("bytes must use two hex digits per byte"));
    if (!is_hex(token[0]) || !is_hex(token[1])) return unexpected(std::string("bytes contain invalid hex"));
    out.push_back(static_cast<std::uint8_t>(hex_value(token[0]) * 16 + hex_value(token[1])));
    i = end;
  }
  return out;
}

bool one_channel_message(const std::vector<std::uint8_t>& b) {
  if (b.size() != 3) return false;
  const unsigned kind = b[0] >> 4;
  return (kind == 0x8 || kind == 0x9 || kind == 0xB || kind == 0xE) && b[1] < 0x80 && b[2] < 0x80;
}

bool is_press(const MidiMessage& m) {
  switch (m.kind) {
    case MidiMessage::Kind::Note: return m.value > 0;
    case MidiMessage::Kind::Cc: return m.value >= 64;
    case MidiMessage::Kind::PitchBend: return m.value >= 8192;
  }
  return false;
}

bool needs_shift_held(const ControllerPreset& preset, const PresetMappingEntry& e) {
  if (e.shift_requires_hold) return *e.shift_requires_hold;
  return preset.origin && *preset.origin == "user";
}

// The replay's own layer resolution: the shift layer first while a shift control is held, the
// normal layer first otherwise (reaching a shift entry only when it does not need shift held).
std::optional<std::size_t> resolve(const ControllerPreset& preset, const MidiBinding& b, bool fine, bool shift_held) {
  auto first = [&](ControllerLayer layer, bool skip_held_only) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < preset.mappings.size(); ++k) {
      const PresetMappingEntry& e = preset.mappings[k];
      if (e.msg_type != b.msg_type || e.channel != b.channel || e.number != b.number) continue;
      if (fine && !e.is_14bit_pair) continue;
      if (e.layer != layer) continue;
      if (skip_held_only && needs_shift_held(preset, e)) continue;
      return k;
    }
    return std::nullopt;
  };
  if (shift_held) {
    if (auto k = first(ControllerLayer::Shift, false)) return k;
    return first(ControllerLayer::Normal, false);
  }
  if (auto k = first(ControllerLayer::Normal, false)) return k;
  return first(ControllerLayer::Shift, true);
}

}  // namespace

std::string describe(std::size_t position, const PresetMappingEntry& entry) {
  return "mappings[" + std::to_string(position) + "] (" + enum_ident(entry.msg_type) + " channel " +
         std::to_string(entry.channel) + " number " + std::to_string(entry.number) + " " + enum_ident(entry.layer) +
         " -> " + entry.target.display() + ", deck " + deck_debug(entry.deck) + ")";
}

std::uint64_t distinct_input_controls(const ControllerPreset& preset) {
  std::set<std::tuple<MidiMsgType, std::uint8_t, std::uint8_t>> keys;
  for (const auto& e : preset.mappings) keys.insert({e.msg_type, e.channel, e.number});
  std::uint64_t count = keys.size();
  for (const auto& report : preset.hid_reports) count += report.fields.size();
  return count;
}

EvidenceResult<std::optional<EvidenceRecord>> load_record(const fs::path& root, std::string_view id) {
  using Loaded = EvidenceResult<std::optional<EvidenceRecord>>;
  if (auto e = validate_id(id, kCommunity)) return unexpected(std::move(*e));
  const std::string path = std::string(kCommunity) + "/" + std::string(id) + ".json";
  auto bytes = read_optional(root, path);
  if (!bytes) return unexpected(std::move(bytes.error()));
  if (!*bytes) return Loaded(std::nullopt);
  auto record = read_evidence_record(**bytes);
  if (!record) return unexpected(fail(path, record.error().text()));
  const std::string& preset_id = std::visit([](const auto& r) -> const std::string& { return r.preset_id; }, *record);
  if (auto e = validate_id(preset_id, path)) return unexpected(std::move(*e));
  if (preset_id != id) return unexpected(fail(path, "presetId does not match the file name"));
  return Loaded(std::move(*record));
}

EvidenceResult<std::optional<EvidenceSummary>> check_preset(const fs::path& root, const ControllerPreset& preset) {
  using Checked = EvidenceResult<std::optional<EvidenceSummary>>;
  auto record = load_record(root, preset.id);
  if (!record) return unexpected(std::move(record.error()));
  if (!*record) return Checked(std::nullopt);
  auto summary = validate_record(root, preset, **record);
  if (!summary) return unexpected(std::move(summary.error()));
  return Checked(*summary);
}

EvidenceResult<EvidenceSummary> validate_record(const fs::path& root, const ControllerPreset& preset,
                                                const EvidenceRecord& record) {
  const auto& [preset_id, transports] = std::visit(
      [](const auto& r) { return std::pair<const std::string&, const decltype(r.transports)&>(r.preset_id, r.transports); },
      record);
  if (auto e = validate_id(preset.id, kCommunity)) return unexpected(std::move(*e));
  const std::string path = std::string(kCommunity) + "/" + preset.id + ".json";
  if (auto e = validate_id(preset_id, path)) return unexpected(std::move(*e));
  if (preset_id != preset.id) return unexpected(fail(path, "presetId does not match the preset"));
  if (auto e = check_transports(transports, path)) return unexpected(std::move(*e));
  if (auto e = preset_provable(preset, path)) return unexpected(std::move(*e));
  if (const auto* spec = std::get_if<ManufacturerSpec>(&record)) return check_manufacturer_spec(preset, *spec, path);
  return check_device_capture(root, preset, std::get<DeviceCapture>(record), path);
}

EvidenceResult<EvidenceSummary> compare_table(const ControllerPreset& preset, const std::vector<TableRow>& rows,
                                              std::string_view record_path) {
  if (auto e = preset_provable(preset, record_path)) return unexpected(std::move(*e));
  auto row_error = [&](std::size_t n, std::string_view text) {
    return unexpected(fail(record_path, "row " + std::to_string(n) + ": " + std::string(text)));
  };
  std::vector<HardwareTarget> targets;
  std::set<std::tuple<MidiMsgType, std::uint8_t, std::uint8_t, ControllerLayer>> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& row = rows[i];
    if (row.message.channel > 15) return row_error(i + 1, "message.channel must be 0..=15");
    if (row.message.number > 127 || (row.message.type == MidiMsgType::PitchBend && row.message.number != 0)) {
      return row_error(i + 1, "message.number must be 0..=127 (0 for pitch_bend)");
    }
    if (!seen.insert({row.message.type, row.message.channel, row.message.number, row.control.layer}).second) {
      return row_error(i + 1, "duplicate message/layer");
    }
    auto target = control_target(row.control);
    if (!target) return row_error(i + 1, target.error());
    targets.push_back(*target);
  }
  std::set<std::size_t> matched;
  for (std::size_t k = 0; k < preset.mappings.size(); ++k) {
    const PresetMappingEntry& e = preset.mappings[k];
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < rows.size() && !found; ++i) {
      const MessageKey& m = rows[i].message;
      if (m.type == e.msg_type && m.channel == e.channel && m.number == e.number &&
          control_matches(rows[i].control, targets[i], e)) {
        found = i;
      }
    }
    if (!found) return unexpected(fail(record_path, describe(k, e) + " missing or different in table"));
    matched.insert(*found);
  }
  const std::uint64_t total = preset.mappings.size();
  return EvidenceSummary{total, total, rows.size() - matched.size(), EvidenceKind::ManufacturerSpec};
}

EvidenceResult<EvidenceSummary> replay_capture(const ControllerPreset& preset, std::string_view bytes,
                                               std::string_view trace_path) {
  if (auto e = preset_provable(preset, trace_path)) return unexpected(std::move(*e));
  if (bytes.size() > kMaxEvidenceBytes) return unexpected(fail(trace_path, "trace exceeds 8 MiB"));
  if (!contracts::is_valid_utf8(bytes)) return unexpected(fail(trace_path, "stream did not contain valid UTF-8"));

  MidiByteParser parser;
  std::set<MidiBinding> held_shift;
  std::set<std::size_t> exercised;
  std::uint64_t previous_t = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    auto line_error = [&](std::string_view text) {
      return unexpected(fail(trace_path, "line " + std::to_string(number) + ": " + std::string(text)));
    };
    if (line.size() > kMaxTraceLineBytes) return line_error("line exceeds 16 KiB");
    auto read = read_trace_line(line);
    if (!read) return line_error(read.error().text());
    const TraceLine& t = *read;
    if (t.t_us < previous_t) return line_error("t_us must be nondecreasing");
    previous_t = t.t_us;
    auto raw = parse_hex_bytes(t.bytes);
    if (!raw) return line_error(raw.error());
    if (!one_channel_message(*raw)) return line_error("bytes must contain one complete Note, CC or Pitch Bend message");
    const auto messages = parser.feed(*raw, t.t_us);
    if (messages.size() != 1) return line_error("bytes did not decode to exactly one message");
    const MidiMessage& message = messages.front().message;
    const MidiBinding binding = MidiBinding::of(message);
    auto labelled = control_target(t.control);
    if (!labelled) return line_error(labelled.error());

    auto k = resolve(preset, binding, false, !held_shift.empty());
    if (!k && message.kind == MidiMessage::Kind::Cc && message.number >= 32 && message.number <= 63) {
      const MidiBinding coarse{MidiMsgType::Cc, binding.channel, static_cast<std::uint8_t>(binding.number - 32)};
      k = resolve(preset, coarse, true, !held_shift.empty());
    }
    if (!k) {
      std::string expected = "no preset binding";
      for (std::size_t i = 0; i < preset.mappings.size(); ++i) {
        if (control_matches(t.control, *labelled, preset.mappings[i])) {
          expected = describe(i, preset.mappings[i]);
          break;
        }
      }
      return line_error("unmapped message " + binding.debug() + "; labelled control corresponds to " + expected);
    }
    const PresetMappingEntry& entry = preset.mappings[*k];
    if (!control_matches(t.control, *labelled, entry)) {
      return line_error("resolved " + describe(*k, entry) + " differs from labelled control " + t.control.debug());
    }
    exercised.insert(*k);
    if (entry.target.kind == TargetKind::Shift) {
      if (is_press(message)) {
        held_shift.insert(binding);
      } else {
        held_shift.erase(binding);
      }
    }
  }
  return EvidenceSummary{preset.mappings.size(), exercised.size(), 0, EvidenceKind::DeviceCapture};
}

}  // namespace kavrel::hw::catalog
