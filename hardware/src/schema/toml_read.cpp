/*
 * Builds preset records from parsed TOML nodes and throws a ReadError at the first thing that does
 * not fit. Each record function holds a list of keys, required flags and setters, and read_record
 * walks it for the table form and the array form alike; the setters call scalar, enumeration,
 * target and source readers or further records. Errors start in fail with a message and a
 * position, and gain their path on the way out through the in_path calls. read_preset is the entry
 * for a whole document.
 */
#include "schema/toml_read.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace kavrel::hw::toml_read {

// ---------------------------------------------------------------------------------------------
// Errors and paths

std::string ReadError::path() const {
  // Segments were added innermost first, so they are read from the back. "channel", "[3]",
  // "mappings" gives `mappings[3].channel`: the dot is left out before an index and at the start.
  std::string out;
  for (auto it = path_rev.rbegin(); it != path_rev.rend(); ++it) {
    if (!out.empty() && (*it)[0] != '[') out += '.';
    out += *it;
  }
  return out;
}

std::string ReadError::describe() const {
  std::string out = message;
  const std::string p = path();
  if (!p.empty()) out += " in `" + p + "`";
  if (position.line > 0) {
    out += " at line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
  }
  return out;
}

// The path starts empty here; the callers that know the key or index add to it while the error
// passes through them.
void fail(const toml::node& at, std::string message) {
  throw ReadError{std::move(message), at.source().begin, {}};
}

namespace {

// Runs `read` and, when it refuses, adds `segment` ("key" or "[3]") to the error's path.
template <class F>
auto in_path(std::string segment, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (ReadError& e) {
    // Caught by reference and passed on with a bare `throw`, the same object keeps collecting
    // segments, so the one added at this level is still there for the next one out.
    e.path_rev.push_back(std::move(segment));
    throw;
  }
}

std::string index_segment(std::size_t i) { return "[" + std::to_string(i) + "]"; }

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
  fail(n, "invalid type: " + describe_value(n) + ", expected " + std::string(expected));
}

[[noreturn]] void invalid_length(const toml::node& n, std::size_t len, std::string_view expected) {
  fail(n, "invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

[[noreturn]] void missing_field(const toml::node& n, std::string_view key) {
  fail(n, "missing field `" + std::string(key) + "`");
}

bool is_empty_value(const toml::node& n, bool allow_array) {
  if (const auto* t = n.as_table()) return t->empty();
  if (const auto* a = n.as_array()) return allow_array && a->empty();
  return false;
}

template <class E>
E name_or_fail(const toml::node& at, std::string_view name) {
  if (auto v = enum_from_name<E>(name)) return *v;
  fail(at, unknown_variant_message(name, enum_names<E>()));
}

}  // namespace

std::string describe_value(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: {
      std::string out = "string \"";
      out += n.as_string()->get();
      return out + "\"";
    }
    case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      char buf[64];
      // The shortest text that reads back as the same double needs at most 24 characters, so the
      // buffer always suffices and the result code is not looked at.
      auto r = std::to_chars(buf, buf + sizeof buf, n.as_floating_point()->get());
      std::string text(buf, r.ptr);
      if (text.find_first_of(".en") == std::string::npos) text += ".0";  // 2 -> 2.0; not inf, nan
      return "floating point `" + text + "`";
    }
    case toml::node_type::boolean: return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::none: break;
  }
  return "value";
}

// A toml::table iterates in key order, not in the order of the text, so the positions of the keys
// are used to restore the latter. Views and pointers in the result refer into `t`, which must
// outlive them.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_order(const toml::table& t) {
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  std::vector<toml::source_position> pos;
  out.reserve(t.size());
  for (const auto& [k, v] : t) {
    out.emplace_back(k.str(), &v);
    pos.push_back(k.source().begin);
  }
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (pos[a].line != pos[b].line) return pos[a].line < pos[b].line;
    return pos[a].column < pos[b].column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(out[i]);
  return sorted;
}

