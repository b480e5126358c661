/*
 * Builds the descriptions of settings and the reasons why one can't be used. A raw value is meant
 * to pass through validate, which normalises it and then tests its type, and its result goes to
 * writeValidated, which tests the type again and hands it to the setting's write function.
 * Unsuitable input gives none in validate, but a wrong type at the write throws.
 */
#include "settings/setting_def.h"

#include <QPromise>
#include <QRegularExpression>

namespace kavrel::app {

SettingWriteFuture settingWriteDone(SettingWriteResult result) {
  QPromise<SettingWriteResult> promise;
  promise.start();
  promise.addResult(std::move(result));
  promise.finish();
  return promise.future();
}

// One shared instance, created on the first call, so the reference stays valid for callers that
// keep it.
const Availability& Availability::available() {
  static const Availability instance;
  return instance;
}

Availability Availability::forReason(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::engineOffline:
      return {reason, QStringLiteral("The audio engine is not running.")};
    case UnavailableReason::notInThisBuild:
      return {reason, QStringLiteral("This build of KavrelDJ does not include this.")};
    case UnavailableReason::deviceUnsupported:
      return {reason, QStringLiteral("The selected device cannot do this.")};
    case UnavailableReason::modelPackMissing:
      return {reason, QStringLiteral("The model pack for this is not installed.")};
    case UnavailableReason::platformUnsupported:
      return {reason, QStringLiteral("Not available on this kind of device.")};
    case UnavailableReason::requiresSetting:
      break;
  }
  // Reached for requiresSetting, whose sentence needs the title of the other setting;
  // requiresSettingTitled builds that one.
  throw ArgumentError("This reason needs a feature gate sentence.");
}

Availability Availability::requiresSettingTitled(const QString& title) {
  return {UnavailableReason::requiresSetting, QStringLiteral("Set ") + title + QStringLiteral(" first.")};
}

SettingDef::SettingDef(QString id_, QVariant defaultValue_, bool (*typeTest)(const QVariant&),
                       std::function<QVariant(SettingsContext&)> read,
                       std::function<SettingWriteFuture(SettingsContext&, const QVariant&)> write,
                       SettingNormaliser validate)
    : id(std::move(id_)),
      defaultValue(std::move(defaultValue_)),
      typeTest_(typeTest),
      read_(std::move(read)),
      write_(std::move(write)),
      normaliser_(std::move(validate)) {
  // Tests the member, since the parameter has already been moved from.
  if (!isValidId(id)) throw SettingArgumentError(QStringLiteral("id"), QStringLiteral("Use a stable dotted key."), id);
}

// Needs at least two parts joined by dots, each starting with a letter: "audio.cue2" passes, while
// "audio", "audio..cue" and "audio.2cue" fail.
bool SettingDef::isValidId(const QString& id) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9]*(\\.[A-Za-z][A-Za-z0-9]*)+$"));
  return pattern.match(id).hasMatch();
}

// The normalised result is only tested, not stored, so a default that the normaliser would change
// stays as given.
void SettingDef::checkDefault() const {
  if (!validate(defaultValue))
    throw SettingArgumentError(QStringLiteral("defaultValue"), QStringLiteral("Invalid setting default."), defaultValue);
}

std::optional<QVariant> SettingDef::validate(const QVariant& value) const {
  // Rejected before the normaliser runs, so a normaliser never has to handle a missing or null
  // value.
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr) return std::nullopt;
  QVariant candidate = value;
  if (normaliser_) {
    std::optional<QVariant> normalised = normaliser_(value);
    if (!normalised || !normalised->isValid()) return std::nullopt;
    candidate = std::move(*normalised);
  }
  // The type is tested after normalising, so a normaliser may turn the text "5" into the number 5
  // for a numeric setting.
  if (!typeTest_(candidate)) return std::nullopt;
  return candidate;
}

// Doesn't run the normaliser, so pass what validate returned; a value of the right type that the
// normaliser would change or reject is written as it is.
SettingWriteFuture SettingDef::writeValidated(SettingsContext& context, const QVariant& value) const {
  if (!typeTest_(value))
    throw SettingTypeError("A value of type " + std::string(value.typeName() ? value.typeName() : "null") +
                           " is not a value of setting " + id.toStdString());
  return write_(context, value);
}

// The edit works on a copy, so holders of this definition see no change. Neither the id test nor
// checkDefault is called here after the edit.
SettingDef::Ptr SettingDef::with(std::function<void(SettingDef&)> edit) const {
  auto copy = std::shared_ptr<SettingDef>(new SettingDef(*this));
  edit(*copy);
  return copy;
}

}  // namespace kavrel::app
