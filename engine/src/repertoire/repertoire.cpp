/*
 * Turns the embedded catalogue text into checked rows and writes the reduced JSON view of them.
 * Parsing goes from whole to part: the text must parse with unique keys, no string may name a
 * reference, the outer shape and schema must match, then each row passes its own rules, and last
 * come the rules between rows. The first broken rule ends the parse with its numeric code, so the
 * order of the checks decides which error a bad catalogue reports. The readers handed to the field
 * helper share one form, a JSON value in and a result out, which lets a missing key go through the
 * same reader as a null. One parsed catalogue, or its error, is kept for the life of the process.
 */
#include "repertoire/repertoire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <span>
#include <type_traits>
#include <utility>

#include "contracts/hw_records.h"
#include "contracts/json/writer.h"

namespace kavrel::engine::repertoire {

namespace json = contracts::json;
using contracts::unexpected;
using transition::ExitFX;
using transition::TransitionMove;

namespace {

// The position of a tag is the numeric value of its enumerator: read_tag casts the matched index
// to the enum, and tag() indexes with the enum unchecked. Reordering or inserting an entry here
// without the same change in the enum gives rows the wrong meaning. The family order is also the
// order in which rows must appear.
constexpr std::array<std::string_view, 9> kFamilyTags{
    "transition", "transition_variant", "chooser_rule", "performer_move", "live_move",
    "layer",      "mashup",             "show_control", "outside"};
// Runs parallel to kFamilyTags, so "layer" at index 5 has the letter 'A' and its IDs look like
// "A07".
constexpr std::array<char, 9> kFamilyLetters{'T', 'V', 'C', 'P', 'L', 'A', 'M', 'S', 'X'};
constexpr std::array<std::string_view, 3> kStateTags{"not_delivered", "delivered", "excluded"};
constexpr std::array<std::string_view, 5> kNeedTags{"stems", "hp_echo_send", "sampler_content",
                                                    "sample_library", "layer_plan"};
constexpr std::array<std::string_view, 4> kReasonTags{"reference_off", "personal_content",
                                                      "studio_tool", "operator_tool"};
constexpr std::string_view kSchema = "kavrel-repertoire/1";

// Codes run from 0 to 17 and tell which rule failed; the message carries the detail, often just
// the row ID or the offending value.
RepertoireError error(std::uint8_t code, std::string message) {
  return RepertoireError{std::move(message), code};
}

// ---- the strict reader with unique keys ------------------------------------------------------

std::optional<json::Error> first_repeated_key(json::Value v) {
  // All names of an object are compared before any value is entered, so for
  // {"a":{"b":1,"b":2},"a":3} the repeated outer "a" is reported, not the inner "b". The set holds
  // views into the document, which must stay alive during the walk.
  if (v.kind() == json::Kind::object) {
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json::Member m = v.member(i);
      if (!seen.insert(m.name).second) return m.value.custom("duplicate JSON object key");
    }
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = first_repeated_key(v.member(i).value)) return e;
  } else if (v.kind() == json::Kind::array) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto e = first_repeated_key(v.element(i))) return e;
  }
  // Scalars, and containers whose whole content passed, end here.
  return std::nullopt;
}

// ---- reference strings -------------------------------------------------------------------------