// ---------------------------------------------------------------------------------------------
// Scalars

template <class T>
T read_uint(const toml::node& n) {
  constexpr std::string_view names[] = {"u8", "u16", "u32", "u64"};
  constexpr std::string_view type_name = names[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
  const auto* i = n.as_integer();
  if (!i) invalid_type(n, type_name);
  const std::int64_t v = i->get();
  // The sign is tested first, since -1 cast to unsigned would be a huge number, and for u64 would
  // pass the limit test. With u8, 255 passes and 256 is refused with "invalid value: integer
  // `256`, expected u8".
  if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
    fail(n, "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(type_name));
  }
  return static_cast<T>(v);
}

// The template body stands in this file, so other files can link only against the widths
// instantiated here.
template std::uint8_t read_uint<std::uint8_t>(const toml::node&);
template std::uint16_t read_uint<std::uint16_t>(const toml::node&);
template std::uint32_t read_uint<std::uint32_t>(const toml::node&);
template std::uint64_t read_uint<std::uint64_t>(const toml::node&);

bool read_bool(const toml::node& n) {
  if (const auto* b = n.as_boolean()) return b->get();
  invalid_type(n, "a boolean");
}

std::string read_string(const toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  invalid_type(n, "a string");
}

// ---------------------------------------------------------------------------------------------
// Unit enumerations

template <class E>
E read_enum(const toml::node& n) {
  // A name is written as a string or as a table with that one key and an empty value. For a target
  // kind, "jog", { jog = {} } and { jog = [] } all mean the same.
  if (const auto* s = n.as_string()) return name_or_fail<E>(n, s->get());
  if (const auto* t = n.as_table()) {
    if (t->size() != 1) {
      fail(n, "wanted exactly 1 element, found " + std::to_string(t->size()) + " elements");
    }
    const auto first = t->begin();  // the iterator owns the pair it yields
    const auto& [key, value] = *first;
    const E e = name_or_fail<E>(n, key.str());
    if (const auto* vt = value.as_table(); vt && !vt->empty()) fail(value, "expected empty table");
    if (const auto* va = value.as_array(); va && !va->empty()) fail(value, "expected empty array");
    if (!value.is_table() && !value.is_array()) invalid_type(value, "empty table or empty array");
    return e;
  }
  fail(n, "invalid type: " + describe_value(n) + ", wanted string or table");
}

// Accepts the same strings as read_enum, but of the table forms just the empty table: { jog = [] }
// would be refused. Its messages differ as well. It serves the deck of a source, and the index of
// a target when that is written before the kind.
template <class E>
E read_enum_buffered(const toml::node& n) {
  if (const auto* s = n.as_string()) return name_or_fail<E>(n, s->get());
  if (const auto* t = n.as_table()) {
    if (t->size() != 1) fail(n, "invalid value: map, expected map with a single key");
    const auto first = t->begin();  // the iterator owns the pair it yields
    const auto& [key, value] = *first;
    const E e = name_or_fail<E>(n, key.str());
    if (!is_empty_value(value, false)) invalid_type(value, "unit variant");
    return e;
  }
  invalid_type(n, "string or map");
}

#define KAVREL_INSTANTIATE_ENUM(E) \
  template E read_enum<E>(const toml::node&); \
  template E read_enum_buffered<E>(const toml::node&);
KAVREL_INSTANTIATE_ENUM(DeckId)
KAVREL_INSTANTIATE_ENUM(ControllerLayer)
KAVREL_INSTANTIATE_ENUM(ControllerTransport)
KAVREL_INSTANTIATE_ENUM(ControllerSupportTier)
KAVREL_INSTANTIATE_ENUM(PresetTier)
KAVREL_INSTANTIATE_ENUM(LayoutSource)
KAVREL_INSTANTIATE_ENUM(MidiMsgType)
KAVREL_INSTANTIATE_ENUM(RelativeMode)
KAVREL_INSTANTIATE_ENUM(TakeoverMode)
KAVREL_INSTANTIATE_ENUM(MotorFeedbackMode)
KAVREL_INSTANTIATE_ENUM(MotorEncoding)
KAVREL_INSTANTIATE_ENUM(PadMode)
KAVREL_INSTANTIATE_ENUM(ShowmanLockMode)
KAVREL_INSTANTIATE_ENUM(HyperAction)
#undef KAVREL_INSTANTIATE_ENUM

namespace {

// The name of a variant where a tag or adjacent tag stands: a string only.
template <class E>
E read_tag(const toml::node& n) {
  // Unlike read_enum there is no table form: a source kind given as { playing = {} } is refused.
  if (const auto* s = n.as_string()) return name_or_fail<E>(n, s->get());
  invalid_type(n, "variant identifier");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hardware targets

namespace {

std::string unit_variant_text(TargetKind kind) {
  return "unit variant HardwareTarget::" + enum_ident(kind);
}

std::uint8_t read_target_index(TargetKind kind, const toml::node& n, bool buffered) {
  switch (target_index_kind(kind)) {
    // A kind without index refuses any value, even 0: { kind = "play", index = 0 } fails with
    // "invalid type: integer `0`, expected unit variant HardwareTarget::Play". invalid_type does
    // not return, so nothing falls through to the next case.
    case TargetIndexKind::None: invalid_type(n, unit_variant_text(kind));
    case TargetIndexKind::Integer: return read_uint<std::uint8_t>(n);
    case TargetIndexKind::PadMode:
      return enum_code(buffered ? read_enum_buffered<PadMode>(n) : read_enum<PadMode>(n));
    case TargetIndexKind::HyperAction:
      return enum_code(buffered ? read_enum_buffered<HyperAction>(n) : read_enum<HyperAction>(n));
  }
  invalid_type(n, "index");
}

TargetKind read_target_kind_value(const toml::node& n) {
  if (n.is_string() || n.is_table()) return read_enum<TargetKind>(n);
  invalid_type(n, "variant identifier");
}

}  // namespace

template TargetKind read_enum<TargetKind>(const toml::node&);

// Reads { kind = "hot_cue", index = 3 } or ["hot_cue", 3], both giving HotCue(3). In the table the
// two nodes are only collected at first, because the meaning of the index depends on the kind,
// which may be written after it. Other keys are passed over.
HardwareTarget read_target(const toml::node& n) {
  constexpr std::string_view kExpect = "adjacently tagged enum HardwareTarget";
  if (const auto* t = n.as_table()) {
    const toml::node* kind_node = nullptr;
    const toml::node* index_node = nullptr;
    bool index_first = false;
    for (const auto& [key, value] : entries_in_order(*t)) {
      if (key == "kind") {
        kind_node = value;
      } else if (key == "index") {
        index_node = value;
        // Set when the index stands before the kind in the text; a named index then goes to the
        // buffered reader, which refuses { beat_loop = [] }.
        if (!kind_node) index_first = true;
      }
    }
    if (!kind_node) missing_field(n, "kind");
    const TargetKind kind = in_path("kind", [&] { return read_target_kind_value(*kind_node); });
    if (!index_node) {
      if (target_index_kind(kind) != TargetIndexKind::None) missing_field(n, "index");
      return HardwareTarget(kind);
    }
    const std::uint8_t index =
        in_path("index", [&] { return read_target_index(kind, *index_node, index_first); });
    return HardwareTarget(kind, index);
  }
  if (const auto* a = n.as_array()) {
    // The array form needs both elements, so ["play"] fails here; a kind that takes no index is
    // written as a table.
    if (a->size() < 2) invalid_length(n, a->size(), kExpect);
    const toml::node& first = *a->get(0);
    const TargetKind kind = read_tag<TargetKind>(first);
    const std::uint8_t index = read_target_index(kind, *a->get(1), false);
    return HardwareTarget(kind, index);
  }
  invalid_type(n, kExpect);
}

// ---------------------------------------------------------------------------------------------
// Internally tagged sources

namespace {

template <class S>
struct SourceTraits;

template <>
struct SourceTraits<LedStateSource> {
  using Kind = LedStateKind;
  static SourceKeys keys(Kind k) { return led_source_keys(k); }
};

template <>
struct SourceTraits<ContinuousSource> {
  using Kind = ContinuousKind;
  static SourceKeys keys(Kind k) { return continuous_source_keys(k); }
};

template <class S>
void read_source_key(S& s, SourceKey key, const toml::node& v) {
  // Wrapping the switch in in_path names the key in the error for both forms, so an array element
  // too is reported as `deck` or `slot` and not by its index.
  in_path(std::string(source_key_name(key)), [&] {
    switch (key) {
      case SourceKey::Deck: s.deck = read_enum_buffered<DeckId>(v); break;
      case SourceKey::Slot: s.slot = read_uint<std::uint8_t>(v); break;
      case SourceKey::Stem: s.stem = read_uint<std::uint8_t>(v); break;
      case SourceKey::Key: s.key = read_string(v); break;
    }
    return 0;
  });
}

template <class S>
S read_source(const toml::node& n) {
  using Traits = SourceTraits<S>;
  using Kind = typename Traits::Kind;
  const std::string type_name(EnumNames<Kind>::type_name);
  S s;
  if (const auto* t = n.as_table()) {
    const auto entries = entries_in_order(*t);
    // The kind is looked up ahead of the loop, because it decides which keys count; it may stand
    // anywhere in the table.
    auto kind_it = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.first == "kind"; });
    if (kind_it == entries.end()) missing_field(n, "kind");
    s.kind = in_path("kind", [&] { return read_tag<Kind>(*kind_it->second); });
    const SourceKeys keys = Traits::keys(s.kind);
    bool seen[2] = {false, false};
    for (const auto& [k, v] : entries) {
      // A key that the kind does not carry matches nothing and is skipped, even if another kind
      // knows it: a slot beside `playing` leaves `slot` at 0.
      for (std::uint8_t i = 0; i < keys.count; ++i) {
        if (k == source_key_name(keys.keys[i])) {
          read_source_key(s, keys.keys[i], *v);
          seen[i] = true;
        }
      }
    }
    for (std::uint8_t i = 0; i < keys.count; ++i) {
      // Missing keys come to light after those present have been read, so a malformed deck is
      // reported before an absent slot.
      if (!seen[i]) missing_field(n, source_key_name(keys.keys[i]));
    }
    return s;
  }
  if (const auto* a = n.as_array()) {
    if (a->empty()) missing_field(n, "kind");
    s.kind = read_tag<Kind>(*a->get(0));
    const SourceKeys keys = Traits::keys(s.kind);
    const std::size_t given = a->size() - 1;
    // The first element is the kind and the rest must match its keys in number: ["playing"] has 0
    // where 1 is needed and fails with "invalid length 0, expected struct variant
    // LedStateSource::Playing with 1 element".
    if (given != keys.count) {
      if (keys.count == 0) invalid_length(n, given, "0 elements");
      std::string expected = "struct variant " + type_name + "::" + enum_ident(s.kind) + " with " +
                             std::to_string(keys.count) + (keys.count == 1 ? " element" : " elements");
      invalid_length(n, given, expected);
    }
    // Elements follow the written order in SourceKeys, shifted by one for the kind, so `fx_active`
    // takes the deck at 1 and the slot at 2.
    for (std::uint8_t i = 0; i < keys.count; ++i) read_source_key(s, keys.keys[i], *a->get(i + 1u));
    return s;
  }
  if (n.is_date() || n.is_time() || n.is_date_time()) missing_field(n, "kind");
  invalid_type(n, "internally tagged enum " + type_name);
}

}  // namespace

template LedStateKind read_enum<LedStateKind>(const toml::node&);
template ContinuousKind read_enum<ContinuousKind>(const toml::node&);

LedStateSource read_led_source(const toml::node& n) { return read_source<LedStateSource>(n); }
ContinuousSource read_continuous_source(const toml::node& n) { return read_source<ContinuousSource>(n); }

// PlatterAngle is the one kind with a value of its own, the resolution. In a table a resolution
// beside another kind is passed over; in an array the extra element is a wrong length. Without
// PlatterAngle `k.resolution` keeps its default.
HidFieldKind read_hid_field_kind(const toml::node& n) {
  constexpr std::string_view kPlatter = "struct variant HidFieldKind::PlatterAngle with 1 element";
  HidFieldKind k;
  if (const auto* t = n.as_table()) {
    const toml::node* kind_node = t->get("kind");
    if (!kind_node) missing_field(n, "kind");
    k.tag = in_path("kind", [&] { return read_tag<HidFieldKindTag>(*kind_node); });
    if (k.tag == HidFieldKindTag::PlatterAngle) {
      const toml::node* r = t->get("resolution");
      if (!r) missing_field(n, "resolution");
      k.resolution = in_path("resolution", [&] { return read_uint<std::uint32_t>(*r); });
    }
    return k;
  }
  if (const auto* a = n.as_array()) {
    if (a->empty()) missing_field(n, "kind");
    k.tag = read_tag<HidFieldKindTag>(*a->get(0));
    const std::size_t given = a->size() - 1;
    if (k.tag == HidFieldKindTag::PlatterAngle) {
      if (given != 1) invalid_length(n, given, kPlatter);
      k.resolution = in_path("resolution", [&] { return read_uint<std::uint32_t>(*a->get(1)); });
    } else if (given != 0) {
      invalid_length(n, given, "0 elements");
    }
    return k;
  }
  invalid_type(n, "internally tagged enum HidFieldKind");
}

template HidFieldKindTag read_enum<HidFieldKindTag>(const toml::node&);

// ---------------------------------------------------------------------------------------------
// Records: a table of named keys, or an array of the values in declaration order.

namespace {

// One key of a record R: its name, whether it must be present, and the setter that converts a node
// and stores it. A plain function pointer suffices, since the setters capture nothing.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  void (*read)(const toml::node&, R&);
};

// Fills a record from either form through its field list. In a table the order of the keys is free
// and names the list does not know are ignored; in an array the position in the list decides, and
// optional fields can be left out only at the end.
template <class R, std::size_t N>
R read_record(const toml::node& n, const std::array<Field<R>, N>& fields, std::string_view struct_name) {
  R r{};  // absent keys keep the record's defaults
  if (const auto* t = n.as_table()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : entries_in_order(*t)) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) fail(*value, "duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        const toml::node& field_node = *value;  // clang 14 cannot capture a structured binding
        in_path(std::string(key), [&] {
          fields[i].read(field_node, r);
          return 0;
        });
      }
    }
    // This runs after the values have been read, so a bad value wins over a missing key; among
    // missing keys the first of the list is named.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) missing_field(n, fields[i].key);
    }
    return r;
  }
  if (const auto* a = n.as_array()) {
    std::size_t needed = 0;
    for (std::size_t i = 0; i < N; ++i) {
      // The last required field sets the minimum length, so optional ones before it have to be
      // given too. For PresetMappingEntry `target` has index 7, so 8 elements are enough and the
      // four fields after it may be left off.
      if (fields[i].required) needed = i + 1;
    }
    if (a->size() < needed) {
      invalid_length(n, a->size(),
                     "struct " + std::string(struct_name) + " with " + std::to_string(N) + " elements");
    }
    // A shorter array leaves the remaining fields at their defaults, and elements beyond N are not
    // read. The path names the key, not the position.
    for (std::size_t i = 0; i < N && i < a->size(); ++i) {
      in_path(std::string(fields[i].key), [&] {
        fields[i].read(*a->get(i), r);
        return 0;
      });
    }
    return r;
  }
  invalid_type(n, "struct " + std::string(struct_name));
}

