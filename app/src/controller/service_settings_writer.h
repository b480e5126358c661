#pragma once
// The controller's settings port over the settings service: onboarding reads and writes the
// stage name and the first-run flag through the same write lanes as every other setting.

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class SettingsService;

class ServiceSettingsWriter final : public SettingsWriter {
 public:
  explicit ServiceSettingsWriter(SettingsService& service) : service_(service) {}
  QString stageName() const override;
  void set(const QString& id, const QVariant& value) override;
  QVariant value(const QString& id) const override;

 private:
  SettingsService& service_;
};

}  // namespace kavrel::app