bool names_a_reference(std::string_view s) {
  // The match is case-sensitive and may sit anywhere in the string, so "x/Models/y" is caught
  // while "models/y" is not.
  static constexpr std::string_view kParts[] = {".swift", ".py", "Models/", "Sources/", "script/"};
  return std::any_of(std::begin(kParts), std::end(kParts),
                     [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}

std::optional<RepertoireError> check(std::string_view s) {
  if (names_a_reference(s)) return error(16, "reference path or extension in catalogue");
  return std::nullopt;
}

std::optional<RepertoireError> reject_reference_strings(json::Value v) {
  // Walks the whole tree in document order and stops at the first hit. Numbers, booleans and null
  // hold no text and pass.
  switch (v.kind()) {
    case json::Kind::string:
      return check(v.string());
    case json::Kind::array:
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto e = reject_reference_strings(v.element(i))) return e;
      return std::nullopt;
    case json::Kind::object:
      for (std::size_t i = 0; i < v.size(); ++i) {
        const json::Member m = v.member(i);
        // Key names are tested like values, so a reference can't hide in the name of a constant.
        if (auto e = check(m.name)) return e;
        if (auto e = reject_reference_strings(m.value)) return e;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- fields of a row ---------------------------------------------------------------------------

// A missing key reads as null; this document lends the null value.
json::Value null_value() {
  // Static because the value handed out refers to this document and is used after the function
  // returns.
  static const json::Document doc = std::move(*json::Document::parse("null"));
  return doc.root();
}

std::optional<json::Value> member_of(json::Value object, std::string_view key) {
  // A row that is not an object looks like one with every key missing, so it fails at the first
  // required field instead of needing a check of its own.
  if (object.kind() != json::Kind::object) return std::nullopt;
  // The first match is the only one, since unique_value has already refused repeated names.
  for (std::size_t i = 0; i < object.size(); ++i)
    if (object.member(i).name == key) return object.member(i).value;
  return std::nullopt;
}

// A key whose value is null counts as present. That matters where a key must be absent: "engine":
// null on a row that is not a transition is still refused.
bool has_key(json::Value object, std::string_view key) { return member_of(object, key).has_value(); }

// Extracts T from a reader's Expected<T, E>, so field() can keep the reader's value type while
// replacing its error type.
template <class R>
struct ValueOf;
template <class T, class E>
struct ValueOf<contracts::Expected<T, E>> {
  using type = T;
};

// Reads `key` of the row with `read`; a failure is the field message under `code`.
template <class F>
auto field(json::Value object, std::string_view key, std::uint8_t code, F&& read)
    -> contracts::Expected<typename ValueOf<std::invoke_result_t<F&, json::Value>>::type,
                           RepertoireError> {
  // The reader runs even when the key is missing, so each reader decides what null means to it.
  const auto present = member_of(object, key);
  auto result = read(present ? *present : null_value());
  if (!result) {
    std::string m(key);
    m += ": ";
    // For a missing key the error arose on the lent null document, not in the row, so only the
    // bare message is used.
    m += present ? result.error().text() : result.error().message;
    return unexpected(error(code, std::move(m)));
  }
  return std::move(*result);
}

template <class E, std::size_t N>
json::Result<E> read_tag(json::Value v, const std::array<std::string_view, N>& names) {
  auto index = json::read_unit_variant(v, names, json::UnitForms::direct);
  if (!index) return unexpected(std::move(index.error()));
  // The index is a position in `names`, so the cast is right only while that table follows the
  // enum's order.
  return static_cast<E>(*index);
}

json::Result<std::string> read_text(json::Value v) { return v.to_string(); }

json::Result<Scalar> read_scalar(json::Value v) {
  Scalar s;
  // The kind records which member holds the value. Integers are split by sign, so the full
  // unsigned 64-bit range fits next to negative numbers. Booleans, null and containers are
  // refused.
  switch (v.kind()) {
    case json::Kind::integer:
      if (v.is_negative_integer()) {
        s.kind = Scalar::Kind::negative_integer;
        s.i = v.signed_integer();
      } else {
        s.kind = Scalar::Kind::unsigned_integer;
        s.u = v.unsigned_integer();
      }
      return s;
    case json::Kind::real:
      s.kind = Scalar::Kind::real;
      s.real = v.real();
      return s;
    case json::Kind::string:
      s.kind = Scalar::Kind::text;
      s.text = std::string(v.string());
      return s;
    default:
      return unexpected(v.custom("data did not match any variant of untagged enum Constant"));
  }
}

json::Result<Constant> read_constant(json::Value v) {
  Constant c;
  // A list may be empty, but its elements must be scalars, so a list inside a list fails. is_list
  // keeps [5] distinct from 5, which would otherwise both be one stored value.
  if (v.kind() == json::Kind::array) {
    c.is_list = true;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto s = read_scalar(v.element(i));
      // The failure is raised on the list as a whole, not on the element that caused it.
      if (!s) return unexpected(v.custom("data did not match any variant of untagged enum Constant"));
      c.values.push_back(std::move(*s));
    }
    return c;
  }
  auto s = read_scalar(v);
  if (!s) return unexpected(std::move(s.error()));
  // A constant that is not a list holds exactly one value; public_view_json relies on this when it
  // calls front().
  c.values.push_back(std::move(*s));
  return c;
}

json::Result<std::map<std::string, Constant>> read_constants(json::Value v) {
  if (v.kind() != json::Kind::object) return unexpected(v.invalid_type("a map"));
  std::map<std::string, Constant> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const json::Member m = v.member(i);
    auto c = read_constant(m.value);
    if (!c) return unexpected(std::move(c.error()));
    // emplace would silently keep the first of two equal names, but repeated keys were refused
    // before this point. The map also puts the names in sorted order.
    out.emplace(std::string(m.name), std::move(*c));
  }
  return out;
}

template <class T, class F>
json::Result<std::vector<T>> read_list(json::Value v, F&& read_one) {
  std::vector<T> out;
  // The callback returns an error to stop and nullopt to go on. Elements gathered before a failure
  // are dropped with `out`.
  auto failure = json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto one = read_one(e);
    if (!one) return std::move(one.error());
    out.push_back(std::move(*one));
    return std::nullopt;
  });
  if (failure) return unexpected(std::move(*failure));
  return out;
}