template <class T, class F>
std::vector<T> read_list(const toml::node& n, F&& read_one) {
  const auto* a = n.as_array();
  if (!a) invalid_type(n, "a sequence");
  std::vector<T> out;
  out.reserve(a->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    // The index goes into the path, so an error in the third entry of `leds` shows up under
    // `leds[2]`.
    out.push_back(in_path(index_segment(i), [&] { return read_one(*a->get(i)); }));
  }
  return out;
}

// The unary plus turns the lambda into a plain function pointer, and `body` refers to the node as
// `v` and the record as `r`. Commas between angle brackets split macro arguments, which is why the
// body for usb_vid_pid stands in parentheses of its own.
#define KAVREL_FIELD(R, key, required, body) \
  Field<R> { key, required, +[](const toml::node& v, R& r) { body; } }

}  // namespace

PresetMappingEntry read_mapping_entry(const toml::node& n) {
  using R = PresetMappingEntry;
  // The order of this list is part of the format, because the array form goes by position: a new
  // field belongs at the end, or existing arrays would be read into the wrong fields. The same
  // holds for the lists of the other records.
  static const std::array<Field<R>, 12> fields = {{
      KAVREL_FIELD(R, "msg_type", true, r.msg_type = read_enum<MidiMsgType>(v)),
      KAVREL_FIELD(R, "channel", true, r.channel = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "number", true, r.number = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "layer", false, r.layer = read_enum<ControllerLayer>(v)),
      KAVREL_FIELD(R, "shift_requires_hold", false, r.shift_requires_hold = read_bool(v)),
      KAVREL_FIELD(R, "deck", false, r.deck = read_enum<DeckId>(v)),
      KAVREL_FIELD(R, "deck_alt", false, r.deck_alt = read_enum<DeckId>(v)),
      KAVREL_FIELD(R, "target", true, r.target = read_target(v)),
      KAVREL_FIELD(R, "relative_mode", false, r.relative_mode = read_enum<RelativeMode>(v)),
      KAVREL_FIELD(R, "is_14bit_pair", false, r.is_14bit_pair = read_bool(v)),
      KAVREL_FIELD(R, "soft_takeover", false, r.soft_takeover = read_bool(v)),
      KAVREL_FIELD(R, "takeover", false, r.takeover = read_enum<TakeoverMode>(v)),
  }};
  return read_record(n, fields, "PresetMappingEntry");
}

