/*
 * Converts between engine JSON text and Qt maps, and manages the lifetime of reply texts. Both
 * decoders check nesting depth before parsing and accept only an object at the top; one explains a
 * failure in an error map, the other just answers none.
 */
#include "ffi/ffi_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include <nlohmann/json.hpp>

#include "ffi/json_value.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

const QVariantMap& engineUnavailableMap() {
  static const QVariantMap map{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("engine_unavailable")}};
  return map;
}

QVariantMap ffiErrorMap(const QString& text) {
  return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
}

bool isUsableNativePath(const QString& path) {
  // Trimming serves only the blank test; the path itself is not changed.
  return !path.trimmed().isEmpty() && !path.contains(QChar(u'\0'));
}

QVariantMap decodeFfiJsonMap(const QByteArray& text, const QString& label) {
  if (!jsonNestingWithin(std::string_view(text.constData(), std::size_t(text.size()))))
    return ffiErrorMap(QStringLiteral("Malformed ") + label + QStringLiteral(" JSON response: ") +
                       QString::fromUtf8(JsonNestingError().what()));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text.constData(), text.constData() + text.size());
  } catch (const nlohmann::json::parse_error& e) {
    return ffiErrorMap(QStringLiteral("Malformed ") + label + QStringLiteral(" JSON response: ") +
                       QString::fromUtf8(e.what()));
  }
  // Valid JSON such as [1] or null ends here, with a different message from text that fails to
  // parse.
  if (!parsed.is_object())
    return ffiErrorMap(QStringLiteral("Invalid ") + label + QStringLiteral(" JSON response: expected object"));
  return jsonToVariant(parsed).toMap();
}

std::optional<QVariantMap> decodeJsonObject(const QByteArray& text) {
  if (!jsonNestingWithin(std::string_view(text.constData(), std::size_t(text.size())))) return std::nullopt;
  // The final false turns parse exceptions off, so bad text yields a discarded value, tested next.
  nlohmann::json parsed = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return jsonToVariant(parsed).toMap();
}

bool isNumberVariant(const QVariant& value) {
  // Bool is not listed, so true is no number here although QVariant could convert it to 1.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

QByteArray encodeFfiJson(const QVariantMap& request) {
  return QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact);
}

// The bytes are copied, so the result outlives the reply's release.
QByteArray NativeReply::bytes() const { return text_ == nullptr ? QByteArray() : QByteArray(text_); }

void NativeReply::reset() {
  if (text_ == nullptr) return;
  char* text = text_;
  // Cleared before the release, so a later reset or the destructor finds null and does not free
  // twice.
  text_ = nullptr;
  release_(text);
}

}  // namespace kavrel::app