json::Result<Proof> read_proof(json::Value v) {
  static constexpr std::string_view kFields[] = {"file", "test"};
  Proof p;
  // `f` is the position of the key in kFields, so 0 is "file" and 1 is "test", whatever their
  // order in the JSON.
  auto failure = json::read_fields(v, json::Shape::exact_object(kFields, "struct Proof"), [&](std::size_t f, json::Value x) {
    return json::assign(f == 0 ? p.file : p.test, x.to_string());
  });
  if (failure) return unexpected(std::move(*failure));
  return p;
}

json::Result<std::vector<Proof>> read_proofs(json::Value v) { return read_list<Proof>(v, read_proof); }

json::Result<Engine> read_engine(json::Value v) {
  static constexpr std::string_view kFields[] = {"move", "exit_fx"};
  Engine e;
  auto failure = json::read_fields(v, json::Shape::exact_object(kFields, "struct Engine"), [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
    if (f == 0) {
      auto m = json::read_unit_variant(x, TransitionMove::names, json::UnitForms::direct);
      if (!m) return std::move(m.error());
      // The index in the names table is taken as the code, and from_code is dereferenced
      // unchecked, so names must be listed in code order with no gaps.
      e.move = *TransitionMove::from_code(static_cast<std::uint8_t>(*m));
      return std::nullopt;
    }
    auto fx = json::read_unit_variant(x, ExitFX::names, json::UnitForms::direct);
    if (!fx) return std::move(fx.error());
    e.exit_fx = *ExitFX::from_code(static_cast<std::uint8_t>(*fx));
    return std::nullopt;
  });
  if (failure) return unexpected(std::move(*failure));
  return e;
}

bool exit_fits_move(const Engine& e) {
  // The two drop moves demand the echo exit, fx_exit takes any exit, and every other move must
  // have none. A newly added move falls under the last rule until it gets a case here.
  switch (e.move.code()) {
    case TransitionMove::drop_mix:
    case TransitionMove::drop_swap:
      return e.exit_fx.code() == ExitFX::echo;
    case TransitionMove::fx_exit:
      return true;
    default:
      return e.exit_fx.code() == ExitFX::none;
  }
}

// ---- text rules --------------------------------------------------------------------------------