PresetLedEntry read_led_entry(const toml::node& n) {
  using R = PresetLedEntry;
  static const std::array<Field<R>, 8> fields = {{
      KAVREL_FIELD(R, "msg_type", true, r.msg_type = read_enum<MidiMsgType>(v)),
      KAVREL_FIELD(R, "channel", true, r.channel = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "number", true, r.number = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "state", true, r.state = read_led_source(v)),
      KAVREL_FIELD(R, "on_value", false, r.on_value = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "off_value", false, r.off_value = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "dim_value", false, r.dim_value = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "color_velocity", false, r.color_velocity = read_bool(v)),
  }};
  return read_record(n, fields, "PresetLedEntry");
}

PresetContinuousEntry read_continuous_entry(const toml::node& n) {
  using R = PresetContinuousEntry;
  static const std::array<Field<R>, 6> fields = {{
      KAVREL_FIELD(R, "msg_type", true, r.msg_type = read_enum<MidiMsgType>(v)),
      KAVREL_FIELD(R, "channel", true, r.channel = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "number", true, r.number = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "source", true, r.source = read_continuous_source(v)),
      KAVREL_FIELD(R, "encoding", true, r.encoding = read_enum<MotorEncoding>(v)),
      KAVREL_FIELD(R, "touch_slot", false, r.touch_slot = read_uint<std::uint8_t>(v)),
  }};
  return read_record(n, fields, "PresetContinuousEntry");
}

