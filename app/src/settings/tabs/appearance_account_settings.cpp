/*
 * Defines the three account settings and the stage-name rules they rely on. Trimming comes first,
 * then lengths are measured in code points, not UTF-16 units.
 */
#include "settings/tabs/appearance_account_settings.h"

#include "settings/settings_context.h"
#include "settings/settings_service.h"

namespace kavrel::app {

namespace {

template <class T>
SettingDef::Ptr serviceBacked(T defaultValue, const QString& id, SettingNormaliser normaliser = {}) {
  // The id is captured by value because the getter outlives this call. The write callback has
  // nothing to do and reports completion at once.
  return SettingDef::make<T>(
      std::move(defaultValue), id,
      [id](SettingsContext& c) { return SettingValueType<T>::get(c.controller<SettingsService>()->value(id)); },
      [](SettingsContext&, const T&) { return settingWriteDone(); }, std::move(normaliser));
}

}  // namespace

SettingDefList buildAppearanceAccountSettings(SettingsContext&) {
  return {serviceBacked<bool>(false, kFirstRunCompletedId),
          serviceBacked<QString>(kDefaultStageName, kStageNameId, stageNameNormaliser),
          serviceBacked<QString>(QString(), kStageNameOwnerId)};
}

QString trimStageName(const QString& name) {
  qsizetype start = 0;
  qsizetype end = name.size();
  while (start < end && name[start] == QLatin1Char(' ')) ++start;
  while (end > start && name[end - 1] == QLatin1Char(' ')) --end;
  return name.mid(start, end - start);
}

qsizetype codePointCount(const QString& text) {
  qsizetype count = 0;
  // A surrogate pair advances two units but counts once: a letter followed by an emoji has size 3
  // and count 2.
  for (qsizetype i = 0; i < text.size(); ++i, ++count)
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  return count;
}

QString normalizeStageName(const QString& name) {
  const QString trimmed = trimStageName(name);
  qsizetype i = 0;
  // Steps over whole pairs, so the cut never splits one: 81 emoji take 162 units and are cut at
  // 160.
  for (int taken = 0; i < trimmed.size() && taken < kStageNameMaxCodePoints; ++i, ++taken)
    if (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size() && trimmed[i + 1].isLowSurrogate()) ++i;
  return trimmed.left(i);
}

std::optional<QVariant> stageNameNormaliser(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString trimmed = trimStageName(value.toString());
  const qsizetype length = codePointCount(trimmed);
  // Refuses a long name instead of cutting it. For the settings store that means an error in set()
  // and the default at load.
  if (length < 1 || length > kStageNameMaxCodePoints) return std::nullopt;
  return QVariant(trimmed);
}

}  // namespace kavrel::app
