#include "controller/service_settings_writer.h"

#include "settings/settings_service.h"

namespace kavrel::app {

QString ServiceSettingsWriter::stageName() const { return service_.value(QStringLiteral("app.stageName")).toString(); }

QVariant ServiceSettingsWriter::value(const QString& id) const { return service_.value(id); }

void ServiceSettingsWriter::set(const QString& id, const QVariant& value) { (void)service_.set(id, value); }

}  // namespace kavrel::app