JogConfig read_jog(const toml::node& n) {
  using R = JogConfig;
  // No field is required, so an empty table or an empty array gives a JogConfig of defaults.
  static const std::array<Field<R>, 4> fields = {{
      KAVREL_FIELD(R, "relative_mode", false, r.relative_mode = read_enum<RelativeMode>(v)),
      KAVREL_FIELD(R, "platter_resolution", false, r.platter_resolution = read_uint<std::uint32_t>(v)),
      KAVREL_FIELD(R, "ticks_per_rev", false, r.ticks_per_rev = read_uint<std::uint16_t>(v)),
      KAVREL_FIELD(R, "scratch_enabled", false, r.scratch_enabled = read_bool(v)),
  }};
  return read_record(n, fields, "JogConfig");
}

HidFieldSpec read_hid_field(const toml::node& n) {
  using R = HidFieldSpec;
  // The flag is written as `signed`, a C++ keyword, and therefore stored in `is_signed`. The
  // setters check that a number fits its type; how offsets and lengths fit together is not judged
  // at this stage.
  static const std::array<Field<R>, 9> fields = {{
      KAVREL_FIELD(R, "name", true, r.name = read_string(v)),
      KAVREL_FIELD(R, "byte_offset", true, r.byte_offset = read_uint<std::uint64_t>(v)),
      KAVREL_FIELD(R, "bit_offset", true, r.bit_offset = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "bit_len", true, r.bit_len = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "signed", false, r.is_signed = read_bool(v)),
      KAVREL_FIELD(R, "little_endian", false, r.little_endian = read_bool(v)),
      KAVREL_FIELD(R, "deck", false, r.deck = read_enum<DeckId>(v)),
      KAVREL_FIELD(R, "kind", true, r.kind = read_hid_field_kind(v)),
      KAVREL_FIELD(R, "target", false, r.target = read_target(v)),
  }};
  return read_record(n, fields, "HidFieldSpec");
}

