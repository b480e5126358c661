#pragma once
// A user crate: a named, coloured list of library tracks, kept by track id and by durable track
// key so that it survives a rebuilt library (new ids, same files) and moved files (same ids).
// Immutable: every change makes a new value.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

struct DjCrate {
  QString id;
  QString name = QStringLiteral("Crate");
  QString description;
  // Slot of the six-colour crate palette; never negative, screens take it modulo 6.
  int colorSlot = 0;
  QStringList trackIds;
  QStringList trackKeys;
  bool isAiCurated = false;
  // Microseconds since the Unix epoch.
  std::int64_t updatedAtMicros = 0;

  // The eight keys in record order; `updatedAt` as local time.
  nlohmann::ordered_json toJson() const;
  // Lenient reading with the record's defaults ("colorValue" when there is no "colorSlot", texts
  // from any scalar, empty list entries dropped, an unreadable time as the epoch). A value of the
  // wrong kind (a colour that is not a number, lists that are not arrays) throws
  // TrackFormatError naming its key.
  static DjCrate fromJson(const nlohmann::ordered_json& object);
  DjCrate copyWith(QStringList ids, QStringList keys, std::int64_t updatedAt) const;

  bool operator==(const DjCrate&) const = default;
};

// What "dj_crates.json" holds: the crates (each damaged one left out, one without an id too) and
// the AI set scope (texts, empty and repeated ones left out). A member that is not an array is
// none; the document must be an object.
struct DjCrateDocument {
  std::vector<DjCrate> crates;
  bool hasCrates = false;
  QStringList aiSetScopeIds;
  bool hasAiSetScope = false;
};
DjCrateDocument readDjCrateDocument(const nlohmann::ordered_json& document);

// "2026-12-19T21:04:05.123" in local time, with three more digits when the microseconds are not
// a whole number of milliseconds.
QString formatLocalIsoMicros(std::int64_t micros);
// Reads an ISO-8601 date and time ("T" or a blank between them, seconds and fraction optional,
// "Z" or an offset optional; without a zone the time is local); none when unreadable.
std::optional<std::int64_t> parseIsoMicros(const QString& text);
// The wall clock in microseconds since the epoch.
std::int64_t nowMicros();

}  // namespace kavrel::app
