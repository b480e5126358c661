#pragma once
// The persisted side of the settings: settings/settings.json in the data folder. Loads and checks
// every stored value against its definition, keeps members no definition claims exactly as they
// were written, writes one canonical text with an atomic replace (debounced by 400 ms), and
// recovers from a missing, unreadable or unwritable file without losing the user's other files.
// UI thread only.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "settings/setting_registry.h"
#include "settings/settings_files.h"

namespace kavrel::app {

struct SettingsLoadNotice {
  QStringList resetKeys;
  std::optional<QString> corruptFileName;
  bool operator==(const SettingsLoadNotice&) const = default;
};

// A settings document that cannot be used (set aside at load).
class SettingsFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoded settings document: the values and the exact text of each member of "values".
struct SettingsDocument {
  QVariantMap values;
  QHash<QString, QByteArray> rawMembers;

  // SettingsFormatError: "Settings file is too large.", a decoding message, or "Unsupported settings file.".
  static SettingsDocument decode(const QByteArray& bytes);
};

// The members of one JSON object's text, in text order: the name and the value's exact text.
std::vector<std::pair<QString, QByteArray>> scanRawMembers(const QByteArray& objectText);

class SettingsStore : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxFileBytes = 262144;
  static constexpr int kFlushDelayMs = 400;

  // Loads the document at once. `nowUtc` names the set-aside copy of an unreadable file.
  SettingsStore(LocalSettingsFiles files, SettingRegistry* registry,
                std::function<QDateTime()> nowUtc = &QDateTime::currentDateTimeUtc, QObject* parent = nullptr);
  ~SettingsStore() override;

  QString path() const { return files_.directory + QStringLiteral("/settings.json"); }
  const LocalSettingsFiles& files() const { return files_; }

  // The stored value (also of a key no definition claims; a stored null is an invalid QVariant),
  // else the registered default, else none.
  std::optional<QVariant> value(const QString& id) const;
  bool hasStoredValue(const QString& id) const { return values_.count(id) > 0; }
  // Stores a value and flushes 400 ms after the last change. StateError "Settings store is
  // disposed.", ArgumentError "Setting is not persisted: <id>" or "Invalid setting: <id>".
  void set(const QString& id, const QVariant& value);
  // Keeps the first-run defaults out of the file until they are set.
  void deferDefaults();
  // The bytes of the document the store would write now.
  QByteArray snapshot() const;
  // Writes when dirty; false when the store may not write or the write failed.
  bool flush();
  const SettingsLoadNotice& loadNotice() const { return notice_; }
  bool isDirty() const { return dirty_; }
  bool loadFailed() const { return loadFailed_; }
  // Why the file could not be loaded (it is no regular file, or the file system failed): the
  // values are the defaults and nothing is written in this run; none after a load that worked.
  const std::optional<QString>& loadFailure() const { return loadFailure_; }
  bool isFlushScheduled() const { return flushTimer_.isActive(); }
  void dispose();

 signals:
  void changed();

 private:
  void load();
  // Checks the claimed values; `raw` replaces the kept member texts when given.
  void replace(std::map<QString, QVariant> values, std::optional<QHash<QString, QByteArray>> raw);
  void registryChanged();
  QString corruptName() const;

  LocalSettingsFiles files_;
  QPointer<SettingRegistry> registry_;
  std::function<QDateTime()> nowUtc_;
  std::map<QString, QVariant> values_;
  QHash<QString, QByteArray> raw_;
  std::set<QString> deferred_;
  SettingsLoadNotice notice_;
  bool dirty_ = false;
  bool disposed_ = false;
  bool loadFailed_ = false;
  std::optional<QString> loadFailure_;
  QTimer flushTimer_;
  QMetaObject::Connection registryConnection_;
};

}  // namespace kavrel::app