HidReportSpec read_hid_report(const toml::node& n) {
  using R = HidReportSpec;
  // `fields` comes last and is required, so an array has to give report_byte_len as well; a table
  // can omit it.
  static const std::array<Field<R>, 3> fields = {{
      KAVREL_FIELD(R, "report_id", true, r.report_id = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "report_byte_len", false, r.report_byte_len = read_uint<std::uint64_t>(v)),
      KAVREL_FIELD(R, "fields", true, r.fields = read_list<HidFieldSpec>(v, read_hid_field)),
  }};
  return read_record(n, fields, "HidReportSpec");
}

HidMappingEntry read_hid_mapping(const toml::node& n) {
  using R = HidMappingEntry;
  static const std::array<Field<R>, 5> fields = {{
      KAVREL_FIELD(R, "report_id", true, r.report_id = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "field_index", true, r.field_index = read_uint<std::uint64_t>(v)),
      KAVREL_FIELD(R, "layer", false, r.layer = read_enum<ControllerLayer>(v)),
      KAVREL_FIELD(R, "deck", false, r.deck = read_enum<DeckId>(v)),
      KAVREL_FIELD(R, "target", true, r.target = read_target(v)),
  }};
  return read_record(n, fields, "HidMappingEntry");
}

namespace {

std::vector<std::string> read_string_list(const toml::node& n) {
  return read_list<std::string>(n, read_string);
}

std::pair<std::uint16_t, std::uint16_t> read_vid_pid(const toml::node& n) {
  const auto* a = n.as_array();
  if (!a) invalid_type(n, "a tuple of size 2");
  if (a->size() != 2) invalid_length(n, a->size(), "a tuple of size 2");
  // Braces evaluate from left to right, so with two bad numbers the one at [0] is reported. Both
  // must fit 16 bits, 0 to 65535.
  return {in_path("[0]", [&] { return read_uint<std::uint16_t>(*a->get(0)); }),
          in_path("[1]", [&] { return read_uint<std::uint16_t>(*a->get(1)); })};
}

}  // namespace

