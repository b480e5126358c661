#pragma once
// The front of the settings that the rest of the UI uses: reads values, accepts writes and applies
// each through its setting's own write function in a per-setting lane (one at a time, in order),
// re-applies every setting whenever the engine starts running, migrates the first-run values of
// the older account files, and flushes the store when the application is suspended or quits.
// UI thread only.

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "settings/setting_registry.h"
#include "settings/settings_context.h"
#include "settings/settings_store.h"

namespace kavrel::app {

class EngineSessionController;

using SettingsTabBuilder = std::function<SettingDefList(SettingsContext&)>;

struct SettingsServiceOptions {
  QList<SettingsTabBuilder> tabBuilders;
  SettingsControllers controllers;
  EngineSessionController* engineSession = nullptr;
  // A fresh folder in the system's temporary folder, deleted on disposal (test environments).
  bool temporaryFolder = false;
  // The folder that holds "settings/" and the older account files; the data folder when absent.
  std::optional<QString> baseFolder;
  // The application's data folder.
  QString dataFolder;
  // Names the set-aside copy of an unreadable settings file.
  std::function<QDateTime()> nowUtc = &QDateTime::currentDateTimeUtc;
};

class SettingsService : public QObject {
  Q_OBJECT
 public:
  static inline const QString kClosed = QStringLiteral("Settings are closed.");
  static inline const QString kNotRegistered = QStringLiteral("This setting is not registered.");
  static inline const QString kInvalidValue = QStringLiteral("Choose a valid value for this setting.");
  static inline const QString kApplyFailed = QStringLiteral("The setting could not be applied. Try this value again.");
  static inline const QString kFirstRunUnreadable =
      QStringLiteral("First-run settings could not be read. Restart KavrelDJ to retry.");

  // Builds the registry from the tab builders, loads the store, migrates the first-run values and
  // starts the first apply pass.
  static std::unique_ptr<SettingsService> forApp(SettingsServiceOptions options, QObject* parent = nullptr);

  SettingsService(std::unique_ptr<SettingRegistry> registry, std::unique_ptr<SettingsStore> store,
                  std::unique_ptr<SettingsContext> context, QObject* parent = nullptr);
  ~SettingsService() override;

  SettingRegistry& registry() { return *registry_; }
  SettingsStore& store() { return *store_; }
  SettingsContext& context() { return *context_; }

  // The stored value of a registered setting, else its default; ArgumentError "Unknown setting: <id>".
  QVariant value(const QString& id) const;
  SettingWriteFuture set(const QString& id, const QVariant& value);
  Availability availabilityOf(const SettingDef& definition) const;
  // Starts an apply pass after the one in flight.
  QFuture<void> applyAll();
  bool isApplying() const { return applyTail_ != nullptr; }
  // The two first-run values while the settings file cannot be written ("stageName",
  // "onboardingCompleted"), else an empty map; FileSystemError when the first-run files could not be read.
  QVariantMap firstRunRecovery();
  // Flushes the store when the application is suspended.
  void didChangeAppLifecycleState(Qt::ApplicationState state);
  bool isDisposed() const { return disposed_; }
  void dispose();

 signals:
  void changed();

 private:
  struct WriteRequest {
    QVariant value;
    std::vector<std::shared_ptr<QPromise<SettingWriteResult>>> completers;
  };
  struct WriteLane {
    std::deque<WriteRequest> queue;
    bool busy = false;
    std::optional<qint64> writeStartedAt;
  };
  struct ApplyPass;

  SettingWriteFuture enqueue(const QString& id, const QVariant& value);
  void drain(const QString& id);
  void write(const QString& id, WriteRequest request);
  void finishWrite(const QString& id, const WriteRequest& request, const SettingWriteResult& result);
  void startPass(const std::shared_ptr<ApplyPass>& pass);
  void stepPass(const std::shared_ptr<ApplyPass>& pass);
  void endPass(const std::shared_ptr<ApplyPass>& pass, std::exception_ptr failure);
  void engineChanged();
  void migrateFirstRun(const QString& baseFolder);

  std::unique_ptr<SettingRegistry> registry_;
  std::unique_ptr<SettingsContext> context_;
  std::unique_ptr<SettingsStore> store_;
  std::map<QString, WriteLane> lanes_;
  std::shared_ptr<ApplyPass> applyTail_;
  QElapsedTimer elapsed_;
  bool disposed_ = false;
  bool engineRunning_ = false;
  bool firstRunWritePending_ = true;
  bool firstRunReadFailed_ = false;
  QString temporaryFolder_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace kavrel::app
