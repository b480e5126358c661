#pragma once
// The pressable plate: the base widget of every key. It turns mouse, keyboard and accessibility
// input into one activation, keeps the press, hover and focus state, and hands a PressVisual to
// the subclass that draws the plate. It fires on release inside, never on the press itself.

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "design/k_layout.h"

class QAbstractScrollArea;

namespace kavrel::design {

class KTooltip;

// The kit's haptic hook. Desktop platforms give no feedback: requests only read `enabled`.
class KHaptics {
 public:
  static bool enabled();
  static void setEnabled(bool enabled);
  static void light();
  static void selection();
};

// Which kind of input came last, decided by an application event filter: focus highlights show
// only while the keyboard drives the UI.
class FocusHighlight : public QObject {
  Q_OBJECT
 public:
  enum class Mode { unknown, keyboard, pointer };
  static FocusHighlight* instance();
  Mode mode() const { return mode_; }
  void setMode(Mode mode);
  bool showsKeyboardFocus() const { return mode_ != Mode::pointer; }

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FocusHighlight();
  Mode mode_ = Mode::unknown;
};

class KPressable : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinPressedLookMs = 80;
  static constexpr double kDriftSlop = 18.0;
  static constexpr int kReasonShowMs = 2000;

  explicit KPressable(QWidget* parent = nullptr);
  ~KPressable() override;

  void setOnPressed(std::function<void()> onPressed);
  bool hasOnPressed() const { return static_cast<bool>(onPressed_); }
  // A plate that is not enabled is blocked: it never fires and explains its reason instead.
  void setPlateEnabled(bool enabled);
  bool isBlocked() const { return !enabled_; }
  void setReason(const QString& reason);
  QString reason() const { return reason_; }
  void setSemanticLabel(const QString& label) { semanticLabel_ = label; }
  QString semanticLabel() const { return semanticLabel_; }
  // What the plate shows in words, where a subclass draws a text; assistive tools are told it
  // beside the semantic label when the two differ.
  virtual QString shownText() const { return {}; }
  void setSemanticValue(const QString& value) { semanticValue_ = value; }
  QString semanticValue() const { return semanticValue_; }
  void setToggled(std::optional<bool> toggled) { toggled_ = toggled; }
  std::optional<bool> toggled() const { return toggled_; }
  void setSelectedState(std::optional<bool> selected) { selected_ = selected; }
  std::optional<bool> selectedState() const { return selected_; }
  void setExclusiveGroup(bool exclusive) { exclusiveGroup_ = exclusive; }
  bool exclusiveGroup() const { return exclusiveGroup_; }
  void setTightPlate(bool tight);

  // The drawn plate, laid out in the hit box. Ownership passes to this widget.
  void setPlate(QWidget* plate);
  QWidget* plate() const { return plate_; }

  PressVisual visual() const;
  bool isPressing() const { return pointerActive_ || heldKey_ != 0; }
  bool isCancelled() const { return cancelled_; }
  // The tooltip of the blocked reason, present while a reason is shown.
  KTooltip* reasonTooltip() const { return reasonTip_; }

  double minHit() const;
  // Fires the plate as an accessibility tap would.
  void activate();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  // Called whenever the visual state changes; subclasses restyle their plate here.
  virtual void visualChanged(const PressVisual& visual);

  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  static int handledKeyCode(const QKeyEvent* e);
  bool inside(const QPointF& pos) const;
  void begin();
  void end(bool activateNow);
  void releaseLook();
  void setPressedLook(bool on);
  void cancelPress();
  void cancelByScroll();
  void explain();
  void watchScrollAreas();
  void unwatchScrollAreas();
  void refreshVisual();
  void layoutPlate();
  void syncReasonTooltip();

  std::function<void()> onPressed_;
  bool enabled_ = true;
  QString reason_;
  QString semanticLabel_;
  QString semanticValue_;
  std::optional<bool> toggled_;
  std::optional<bool> selected_;
  bool exclusiveGroup_ = false;
  bool tightPlate_ = true;

  bool pressedLook_ = false;
  bool hovered_ = false;
  bool pointerActive_ = false;
  int heldKey_ = 0;
  bool cancelled_ = false;
  QElapsedTimer pressClock_;
  QTimer releaseTimer_;
  std::vector<QMetaObject::Connection> scrollWatches_;
  QWidget* plate_ = nullptr;
  KTooltip* reasonTip_ = nullptr;
  PressVisual lastVisual_;
};

}  // namespace kavrel::design
