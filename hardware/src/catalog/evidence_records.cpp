// Strict readers of the evidence records, table rows and trace lines: every key required unless
// said otherwise, unknown and repeated keys refused, the array form accepted.

#include <charconv>

#include "catalog/evidence.h"
#include "schema/json_forms.h"

namespace kavrel::hw::catalog {

namespace json = contracts::json;
using contracts::unexpected;

namespace {

json::Shape strict(std::span<const std::string_view> fields, std::string_view description, std::uint64_t optional = 0) {
  json::Shape shape;
  shape.fields = fields;
  shape.description = description;
  shape.optional = optional;
  shape.refuse_unknown = true;
  shape.allow_array = true;
  return shape;
}

// A value written back as compact JSON text (member order kept).
void append_json(std::string& out, json::Value v) {
  switch (v.kind()) {
    case json::Kind::null: out += "null"; return;
    case json::Kind::boolean: out += v.boolean() ? "true" : "false"; return;
    case json::Kind::integer:
      out += v.is_negative_integer() ? std::to_string(v.signed_integer()) : std::to_string(v.unsigned_integer());
      return;
    case json::Kind::real: {
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.real());
      std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
      out += text;
      if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
      return;
    }
    case json::Kind::string: json::append_quoted(out, v.string()); return;
    case json::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        append_json(out, v.element(i));
      }
      out += ']';
      return;
    case json::Kind::object:
      out += '{';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        const json::Member m = v.member(i);
        json::append_quoted(out, m.name);
        out += ':';
        append_json(out, m.value);
      }
      out += '}';
      return;
  }
}

std::optional<json::Error> read_deck(json::Value v, std::optional<DeckId>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return json::assign(out, read_enum_json<DeckId>(v));
}

std::optional<json::Error> read_transports(json::Value v, std::optional<std::vector<ControllerTransport>>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::vector<ControllerTransport> list;
  auto failure = json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto t = read_enum_json<ControllerTransport>(e);
    if (!t) return std::move(t.error());
    list.push_back(*t);
    return std::nullopt;
  });
  if (failure) return failure;
  out = std::move(list);
  return std::nullopt;
}

// The four control keys at positions `first`.. of a record's field list.
std::optional<json::Error> read_control_field(Control& c, std::size_t field, json::Value v) {
  switch (field) {
    case 0: return json::assign(c.target, v.to_string());
    case 1:
      c.index.clear();
      append_json(c.index, v);
      return std::nullopt;
    case 2: return read_deck(v, c.deck);
    default: return json::assign(c.layer, read_enum_json<ControllerLayer>(v));
  }
}

json::Result<Control> read_control(json::Value v) {
  static constexpr std::string_view kFields[] = {"target", "index", "deck", "layer"};
  Control c;
  auto failure = json::read_fields(v, strict(kFields, "struct Control"), [&](std::size_t f, json::Value x) {
    return read_control_field(c, f, x);
  });
  if (failure) return unexpected(std::move(*failure));
  return c;
}

json::Result<CaptureTool> read_capture_tool(json::Value v) {
  static constexpr std::string_view kFields[] = {"name", "version"};
  CaptureTool t;
  auto failure = json::read_fields(v, strict(kFields, "struct CaptureTool"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     return json::assign(f == 0 ? t.name : t.version, x.to_string());
                                   });
  if (failure) return unexpected(std::move(*failure));
  return t;
}

// The table is read as a list of values first; each row is then read on its own and a failure
// names the row ("row 2: missing field `layer`").
std::optional<json::Error> read_table(json::Value v, std::vector<TableRow>& out) {
  if (v.kind() != json::Kind::array) return v.invalid_type("a sequence");
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto row = read_table_row(v.element(i));
    if (!row) return v.custom("row " + std::to_string(i + 1) + ": " + row.error().message);
    out.push_back(std::move(*row));
  }
  return std::nullopt;
}

json::Shape variant_shape(std::span<const std::string_view> fields, std::string_view description) {
  json::Shape shape = strict(fields, description, 1);  // "transports" may be missing
  shape.skip_key = "kind";
  shape.first_element = 1;
  return shape;
}

json::Result<DeviceCapture> read_device_capture(json::Value v) {
  static constexpr std::string_view kFields[] = {"transports",   "presetId",   "usbVendorId",
                                                 "usbProductId", "deviceFirmware", "capturedOn",
                                                 "captureTool",  "trace",      "traceSha256"};
  DeviceCapture r;
  auto failure = json::read_fields(
      v, variant_shape(kFields, "struct DeviceCapture"), [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
        switch (f) {
          case 0: return read_transports(x, r.transports);
          case 1: return json::assign(r.preset_id, x.to_string());
          case 2: return json::assign(r.usb_vendor_id, x.to_u16());
          case 3: return json::assign(r.usb_product_id, x.to_u16());
          case 4: return json::assign(r.device_firmware, x.to_string());
          case 5: return json::assign(r.captured_on, x.to_string());
          case 6: return json::assign(r.capture_tool, read_capture_tool(x));
          case 7: return json::assign(r.trace, x.to_string());
          default: return json::assign(r.trace_sha256, x.to_string());
        }
      });
  if (failure) return unexpected(std::move(*failure));
  return r;
}