// Decodes valid UTF-8 (the reader has checked it) into scalar values.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and its low bits start the value; each following byte adds
    // six bits. "é" is C3 A9: length 2, C3 & 1F = 3, then (3 << 6) | 29 = E9 in hex.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The bound on i + k keeps the read inside the view even if a sequence were cut short.
    for (int k = 1; k < len && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_white_space(char32_t c) {
  // This is Unicode's White_Space set, so the no-break space A0 counts, but the zero-width space
  // 200B does not.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Not blank, not padded, at most `limit` characters, no control character.
bool display_text_ok(std::string_view s, std::size_t limit) {
  const auto cps = code_points(s);
  // The empty test must come first, because front() and back() need at least one element.
  if (cps.empty() || is_white_space(cps.front()) || is_white_space(cps.back())) return false;
  // The limit counts code points, not bytes: 28 times "é" is 56 bytes and still fits a limit of
  // 28.
  if (cps.size() > limit) return false;
  return std::none_of(cps.begin(), cps.end(),
                      [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

bool is_blank(std::string_view s) {
  const auto cps = code_points(s);
  // An empty string is blank too, since all_of is true for an empty range.
  return std::all_of(cps.begin(), cps.end(), is_white_space);
}

// Plain ASCII ranges, independent of the locale, so accented letters never pass in keys, owners or
// IDs.
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool key_ok(std::string_view k) {
  // The length test also guards front() against an empty string. A key starts with a letter, so
  // "2x_drop" is refused.
  if (k.size() < 3 || k.size() > 32 || !lower(k.front())) return false;
  return std::all_of(k.begin(), k.end(), [](char c) { return lower(c) || digit(c) || c == '_'; });
}

bool owner_ok(std::string_view o) {
  // Unlike a key, an owner may start with a digit and uses hyphens, not underscores.
  if (o.size() < 3 || o.size() > 61 || !(lower(o.front()) || digit(o.front()))) return false;
  return std::all_of(o.begin(), o.end(), [](char c) { return lower(c) || digit(c) || c == '-'; });
}

// Evaluates `expr` once, returns its error from the enclosing function, or moves its value into a
// new local `var`. It expands to several statements, so it can't be the unbraced body of an if,
// and each name can be used only once per scope.
#define KAVREL_TRY(var, expr)                             \
  auto var##_read = (expr);                               \
  if (!var##_read) return unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// The rules of one row, on its JSON object, in their fixed order.
contracts::Expected<Row, RepertoireError> validate_row(json::Value object) {
  Row row;
  // The family comes first because the ID letter and the engine rule depend on it.
  KAVREL_TRY(family, field(object, "family", 6, [](json::Value v) { return read_tag<Family>(v, kFamilyTags); }));
  row.family = family;

  KAVREL_TRY(id, field(object, "id", 2, read_text));
  // The size test must precede the indexing. With family "layer", "A07" passes, while "L07" and
  // "A7" fail.
  if (id.size() != 3 || id[0] != id_letter(family) || !digit(id[1]) || !digit(id[2]))
    return unexpected(error(2, id));
  row.id = id;

  KAVREL_TRY(key, field(object, "key", 4, read_text));
  if (!key_ok(key)) return unexpected(error(4, key));
  row.key = key;

  KAVREL_TRY(name, field(object, "name", 7, read_text));
  if (!display_text_ok(name, 28)) return unexpected(error(7, row.id + ": invalid name"));
  row.name = name;

  KAVREL_TRY(hear, field(object, "hear", 8, read_text));
  // A sentence break is an end mark followed by a space. "Echo out. Then cut." is refused, while
  // "Fades over 3.5 beats." passes because neither dot has a space after it.
  const bool two_sentences = hear.find(". ") != std::string::npos ||
                             hear.find("! ") != std::string::npos ||
                             hear.find("? ") != std::string::npos;
  if (!display_text_ok(hear, 140) || two_sentences)
    return unexpected(error(8, row.id + ": invalid hear"));
  row.hear = hear;

  KAVREL_TRY(constants, field(object, "constants", 9, read_constants));
  row.constants = std::move(constants);

  KAVREL_TRY(owners, field(object, "owners", 10, [](json::Value v) { return read_list<std::string>(v, read_text); }));
  // Between one and three owners are required.
  if (owners.empty() || owners.size() > 3 || !std::all_of(owners.begin(), owners.end(), owner_ok))
    return unexpected(error(10, row.id));
  row.owners = std::move(owners);

  KAVREL_TRY(needs, field(object, "needs", 11, [](json::Value v) {
               return read_list<Need>(v, [](json::Value n) { return read_tag<Need>(n, kNeedTags); });
             }));
  // Searches only the entries before i; a find that does not stop at the end of that prefix means
  // a repeat. An empty list is fine. For stems, layer_plan, stems the third entry finds the first.
  for (std::size_t i = 0; i < needs.size(); ++i)
    if (std::find(needs.begin(), needs.begin() + static_cast<std::ptrdiff_t>(i), needs[i]) !=
        needs.begin() + static_cast<std::ptrdiff_t>(i))
      return unexpected(error(11, row.id));
  row.needs = std::move(needs);

  KAVREL_TRY(state, field(object, "state", 12, [](json::Value v) { return read_tag<State>(v, kStateTags); }));
  row.state = state;

  // The reason belongs to excluded rows alone; on any other state the mere presence of the key is
  // an error.
  if (state == State::excluded) {
    KAVREL_TRY(reason, field(object, "excluded_reason", 14,
                             [](json::Value v) { return read_tag<ExcludedReason>(v, kReasonTags); }));
    row.excluded_reason = reason;
  } else if (has_key(object, "excluded_reason")) {
    return unexpected(error(14, row.id));
  }

  KAVREL_TRY(proof, field(object, "proof", 13, read_proofs));
  // True in both bad cases: delivered without proof (true == true) and proof on a row that is not
  // delivered (false == false).
  if ((state == State::delivered) == proof.empty()) return unexpected(error(13, row.id));
  for (const auto& p : proof)
    if (is_blank(p.file) || is_blank(p.test)) return unexpected(error(13, row.id));
  row.proof = std::move(proof);

  // Only transitions carry an engine, so later code can test row.engine without looking at the
  // family.
  if (family == Family::transition) {
    KAVREL_TRY(engine, field(object, "engine", 15, read_engine));
    if (!exit_fits_move(engine)) return unexpected(error(15, row.id));
    row.engine = engine;
  } else if (has_key(object, "engine")) {
    return unexpected(error(15, row.id));
  }
  return row;
}

#undef KAVREL_TRY

// The row read as a whole: unknown keys are refused and `policy_proof` is read (absent: empty).
std::optional<json::Error> read_whole_row(json::Value object, Row& row) {
  // The positions are used below as bit numbers and as the value of `f`, so inserting a name means
  // updating both.
  static constexpr std::string_view kFields[] = {
      "id",    "key",   "family",          "name",  "hear",         "constants", "owners",
      "needs", "state", "excluded_reason", "proof", "policy_proof", "engine"};
  json::Shape shape = json::Shape::exact_object(kFields, "struct Row");
  // Bits 9, 11 and 12 are excluded_reason, policy_proof and engine, the keys a row may leave out.
  shape.optional = (std::uint64_t{1} << 9) | (std::uint64_t{1} << 11) | (std::uint64_t{1} << 12);
  return json::read_fields(object, shape, [&](std::size_t f, json::Value v) -> std::optional<json::Error> {
    if (f != 11) return std::nullopt;  // already read by the row rules
    return json::assign(row.policy_proof, read_proofs(v));
  });
}

bool before(const Row& a, const Row& b) {
  // Families compare by enum value. Within a family the IDs share a letter and have two digits, so
  // text order equals number order: "T09" precedes "T10".
  if (a.family != b.family) return a.family < b.family;
  return a.id < b.id;
}

void write_scalar(json::Writer& w, const Scalar& s) {
  // Writes each number through the call for its stored kind, so an integer is not turned into a
  // real on the way out.
  switch (s.kind) {
    case Scalar::Kind::unsigned_integer:
      w.unsigned_integer(s.u);
      break;
    case Scalar::Kind::negative_integer:
      w.integer(s.i);
      break;
    case Scalar::Kind::real:
      w.f64(s.real);
      break;
    case Scalar::Kind::text:
      w.string(s.text);
      break;
  }
}

}  // namespace

std::string_view tag(Family f) noexcept { return kFamilyTags[static_cast<std::size_t>(f)]; }
std::string_view tag(State s) noexcept { return kStateTags[static_cast<std::size_t>(s)]; }
std::string_view tag(Need n) noexcept { return kNeedTags[static_cast<std::size_t>(n)]; }
std::string_view tag(ExcludedReason r) noexcept { return kReasonTags[static_cast<std::size_t>(r)]; }
char id_letter(Family f) noexcept { return kFamilyLetters[static_cast<std::size_t>(f)]; }

json::Result<json::Document> unique_value(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) {
    json::Error e = std::move(doc.error());
    // The only number the reader refuses is one beyond the range of a double.
    if (e.message == "number out of range") e.message = "non-finite number";
    return unexpected(std::move(e));
  }
  // Repeated keys are looked for before trailing text, so a document with both faults reports the
  // repeated key.
  if (auto repeated = first_repeated_key(doc->root())) return unexpected(std::move(*repeated));
  // Parsing alone accepts text after the first value; this check is what refuses it.
  if (doc->trailing_error()) return unexpected(*doc->trailing_error());
  return std::move(*doc);
}

contracts::Expected<Repertoire, RepertoireError> Repertoire::parse(std::string_view text) {
  auto doc = unique_value(text);
  if (!doc) return unexpected(error(0, doc.error().text()));
  const json::Value root = doc->root();
  // Runs on the whole tree before its shape is checked, so a reference string under an unknown key
  // gives code 16, not code 1.
  if (auto refused = reject_reference_strings(root)) return unexpected(std::move(*refused));

  static constexpr std::string_view kDocFields[] = {"schema", "rows"};
  std::string schema;
  json::Value rows_value;
  auto failure = json::read_fields(root, json::Shape::exact_object(kDocFields, "struct Document"), [&](std::size_t f, json::Value v) -> std::optional<json::Error> {
    if (f == 0) return json::assign(schema, v.to_string());
    if (v.kind() != json::Kind::array) return v.invalid_type("a sequence");
    // Only a view into `doc`, which lives until parse returns. Its kind was checked just above, so
    // the row loop can rely on an array.
    rows_value = v;
    return std::nullopt;
  });
  if (failure) return unexpected(error(1, failure->text()));
  if (schema != kSchema) return unexpected(error(1, "unsupported schema"));

  Repertoire out;
  std::set<std::string> ids, keys;
  // Pairs of move code and exit code already taken; two transitions may not share both.
  std::set<std::pair<std::uint8_t, std::uint8_t>> pairs;
  for (std::size_t i = 0; i < rows_value.size(); ++i) {
    const json::Value object = rows_value.element(i);
    auto row = validate_row(object);
    if (!row) return unexpected(std::move(row.error()));
    // Comes after the row rules, so a wrong field gets its own code and only what remains, such as
    // an unknown key, falls under code 1.
    if (auto whole = read_whole_row(object, *row))
      return unexpected(error(1, row->id + ": " + whole->text()));
    if (!ids.insert(row->id).second) return unexpected(error(3, row->id));
    if (!keys.insert(row->key).second) return unexpected(error(5, row->key));
    if (row->engine && !pairs.insert({row->engine->move.code(), row->engine->exit_fx.code()}).second)
      return unexpected(error(15, "duplicate transition pair"));
    // The row is moved from here, so the uniqueness checks that read it must stay above; the sets
    // keep their own copies.
    out.rows.push_back(std::move(*row));
  }
  // Rows out of order are refused, not sorted. Comparing neighbours is enough because the order is
  // transitive, and a catalogue of zero or one row passes.
  for (std::size_t i = 1; i < out.rows.size(); ++i)
    if (!before(out.rows[i - 1], out.rows[i]))
      return unexpected(error(17, "rows must follow family and ID order"));
  // Hashes the raw text, so even a change of white space gives a new revision.
  out.revision = contracts::fnv1a64(text);
  return out;
}

const contracts::Expected<Repertoire, RepertoireError>& Repertoire::get() {
  // A function-local static is initialised once; callers arriving meanwhile wait for it.
  static const contracts::Expected<Repertoire, RepertoireError> cell =
      parse(contracts::embedded_repertoire_json());
  // A failed parse is cached as well: every caller gets the same error and nothing is retried. The
  // reference stays valid until static objects are destroyed.
  return cell;
}

std::string public_view_json(const Repertoire& repertoire) {
  char hex[17];
  // to_chars writes neither leading zeros nor a terminator, so the length comes from res.ptr. A
  // revision of hex abc gives 3 digits, and 13 zeros in front make "0000000000000abc".
  auto res = std::to_chars(hex, hex + 16, repertoire.revision, 16);
  const std::size_t digits = static_cast<std::size_t>(res.ptr - hex);
  std::string revision(16 - digits, '0');
  revision.append(hex, digits);

  json::Writer w;
  // Keys are written in alphabetical order at every level, and the writer calls below fix that
  // order by hand. Owners, proof and policy_proof are left out of the view.
  w.begin_object().key("revision").string(revision).key("rows").begin_array();
  for (const Row& row : repertoire.rows) {
    w.begin_object().key("constants").begin_object();
    for (const auto& [name, c] : row.constants) {
      w.key(name);
      if (c.is_list) {
        w.begin_array();
        for (const auto& s : c.values) write_scalar(w, s);
        w.end_array();
      } else {
        write_scalar(w, c.values.front());
      }
    }
    w.end_object();
    // Optional parts are omitted when absent, not written as null.
    if (row.engine) {
      w.key("engine").begin_object()
          .key("exit_fx").string(row.engine->exit_fx.name())
          .key("move").string(row.engine->move.name())
          .end_object();
    }
    if (row.excluded_reason) w.key("excluded_reason").string(tag(*row.excluded_reason));
    w.key("family").string(tag(row.family))
        .key("hear").string(row.hear)
        .key("id").string(row.id)
        .key("key").string(row.key)
        .key("name").string(row.name)
        .key("needs").begin_array();
    for (Need n : row.needs) w.string(tag(n));
    w.end_array().key("state").string(tag(row.state)).end_object();
  }
  w.end_array().key("schema").string("kavrel-repertoire-view/1").end_object();
  return w.take();
}

}  // namespace kavrel::engine::repertoire
