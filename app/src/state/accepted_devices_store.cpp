/*
 * Keeps the accepted devices in memory and in one JSON file, and converts their times to and from
 * ISO 8601 text. `load` fills the list through `decode`, which takes a file whole or not at all;
 * `save` sorts, encodes and writes, and only then replaces the list in memory. `unread_` links the
 * two: when `load` could not read the file, it makes `save` throw until a later `load` clears it.
 */
#include "state/accepted_devices_store.h"

#include <QRegularExpression>
#include <QSet>
#include <QVariantList>

#include <algorithm>

#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"
#include "state/variant_number.h"

namespace kavrel::app {

namespace {

using namespace std::chrono;

QString pad(long long value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

}  // namespace

QString formatUtcIso8601(UtcMicros time) {
  // `floor` keeps the time within the day non-negative before 1970 too: one microsecond before the
  // epoch gives 1969-12-31T23:59:59.999999Z.
  const sys_days day = floor<days>(time);
  const year_month_day ymd(day);
  const microseconds inDay = time - day;
  const long long total = inDay.count();
  const long long micros = total % 1000000;
  const long long seconds = total / 1000000;
  const int y = static_cast<int>(ymd.year());
  // A year outside 0 to 9999 gets a sign and six digits: 12345 becomes +012345.
  QString out = y >= 0 && y <= 9999 ? pad(y, 4) : (y < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(std::abs(y), 6);
  out += QLatin1Char('-') + pad(static_cast<unsigned>(ymd.month()), 2) + QLatin1Char('-') +
         pad(static_cast<unsigned>(ymd.day()), 2) + QLatin1Char('T') + pad(seconds / 3600, 2) + QLatin1Char(':') +
         pad(seconds / 60 % 60, 2) + QLatin1Char(':') + pad(seconds % 60, 2) + QLatin1Char('.') + pad(micros / 1000, 3);
  // Microseconds are added only when they are not zero: 2000 gives .002 and 1500 gives .001500.
  if (micros % 1000 != 0) out += pad(micros % 1000, 3);
  return out + QLatin1Char('Z');
}

// Takes the dashed and the compact form but insists on a zone, so no local time is ever assumed.
// "2024-05-01 10:30+02:00" gives 08:30 UTC.
std::optional<UtcMicros> parseIso8601WithZone(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)[ Tt](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)? ?(?:([zZ])|([-+])(\d\d)(?::?(\d\d))?)$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int y = m.captured(1).toInt();
  const unsigned mo = m.captured(2).toUInt();
  const unsigned d = m.captured(3).toUInt();
  const int h = m.captured(4).toInt();
  const int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  // Pads or cuts to six digits without rounding: "5" becomes 500000 and "1234567" becomes 123456.
  const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
  const year_month_day ymd{year(y), month(mo), day(d)};
  // `ok` refuses dates such as 30 February. A leap second (60) and hour 24 are refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  int offsetMinutes = 0;
  if (m.captured(8).isEmpty()) {
    const int oh = m.captured(10).toInt();
    const int om = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 10:00-05:30 has
    // -330 minutes and becomes 15:30 UTC.
    offsetMinutes = (oh * 60 + om) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  return UtcMicros(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + microseconds(fraction.toLongLong()) -
         minutes(offsetMinutes);
}

QVariantMap AcceptedDevice::json() const {
  return {{QStringLiteral("deviceKey"), deviceKey},
          {QStringLiteral("presetId"), presetId},
          {QStringLiteral("acceptedAtUtc"), formatUtcIso8601(acceptedAtUtc)}};
}

// Written by hand so that the fields keep this order; a QVariantMap would sort them by name. The
// entries are written in the order given, so the caller sorts them.
QByteArray AcceptedDevicesStore::encode(const QList<AcceptedDevice>& sortedEntries) {
  QByteArray out = R"({"schema":1,"accepted":[)";
  for (qsizetype i = 0; i < sortedEntries.size(); ++i) {
    const AcceptedDevice& e = sortedEntries[i];
    if (i > 0) out += ',';
    out += R"({"deviceKey":)" + encodeJsonString(e.deviceKey) + R"(,"presetId":)" + encodeJsonString(e.presetId) +
           R"(,"acceptedAtUtc":)" + encodeJsonString(formatUtcIso8601(e.acceptedAtUtc)) + '}';
  }
  out += "]}";
  return out;
}

std::optional<QList<AcceptedDevice>> AcceptedDevicesStore::decode(const QByteArray& bytes) {
  const std::optional<QVariant> document = decodeJsonDocument(bytes);
  if (!document || document->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = document->toMap();
  const std::optional<double> schema = variantNumber(map.value(QStringLiteral("schema")));
  const QVariant accepted = map.value(QStringLiteral("accepted"));
  if (!schema || *schema != 1.0 || accepted.typeId() != QMetaType::QVariantList) return std::nullopt;
  QList<AcceptedDevice> out;
  QSet<QString> keys;
  for (const QVariant& element : accepted.toList()) {
    // An element that is no map gives an empty map here and is refused by the type check below.
    const QVariantMap entry = element.toMap();
    const QVariant key = entry.value(QStringLiteral("deviceKey"));
    const QVariant preset = entry.value(QStringLiteral("presetId"));
    const QVariant at = entry.value(QStringLiteral("acceptedAtUtc"));
    if (element.typeId() != QMetaType::QVariantMap || key.typeId() != QMetaType::QString ||
        preset.typeId() != QMetaType::QString || at.typeId() != QMetaType::QString)
      return std::nullopt;
    const std::optional<UtcMicros> time = parseIso8601WithZone(at.toString());
    // One empty field, bad time or repeated key refuses the whole document, so a partly read list
    // never replaces the stored one.
    if (!time || key.toString().isEmpty() || preset.toString().isEmpty() || keys.contains(key.toString()))
      return std::nullopt;
    keys.insert(key.toString());
    out.append({key.toString(), preset.toString(), *time});
  }
  return out;
}

void AcceptedDevicesStore::load() {
  // Both are cleared first, so each early return below leaves an empty list.
  accepted_.clear();
  unread_.reset();
  const QString file = path();
  // Temporary files of writes a crash cut short.
  removeStoreLeftovers(file);
  if (!pathExists(file)) return;
  std::optional<QList<AcceptedDevice>> entries;
  try {
    entries = decode(readStoreFile(file));
  } catch (const FileSystemError& e) {
    // A name that is no regular file (a link, a pipe, a folder), or a file that cannot be read,
    // is left as it is: nothing is set aside or saved over it in this run.
    unread_ = e.reason();
    return;
  }
  // The file was readable but its content was not valid. `unread_` stays empty, so later saves are
  // allowed.
  if (!entries) {
    setAside();
    return;
  }
  accepted_ = std::move(*entries);
}

void AcceptedDevicesStore::setAside() {
  setFileAside(path());
}

// An unknown key still writes the file, with the same entries. An exception from `save` passes
// through and leaves the list unchanged.
void AcceptedDevicesStore::revoke(const QString& deviceKey) {
  QList<AcceptedDevice> kept;
  for (const AcceptedDevice& e : accepted_)
    if (e.deviceKey != deviceKey) kept.append(e);
  save(std::move(kept));
}

void AcceptedDevicesStore::save(QList<AcceptedDevice> entries) {
  // Sorting makes the file's order independent of the order of acceptance. Keys must be unique,
  // since `decode` refuses a file that repeats one.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AcceptedDevice& a, const AcceptedDevice& b) { return utf16Less(a.deviceKey, b.deviceKey); });
  // Tested before any folder or file is touched.
  if (unread_)
    throw FileSystemError(QStringLiteral("it could not be read (%1), and nothing is saved over it in this run").arg(*unread_), path());
  createFolders(directory_);
  writeStoreFile(path(), encode(entries));
  // Comes last: if creating the folder or writing throws, memory still holds the earlier list.
  accepted_ = std::move(entries);
}

}  // namespace kavrel::app