json::Result<ManufacturerSpec> read_manufacturer_spec(json::Value v) {
  static constexpr std::string_view kFields[] = {"transports",  "presetId",  "publisher", "documentTitle",
                                                 "revision",    "retrievedOn", "sourceUrl", "table"};
  ManufacturerSpec r;
  auto failure = json::read_fields(
      v, variant_shape(kFields, "struct ManufacturerSpec"), [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
        switch (f) {
          case 0: return read_transports(x, r.transports);
          case 1: return json::assign(r.preset_id, x.to_string());
          case 2: return json::assign(r.publisher, x.to_string());
          case 3: return json::assign(r.document_title, x.to_string());
          case 4: return json::assign(r.revision, x.to_string());
          case 5: return json::assign(r.retrieved_on, x.to_string());
          case 6: return json::assign(r.source_url, x.to_string());
          default: r.table.clear(); return read_table(x, r.table);
        }
      });
  if (failure) return unexpected(std::move(*failure));
  return r;
}

}  // namespace

std::string Control::debug() const {
  std::string out = "Control { target: ";
  json::append_quoted(out, target);
  out += ", index: " + index + ", deck: ";
  out += deck ? "Some(" + enum_ident(*deck) + ")" : std::string("None");
  out += ", layer: " + enum_ident(layer) + " }";
  return out;
}

contracts::Expected<HardwareTarget, std::string> control_target(const Control& control) {
  std::string object = "{\"kind\":";
  json::append_quoted(object, control.target);
  if (control.index != "null") object += ",\"index\":" + control.index;
  object += '}';
  std::string written;
  auto target = json::read(object, [&](json::Value v) -> json::Result<HardwareTarget> {
    auto t = read_target_json(v, JsonSource::Tree);
    if (t) {
      written = target_to_compact_json(*t);
      // The same keys with equal values: both sides are written in the same member order and
      // with the same escapes, so the texts compare.
      std::string again;
      append_json(again, v);
      if (again != written) written.clear();
    }
    return t;
  });
  if (!target) return unexpected("control target/index: " + target.error().message);
  if (written.empty()) return unexpected(std::string("control target/index is not canonical"));
  return *target;
}

bool control_matches(const Control& control, const HardwareTarget& target, const PresetMappingEntry& entry) {
  return entry.target == target && entry.deck == control.deck && entry.layer == control.layer;
}

json::Result<MessageKey> read_message_key(json::Value v) {
  static constexpr std::string_view kFields[] = {"type", "channel", "number"};
  MessageKey k;
  auto failure = json::read_fields(v, strict(kFields, "struct MessageKey"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     if (f == 0) return json::assign(k.type, read_enum_json<MidiMsgType>(x));
                                     return json::assign(f == 1 ? k.channel : k.number, x.to_u8());
                                   });
  if (failure) return unexpected(std::move(*failure));
  return k;
}

json::Result<TableRow> read_table_row(json::Value v) {
  static constexpr std::string_view kFields[] = {"message", "target", "index", "deck", "layer"};
  TableRow row;
  auto failure = json::read_fields(v, strict(kFields, "struct TableRow"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     if (f == 0) return json::assign(row.message, read_message_key(x));
                                     return read_control_field(row.control, f - 1, x);
                                   });
  if (failure) return unexpected(std::move(*failure));
  return row;
}

json::Result<TraceLine> read_trace_line(std::string_view text) {
  return json::read(text, [](json::Value v) -> json::Result<TraceLine> {
    static constexpr std::string_view kFields[] = {"t_us", "bytes", "control"};
    TraceLine line;
    auto failure = json::read_fields(v, strict(kFields, "struct TraceLine"),
                                     [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                       if (f == 0) return json::assign(line.t_us, x.to_u64());
                                       if (f == 1) return json::assign(line.bytes, x.to_string());
                                       return json::assign(line.control, read_control(x));
                                     });
    if (failure) return unexpected(std::move(*failure));
    return line;
  });
}

json::Result<EvidenceRecord> read_evidence_record(std::string_view bytes) {
  return json::read(bytes, [](json::Value v) -> json::Result<EvidenceRecord> {
    static constexpr std::string_view kKinds[] = {"device_capture", "manufacturer_spec"};
    auto kind = json::read_tag(v, {"kind", kKinds, "internally tagged enum EvidenceRecord", false});
    if (!kind) return unexpected(std::move(kind.error()));
    if (*kind == 0) {
      auto r = read_device_capture(v);
      if (!r) return unexpected(std::move(r.error()));
      return EvidenceRecord(std::move(*r));
    }
    auto r = read_manufacturer_spec(v);
    if (!r) return unexpected(std::move(r.error()));
    return EvidenceRecord(std::move(*r));
  });
}

}  // namespace kavrel::hw::catalog
