/*
 * Turns a JSON text into a flat array of nodes plus one buffer of decoded strings and keys, then
 * reads typed data out of them. TreeBuilder takes the parser's events and fills the Document;
 * TrackingIterator feeds the parser and shares a read cursor with the builder, which gives every
 * node its place in the text. A Value is an index into the finished array, so walking the tree
 * copies no nodes. The to_ methods and read_ helpers check kinds, ranges and names and report an
 * Error with a position. Text left over after a whole value does not fail the parse; it is kept in
 * the Document as a separate error.
 */
#include "contracts/json/reader.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace kavrel::contracts::json {

namespace {

// Limit on containers open at once: the 127th nested one is accepted and open() refuses the 128th,
// which bounds how deep code walking the tree can go.
constexpr std::size_t kMaxDepth = 127;

// Hands the parser one byte at a time and publishes how far it has read, so that every value can
// be given its place in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    // Published after the step, so the cursor stands one past the last byte the parser has taken.
    if (cursor_ != nullptr) *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Compares places only and ignores the cursor, so the tracked iterator can meet the end
  // iterator, which has none.
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** cursor_ = nullptr;
};

// The shortest text that reads back as the same double, marked so that it can't pass for an
// integer: 2.0 comes out of to_chars as "2" and gets ".0", while "1e+30" stays as it is. The 'n'
// in the search leaves "inf" and "nan" alone.
std::string format_real(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Phrases the list by its length: one name gives "expected `a`", two give "expected `a` or `b`",
// more give "expected one of `a`, `b`, `c`". The empty text speaks of variants, so unknown_field
// handles an empty list itself.
std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) {
    s = "expected `";
    s += names[0];
    s += '`';
    return s;
  }
  if (names.size() == 2) {
    s = "expected `";
    s += names[0];
    s += "` or `";
    s += names[1];
    s += '`';
    return s;
  }
  s = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

bool contains(const char* haystack, const char* needle) {
  return std::strstr(haystack, needle) != nullptr;
}

}  // namespace

