/*
 * Turns the feature-availability document into a checked Registry, or into the first fault found.
 * parse works in stages: JSON syntax, the two top-level fields, the shape of every feature through
 * read_feature, and last the content rules in check_content, which compare features with each
 * other. A shape fault in a late feature is therefore reported before a content fault in an early
 * one. load_registry adds the document's name to a failure, and registry keeps the outcome for the
 * embedded text, success or error, for the whole process.
 */
#include "contracts/availability.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "contracts/json/reader.h"
#include "contracts/text_util.h"

namespace kavrel::contracts::availability {
namespace {

using json::Kind;
using json::Value;

constexpr std::string_view kDocumentFields[] = {"schema", "features"};
// read_feature pairs the first six names by position with its texts array and handles
// build_features, the seventh, separately; keep both orders in step.
constexpr std::string_view kFeatureFields[] = {"id",        "state",      "reason",        "owner_card",
                                               "grant_ref", "granted_on", "build_features"};
constexpr std::string_view kRegistryId = "registry";

// Rejects control characters and invisible ones such as the soft hyphen, zero-width characters,
// direction marks and the byte order mark, which would otherwise disappear in an error message.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF) {
    return false;
  }
  return true;
}

// The last member of an object with this name (a repeated key keeps its last value).
std::optional<Value> last_member(Value obj, std::string_view name) {
  std::optional<Value> found;
  for (std::size_t i = 0; i < obj.size(); ++i) {
    const json::Member m = obj.member(i);
    // No early exit here: a later member with the same name has to replace an earlier one.
    if (m.name == name) found = m.value;
  }
  return found;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_id_part(std::string_view part) {
  if (part.empty() || !is_lower(part.front())) return false;
  for (const char c : part) {
    if (!is_lower(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

// Splits at the first dot only. In "a.b.c" the second part is "b.c", which valid_id_part refuses
// because of its dot, so an id has at most two parts. "a." fails too, through the empty second
// part.
bool valid_id(std::string_view id) {
  const std::size_t dot = id.find('.');
  if (dot == std::string_view::npos) return valid_id_part(id);
  return valid_id_part(id.substr(0, dot)) && valid_id_part(id.substr(dot + 1));
}

// Decodes to code points first, so the limits of 10 and 160 count characters and not UTF-8 bytes.
bool valid_reason(std::string_view reason) {
  std::vector<char32_t> chars;
  std::size_t pos = 0;
  char32_t c = 0;
  while (const std::size_t n = utf8_next(reason, pos, c)) {
    chars.push_back(c);
    pos += n;
  }
  if (chars.size() < 10 || chars.size() > 160) return false;
  if (is_unicode_space(chars.front()) || is_unicode_space(chars.back())) return false;
  if (chars.back() != U'.') return false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t ch = chars[i];
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
    // A sentence mark followed by a space means a second sentence has begun. "Needs v1.2 of the
    // kit." passes, because the inner dot is followed by a digit and the final one by nothing.
    if ((ch == U'.' || ch == U'!' || ch == U'?') && i + 1 < chars.size() && is_unicode_space(chars[i + 1])) {
      return false;
    }
  }
  return true;
}

// Accepts exactly ten characters in the form YYYY-MM-DD. The length test comes first because the
// fixed indices below rely on it.
bool is_real_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> spans[] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < spans[i].second; ++k) {
      const char ch = d[spans[i].first + k];
      if (!is_digit(ch)) return false;
      parts[i] = parts[i] * 10 + (ch - '0');
    }
  }
  const int year = parts[0], month = parts[1], day = parts[2];
  // The month has to be in range before it indexes kDays.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024-02-29 and 2000-02-29 pass; 2023-02-29 and 1900-02-29 do not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= days;
}

using Failure = std::optional<AvailabilityError>;

// Shape pass of one element: the texts and the list, then the element as a feature record.
Failure read_feature(Value v, std::size_t index, FeatureAvailability& out) {
  // Errors name the element by position, such as features[3], until a string id is found; from
  // then on they use the id, even one that check_content would refuse.
  std::string label = "features[" + std::to_string(index) + "]";
  if (v.kind() == Kind::object) {
    if (auto id = last_member(v, "id"); id && id->kind() == Kind::string) label = std::string(id->string());
  }
  if (v.kind() != Kind::object) return AvailabilityError(label, "id must be a string");
  // The null entry stands at the position of "state", whose text goes to state_text because it
  // still has to be converted to the enum.
  std::string* const texts[] = {&out.id, nullptr, &out.reason, &out.owner_card, &out.grant_ref, &out.granted_on};
  std::string state_text;
  for (std::size_t f = 0; f < 6; ++f) {
    const auto value = last_member(v, kFeatureFields[f]);
    if (!value || value->kind() != Kind::string) {
      return AvailabilityError(label, std::string(kFeatureFields[f]) + " must be a string");
    }
    (texts[f] ? *texts[f] : state_text) = std::string(value->string());
  }
  const auto list = last_member(v, "build_features");
  // When the key is absent list_ok is false, which also stops the loop below from dereferencing an
  // empty optional.
  bool list_ok = list && list->kind() == Kind::array;
  for (std::size_t i = 0; list_ok && i < list->size(); ++i) list_ok = list->element(i).kind() == Kind::string;
  if (!list_ok) return AvailabilityError(label, "build_features must be an array of strings");
  for (std::size_t i = 0; i < list->size(); ++i) out.build_features.emplace_back(list->element(i).string());

  // The record itself: no other key, a known state.
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Unknown keys are looked for only after the known ones have the right type, so an element
    // with both faults reports the type fault.
    const json::Member m = v.member(i);
    bool known = false;
    for (const auto f : kFeatureFields) known |= (f == m.name);
    if (!known) return AvailabilityError(label, "state/fields: " + m.value.unknown_field(m.name, kFeatureFields).text());
  }
  const auto state = enum_from_text<FeatureState>(state_text);
  if (!state) {
    // Dereferencing is valid here, since the loop over the texts has already returned if "state"
    // was absent.
    const Value state_value = *last_member(v, "state");
    return AvailabilityError(
        label, "state/fields: " + state_value.unknown_variant(state_text, EnumTexts<FeatureState>::texts).text());
  }
  out.state = *state;
  return std::nullopt;
}

