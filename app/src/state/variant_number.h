#pragma once
// Numbers carried in QVariants (engine JSON, action values): any integer or floating type.

#include <QVariant>

#include <optional>

namespace kavrel::app {

inline std::optional<double> variantNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toDouble();
    default:
      return std::nullopt;
  }
}

}  // namespace kavrel::app