// Builds the value tree from the parser's events. Children are gathered on a work stack and moved
// into the document in one block when their container closes, so every container's children are
// contiguous.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  using Node = Document::Node;

  TreeBuilder(Document& doc, std::string_view text, const char** cursor)
      : doc_(doc), begin_(text.data()), end_(text.data() + text.size()), cursor_(cursor) {
    // Enough for a typical small document in one allocation each.
    work_.reserve(16);
    containers_.reserve(8);
  }

  bool null() { return push(Kind::null); }
  bool boolean(bool b) {
    Node& n = add(Kind::boolean);
    n.flag = b;
    return after_value();
  }
  // The parser reports every number written with a minus sign here, so 0 is "-0": an integer
  // zero whose real reading keeps the sign.
  bool number_integer(json::number_integer_t v) {
    Node& n = add(Kind::integer);
    n.flag = v < 0;
    if (n.flag)
      n.num.i = v;  // the active member follows the sign: i below zero, u otherwise
    else
      n.num.u = 0;
    n.f32 = n.flag ? static_cast<float>(v) : -0.0f;
    return after_value();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node& n = add(Kind::integer);
    n.num.u = v;
    n.f32 = static_cast<float>(v);
    return after_value();
  }
  // Besides numbers with a fraction or exponent, this gets integers too large for 64 bits. They
  // become real nodes, so to_integer later refuses them by type, not by range.
  bool number_float(json::number_float_t v, const json::string_t& text) {
    // The parser hands over infinities as failures, so v is finite here.
    Node& n = add(Kind::real);
    n.num.d = v;
    float f = 0.0f;
    // Reads the digits again as single precision. Narrowing v would round twice, from decimal to
    // double and then to float, and could land on a neighbouring float.
    auto res = std::from_chars(text.data(), text.data() + text.size(), f);
    if (res.ec != std::errc()) {
      // Beyond the single-precision range: an infinity of the same sign. Below it: zero or a
      // subnormal, rounded from the double (well defined, as the double is within float range).
      if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        f = std::signbit(v) ? -std::numeric_limits<float>::infinity()
                            : std::numeric_limits<float>::infinity();
      else
        f = static_cast<float>(v);
    }
    n.f32 = f;
    return after_value();
  }
  bool string(json::string_t& s) {
    Node& n = add(Kind::string);
    // Places in chars_ are kept as offset and length, not as pointers, so they stay good if the
    // buffer moves.
    n.first = static_cast<std::uint32_t>(doc_.chars_.size());
    n.count = static_cast<std::uint32_t>(s.size());
    doc_.chars_ += s;
    return after_value();
  }
  // JSON text has no binary values; returning false from an event stops the parser.
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  // A key comes just before its value, so it waits here until the next add() stores it on that
  // value's node. A container takes its key when it opens, before its first child is added.
  bool key(json::string_t& k) {
    pending_key_ = static_cast<std::uint32_t>(doc_.chars_.size());
    pending_key_len_ = static_cast<std::uint32_t>(k.size());
    has_key_ = true;
    doc_.chars_ += k;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    Error e;
    e.position = doc_.position_of(static_cast<std::uint32_t>(position));
    // Stored in the document and not in failure_, so parse() still returns the value. For "1 2"
    // the caller gets the integer 1 along with this error.
    if (complete_) {
      // The value was whole; what follows it is reported after the value has been read.
      e.kind = ErrorKind::trailing_characters;
      e.message = "trailing characters";
      doc_.trailing_ = std::move(e);
      return false;
    }
    // The cases below are told apart by the exception's id and wording, so they depend on the
    // parser library's message texts. A changed wording falls through to the general "expected
    // value".
    const char* what = ex.what();
    e.kind = ErrorKind::syntax;
    if (ex.id == 406) {
      e.message = "number out of range";
    } else if (contains(what, "unexpected end of input") ||
               (contains(what, "invalid literal") && *cursor_ == end_)) {
      e.kind = ErrorKind::eof;
      // The first test means the parser was waiting for a value. The second covers the top level
      // and also guards back() below, which needs an open container.
      if (contains(what, "or a literal") || containers_.empty())
        e.message = "EOF while parsing a value";
      else
        e.message = work_[containers_.back().node].kind == Kind::array
                        ? "EOF while parsing a list"
                        : "EOF while parsing an object";
    } else {
      // The parser's own wording, mapped to ours.
      struct Text {
        const char* parser;
        ErrorKind kind;
        const char* ours;
      };
      static constexpr Text kTexts[] = {
          {"missing closing quote", ErrorKind::eof, "EOF while parsing a string"},
          {"ill-formed UTF-8", ErrorKind::syntax, "invalid UTF-8 in string"},
          {"control character", ErrorKind::syntax,
           "control character (\\u0000-\\u001F) found while parsing a string"},
          {"surrogate", ErrorKind::syntax, "lone surrogate in hex escape"},
          {"\\u' must be followed", ErrorKind::syntax, "invalid escape"},
          {"after backslash", ErrorKind::syntax, "invalid escape"},
          {"invalid number", ErrorKind::syntax, "invalid number"},
          {"; expected ']'", ErrorKind::syntax, "expected `,` or `]`"},
          {"; expected '}'", ErrorKind::syntax, "expected `,` or `}`"},
          {"; expected ':'", ErrorKind::syntax, "expected `:`"},
          {"; expected string literal", ErrorKind::syntax, "key must be a string"},
      };
      e.message = "expected value";
      // The first entry found in the parser's message wins. For "[1 2]" that message ends in ";
      // expected ']'", which becomes "expected `,` or `]`".
      for (const Text& t : kTexts) {
        if (contains(what, t.parser)) {
          e.kind = t.kind;
          e.message = t.ours;
          break;
        }
      }
    }
    failure_ = std::move(e);
    return false;
  }

  std::optional<Error>& failure() { return failure_; }
  bool complete() const { return complete_; }

 private:
  struct Open {
    std::uint32_t node;         // index of the container in work_
    std::uint32_t first_child;  // work_ size when it opened
  };

  // The cast loses nothing because parse() refuses texts whose size doesn't fit 32 bits.
  std::uint32_t here() const { return static_cast<std::uint32_t>(*cursor_ - begin_); }

  // Appends a node to the work stack and hands it the waiting key, if there is one. The offset is
  // the read cursor at the time of the event, so it lies after the token's bytes and not at its
  // start: the string in ["a"] gets offset 4. The returned reference holds only until the next
  // add(), which may move the stack.
  Node& add(Kind kind) {
    Node& n = work_.emplace_back();
    n.kind = kind;
    n.offset = here();
    if (has_key_) {
      n.key = pending_key_;
      n.key_len = pending_key_len_;
      has_key_ = false;
    }
    return n;
  }
  bool push(Kind kind) {
    add(kind);
    return after_value();
  }
  bool after_value() {
    // With no container open, the value just added is the whole document, and any later parser
    // error counts as trailing text.
    if (containers_.empty()) complete_ = true;
    return true;
  }
  bool open(Kind kind) {
    if (containers_.size() >= kMaxDepth) {
      Error e;
      e.kind = ErrorKind::recursion_limit;
      e.message = "recursion limit exceeded";
      e.position = doc_.position_of(here());
      failure_ = std::move(e);
      return false;
    }
    // The container's own node goes on the stack first, so its index is size - 1 and its children
    // start at size.
    add(kind);
    containers_.push_back(
        {static_cast<std::uint32_t>(work_.size() - 1), static_cast<std::uint32_t>(work_.size())});
    return true;
  }
  // For [1,[2,3]] the stack holds outer, 1, inner, 2, 3. Closing inner moves 2 and 3 to
  // nodes_[0..1] and sets first 0, count 2. Closing outer moves 1 and inner to nodes_[2..3] and
  // sets first 2, count 2; the root follows at index 4. Children are thus placed before their
  // parent, and a stored index never needs correcting.
  bool close() {
    Open o = containers_.back();
    containers_.pop_back();
    Node& c = work_[o.node];
    c.first = static_cast<std::uint32_t>(doc_.nodes_.size());
    c.count = static_cast<std::uint32_t>(work_.size() - o.first_child);
    doc_.nodes_.insert(doc_.nodes_.end(), std::make_move_iterator(work_.begin() + o.first_child),
                       std::make_move_iterator(work_.end()));
    // Drops the moved children but keeps the container's node, which is itself a child of the
    // container around it.
    work_.resize(o.first_child);
    if (containers_.empty()) {
      doc_.root_ = static_cast<std::uint32_t>(doc_.nodes_.size());
      doc_.nodes_.push_back(work_.back());
      work_.clear();
      complete_ = true;
    }
    return true;
  }

 public:
  // A scalar at the top level stays on the work stack until parsing ends.
  void finish_scalar_root() {
    // Does nothing for a container root, as close() has already stored it and emptied the stack.
    if (!work_.empty() && containers_.empty()) {
      doc_.root_ = static_cast<std::uint32_t>(doc_.nodes_.size());
      doc_.nodes_.push_back(work_.back());
      work_.clear();
    }
  }

 private:
  Document& doc_;
  const char* begin_;
  const char* end_;
  const char** cursor_;
  std::vector<Node> work_;
  std::vector<Open> containers_;
  std::uint32_t pending_key_ = 0;
  std::uint32_t pending_key_len_ = 0;
  bool has_key_ = false;
  bool complete_ = false;
  std::optional<Error> failure_;
};