// Reads a whole document. The root is a table, so the array form of read_record does not come up
// at this level, and errors inside nested records carry a path that starts at a key of the root.
ControllerPreset read_preset(const toml::table& root) {
  using R = ControllerPreset;
  static const std::array<Field<R>, 29> fields = {{
      KAVREL_FIELD(R, "schema_version", false, r.schema_version = read_uint<std::uint32_t>(v)),
      KAVREL_FIELD(R, "id", true, r.id = read_string(v)),
      KAVREL_FIELD(R, "name", true, r.name = read_string(v)),
      KAVREL_FIELD(R, "brand", true, r.brand = read_string(v)),
      KAVREL_FIELD(R, "model", true, r.model = read_string(v)),
      KAVREL_FIELD(R, "channels", true, r.channels = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "support_tier", true, r.support_tier = read_enum<ControllerSupportTier>(v)),
      KAVREL_FIELD(R, "tier", false, r.tier = read_enum<PresetTier>(v)),
      KAVREL_FIELD(R, "layout_source", false, r.layout_source = read_enum<LayoutSource>(v)),
      KAVREL_FIELD(R, "origin", false, r.origin = read_string(v)),
      KAVREL_FIELD(R, "base_preset", false, r.base_preset = read_string(v)),
      KAVREL_FIELD(R, "device_keys", false, r.device_keys = read_string_list(v)),
      KAVREL_FIELD(R, "has_built_in_audio_interface", true,
                   r.has_built_in_audio_interface = read_bool(v)),
      KAVREL_FIELD(R, "transports", true,
                   r.transports = read_list<ControllerTransport>(v, read_enum<ControllerTransport>)),
      KAVREL_FIELD(R, "device_match", false, r.device_match = read_string_list(v)),
      KAVREL_FIELD(R, "usb_vid_pid", false,
                   (r.usb_vid_pid = read_list<std::pair<std::uint16_t, std::uint16_t>>(v, read_vid_pid))),
      KAVREL_FIELD(R, "color_velocity", false, r.color_velocity = read_bool(v)),
      KAVREL_FIELD(R, "motor_feedback", false, r.motor_feedback = read_enum<MotorFeedbackMode>(v)),
      KAVREL_FIELD(R, "on_jog_screens", false, r.on_jog_screens = read_bool(v)),
      KAVREL_FIELD(R, "motorized_platters", false, r.motorized_platters = read_bool(v)),
      KAVREL_FIELD(R, "pad_count", false, r.pad_count = read_uint<std::uint8_t>(v)),
      KAVREL_FIELD(R, "script", false, r.script = read_string(v)),
      KAVREL_FIELD(R, "compiler_notes", false, r.compiler_notes = read_string_list(v)),
      KAVREL_FIELD(R, "jog", false, r.jog = read_jog(v)),
      KAVREL_FIELD(R, "mappings", false,
                   r.mappings = read_list<PresetMappingEntry>(v, read_mapping_entry)),
      KAVREL_FIELD(R, "leds", false, r.leds = read_list<PresetLedEntry>(v, read_led_entry)),
      KAVREL_FIELD(R, "continuous", false,
                   r.continuous = read_list<PresetContinuousEntry>(v, read_continuous_entry)),
      KAVREL_FIELD(R, "hid_reports", false,
                   r.hid_reports = read_list<HidReportSpec>(v, read_hid_report)),
      KAVREL_FIELD(R, "hid_mappings", false,
                   r.hid_mappings = read_list<HidMappingEntry>(v, read_hid_mapping)),
  }};
  try {
    return read_record(root, fields, "ControllerPreset");
  } catch (ReadError& e) {
    // A key missing from the document as a whole has no place in the text.
    if (e.path_rev.empty() && e.message.rfind("missing field", 0) == 0) e.position = {};
    throw;
  }
}

}  // namespace kavrel::hw::toml_read
