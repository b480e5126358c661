#pragma once
// The typed settings framework: one SettingDef per persisted preference (a stable dotted id, a
// value type, a default, an optional normaliser, the functions that read and apply it, its
// dependencies and the engine capabilities it needs), the outcome of a write and whether a
// setting may be used now. Values travel as JSON-shaped QVariants (see state/json_text.h).

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "ffi/kavrel_bindings.h"
#include "state/status_notice.h"

namespace kavrel::app {

class SettingsContext;

// The settings screen's tabs, in screen order.
enum class SettingsTab { general, audio, decks, mixer, library, controllers, performance, appearanceAccount };

// How a setting is presented; every setting of this application draws its own editor.
enum class SettingKind { custom };

struct SettingWriteResult {
  bool ok = true;
  QString message;  // for a rejection: the text shown to the user

  static SettingWriteResult accepted() { return {}; }
  static SettingWriteResult rejected(const QString& message) { return {false, message}; }
  bool operator==(const SettingWriteResult&) const = default;
};

using SettingWriteFuture = QFuture<SettingWriteResult>;
// An already completed write.
SettingWriteFuture settingWriteDone(SettingWriteResult result = SettingWriteResult::accepted());

enum class UnavailableReason {
  engineOffline,
  notInThisBuild,
  deviceUnsupported,
  modelPackMissing,
  platformUnsupported,
  requiresSetting,
};

struct Availability {
  std::optional<UnavailableReason> reason;
  std::optional<QString> message;

  bool isAvailable() const { return !reason.has_value(); }
  static const Availability& available();
  // The reason with its fixed sentence; `requiresSetting` has none of its own (use requiresSettingTitled).
  static Availability forReason(UnavailableReason reason);
  static Availability requiresSettingTitled(const QString& title);
  bool operator==(const Availability&) const = default;
};

// An invalid argument with the argument's name and the value that was refused.
class SettingArgumentError : public ArgumentError {
 public:
  SettingArgumentError(const QString& name, const QString& message, const QVariant& invalidValue)
      : ArgumentError(message.toStdString()), name_(name), message_(message), invalidValue_(invalidValue) {}
  const QString& name() const { return name_; }
  const QString& message() const { return message_; }
  const QVariant& invalidValue() const { return invalidValue_; }

 private:
  QString name_;
  QString message_;
  QVariant invalidValue_;
};

// A value of the wrong type handed to a definition.
class SettingTypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The type test and conversion of a value type.
template <class T>
struct SettingValueType;
template <>
struct SettingValueType<bool> {
  static bool matches(const QVariant& v) { return v.typeId() == QMetaType::Bool; }
  static bool get(const QVariant& v) { return v.toBool(); }
};
template <>
struct SettingValueType<QString> {
  static bool matches(const QVariant& v) { return v.typeId() == QMetaType::QString; }
  static QString get(const QVariant& v) { return v.toString(); }
};
template <>
struct SettingValueType<qint64> {
  static bool matches(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
  }
  static qint64 get(const QVariant& v) { return v.toLongLong(); }
};
template <>
struct SettingValueType<double> {
  static bool matches(const QVariant& v) {
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
  }
  static double get(const QVariant& v) { return v.toDouble(); }
};
template <>
struct SettingValueType<QVariantList> {
  static bool matches(const QVariant& v) { return v.typeId() == QMetaType::QVariantList; }
  static QVariantList get(const QVariant& v) { return v.toList(); }
};
template <>
struct SettingValueType<QVariantMap> {
  static bool matches(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }
  static QVariantMap get(const QVariant& v) { return v.toMap(); }
};

// The normaliser: the accepted, normalised value, or none.
using SettingNormaliser = std::function<std::optional<QVariant>(const QVariant&)>;

class SettingDef {
 public:
  using Ptr = std::shared_ptr<const SettingDef>;

  // Checks the id ("Use a stable dotted key.") and that the default passes `validate` ("Invalid
  // setting default."); both raise SettingArgumentError.
  template <class T>
  static Ptr make(T defaultValue, const QString& id, std::function<T(SettingsContext&)> read,
                  std::function<SettingWriteFuture(SettingsContext&, const T&)> write, SettingNormaliser validate = {}) {
    using VT = SettingValueType<T>;
    auto def = std::shared_ptr<SettingDef>(new SettingDef(
        id, QVariant::fromValue(defaultValue), &VT::matches,
        [read = std::move(read)](SettingsContext& c) { return QVariant::fromValue(read(c)); },
        [write = std::move(write)](SettingsContext& c, const QVariant& v) { return write(c, VT::get(v)); },
        std::move(validate)));
    def->checkDefault();
    return def;
  }

  QString id;
  SettingsTab tab = SettingsTab::appearanceAccount;
  int order = 0;
  SettingKind kind = SettingKind::custom;
  QVariant defaultValue;
  bool applyAtStart = true;
  std::set<EngineCap> requiredCapabilities;
  QStringList dependsOn;

  bool hasNormaliser() const { return static_cast<bool>(normaliser_); }
  // The accepted, normalised value, or none: nothing for an absent (invalid) value, then the
  // normaliser, then the type test.
  std::optional<QVariant> validate(const QVariant& value) const;
  bool matchesType(const QVariant& value) const { return typeTest_(value); }
  QVariant read(SettingsContext& context) const { return read_(context); }
  // The value must be of the definition's type (SettingTypeError otherwise).
  SettingWriteFuture writeValidated(SettingsContext& context, const QVariant& value) const;

  // A copy with other placement, flags, capabilities or dependencies (tests and tab builders).
  Ptr with(std::function<void(SettingDef&)> edit) const;

  static bool isValidId(const QString& id);

 private:
  SettingDef(QString id, QVariant defaultValue, bool (*typeTest)(const QVariant&),
             std::function<QVariant(SettingsContext&)> read,
             std::function<SettingWriteFuture(SettingsContext&, const QVariant&)> write, SettingNormaliser validate);
  void checkDefault() const;

  bool (*typeTest_)(const QVariant&);
  std::function<QVariant(SettingsContext&)> read_;
  std::function<SettingWriteFuture(SettingsContext&, const QVariant&)> write_;
  SettingNormaliser normaliser_;
};

using SettingDefList = QList<SettingDef::Ptr>;

}  // namespace kavrel::app
