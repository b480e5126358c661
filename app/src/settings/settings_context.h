#pragma once
// What a setting's read and write functions may reach: the engine session, its status and
// capabilities, and the application's controllers looked up by type.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <typeindex>
#include <vector>

#include "ffi/kavrel_bindings.h"
#include "state/engine_status.h"
#include "state/status_notice.h"

namespace kavrel::app {

class EngineSessionController;

// One controller registered under its type.
struct SettingsControllerEntry {
  std::type_index type;
  QString typeName;
  QPointer<QObject> object;
};

// The controllers handed to the settings, by type.
class SettingsControllers {
 public:
  template <class T>
  SettingsControllers& add(T* controller) {
    static_assert(std::is_base_of_v<QObject, T>, "settings controllers are QObjects");
    entries_.push_back({std::type_index(typeid(T)), shortTypeName(T::staticMetaObject.className()), controller});
    return *this;
  }
  const std::vector<SettingsControllerEntry>& entries() const { return entries_; }

  static QString shortTypeName(const char* qualified);

 private:
  std::vector<SettingsControllerEntry> entries_;
};

class SettingsContext : public QObject {
  Q_OBJECT
 public:
  // `session` may be null (no engine at all): the status is then EngineStopped and nothing is capable.
  SettingsContext(EngineSessionController* session, const SettingsControllers& controllers, QObject* parent = nullptr);

  EngineSessionController* engineSession() const { return session_; }
  EngineStatus engineStatus() const;
  // The session's probed capabilities while it runs, else none.
  std::set<EngineCap> capabilities() const;

  // Stores the controller under T, replacing an earlier one.
  template <class T>
  void registerController(T* controller) {
    static_assert(std::is_base_of_v<QObject, T>, "settings controllers are QObjects");
    const std::type_index type(typeid(T));
    controllers_.insert_or_assign(
        type, SettingsControllerEntry{type, SettingsControllers::shortTypeName(T::staticMetaObject.className()),
                                      controller});
  }
  // The controller stored under T; StateError "No settings controller registered for <T>" without one.
  template <class T>
  T* controller() const {
    const auto it = controllers_.find(std::type_index(typeid(T)));
    if (it != controllers_.end())
      if (T* found = qobject_cast<T*>(it->second.object.data())) return found;
    throw StateError("No settings controller registered for " +
                     SettingsControllers::shortTypeName(T::staticMetaObject.className()).toStdString());
  }

 signals:
  void changed();

 private:
  EngineSessionController* session_;
  std::map<std::type_index, SettingsControllerEntry> controllers_;
};

}  // namespace kavrel::app
