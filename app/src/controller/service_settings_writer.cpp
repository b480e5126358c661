/*
 * Forwards the controller's setting reads and writes to the settings service by id.
 */
#include "controller/service_settings_writer.h"

#include "settings/settings_service.h"
#include "settings/tabs/appearance_account_settings.h"

namespace kavrel::app {

// The full qualification reaches the free function; the bare name would find this method and
// recurse endlessly.
QString SettingsWriter::normalizeStageName(const QString& text) const { return kavrel::app::normalizeStageName(text); }

QString ServiceSettingsWriter::stageName() const { return service_.value(QStringLiteral("app.stageName")).toString(); }

QVariant ServiceSettingsWriter::value(const QString& id) const { return service_.value(id); }

void ServiceSettingsWriter::set(const QString& id, const QVariant& value) { (void)service_.set(id, value); }

}  // namespace kavrel::app
