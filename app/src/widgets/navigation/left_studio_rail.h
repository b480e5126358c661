#pragma once
// The vertical section switcher at the left edge of the desktop workspace body: an expand key and
// one row per studio section. It is 48 units wide, 148 while expanded, and animates between the
// two over 160 ms; labels show only while expanded and at least 108 units wide, so they appear
// late while it widens and vanish at once when it narrows.

#include <QWidget>

#include <array>

#include "controller/controller_state.h"

class QScrollArea;
class QVariantAnimation;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class NavKey;

class LeftStudioRail : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kCollapsedWidth = 48;
  static constexpr double kExpandedWidth = 148;
  static constexpr double kLabelMinWidth = 108;
  static constexpr int kAnimationMs = 160;

  explicit LeftStudioRail(app::KavrelController& controller, QWidget* parent = nullptr);

  // The rail's width now (design units times the scale), mid-animation included.
  double currentWidth() const { return width_; }
  bool labelsShown() const;
  QVariantAnimation* widthAnimation() const { return animation_; }
  NavKey* expandButton() const { return expand_; }
  NavKey* sectionRow(app::KavrelStudioSection section) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private slots:
  void rebuild();

 private:
  void applyWidth(double width);
  void layoutRows();
  void tapSection(app::KavrelStudioSection section);

  app::KavrelController& controller_;
  NavKey* expand_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  std::array<NavKey*, 7> rows_{};
  QVariantAnimation* animation_ = nullptr;
  double width_ = 0;
  double target_ = -1;
};

}  // namespace kavrel::widgets