std::string Error::text() const {
  if (position.line == 0) return message;
  std::string s = message;
  s += " at line ";
  s += std::to_string(position.line);
  s += " column ";
  s += std::to_string(position.column);
  return s;
}

Position Document::position_of(std::uint32_t offset) const {
  // The parser also counts its attempt to read at the end of the input, so its position can be one
  // past the text.
  if (offset > text_.size()) offset = static_cast<std::uint32_t>(text_.size());
  Position p;
  p.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(offset - line_start);
  return p;
}

Result<Document> Document::parse(std::string_view text) {
  Document doc;
  doc.text_ = text;
  auto fail = [&](ErrorKind kind, const char* message, std::uint32_t offset) {
    Error e;
    e.kind = kind;
    e.message = message;
    e.position = doc.position_of(offset);
    return unexpected(std::move(e));
  };
  // Places in the text and in chars_ are held in 32 bits, so a longer text is refused before any
  // offset is taken.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - 1)
    return fail(ErrorKind::custom, "document too large", 0);
  // The parser would skip a byte order mark; a strict text has none.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    return fail(ErrorKind::syntax, "expected value", 1);

  doc.nodes_.reserve(16);
  // Decoding an escape doesn't lengthen a string, so the source length is room enough for all
  // strings and keys together.
  doc.chars_.reserve(text.size());
  const char* cursor = text.data();
  TreeBuilder builder(doc, text, &cursor);
  TrackingIterator first(text.data(), &cursor), last(text.data() + text.size(), nullptr);
  // The two flags ask for the whole input to be consumed and for comments to be refused. The
  // result is not used because it is also false for trailing text, which is no failure here; the
  // builder's state decides instead.
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true,
                            false);
  if (builder.failure()) return unexpected(std::move(*builder.failure()));
  if (!builder.complete())
    return fail(ErrorKind::eof, "EOF while parsing a value",
                static_cast<std::uint32_t>(text.size()));
  builder.finish_scalar_root();
  return doc;
}

