#pragma once
// Every SettingDef of the application, by id in registration order, with the screen order and the
// order in which settings are applied (each after the settings it depends on).

#include <QHash>
#include <QObject>

#include "settings/setting_def.h"

namespace kavrel::app {

class SettingRegistry : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Adds the definitions at once and notifies once. A repeated id ("Duplicate setting: <id>") or a
  // dependency cycle ("Settings dependency cycle.") raises ArgumentError and changes nothing.
  void registerAll(const SettingDefList& definitions);

  SettingDef::Ptr byId(const QString& id) const { return byId_.value(id); }
  // Sorted by tab position, then order, then registration order.
  SettingDefList all() const;
  // `all` rearranged so that each definition follows those it depends on.
  SettingDefList applicationOrder() const;
  bool isEmpty() const { return ordered_.isEmpty(); }

  // Each definition after the ones it depends on (a dependency never registered counts as met);
  // ArgumentError "Settings dependency cycle." when none can go next.
  static SettingDefList dependencyOrder(const SettingDefList& definitions);

 signals:
  void changed();

 private:
  SettingDefList ordered_;
  QHash<QString, SettingDef::Ptr> byId_;
};

}  // namespace kavrel::app
