/*
 * Turns parsed JSON into Qt variants by walking the tree recursively, and parses text while
 * watching for object keys that occur twice. Both roads limit nesting: the walk counts depth and
 * throws, the parser tests the raw text first and gives no document. They share no state, so a
 * caller can parse with one and convert with the other.
 */
#include "ffi/json_value.h"

#include <QVariantList>
#include <QVariantMap>

#include <set>
#include <string>
#include <vector>

#include "state/stores/json_nesting.h"

namespace kavrel::app {

namespace {

QVariant toVariant(const nlohmann::json& value, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      // The root has depth 0, so kMaxJsonNesting containers may be nested and one more throws.
      // Scalars are not counted.
      if (depth >= kMaxJsonNesting) throw JsonNestingError();
      QVariantMap map;
      // The object's keys come in ascending order, mostly the map's own: each goes in at the end.
      for (auto it = value.begin(); it != value.end(); ++it)
        map.insert(map.cend(), QString::fromStdString(it.key()), toVariant(it.value(), depth + 1));
      return map;
    }
    case nlohmann::json::value_t::array: {
      if (depth >= kMaxJsonNesting) throw JsonNestingError();
      QVariantList list;
      list.reserve(static_cast<qsizetype>(value.size()));
      for (const auto& item : value) list.append(toVariant(item, depth + 1));
      return list;
    }
    case nlohmann::json::value_t::string:
      return QString::fromStdString(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return QVariant::fromValue<qint64>(value.get<std::int64_t>());
    // The parser gives non-negative integers this type, so a plain 5 arrives here and becomes
    // qint64. 9223372036854775807 still fits; 9223372036854775808 stays quint64.
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue<qint64>(static_cast<qint64>(u));
      return QVariant::fromValue<quint64>(u);
    }
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    default:
      return {};
  }
}

}  // namespace

QVariant jsonToVariant(const nlohmann::json& value) { return toVariant(value, 0); }

std::optional<nlohmann::json> parseJsonNoticingRepeats(std::string_view text, bool* repeatedKey) {
  if (repeatedKey != nullptr) *repeatedKey = false;
  if (!jsonNestingWithin(text)) return std::nullopt;
  // One key set for each object still open, innermost last: {"a":{"a":1}} has no repeat,
  // {"a":1,"a":2} has one.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto notice = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  // The last argument turns exceptions off, so bad text gives a discarded value, tested below.
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), notice, false);
  if (repeatedKey != nullptr) *repeatedKey = repeated;
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace kavrel::app
