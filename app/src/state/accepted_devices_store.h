#pragma once
// The controller devices the user accepted, each with the controller preset recorded for it and
// the time of the acceptance, kept in "accepted_devices_v1.json" in the data folder. A damaged
// file is moved aside (never overwritten) and the session starts with no accepted devices.
// UI thread only; every file operation is synchronous.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace kavrel::app {

using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// "YYYY-MM-DDTHH:MM:SS.mmmZ", with three more digits when the microseconds are not zero.
QString formatUtcIso8601(UtcMicros time);
// An ISO-8601 date and time with a time-zone designator ("Z" or an offset), as a UTC time; none
// for anything else (no designator, no time, a date or time out of range).
std::optional<UtcMicros> parseIso8601WithZone(const QString& text);

struct AcceptedDevice {
  QString deviceKey;
  QString presetId;
  UtcMicros acceptedAtUtc{};

  // The entry of the file: "deviceKey", "presetId", "acceptedAtUtc".
  QVariantMap json() const;
  bool operator==(const AcceptedDevice&) const = default;
};

class AcceptedDevicesStore {
 public:
  static inline const QString kFileName = QStringLiteral("accepted_devices_v1.json");

  explicit AcceptedDevicesStore(QString directory) : directory_(std::move(directory)) {}

  const QString& directory() const { return directory_; }
  QString path() const { return directory_ + QLatin1Char('/') + kFileName; }
  QString userProfilesDirectory() const { return directory_ + QStringLiteral("/user"); }
  const QList<AcceptedDevice>& accepted() const { return accepted_; }

  // Replaces `accepted` by the file's entries. A damaged file is renamed to "<name>.corrupt" (or
  // "<name>.corrupt.<n>" with the first free n) and leaves the list empty; a file-system failure
  // while moving it aside is thrown (FileSystemError). A name that is no regular file (a link, a
  // pipe), or a file that cannot be read, leaves the list empty and stays as it is: unreadReason()
  // tells why, and no save replaces it until the next load.
  void load();
  const std::optional<QString>& unreadReason() const { return unread_; }
  // Saves every acceptance but that of `deviceKey` (the file is rewritten even when none matched).
  void revoke(const QString& deviceKey);
  // Saves exactly these acceptances, sorted by device key. A failure leaves the file and the list
  // as they were and is thrown (FileSystemError).
  void save(QList<AcceptedDevice> entries);

  // The file's bytes for these entries (compact, "schema" before "accepted").
  static QByteArray encode(const QList<AcceptedDevice>& sortedEntries);
  // The entries of a file's bytes; none when the file breaks any rule.
  static std::optional<QList<AcceptedDevice>> decode(const QByteArray& bytes);

 private:
  void setAside();

  QString directory_;
  QList<AcceptedDevice> accepted_;
  std::optional<QString> unread_;
};

}  // namespace kavrel::app
