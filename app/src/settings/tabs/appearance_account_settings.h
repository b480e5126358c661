#pragma once
// The appearance and account tab: whether the first-run wizard was completed, the DJ's stage name
// and the account the stage name came from, with the stage-name rules every writer applies.

#include <QString>
#include <QVariant>

#include <optional>

#include "settings/setting_def.h"

namespace kavrel::app {

inline const QString kFirstRunCompletedId = QStringLiteral("app.firstRun.completed");
inline const QString kStageNameId = QStringLiteral("app.stageName");
inline const QString kStageNameOwnerId = QStringLiteral("app.stageNameOwner");
inline const QString kDefaultStageName = QStringLiteral("Resident DJ");
inline constexpr int kStageNameMaxCodePoints = 80;

// The three definitions, in screen order.
SettingDefList buildAppearanceAccountSettings(SettingsContext& context);

// Without leading and trailing runs of U+0020 (other white space is kept).
QString trimStageName(const QString& name);
// Trimmed, then cut to the first 80 code points; may be empty.
QString normalizeStageName(const QString& name);
// The normaliser of the stage name: a text that is 1 to 80 code points long once trimmed, trimmed.
std::optional<QVariant> stageNameNormaliser(const QVariant& value);

// Unicode scalar values of a text (a lone surrogate counts as one).
qsizetype codePointCount(const QString& text);

}  // namespace kavrel::app
