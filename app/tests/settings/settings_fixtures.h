// Pieces shared by the settings tests: a registry with the application's settings, a store over
// a folder, an engine session the test can start and stop, and outside readers of what we write.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <memory>

#include "../engine_session/session_fixtures.h"
#include "settings/setting_registry.h"
#include "settings/settings_context.h"
#include "settings/settings_store.h"
#include "settings/tabs/appearance_account_settings.h"
#include "state/engine_session.h"

namespace kavrel::app::test {

// The child side of the crash-safety tests (see settings_store_test.cpp).
int runSettingsChild(const char* mode, const QString& folder);

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

// The names in a folder, sorted.
inline QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Whether jq reads the file as JSON.
inline bool jqReads(const QString& path) {
  QProcess jq;
  jq.start(QStringLiteral("jq"), {QStringLiteral("-e"), QStringLiteral("."), path});
  if (!jq.waitForFinished(10000)) return false;
  return jq.exitStatus() == QProcess::NormalExit && jq.exitCode() == 0;
}

// A registry with the application's three settings (their read functions are never called here).
inline std::unique_ptr<SettingRegistry> appRegistry() {
  auto registry = std::make_unique<SettingRegistry>();
  SettingsContext context(nullptr, {});
  registry->registerAll(buildAppearanceAccountSettings(context));
  return registry;
}

// A setting of another value type for the framework's own tests.
template <class T>
SettingDef::Ptr plainSetting(const QString& id, T defaultValue, SettingNormaliser validate = {}) {
  return SettingDef::make<T>(std::move(defaultValue), id, [](SettingsContext&) { return T(); },
                             [](SettingsContext&, const T&) { return settingWriteDone(); }, std::move(validate));
}

// An engine session over a scripted port: `run` starts it and takes one frame (running), `stop`
// restarts it into the stopped state.
struct TestEngine {
  std::shared_ptr<ScriptedPort::Script> script = std::make_shared<ScriptedPort::Script>();
  std::unique_ptr<EngineSessionController> session;

  TestEngine() {
    script->pollDefault = frameWith(1);
    session = std::make_unique<EngineSessionController>(std::make_unique<ScriptedPort>(script), nullptr, nullptr);
  }
  void run() {
    script->restartStatus = 0;
    if (session->status().is<EngineStopped>())
      session->restartAudioEngine();
    else
      session->start();
    session->poll();
  }
  void stop() {
    script->restartStatus = std::nullopt;
    session->restartAudioEngine();
  }
};

}  // namespace kavrel::app::test
