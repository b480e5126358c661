/*
 * Turns crates into ordered JSON and back, and converts the microsecond timestamps they carry to
 * and from ISO text. Reading a document hands each object in "crates" to DjCrate::fromJson, which
 * pulls out texts, lists and the time through the helpers here and throws on a value of the wrong
 * kind; the document reader catches that per crate. Writing runs the other way through toJson,
 * with times in local form and no zone, so the text gives back the same instant only under the
 * same local time rules. The functions share no mutable state.
 */
#include "crates/dj_crate.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "library/json_fields.h"

namespace kavrel::app {

namespace {

using ojson = nlohmann::ordered_json;
using json_fields::present;
using json_fields::textForm;
using json_fields::utf8;

// A missing key gives an empty list, while a value that is not an array throws with the key's
// name, so the caller can tell absent from damaged.
QStringList textList(const ojson& object, const char* key) {
  QStringList out;
  const ojson* value = present(object, key);
  if (!value) return out;
  if (!value->is_array()) throw TrackFormatError(key);
  for (const ojson& element : *value) {
    const QString text = element.is_null() ? QString() : textForm(element);
    if (!text.isEmpty()) out.append(text);
  }
  return out;
}

ojson textArray(const QStringList& list) {
  // Started as an explicit array so that an empty list is written as [] and not as null.
  ojson out = ojson::array();
  for (const QString& text : list) out.push_back(utf8(text));
  return out;
}

// Rounds toward negative infinity, where C++ division rounds toward zero: -1 / 1000 gives 0 in C++
// and -1 here.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString formatLocalIsoMicros(std::int64_t micros) {
  // Flooring keeps the remainder within 0 to 999 for times before 1970 too: -1 microsecond becomes
  // -1 ms plus 999.
  const std::int64_t ms = floorDiv(micros, 1000);
  const int extra = int(micros - ms * 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Padded to three digits because they continue the milliseconds: .123 with 45 left over must
  // read .123045, not .12345.
  if (extra != 0) text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
  return text;
}

std::optional<std::int64_t> parseIsoMicros(const QString& text) {
  // Compiled once and reused by later calls. Groups 1 to 3 are the date, 4 to 6 the time, 7 the
  // fraction and 8 the zone; a date alone matches and means midnight.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  // The fraction to microseconds: further digits are cut off.
  const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
  const int fractionMicros = fraction.toInt();
  // QTime holds only milliseconds, so .123456 puts 123 here and the other 456 microseconds are
  // added back in the return value. Fields out of range, such as month 13 or second 60, pass the
  // pattern and are turned away by the validity check below.
  const QTime time(hour, minute, second, fractionMicros / 1000);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  const QString zone = m.captured(8);
  QDateTime when;
  if (zone.isEmpty()) {
    when = QDateTime(date, time, Qt::LocalTime);
  } else if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) == 0) {
    when = QDateTime(date, time, Qt::UTC);
  } else {
    // Without the colon, +05:30 and +0530 read alike: 5 hours and 30 minutes give 19800 seconds.
    // An offset of hours alone, such as +05, has three characters and zero minutes.
    const QString digits = QString(zone).remove(QLatin1Char(':'));
    const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
    const int hours = digits.mid(1, 2).toInt();
    const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
    when = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
  }
  if (!when.isValid()) return std::nullopt;
  return when.toMSecsSinceEpoch() * 1000 + fractionMicros % 1000;
}

ojson DjCrate::toJson() const {
  // The ordered JSON type keeps this order of keys in the output; a plain nlohmann::json would
  // sort them.
  return ojson{{"id", utf8(id)},
               {"name", utf8(name)},
               {"description", utf8(description)},
               {"colorSlot", colorSlot},
               {"trackIds", textArray(trackIds)},
               {"trackKeys", textArray(trackKeys)},
               {"isAiCurated", isAiCurated},
               {"updatedAt", utf8(formatLocalIsoMicros(updatedAtMicros))}};
}

DjCrate DjCrate::fromJson(const ojson& object) {
  DjCrate crate;
  if (const ojson* v = present(object, "id")) crate.id = textForm(*v);
  if (const ojson* v = present(object, "name")) crate.name = textForm(*v);
  if (const ojson* v = present(object, "description")) crate.description = textForm(*v);
  // The chosen key is kept so that the exception names the member that was really read.
  const char* colorKey = present(object, "colorSlot") ? "colorSlot" : "colorValue";
  if (const ojson* v = present(object, colorKey)) {
    if (!v->is_number()) throw TrackFormatError(colorKey);
    // Made non-negative, not reduced: the palette index is taken modulo 6 where it is shown.
    const double whole = std::trunc(std::fabs(v->get<double>()));
    // Compared as a double before the cast, since converting a double beyond int's range is
    // undefined. -7.9 becomes 7, and 4294967295 becomes 2147483647.
    crate.colorSlot = whole >= 2147483647.0 ? 2147483647 : int(whole);
  }
  crate.trackIds = textList(object, "trackIds");
  crate.trackKeys = textList(object, "trackKeys");
  if (const ojson* v = present(object, "isAiCurated")) crate.isAiCurated = v->is_boolean() && v->get<bool>();
  if (const ojson* v = present(object, "updatedAt"))
    crate.updatedAtMicros = v->is_string() ? parseIsoMicros(textForm(*v)).value_or(0) : 0;
  return crate;
}

// Everything but the two lists and the time is carried over, the id included, so the result stands
// for the same crate.
DjCrate DjCrate::copyWith(QStringList ids, QStringList keys, std::int64_t updatedAt) const {
  DjCrate next = *this;
  next.trackIds = std::move(ids);
  next.trackKeys = std::move(keys);
  next.updatedAtMicros = updatedAt;
  return next;
}

DjCrateDocument readDjCrateDocument(const nlohmann::ordered_json& document) {
  DjCrateDocument out;
  const auto crates = document.find("crates");
  if (crates != document.end() && crates->is_array()) {
    // Set once the array exists, even if it is empty or all its crates are dropped, so a caller
    // can tell an empty list from no list.
    out.hasCrates = true;
    for (const nlohmann::ordered_json& element : *crates) {
      if (!element.is_object()) continue;
      try {
        DjCrate crate = DjCrate::fromJson(element);
        if (!crate.id.isEmpty()) out.crates.push_back(std::move(crate));
      } catch (...) {
        // One damaged crate costs only itself.
      }
    }
  }
  const auto scopes = document.find("aiSetScopeIds");
  if (scopes != document.end() && scopes->is_array()) {
    out.hasAiSetScope = true;
    for (const nlohmann::ordered_json& element : *scopes) {
      const QString id = element.is_null() ? QString() : json_fields::textForm(element);
      // The first occurrence wins and order is kept: a, b, a gives a, b.
      if (!id.isEmpty() && !out.aiSetScopeIds.contains(id)) out.aiSetScopeIds.append(id);
    }
  }
  return out;
}

}  // namespace kavrel::app
