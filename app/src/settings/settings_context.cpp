/*
 * Gives settings code a view of the engine that holds up without a session, and a controller table
 * keyed by type.
 */
#include "settings/settings_context.h"

#include "state/engine_session.h"

namespace kavrel::app {

// Keeps what follows the last "::", so "kavrel::app::SettingsService" gives "SettingsService"; an
// unqualified name is returned whole.
QString SettingsControllers::shortTypeName(const char* qualified) {
  const QString name = QString::fromLatin1(qualified);
  const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
  return colon < 0 ? name : name.mid(colon + 2);
}

SettingsContext::SettingsContext(EngineSessionController* session, const SettingsControllers& controllers,
                                 QObject* parent)
    : QObject(parent), session_(session) {
  // When two entries share a type, the later one wins.
  for (const auto& entry : controllers.entries()) controllers_.insert_or_assign(entry.type, entry);
}

EngineStatus SettingsContext::engineStatus() const {
  return session_ != nullptr ? session_->status() : EngineStatus(EngineStopped{});
}

std::set<EngineCap> SettingsContext::capabilities() const {
  if (session_ == nullptr || !session_->status().is<EngineRunning>()) return {};
  return session_->capabilities();
}

}  // namespace kavrel::app
