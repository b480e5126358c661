// The preset document writer: a fixed pretty layout, written by hand so that key order, sub-table
// headers and array layout are exactly ours.

#include <cstdio>
#include <string>
#include <vector>

#include "schema/preset.h"
#include "schema/text.h"

namespace kavrel::hw {

namespace {

// Thrown by quote and name_text when a value cannot be expressed in the document, and turned into
// a result by write_preset_document. It unwinds through every write helper, so the text gathered
// so far is dropped with the Writer and a caller never receives half a document.
struct WriteError {
  std::string message;
};

// A plain value: a rendered scalar or an array of plain values.
struct Plain {
  // Finished TOML text, quotes and escapes included; render copies it unchanged and reads it only
  // when is_array is false.
  std::string scalar;
  std::vector<Plain> items;
  // Tells an empty array, written as [], from a scalar; an empty items list alone could mean
  // either.
  bool is_array = false;

  static Plain array(std::vector<Plain> items) { return {{}, std::move(items), true}; }
};

// A literal string has no escapes, so its content must stand as it is. Three quotes in a row would
// close it early, and a final quote would run into the closing delimiter. Control characters other
// than newline and tab are refused too, including a carriage return, which leaves such text to the
// escaped form in quote.
bool fits_multiline_literal(std::string_view s) {
  if (s.find("'''") != std::string_view::npos || (!s.empty() && s.back() == '\'')) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// The key serves only to name the culprit in the error message. Text with a newline becomes a
// multi-line literal where it can; all other text becomes a one-line string with escapes.
std::string quote(std::string_view s, std::string_view key) {
  if (!is_valid_utf8(s)) {
    throw WriteError{"the string of `" + std::string(key) + "` is not valid UTF-8"};
  }
  if (s.find('\n') != std::string_view::npos && fits_multiline_literal(s)) {
    // The newline right after the opening delimiter is not part of the string.
    return "'''\n" + std::string(s) + "'''";
  }
  std::string out = "\"";
  for (char c : s) {
    // Taken as unsigned because bytes of multi-byte UTF-8 characters can be negative as plain char
    // and would then pass the control character test below. This way they are copied through
    // untouched.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A variant's written name as a TOML string; a code outside the enumeration cannot be written.
template <class E>
std::string name_text(E e, std::string_view key) {
  // An empty name is the sign of a code without a name. A name that is found goes between the
  // quotes without escaping, so it must hold no quote or backslash.
  const std::string_view n = enum_name(e);
  if (n.empty()) {
    throw WriteError{"`" + std::string(key) + "` holds the code " + std::to_string(enum_code(e)) +
                     ", which names no " + std::string(EnumNames<E>::type_name)};
  }
  return "\"" + std::string(n) + "\"";
}

std::string render(const Plain& v, std::size_t indent) {
  if (!v.is_array) return v.scalar;
  // An array of at most one item adds no line or indent of its own, though the item inside may
  // still break. A single pair of 1 and 2 at indent 0 gives "[[", then "1," and "2," on lines
  // indented by four, then "]]".
  if (v.items.size() <= 1) {
    return "[" + (v.items.empty() ? std::string() : render(v.items[0], indent)) + "]";
  }
  const std::string inner(indent + 4, ' ');
  std::string out = "[\n";
  // The comma after the last item is legal in a TOML array, so no item needs special handling.
  for (const Plain& item : v.items) out += inner + render(item, indent + 4) + ",\n";
  return out + std::string(indent, ' ') + "]";
}

class Writer {
 public:
  // The rendered text must already be valid TOML, since nothing is quoted here. The key lands in
  // whichever table was opened last, which makes the order of calls part of the meaning of the
  // document.
  void kv(std::string_view key, std::string rendered) {
    out_.append(key).append(" = ").append(rendered).push_back('\n');
  }
  void kv(std::string_view key, const Plain& v) { kv(key, render(v, 0)); }
  void str(std::string_view key, std::string_view s) { kv(key, quote(s, key)); }
  void num(std::string_view key, std::uint64_t n) { kv(key, std::to_string(n)); }
  void boolean(std::string_view key, bool b) { kv(key, b ? "true" : "false"); }
  template <class E>
  void name(std::string_view key, E e) {
    kv(key, name_text(e, key));
  }
  void header(std::string_view path) { out_.append("\n[").append(path).append("]\n"); }
  // Starts a new element of the list. Later headers that extend this path, such as mappings.target
  // after mappings, belong to that newest element.
  void array_header(std::string_view path) { out_.append("\n[[").append(path).append("]]\n"); }

  // Moves the buffer out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

template <class E>
Plain name_plain(E e, std::string_view key) {
  return {name_text(e, key), {}, false};
}

Plain strings_plain(const std::vector<std::string>& list, std::string_view key) {
  std::vector<Plain> items;
  for (const auto& s : list) items.push_back({quote(s, key), {}, false});
  return Plain::array(std::move(items));
}

// Opens a table of its own, so the caller must have written all plain keys of the enclosing entry
// first; later ones would land in the target.
void write_target(Writer& w, std::string_view path, const HardwareTarget& t) {
  w.header(path);
  w.name("kind", t.kind);
  switch (target_index_kind(t.kind)) {
    case TargetIndexKind::None: break;
    case TargetIndexKind::Integer: w.num("index", t.index); break;
    // The index holds an enumeration code here and is written as a name, so a code without a name
    // fails the whole write.
    case TargetIndexKind::PadMode: w.name("index", static_cast<PadMode>(t.index)); break;
    case TargetIndexKind::HyperAction: w.name("index", static_cast<HyperAction>(t.index)); break;
  }
}

template <class S>
void write_source_keys(Writer& w, const S& s, SourceKeys keys) {
  // Writes only the keys listed for the source's kind, in the listed order. Values the source
  // holds in other fields do not reach the document.
  for (std::uint8_t i = 0; i < keys.count; ++i) {
    switch (keys.keys[i]) {
      case SourceKey::Deck: w.name("deck", s.deck); break;
      case SourceKey::Slot: w.num("slot", s.slot); break;
      case SourceKey::Stem: w.num("stem", s.stem); break;
      case SourceKey::Key: w.str("key", s.key); break;
    }
  }
}

// The header of a MIDI entry and the three keys that address its message.
template <class Entry>
void write_entry_start(Writer& w, std::string_view list, const Entry& e) {
  w.array_header(list);
  w.name("msg_type", e.msg_type);
  w.num("channel", e.channel);
  w.num("number", e.number);
}

void write_document(Writer& w, const ControllerPreset& p) {
  w.num("schema_version", p.schema_version);
  w.str("id", p.id);
  w.str("name", p.name);
  w.str("brand", p.brand);
  w.str("model", p.model);
  w.num("channels", p.channels);
  w.name("support_tier", p.support_tier);
  // Optional values that are unset leave no key behind, as TOML has no null.
  if (p.tier) w.name("tier", *p.tier);
  if (p.layout_source) w.name("layout_source", *p.layout_source);
  if (p.origin) w.str("origin", *p.origin);
  if (p.base_preset) w.str("base_preset", *p.base_preset);
  if (!p.device_keys.empty()) w.kv("device_keys", strings_plain(p.device_keys, "device_keys"));
  w.boolean("has_built_in_audio_interface", p.has_built_in_audio_interface);
  {
    std::vector<Plain> items;
    for (auto t : p.transports) items.push_back(name_plain(t, "transports"));
    w.kv("transports", Plain::array(std::move(items)));
  }
  w.kv("device_match", strings_plain(p.device_match, "device_match"));
  {
    std::vector<Plain> pairs;
    for (const auto& [vid, pid] : p.usb_vid_pid) {
      // Both ids come out in decimal: 0x1234 is written as 4660.
      pairs.push_back(Plain::array({{std::to_string(vid), {}, false}, {std::to_string(pid), {}, false}}));
    }
    w.kv("usb_vid_pid", Plain::array(std::move(pairs)));
  }
  w.boolean("color_velocity", p.color_velocity);
  w.name("motor_feedback", p.motor_feedback);
  w.boolean("on_jog_screens", p.on_jog_screens);
  w.boolean("motorized_platters", p.motorized_platters);
  w.num("pad_count", p.pad_count);
  if (p.script) w.str("script", *p.script);
  w.kv("compiler_notes", strings_plain(p.compiler_notes, "compiler_notes"));
  // An empty list has no element headers to show it, so it is written as a plain key. That must
  // happen before the jog header, or the key would become part of the jog table.
  if (p.mappings.empty()) w.kv("mappings", "[]");
  if (p.leds.empty()) w.kv("leds", "[]");
  if (p.continuous.empty()) w.kv("continuous", "[]");
  if (p.hid_reports.empty()) w.kv("hid_reports", "[]");

  // Ends the run of top-level keys; a new scalar field of the preset must be written above this
  // point.
  w.header("jog");
  w.name("relative_mode", p.jog.relative_mode);
  w.num("platter_resolution", p.jog.platter_resolution);
  w.num("ticks_per_rev", p.jog.ticks_per_rev);
  w.boolean("scratch_enabled", p.jog.scratch_enabled);

  for (const auto& m : p.mappings) {
    write_entry_start(w, "mappings", m);
    w.name("layer", m.layer);
    if (m.shift_requires_hold) w.boolean("shift_requires_hold", *m.shift_requires_hold);
    if (m.deck) w.name("deck", *m.deck);
    if (m.deck_alt) w.name("deck_alt", *m.deck_alt);
    w.name("relative_mode", m.relative_mode);
    w.boolean("is_14bit_pair", m.is_14bit_pair);
    w.boolean("soft_takeover", m.soft_takeover);
    if (m.takeover) w.name("takeover", *m.takeover);
    write_target(w, "mappings.target", m.target);
  }
  for (const auto& l : p.leds) {
    write_entry_start(w, "leds", l);
    w.num("on_value", l.on_value);
    w.num("off_value", l.off_value);
    if (l.dim_value) w.num("dim_value", *l.dim_value);
    w.boolean("color_velocity", l.color_velocity);
    w.header("leds.state");
    w.name("kind", l.state.kind);
    write_source_keys(w, l.state, led_source_keys(l.state.kind));
  }
  for (const auto& c : p.continuous) {
    write_entry_start(w, "continuous", c);
    w.name("encoding", c.encoding);
    if (c.touch_slot) w.num("touch_slot", *c.touch_slot);
    w.header("continuous.source");
    w.name("kind", c.source.kind);
    write_source_keys(w, c.source, continuous_source_keys(c.source.kind));
  }
  for (const auto& r : p.hid_reports) {
    w.array_header("hid_reports");
    w.num("report_id", r.report_id);
    w.num("report_byte_len", r.report_byte_len);
    // Must precede any field header for the same reason as the empty lists at the top level, and
    // it belongs to the current report only.
    if (r.fields.empty()) w.kv("fields", "[]");
    for (const auto& f : r.fields) {
      w.array_header("hid_reports.fields");
      w.str("name", f.name);
      w.num("byte_offset", f.byte_offset);
      w.num("bit_offset", f.bit_offset);
      w.num("bit_len", f.bit_len);
      w.boolean("signed", f.is_signed);
      w.boolean("little_endian", f.little_endian);
      if (f.deck) w.name("deck", *f.deck);
      // The field's own keys, including the optional deck, are complete by now; what follows goes
      // into the kind table until the target header, if there is one, opens its sibling.
      w.header("hid_reports.fields.kind");
      w.name("kind", f.kind.tag);
      if (f.kind.tag == HidFieldKindTag::PlatterAngle) w.num("resolution", f.kind.resolution);
      if (f.target) write_target(w, "hid_reports.fields.target", *f.target);
    }
  }
  for (const auto& h : p.hid_mappings) {
    w.array_header("hid_mappings");
    w.num("report_id", h.report_id);
    w.num("field_index", h.field_index);
    w.name("layer", h.layer);
    if (h.deck) w.name("deck", *h.deck);
    write_target(w, "hid_mappings.target", h.target);
  }
}

}  // namespace

// On success the result carries the text and an empty message; on a WriteError it carries no text
// and the reason. Other exceptions, such as a failed allocation, pass through to the caller.
PresetWriteResult write_preset_document(const ControllerPreset& preset) {
  try {
    Writer w;
    write_document(w, preset);
    return {w.take(), {}};
  } catch (const WriteError& e) {
    return {std::nullopt, e.message};
  }
}

}  // namespace kavrel::hw
