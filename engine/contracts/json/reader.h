#pragma once

// Strict JSON reading for the system's strict documents (engine commands, set-plan requests,
// feature documents, hardware records, preset JSON forms).
//
// The text is parsed once into a small read-only value tree (RFC 8259: no comments, no trailing
// commas, no byte order mark, valid UTF-8, at most 127 levels of arrays and objects, a number that
// overflows a double refused). Repeated member names are kept, in document order, so that readers
// can refuse them. Every value knows whether its number was written as an integer (no fraction, no
// exponent, fits in 64 bits) or as a real, and where it stands in the text. The typed getters and
// the helpers below produce the reading failures with their fixed wording, e.g.
//   invalid type: string "0.25", expected f32 at line 1 column 38
//
// Usage:
//   Expected<Track, json::Error> read_track(std::string_view text) {
//     return json::read(text, [](json::Value root) -> Expected<Track, json::Error> {
//       static constexpr std::string_view kFields[] = {"title", "bpm"};
//       Track t;
//       auto failure = json::read_fields(root, {kFields, "struct Track"},
//           [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
//             if (field == 0) return json::assign(t.title, v.to_string());
//             return json::assign(t.bpm, v.to_f64());
//           });
//       if (failure) return unexpected(std::move(*failure));
//       return t;
//     });
//   }
// json::read converts first and reports characters after the value ("trailing characters") only
// when the conversion succeeded. A Value refers into its Document and to the parsed text's
// positions; it must not outlive the Document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contracts/expected.h"

namespace kavrel::contracts::json {

// 1-based line; column of the last character read on that line (0 before the first).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class ErrorKind : std::uint8_t {
  syntax,               // malformed text: "expected value", "invalid number", "invalid escape", ...
  eof,                  // "EOF while parsing a value" (or a list, an object, a string)
  recursion_limit,      // "recursion limit exceeded"
  trailing_characters,  // "trailing characters"
  invalid_type,         // "invalid type: <found>, expected <what>"
  invalid_value,        // "invalid value: <found>, expected <what>"
  invalid_length,       // "invalid length <n>, expected <what>"
  missing_field,        // "missing field `<name>`"
  duplicate_field,      // "duplicate field `<name>`"
  unknown_variant,      // "unknown variant `<text>`, expected one of `a`, `b`, ..."
  unknown_field,        // "unknown field `<name>`, expected one of ..."
  custom,               // a document's own rule
};

struct Error {
  ErrorKind kind = ErrorKind::custom;
  std::string message;  // without position
  Position position;    // line 0 when the failure has no place in a text

  // The message followed by " at line L column C" when the failure has a place.
  std::string text() const;
};

template <class T>
using Result = Expected<T, Error>;

class Document;

enum class Kind : std::uint8_t { null, boolean, integer, real, string, array, object };

struct Member;

// A handle on one value of a Document (cheap to copy).
class Value {
 public:
  Value() = default;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::null; }
  Position position() const;

  // Unchecked accessors: call only after checking kind().
  bool boolean() const noexcept;
  std::string_view string() const noexcept;
  bool is_negative_integer() const noexcept;      // an integer below zero
  std::uint64_t unsigned_integer() const noexcept;  // an integer not below zero
  std::int64_t signed_integer() const noexcept;     // an integer below zero
  double real() const noexcept;

  // Arrays and objects: number of elements or members.
  std::size_t size() const noexcept;
  Value element(std::size_t i) const noexcept;
  Member member(std::size_t i) const noexcept;

  // Typed getters with the conversion rules of the strict documents: a real accepts any number
  // (single precision rounds to nearest from the text, beyond its range to an infinity of the
  // same sign); an integer accepts only a number written without fraction or exponent within
  // range; nothing is ever read from a string.
  Result<bool> to_bool() const;
  Result<std::string> to_string() const;
  Result<float> to_f32() const;
  Result<double> to_f64() const;
  Result<std::uint8_t> to_u8() const;
  Result<std::uint16_t> to_u16() const;
  Result<std::uint32_t> to_u32() const;
  Result<std::uint64_t> to_u64() const;
  Result<std::int32_t> to_i32() const;
  Result<std::int64_t> to_i64() const;

  // Failures placed at this value. `expected` says what was wanted ("f32", "a string").
  Error invalid_type(std::string_view expected) const;
  Error invalid_value(std::string_view expected) const;
  Error invalid_length(std::size_t length, std::string_view expected) const;
  Error missing_field(std::string_view name) const;
  Error duplicate_field(std::string_view name) const;
  Error unknown_variant(std::string_view found, std::span<const std::string_view> expected) const;
  Error unknown_field(std::string_view found, std::span<const std::string_view> expected) const;
  Error custom(std::string message) const;

  // How this value is named in failures: `string "x"`, `integer `5``, `floating point `2.0``,
  // `boolean `true``, `null`, `sequence`, `map`.
  std::string describe() const;

 private:
  friend class Document;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  template <class T>
  Result<T> to_integer(std::string_view name) const;

  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

struct Member {
  std::string_view name;  // unescaped
  Value value;
};

// The parsed text. Holds a view of the text for positions, so the text must outlive it.
class Document {
 public:
  // Parses the whole text. Fails on malformed JSON, more than 127 levels of nesting, a number
  // beyond the range of a double or invalid UTF-8. Characters after the value do not fail here:
  // they are kept as trailing_error() so that a reader can report its own failures first.
  static Result<Document> parse(std::string_view text);

