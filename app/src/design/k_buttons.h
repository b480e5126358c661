/*
 * Declares three pressable keys that follow one pattern: each derives from KPressable and
 * overrides visualChanged to take in a new PressVisual. The keys hold raw pointers to the widgets
 * they are made of and hand them out through plain accessors. The on/off and selected states come
 * from the owner through setters, and the toggle also takes a callback that receives a bool.
 */
#pragma once
// The ready-made keys: a labelled button, an on/off toggle with an LED, and a list row.

#include <functional>

#include "design/k_pressable.h"

namespace kavrel::design {

// Forward declarations are enough because this header holds only pointers to these types; code
// that calls into focusFrame() or tooltip() must include their full headers.
class KFocusFrame;
class KTooltip;

enum class KButtonEmphasis { primary, secondary, quiet };
enum class KLedState { off, on };

// The keyLabel text token in a colour.
KTextStyle keyLabelStyle(const KavrelDesignData& design, const QColor& color);

class KButton : public KPressable {
  Q_OBJECT
 public:
  KButton(const QString& label, KButtonEmphasis emphasis = KButtonEmphasis::secondary,
          QWidget* parent = nullptr);
  void setTouchSized(bool touchSized);
  void setTooltip(const QString& tooltip);
  KTooltip* tooltip() const { return tooltip_; }
  KKeyPlate* body() const { return body_; }
  KLabel* label() const { return label_; }
  KFocusFrame* focusFrame() const { return frame_; }
  KKeyKind kind() const;
  QString shownText() const override;

 protected:
  void visualChanged(const PressVisual& visual) override;

 private:
  KButtonEmphasis emphasis_;
  bool touchSized_ = false;
  KKeyPlate* body_ = nullptr;
  KLabel* label_ = nullptr;
  KKeyContent* content_ = nullptr;
  KFocusFrame* frame_ = nullptr;
  // Starts as null and the accessor returns it as it stands, so callers have to check it before
  // use.
  KTooltip* tooltip_ = nullptr;
};

class KLed : public QWidget {
  Q_OBJECT
 public:
  explicit KLed(QWidget* parent = nullptr);
  void setState(KLedState state);
  KLedState state() const { return state_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  KLedState state_ = KLedState::off;
};

class KToggle : public KPressable {
  Q_OBJECT
 public:
  KToggle(const QString& label, bool value, std::function<void(bool)> onChanged,
          QWidget* parent = nullptr);
  // The toggle shows the value its owner passes; it never flips by itself.
  void setValue(bool value);
  bool value() const { return value_; }
  KKeyPlate* body() const { return body_; }
  KLed* led() const { return led_; }
  KFocusFrame* focusFrame() const { return frame_; }

 protected:
  void visualChanged(const PressVisual& visual) override;

 private:
  // Has no default here, unlike the pointers below, so the constructor must set it before anything
  // reads it.
  bool value_;
  std::function<void(bool)> onChanged_;
  KKeyPlate* body_ = nullptr;
  KLabel* label_ = nullptr;
  KKeyContent* content_ = nullptr;
  KLed* led_ = nullptr;
  KFocusFrame* frame_ = nullptr;
};

class KListRow : public KPressable {
  Q_OBJECT
 public:
  KListRow(const QString& label, bool selected = false, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  KKeyPlate* body() const { return body_; }
  KLabel* label() const { return label_; }
  KFocusFrame* focusFrame() const { return frame_; }

 protected:
  void visualChanged(const PressVisual& visual) override;

 private:
  bool selected_;
  KKeyPlate* body_ = nullptr;
  KLabel* label_ = nullptr;
  KFocusFrame* frame_ = nullptr;
};

}  // namespace kavrel::design
