#include "hardware/hardware_types.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace kavrel::app {

namespace {

template <class T>
T hwReadLittleEndian(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));  // every supported target is little-endian
  return value;
}

bool hwIsJsonInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

HardwareRecord HardwareRecord::fromBytes(const unsigned char* record) {
  HardwareRecord r;
  r.timestampUs = hwReadLittleEndian<std::uint64_t>(record + 0);
  r.kind = hwReadLittleEndian<std::uint16_t>(record + 12);
  r.flags = hwReadLittleEndian<std::uint16_t>(record + 14);
  r.device = hwReadLittleEndian<std::int16_t>(record + 16);
  r.deck = hwReadLittleEndian<std::int8_t>(record + 18);
  r.index = hwReadLittleEndian<std::int16_t>(record + 20);
  r.code = hwReadLittleEndian<std::int16_t>(record + 22);
  r.ticks = hwReadLittleEndian<std::int32_t>(record + 24);
  r.value = hwReadLittleEndian<double>(record + 32);
  return r;
}

QString HardwareRecordLayout::text() const {
  return QStringLiteral("%1/%2/%3/%4/%5").arg(version).arg(commandSize).arg(feedbackSize).arg(rawEventSize).arg(layoutHash);
}

QString HardwareUnavailableReason::text() const {
  switch (kind) {
    case Kind::libraryMissing:
      return QStringLiteral("The controller library is missing.");
    case Kind::symbolMissing:
      return QStringLiteral("The controller library lacks a required function.");
    case Kind::layoutMismatch:
      return QStringLiteral("Controller record layouts differ: ") + detail;
    case Kind::startFailed:
      return detail;
    case Kind::startTimeout:
      return QStringLiteral("The controller session did not start within ") + detail + QLatin1Char('.');
    case Kind::bridgeRefused:
      return QStringLiteral("The engine refused the controller bridge.");
  }
  return detail;
}

std::optional<HardwareUnavailableReason> validateHardwareLayouts(const HardwareRecordLayout& hardware,
                                                                 const HardwareRecordLayout& engine) {
  if (hardware == engine && hardware.version == 1 && hardware.commandSize == 56 && hardware.rawEventSize == 32 &&
      hardware.feedbackSize == 16)
    return std::nullopt;
  return HardwareUnavailableReason::layoutMismatch(QStringLiteral("UI command/raw/layout: 56/32/24; hardware: ") +
                                                   hardware.text() + QStringLiteral("; engine: ") + engine.text());
}

QByteArray HardwareStartConfig::json() const {
  nlohmann::json doc = nlohmann::json::object();
  nlohmann::json keys = nlohmann::json::array();
  for (const QString& key : acceptedDeviceKeys) keys.push_back(key.toStdString());
  doc["accepted_device_keys"] = std::move(keys);
  doc["user_profiles_dir"] = userProfilesDir ? nlohmann::json(userProfilesDir->toStdString()) : nlohmann::json();
  return QByteArray::fromStdString(doc.dump());
}

HardwareBridgeStats HardwareBridgeStats::fromJson(const QVariantMap& map) {
  const QVariant attached = map.value(QStringLiteral("attached"));
  const QVariant polls = map.value(QStringLiteral("polls"));
  const QVariant dropped = map.value(QStringLiteral("app_ring_dropped"));
  if (attached.typeId() != QMetaType::Bool) throw std::runtime_error("bridge statistics: \"attached\" is not a bool");
  if (!hwIsJsonInteger(polls)) throw std::runtime_error("bridge statistics: \"polls\" is not an integer");
  if (!hwIsJsonInteger(dropped)) throw std::runtime_error("bridge statistics: \"app_ring_dropped\" is not an integer");
  HardwareBridgeStats stats;
  stats.attached = attached.toBool();
  stats.polls = polls.toLongLong();
  stats.appRingDropped = dropped.toLongLong();
  stats.all = map;
  return stats;
}

}  // namespace kavrel::app
