#pragma once
// The booth settings card in which the DJ decides, per AI intensity level, which mid-track moves,
// which automatic transition signatures and which scratch techniques the AI action director may
// perform. It shows one level at a time: the level tabs choose the level being edited (the card's
// only state), the four level buttons make it the live level, check or uncheck everything and
// reset it, and every check box calls one switch of the director, which stores the matrix. Until
// the DJ picks a tab the card edits the live level (Club while the AI is off).

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "controller/ai_action_matrix.h"
#include "widgets/sections/section_parts.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class AiLevelActionsMatrixCard : public SectionPanel {
  Q_OBJECT
 public:
  explicit AiLevelActionsMatrixCard(app::KavrelController& controller, QWidget* parent = nullptr);
  // The level the DJ picked with a tab; none until then.
  std::optional<app::KavrelAiActionLevel> chosenLevel() const { return chosen_; }
  // The picked level unless it is off, else the live level, with off read as balanced.
  app::KavrelAiActionLevel effectiveLevel() const;
  // The level word: "None", "Subtle", "Club", "Wild".
  static QString levelWord(app::KavrelAiActionLevel level);
  // How often the chips were built (tests).
  int builds() const { return builds_; }

 public slots:
  void refresh();

 private:
  // What the card shows, read from the director once per refresh.
  struct Snapshot {
    app::KavrelAiActionLevel level = app::KavrelAiActionLevel::balanced;
    std::vector<app::AiActionKind> actions;
    std::vector<app::DjTransitionSignature> signatures;
    std::vector<app::DjScratchChild> scratch;
    bool hamster = false;
    // Enabled moves and signatures of the three tabs' own levels.
    std::array<std::pair<int, int>, 3> tabCounts{};
  };
  void readSnapshot();
  void build();
  void choose(app::KavrelAiActionLevel level);
  DeckKey* key(QWidget* parent, const QString& name, std::function<QString()> label,
               std::function<std::optional<bool>()> toggled, DeckKey::FaceFn face, std::function<void()> tap);

  app::KavrelController& controller_;
  std::optional<app::KavrelAiActionLevel> chosen_;
  Snapshot snap_;
  app::KavrelAiActionLevel builtLevel_ = app::KavrelAiActionLevel::off;
  bool builtDaylight_ = false;
  QWidget* content_ = nullptr;
  std::vector<std::function<void()>> restyle_;
  int builds_ = 0;
};

}  // namespace kavrel::widgets