  Value root() const noexcept { return Value(this, root_); }
  const std::optional<Error>& trailing_error() const noexcept { return trailing_; }

  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

 private:
  friend class Value;
  friend class TreeBuilder;
  Document() = default;
  Position position_of(std::uint32_t offset) const;

  struct Node {
    Kind kind = Kind::null;
    bool flag = false;         // boolean value; integer: negative
    std::uint32_t offset = 0;  // bytes read when the value was met
    std::uint32_t first = 0;   // containers: first child; strings: start in chars_
    std::uint32_t count = 0;   // containers: children; strings: length
    std::uint32_t key = 0;     // member name start in chars_
    std::uint32_t key_len = 0;
    float f32 = 0.0f;  // numbers: the nearest single-precision value
    union {
      std::uint64_t u;
      std::int64_t i;
      double d;
    } num{0};
  };

  std::string_view text_;
  std::vector<Node> nodes_;
  std::string chars_;
  std::uint32_t root_ = 0;
  std::optional<Error> trailing_;
};

// Parses `text`, hands the root to `convert` (returning Result<T>) and reports trailing
// characters only after a successful conversion.
template <class F>
auto read(std::string_view text, F&& convert) -> decltype(convert(std::declval<Value>())) {
  auto doc = Document::parse(text);
  if (!doc) return unexpected(std::move(doc.error()));
  auto result = convert(doc->root());
  if (result && doc->trailing_error()) return unexpected(*doc->trailing_error());
  return result;
}

// Stores a getter's value in `out`, or answers its failure (for field callbacks).
template <class T, class R>
std::optional<Error> assign(T& out, R&& result) {
  if (!result) return std::move(result.error());
  out = std::move(*result);
  return std::nullopt;
}

// A borrowed callable (never stored past the call it is passed to).
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit on purpose
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

using FieldReader = FunctionRef<std::optional<Error>(std::size_t field, Value value)>;

// A record with a fixed list of fields, read from an object (members by name, in document order)
// or from an array (elements in field order).
struct Shape {
  std::span<const std::string_view> fields;  // in declaration order, at most 64
  // What the record is called in failures, e.g. "struct variant EngineCommand::SetFx" or
  // "struct AudioChannelMap"; the short-array failure expects "<description> with N elements".
  std::string_view description;
  std::uint64_t optional = 0;     // bit i: field i may be missing from the object form
  bool refuse_unknown = false;    // unknown members fail (unknown_field) instead of being skipped
  bool allow_array = true;        // the array form is accepted
  std::string_view skip_key;      // a member set aside by an envelope (a tag), skipped silently
  std::size_t first_element = 0;  // array elements before this one belong to an envelope
  bool short_array = false;       // the array form may stop after its last required field; the
                                  // optional fields it leaves out keep their defaults

  // An object with exactly these members: unknown ones fail and the array form is refused.
  static Shape exact_object(std::span<const std::string_view> fields, std::string_view description) {
    Shape shape;
    shape.fields = fields;
    shape.description = description;
    shape.refuse_unknown = true;
    shape.allow_array = false;
    return shape;
  }
};

// Reads the fields of `v` by `shape`, calling `field` for each one present (object form: at once,
// in document order, after refusing a repeat; array form: in field order, a null element included).
// Failures: a value that is neither object nor array (invalid type expecting the description),
// a repeated field (duplicate field), an unknown member when refused, a missing required field
// (the first in declaration order), too few elements (invalid length expecting
// "<description> with N elements") and too many ("N elements in sequence", after the fields).
std::optional<Error> read_fields(Value v, const Shape& shape, FieldReader field);

// The spellings of an enumeration value: `held` (a value inside an engine command) takes "name",
// {"name":null} and {"name":{}}; `direct` (read straight from a text) takes "name" and
// {"name":null} only.
enum class UnitForms : std::uint8_t { held, direct };

// Reads an enumeration value and answers the index of its name in `names`. Failures: unknown name
// (unknown variant listing `names`), a single member with another value (invalid type expecting
// "unit value"), an object without exactly one member (invalid value expecting "map with a single
// key"), any other kind (invalid type expecting "string or map").
Result<std::size_t> read_unit_variant(Value v, std::span<const std::string_view> names,
                                      UnitForms forms = UnitForms::held);

// Calls `element` for each element of an array, in order, and stops at its first failure; any other
// kind is an invalid type expecting "a sequence".
std::optional<Error> read_elements(Value v, FieldReader element);

// The tag of an internally tagged document: the member `tag_key` of an object (anywhere, once) or
// the first element of an array.
struct TagRules {
  std::string_view tag_key;                 // "type"
  std::span<const std::string_view> names;  // tags in index order
  std::string_view description;             // "internally tagged enum EngineCommand"
  bool accept_index = false;                // a non-negative integer below names.size() selects
};

// Answers the variant index. Failures: neither object nor array (invalid type expecting the
// description), no tag (missing field), a repeated tag member (duplicate field), a tag that is not
// a string (invalid type expecting "variant identifier"; with accept_index, an integer at or
// beyond the count is an invalid value expecting "variant index 0 <= i < N"), an unknown tag.
Result<std::size_t> read_tag(Value v, const TagRules& rules);

// Appends `s` to `out` as a JSON string literal (quotes, escapes for '"', '\\' and controls).
void append_quoted(std::string& out, std::string_view s);

}  // namespace kavrel::contracts::json
