/*
 * Builds one key per AI action level and keeps the lit key in step with the controller. A tap only
 * sends the level to the controller; the keys change when its changed signal brings refresh()
 * round, so the controller's state stays the single source of the selection.
 */
#include "widgets/now_next/ai_actions_intensity_bar.h"

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"

namespace kavrel::widgets {

using app::KavrelAiActionLevel;

QString AiActionsIntensityBar::levelLabel(KavrelAiActionLevel level) { return aiActionLevelLabel(level); }

AiActionsIntensityBar::AiActionsIntensityBar(app::KavrelController& controller, QWidget* parent)
    : NowNextConsoleGroup(QStringLiteral("ai_actions_intensity_bar"), parent), controller_(controller) {
  for (const KavrelAiActionLevel level : app::kAiActionLevels) {
    auto* key = new NowNextKey(QStringLiteral("ai_level_") + app::aiActionLevelName(level) + QStringLiteral("_btn"), this);
    key->setExclusiveGroup(true);
    key->setTap([this, level] { controller_.setAiActionLevel(level); });
    // The level's numeric value is the slot, here and in key(), so the values must stay within 0
    // to 3 for the four-slot array.
    keys_[static_cast<std::size_t>(level)] = key;
    addKey(key);
  }
  connect(&controller_, &app::KavrelController::changed, this, &AiActionsIntensityBar::refresh);
  refresh();
}

void AiActionsIntensityBar::refresh() {
  const app::KavrelControllerState& s = controller_.state();
  const theme::ConsolePalette pal = theme::ConsolePalette::of(s.daylightTheme);
  setColours(pal.bay, pal.edge);
  for (const KavrelAiActionLevel level : app::kAiActionLevels) {
    NowNextKey* key = keys_[static_cast<std::size_t>(level)];
    const bool selected = s.aiActionLevel == level;
    const QString label = levelLabel(level);
    const QColor accent = level == KavrelAiActionLevel::off ? pal.muted : pal.amber;
    key->setSelectedState(selected);
    // The face holds copies of its values because it runs again at later repaints, after this
    // loop's locals are gone.
    key->setLook([label, selected, accent, idle = pal.muted](const design::PressVisual&) {
      return consoleKeyFace(label, NowNextIcon::none, selected, accent, idle);
    }, selected, false);
  }
}

}  // namespace kavrel::widgets
