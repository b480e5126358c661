#pragma once
// The engine status chip: a dot whose colour and form give the engine's state at a glance and the
// status's short label in mono type. With a tap action it is a focusable button (the top bar's
// engine menu); without one, a plain chip. Both show the status's message as a tooltip.

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "design/kavrel_design.h"
#include "state/engine_status.h"

namespace kavrel::design {

class KFocusFrame;
class KTooltip;

enum class EngineChipTone { active, dim, hollow, fault };

class EngineStatusChip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTransitionMs = 150;

  explicit EngineStatusChip(app::EngineStatus status, std::function<void()> onTap = {}, QWidget* parent = nullptr);
  ~EngineStatusChip() override;

  void setStatus(const app::EngineStatus& status);
  const app::EngineStatus& status() const { return status_; }
  bool isButton() const { return static_cast<bool>(onTap_); }
  void tap();

  static EngineChipTone toneFor(const app::EngineStatus& status);
  static QColor dotColorFor(EngineChipTone tone, const KavrelPalette& palette);
  static QColor labelColorFor(EngineChipTone tone, const KavrelPalette& palette);
  // "Audio engine: " and the status's message.
  static QString semanticsLabelFor(const app::EngineStatus& status);
  // Whether the platform asks for reduced motion; desktop Linux has no such setting.
  static bool platformReducedMotion();

  // The colours on screen now (mid-transition while one runs).
  QColor dotColor() const { return dotShown_; }
  QColor labelColor() const { return labelShown_; }
  QVariantAnimation* colorTransition() { return &transition_; }
  QWidget* dot() const { return dot_; }
  // The dot's diameter in logical pixels (8 at scale 1).
  double dotDiameter() const { return 8 * KavrelDesign::of(this).scale; }
  KTooltip* tooltip() const { return tooltip_; }
  KFocusFrame* focusFrame() const { return frame_; }
  // The label's text style at the current design scale.
  KTextStyle labelStyle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  static bool isActivationKey(const QKeyEvent* e);
  // Moves the colours to the current status and palette; animated unless `atOnce`.
  void retarget(bool atOnce);
  void layoutFace();
  QSizeF faceSize() const;

  app::EngineStatus status_;
  std::function<void()> onTap_;
  bool focused_ = false;
  bool everShown_ = false;
  QWidget* dot_ = nullptr;
  KTooltip* tooltip_ = nullptr;
  KFocusFrame* frame_ = nullptr;
  QVariantAnimation transition_;
  QColor dotFrom_, dotTo_, dotShown_;
  QColor labelFrom_, labelTo_, labelShown_;
};

}  // namespace kavrel::design