// ---- Value ----------------------------------------------------------------------------------

#define KAVREL_NODE (doc_->nodes_[index_])

// This accessor and those below don't check the kind: the caller must test kind() before asking
// for a boolean, string or number, since the node's fields mean different things for each kind.
Kind Value::kind() const noexcept { return KAVREL_NODE.kind; }
Position Value::position() const { return doc_->position_of(KAVREL_NODE.offset); }
bool Value::boolean() const noexcept { return KAVREL_NODE.flag; }
std::string_view Value::string() const noexcept {
  const auto& n = KAVREL_NODE;
  return std::string_view(doc_->chars_).substr(n.first, n.count);
}
// The flag is shared: it is the value of a boolean and the "below zero" mark of an integer. Where
// it is set signed_integer() applies, otherwise unsigned_integer(). "-0" counts as not negative.
bool Value::is_negative_integer() const noexcept { return KAVREL_NODE.flag; }
std::uint64_t Value::unsigned_integer() const noexcept { return KAVREL_NODE.num.u; }
std::int64_t Value::signed_integer() const noexcept { return KAVREL_NODE.num.i; }
double Value::real() const noexcept { return KAVREL_NODE.num.d; }
std::size_t Value::size() const noexcept {
  const auto& n = KAVREL_NODE;
  // A string uses the same count field for its length in bytes, so without the kind test it would
  // seem to have children.
  return n.kind == Kind::array || n.kind == Kind::object ? n.count : 0;
}
// The index is not checked and must be below size(). On an object this gives the value of the i-th
// member.
Value Value::element(std::size_t i) const noexcept {
  return Value(doc_, KAVREL_NODE.first + static_cast<std::uint32_t>(i));
}
Member Value::member(std::size_t i) const noexcept {
  const std::uint32_t child = KAVREL_NODE.first + static_cast<std::uint32_t>(i);
  const auto& c = doc_->nodes_[child];
  // The key is stored on the child's node, so name and value come from the same index.
  return Member{std::string_view(doc_->chars_).substr(c.key, c.key_len), Value(doc_, child)};
}

