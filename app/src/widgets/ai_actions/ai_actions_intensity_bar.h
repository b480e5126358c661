#pragma once
// The AI action level selector: a dot, the caption "AI ACTIONS" and four keys, None, Subtle, Club
// and Wild, for the controller's levels off, subtle, balanced and wild. It keeps nothing of its
// own: the view that holds it calls `rebuild` when the controller changed, and every press sets
// the level, also the current one (the controller repeats its effects).

#include <QWidget>

#include <array>

#include "controller/controller_state.h"
#include "design/k_pressable.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// One level key: fires on release; its look follows the selected and the off flags.
class AiIntensityKey : public design::KPressable {
  Q_OBJECT
 public:
  AiIntensityKey(const QString& label, bool offLevel, QWidget* parent);
  const QString& text() const { return label_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual& visual) override;

 private:
  QString label_;
  bool off_;
  bool selected_ = false;
  bool hovered_ = false;
};

class AiActionsIntensityBar : public QWidget {
  Q_OBJECT
 public:
  explicit AiActionsIntensityBar(app::KavrelController& controller, QWidget* parent = nullptr);
  // "None", "Subtle", "Club", "Wild".
  static QString levelLabel(app::KavrelAiActionLevel level);
  AiIntensityKey* key(app::KavrelAiActionLevel level) const { return keys_[static_cast<std::size_t>(level)]; }
  // Reads the controller's level again; repaints only what changed.
  void rebuild();
  bool levelOn() const { return shown_ != app::KavrelAiActionLevel::off; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void layoutKeys();
  double captionWidth() const;

  app::KavrelController& controller_;
  std::array<AiIntensityKey*, 4> keys_{};
  app::KavrelAiActionLevel shown_ = app::KavrelAiActionLevel::off;
};

}  // namespace kavrel::widgets
