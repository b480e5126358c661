#pragma once
// Reading the fields of the library's stored records from nlohmann values (either flavour).
// Included by the record sources only: it brings in the whole of nlohmann/json.

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "library/kavrel_track.h"

namespace kavrel::app::json_fields {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string utf8(const QString& s) { return s.toStdString(); }

// The ordered object of a record's fields as its `forEachField` gives them (texts as UTF-8).
template <class Record>
nlohmann::ordered_json objectOfFields(const Record& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  record.forEachField([&out](const char* key, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>)
      out[key] = utf8(value);
    else
      out[key] = value;
  });
  return out;
}

// The value under `key`, or null when missing (a null value counts as missing too).
template <class Json>
const Json* present(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The text form of a value: a text as itself, a number as its decimal text, anything else as
// its JSON text.
template <class Json>
QString textForm(const Json& value) {
  if (value.is_string()) return qs(value.template get_ref<const std::string&>());
  if (value.is_number_float()) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.template get<double>()).ptr;
    return QString::fromLatin1(buffer, int(end - buffer));
  }
  return qs(value.dump());
}

// The readers below take a value found already (none when missing or null) or an object and key.
template <class Json>
std::optional<QString> textOf(const Json* value) {
  if (!value) return std::nullopt;
  return textForm(*value);
}

template <class Json>
std::optional<QString> text(const Json& object, const char* key) {
  return textOf(present(object, key));
}

// A number (integer or floating); the wrong type raises a format error naming `errorKey`.
template <class Json>
std::optional<double> numberOf(const Json* value, const char* errorKey) {
  if (!value) return std::nullopt;
  if (!value->is_number()) throw TrackFormatError(errorKey);
  return value->template get<double>();
}

// A number (integer or floating) under `key`; the wrong type raises a format error naming
// `errorKey` (the key itself unless given).
template <class Json>
std::optional<double> number(const Json& object, const char* key, const char* errorKey = nullptr) {
  return numberOf(present(object, key), errorKey ? errorKey : key);
}

// The number's whole part, held within the range of the target type.
template <class Int>
Int truncated(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (t >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return Int(t);
}

template <class Int, class Json>
std::optional<Int> integerOf(const Json* value, const char* key) {
  if (!value) return std::nullopt;
  if (!value->is_number()) throw TrackFormatError(key);
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    const std::int64_t v = value->template get<std::int64_t>();
    if (v < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
    if (v > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
    return Int(v);
  }
  if (value->is_number_unsigned()) {
    const std::uint64_t v = value->template get<std::uint64_t>();
    return v > std::uint64_t(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max() : Int(v);
  }
  return truncated<Int>(value->template get<double>());
}

template <class Json, class Int>
std::optional<Int> integer(const Json& object, const char* key) {
  return integerOf<Int>(present(object, key), key);
}

// True only for the boolean true.
template <class Json>
bool flagOf(const Json* member) {
  return member && member->is_boolean() && member->template get<bool>();
}

template <class Json>
bool flag(const Json& object, const char* key) {
  const auto it = object.find(key);
  return flagOf(it == object.end() ? nullptr : &*it);
}

template <class Json>
void requireObject(const Json& value) {
  if (!value.is_object()) throw TrackFormatError("", "the entry is not a JSON object");
}

}  // namespace kavrel::app::json_fields