// The set, the map and previous hold views and pointers into features, so the vector and its
// strings must not change while this runs.
Failure check_content(const std::vector<FeatureAvailability>& features) {
  std::set<std::string_view> ids;
  std::map<std::string_view, std::string_view> owners;  // build feature -> first feature id
  const std::string* previous = nullptr;
  for (const auto& f : features) {
    if (!valid_id(f.id)) return AvailabilityError(f.id, "id format must match [a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)?");
    // Tested before the order, so the ids "a", "b", "a" are reported as a duplicate and not as out
    // of order.
    if (!ids.insert(f.id).second) return AvailabilityError(f.id, "duplicate id");
    // Compares bytes, which puts "a.b" before "a_b".
    if (previous && !(*previous < f.id)) return AvailabilityError(f.id, "features must be in id order");
    previous = &f.id;
    if (!valid_reason(f.reason)) {
      return AvailabilityError(
          f.id, "reason must be one plain sentence of 10 to 160 characters ending with a full stop");
    }
    // The grant fields go with the state: both filled when available, both completely empty
    // otherwise. A grant_ref of spaces alone fails in either case.
    if (f.state == FeatureState::Available) {
      if (trim_unicode(f.grant_ref).empty()) return AvailabilityError(f.id, "grant_ref must be non-empty when available");
      if (!is_real_date(f.granted_on)) {
        return AvailabilityError(f.id, "granted_on must be a real YYYY-MM-DD date when available");
      }
    } else {
      if (!f.grant_ref.empty()) return AvailabilityError(f.id, "grant_ref must be empty unless available");
      if (!f.granted_on.empty()) return AvailabilityError(f.id, "granted_on must be empty unless available");
    }
    for (const auto& name : f.build_features) {
      const auto [it, inserted] = owners.emplace(name, f.id);
      // A build feature belongs to one feature id. Repeating a name within the same feature is
      // accepted; only a different owner is a fault.
      if (!inserted && it->second != f.id) {
        return AvailabilityError(f.id, "build_features: `" + escape_debug(name) + "` also belongs to `" +
                                           std::string(it->second) + "`");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string escape_debug(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  char32_t c = 0;
  while (const std::size_t n = utf8_next(text, pos, c)) {
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(c)) {
          out.append(text.substr(pos, n));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
    pos += n;
  }
  return out;
}

Expected<FeatureState, json::Error> feature_state_from_json(json::Value v) {
  auto index = json::read_unit_variant(v, EnumTexts<FeatureState>::texts, json::UnitForms::direct);
  if (!index) return unexpected(std::move(index.error()));
  // The cast relies on EnumTexts listing the texts in the order in which FeatureState declares its
  // values.
  return static_cast<FeatureState>(*index);
}

// Only the id is escaped, so callers pass it raw; an id already escaped would get its backslashes
// doubled. The message is stored as given.
AvailabilityError::AvailabilityError(std::string_view id, std::string message)
    : id_(escape_debug(id)), message_(std::move(message)) {}

std::string AvailabilityError::to_string() const {
  return "feature-availability entry `" + id_ + "`: " + message_;
}

std::string RegistryError::to_string() const {
  return "release/feature-availability.json: " + error.to_string();
}

Expected<Registry, AvailabilityError> parse(std::string_view text) {
  const auto registry_error = [](const json::Error& e) {
    return unexpected(AvailabilityError(kRegistryId, e.text()));
  };
  auto doc = json::Document::parse(text);
  if (!doc) return registry_error(doc.error());
  Value schema, features;
  json::Shape shape;
  shape.fields = kDocumentFields;
  shape.description = "struct Document";
  shape.refuse_unknown = true;
  // The callback only stores the two values; their types are checked below, so that those faults
  // carry this parser's own messages.
  if (auto failure = json::read_fields(doc->root(), shape, [&](std::size_t field, Value v) -> std::optional<json::Error> {
        (field == 0 ? schema : features) = v;
        return std::nullopt;
      })) {
    return registry_error(*failure);
  }
  if (doc->trailing_error()) return registry_error(*doc->trailing_error());
  // The sign is tested before the value is read as unsigned. Registry::schema is not assigned, as
  // its default of 1 is the only accepted value.
  if (schema.kind() != Kind::integer || schema.is_negative_integer() || schema.unsigned_integer() != 1) {
    return unexpected(AvailabilityError(kRegistryId, "schema must be integer 1"));
  }
  if (features.kind() != Kind::array) return unexpected(AvailabilityError(kRegistryId, "features must be an array"));

  Registry registry;
  // Sized up front so that read_feature can fill each entry in place; on a failure the partly
  // filled registry is discarded.
  registry.features.resize(features.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (auto failure = read_feature(features.element(i), i, registry.features[i])) return unexpected(std::move(*failure));
  }
  if (auto failure = check_content(registry.features)) return unexpected(std::move(*failure));
  return registry;
}

Expected<Registry, RegistryError> load_registry(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return unexpected(RegistryError{std::move(parsed.error())});
  return std::move(*parsed);
}

const Expected<Registry, RegistryError>& registry() {
  // Built by the first caller; the others wait for it (thread-safe static initialisation).
  static const Expected<Registry, RegistryError> instance = load_registry(embedded_feature_availability_json());
  return instance;
}

}  // namespace kavrel::contracts::availability