std::string Value::describe() const {
  const auto& n = KAVREL_NODE;
  std::string s;
  switch (n.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return n.flag ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      s = "integer `";
      s += n.flag ? std::to_string(n.num.i) : std::to_string(n.num.u);
      s += '`';
      return s;
    case Kind::real:
      s = "floating point `";
      s += format_real(n.num.d);
      s += '`';
      return s;
    case Kind::string:
      s = "string ";
      append_quoted(s, string());
      return s;
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

namespace {
Error make_error(ErrorKind kind, std::string message, Position pos) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  e.position = pos;
  return e;
}
}  // namespace

Error Value::invalid_type(std::string_view expected) const {
  std::string m = "invalid type: " + describe() + ", expected ";
  m += expected;
  return make_error(ErrorKind::invalid_type, std::move(m), position());
}
Error Value::invalid_value(std::string_view expected) const {
  std::string m = "invalid value: " + describe() + ", expected ";
  m += expected;
  return make_error(ErrorKind::invalid_value, std::move(m), position());
}
// The length is passed in because it may differ from size(): read_fields leaves out the elements
// before the first field.
Error Value::invalid_length(std::size_t length, std::string_view expected) const {
  std::string m = "invalid length " + std::to_string(length) + ", expected ";
  m += expected;
  return make_error(ErrorKind::invalid_length, std::move(m), position());
}
// Called on the container, so the reported place is where it opens, not where the field might have
// been.
Error Value::missing_field(std::string_view name) const {
  std::string m = "missing field `";
  m += name;
  m += '`';
  return make_error(ErrorKind::missing_field, std::move(m), position());
}
Error Value::duplicate_field(std::string_view name) const {
  std::string m = "duplicate field `";
  m += name;
  m += '`';
  return make_error(ErrorKind::duplicate_field, std::move(m), position());
}
Error Value::unknown_variant(std::string_view found,
                             std::span<const std::string_view> expected) const {
  std::string m = "unknown variant `";
  m += found;
  m += "`, ";
  m += one_of(expected);
  return make_error(ErrorKind::unknown_variant, std::move(m), position());
}
Error Value::unknown_field(std::string_view found,
                           std::span<const std::string_view> expected) const {
  std::string m = "unknown field `";
  m += found;
  m += "`, ";
  m += expected.empty() ? std::string("there are no fields") : one_of(expected);
  return make_error(ErrorKind::unknown_field, std::move(m), position());
}
Error Value::custom(std::string message) const {
  return make_error(ErrorKind::custom, std::move(message), position());
}

Result<bool> Value::to_bool() const {
  if (kind() != Kind::boolean) return unexpected(invalid_type("a boolean"));
  return boolean();
}
Result<std::string> Value::to_string() const {
  if (kind() != Kind::string) return unexpected(invalid_type("a string"));
  return std::string(string());
}
// Returns the reading made during the parse and accepts integers too. A number beyond the float
// range is no error: 1e39 gives infinity.
Result<float> Value::to_f32() const {
  const auto& n = KAVREL_NODE;
  if (n.kind != Kind::integer && n.kind != Kind::real) return unexpected(invalid_type("f32"));
  return n.f32;
}
// Integers are accepted, and those beyond 2^53 may be rounded to the nearest double.
Result<double> Value::to_f64() const {
  const auto& n = KAVREL_NODE;
  if (n.kind == Kind::real) return n.num.d;
  if (n.kind == Kind::integer) {
    if (n.flag) return static_cast<double>(n.num.i);
    if (n.num.u == 0) return static_cast<double>(n.f32);  // keeps the sign of "-0"
    return static_cast<double>(n.num.u);
  }
  return unexpected(invalid_type("f64"));
}

// Accepts a number only if it was stored as an integer and fits T: for u8, 300 and -1 are invalid
// values, while 1.0 is an invalid type. "-0" reads as 0 even for unsigned types.
template <class T>
Result<T> Value::to_integer(std::string_view name) const {
  const auto& n = KAVREL_NODE;
  if (n.kind != Kind::integer) return unexpected(invalid_type(name));
  if (n.flag) {
    // An unsigned T has no such branch, so a negative number falls through to the error.
    if constexpr (std::is_signed_v<T>) {
      if (n.num.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return static_cast<T>(n.num.i);
    }
    return unexpected(invalid_value(name));
  }
  if (n.num.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return unexpected(invalid_value(name));
  return static_cast<T>(n.num.u);
}

Result<std::uint8_t> Value::to_u8() const { return to_integer<std::uint8_t>("u8"); }
Result<std::uint16_t> Value::to_u16() const { return to_integer<std::uint16_t>("u16"); }
Result<std::uint32_t> Value::to_u32() const { return to_integer<std::uint32_t>("u32"); }
Result<std::uint64_t> Value::to_u64() const { return to_integer<std::uint64_t>("u64"); }
Result<std::int32_t> Value::to_i32() const { return to_integer<std::int32_t>("i32"); }
Result<std::int64_t> Value::to_i64() const { return to_integer<std::int64_t>("i64"); }

#undef KAVREL_NODE

// ---- Helpers ----------------------------------------------------------------------------------

namespace {
std::string elements_text(std::size_t n) {
  std::string s = std::to_string(n);
  s += n == 1 ? " element" : " elements";
  return s;
}
}  // namespace

// Passes each field to the callback by its index in the shape: in document order for an object, in
// shape order for an array. Absent optional fields get no call, so the caller must have set their
// defaults beforehand. A failure stops the reading at once, and fields before it have already been
// handed over.
std::optional<Error> read_fields(Value v, const Shape& shape, FieldReader field) {
  const std::size_t nfields = shape.fields.size();
  assert(nfields <= 64 && "a record reads at most 64 fields");
  if (v.kind() == Kind::object) {
    // One bit for each field, hence the limit of 64: a larger shift would be undefined.
    std::uint64_t seen = 0;
    for (std::size_t m = 0; m < v.size(); ++m) {
      const Member member = v.member(m);
      std::size_t f = 0;
      while (f < nfields && shape.fields[f] != member.name) ++f;
      if (f == nfields) {
        // The skip key passes even where unknown names are refused, so an object can carry a tag
        // that read_tag handles.
        if (!shape.skip_key.empty() && member.name == shape.skip_key) continue;
        if (shape.refuse_unknown) return member.value.unknown_field(member.name, shape.fields);
        continue;
      }
      if (seen & (std::uint64_t{1} << f)) return member.value.duplicate_field(shape.fields[f]);
      seen |= std::uint64_t{1} << f;
      if (auto failure = field(f, member.value)) return failure;
    }
    for (std::size_t f = 0; f < nfields; ++f) {
      const std::uint64_t bit = std::uint64_t{1} << f;
      if (!(seen & bit) && !(shape.optional & bit)) return v.missing_field(shape.fields[f]);
    }
    return std::nullopt;
  }
  if (v.kind() == Kind::array && shape.allow_array) {
    const std::size_t first = shape.first_element;
    // Elements before first_element are left out, as with a tag in front. The test keeps the
    // subtraction from wrapping when the array is shorter than that.
    const std::size_t count = v.size() > first ? v.size() - first : 0;
    for (std::size_t f = 0; f < nfields; ++f) {
      if (f >= count) {
        // The bits of the fields with no element left. With 4 fields and 2 elements, f is 2 and
        // the mask is 1111 & ...1100 = 1100. All 64 fields need their own case, since shifting by
        // 64 is undefined.
        const std::uint64_t rest = nfields == 64 ? ~std::uint64_t{0} << f
                                                 : ((std::uint64_t{1} << nfields) - 1) & (~std::uint64_t{0} << f);
        // A short array passes only if the shape allows it and every field from here on is
        // optional.
        if (shape.short_array && (shape.optional & rest) == rest) return std::nullopt;
        std::string expected(shape.description);
        expected += " with ";
        expected += elements_text(nfields);
        return v.invalid_length(count, expected);
      }
      if (auto failure = field(f, v.element(first + f))) return failure;
    }
    // Found after the loop, so all fields have been handed over before surplus elements are
    // refused.
    if (count > nfields) return v.invalid_length(count, elements_text(nfields) + " in sequence");
    return std::nullopt;
  }
  return v.invalid_type(shape.description);
}

// Gives the index in names for "name" or {"name": null}; the held form also takes {"name": {}}.
// The name is looked up before its content is checked, so an unknown name is reported first.
Result<std::size_t> read_unit_variant(Value v, std::span<const std::string_view> names,
                                      UnitForms forms) {
  auto lookup = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return unexpected(v.unknown_variant(name, names));
  };
  if (v.kind() == Kind::string) return lookup(v.string());
  if (v.kind() == Kind::object) {
    if (v.size() != 1) return unexpected(v.invalid_value("map with a single key"));
    const Member m = v.member(0);
    auto index = lookup(m.name);
    if (!index) return index;
    const bool unit = m.value.is_null() || (forms == UnitForms::held &&
                                            m.value.kind() == Kind::object && m.value.size() == 0);
    if (!unit) return unexpected(m.value.invalid_type("unit value"));
    return index;
  }
  return unexpected(v.invalid_type("string or map"));
}

std::optional<Error> read_elements(Value v, FieldReader element) {
  if (v.kind() != Kind::array) return v.invalid_type("a sequence");
  for (std::size_t i = 0; i < v.size(); ++i)
    if (auto failure = element(i, v.element(i))) return failure;
  return std::nullopt;
}

// Finds which variant a value is, from a tag member in an object or from the first element of an
// array, and returns its index in rules.names. The rest of the value is left for the caller to
// read.
Result<std::size_t> read_tag(Value v, const TagRules& rules) {
  auto tag = [&](Value t) -> Result<std::size_t> {
    if (t.kind() == Kind::string) {
      const std::string_view s = t.string();
      for (std::size_t i = 0; i < rules.names.size(); ++i)
        if (rules.names[i] == s) return i;
      return unexpected(t.unknown_variant(s, rules.names));
    }
    // With three names the indexes 0 to 2 pass and 3 is an invalid value. A negative integer is
    // not taken as an index and ends in the type error below.
    if (rules.accept_index && t.kind() == Kind::integer && !t.is_negative_integer()) {
      if (t.unsigned_integer() < rules.names.size())
        return static_cast<std::size_t>(t.unsigned_integer());
      return unexpected(
          t.invalid_value("variant index 0 <= i < " + std::to_string(rules.names.size())));
    }
    return unexpected(t.invalid_type("variant identifier"));
  };
  if (v.kind() == Kind::object) {
    std::optional<std::size_t> found;
    for (std::size_t m = 0; m < v.size(); ++m) {
      const Member member = v.member(m);
      // The loop goes on after the tag is found so that a second one is noticed. Each tag is
      // decoded where it stands, so a bad first tag is reported before a duplicate.
      if (member.name != rules.tag_key) continue;
      if (found) return unexpected(member.value.duplicate_field(rules.tag_key));
      auto index = tag(member.value);
      if (!index) return index;
      found = *index;
    }
    if (!found) return unexpected(v.missing_field(rules.tag_key));
    return *found;
  }
  if (v.kind() == Kind::array) {
    if (v.size() == 0) return unexpected(v.missing_field(rules.tag_key));
    return tag(v.element(0));
  }
  return unexpected(v.invalid_type(rules.description));
}

// Appends s as a JSON string literal. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays
// readable.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // As a signed char, such bytes would be negative and pass the test for control characters
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace kavrel::contracts::json
