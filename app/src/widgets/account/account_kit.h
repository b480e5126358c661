#pragma once
// The small kit of the sign-in screen and the profile dialog: painted buttons on the pressable
// plate (a label, an optional glyph, a spinner while busy), text fields in the screens' look, and
// the error look of a status notice.

#include <QColor>
#include <QLineEdit>
#include <QString>

#include <functional>

#include "widgets/navigation/nav_kit.h"

namespace kavrel::widgets {

enum class AccountButtonLook { filled, tonal, text, tab, pill };

class AccountButton : public NavKey {
  Q_OBJECT
 public:
  AccountButton(const QString& key, AccountButtonLook look, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setGlyph(const QString& glyph) { glyph_ = glyph; update(); }
  void setAccent(const QColor& accent) { accent_ = accent; update(); }
  void setColours(const NavColours& colours) { colours_ = colours; update(); }
  void setSelected(bool selected) { selected_ = selected; setSelectedState(selected); update(); }
  bool selected() const { return selected_; }
  void setSpinner(bool on);
  bool spinning() const { return spinner_; }
  void setEnabledLook(bool enabled);
  // Paints an eye (open, or crossed when `crossed`) in place of the label.
  void setEyeIcon(bool crossed) { eye_ = crossed ? 2 : 1; update(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void paintFace(QPainter& p, const QRectF& r, const design::PressVisual& v);
  QFont labelFont() const;
  QString text_;
  QString glyph_;
  AccountButtonLook look_;
  QColor accent_;
  NavColours colours_;
  bool selected_ = false;
  bool spinner_ = false;
  int eye_ = 0;
  int spinAngle_ = 0;
  QTimer* spinTimer_ = nullptr;
};

// A one-line field with the screens' frame; `placeholder` is the hint.
QLineEdit* makeAccountField(const QString& key, const QString& placeholder, const NavColours& colours, QWidget* parent);
void styleAccountField(QLineEdit* field, const NavColours& colours);

// The platform the application runs on, as the screens name it ("macOS", "Linux", "Windows").
QString runningPlatformName();

// The error look: the lower-cased notice holds "fail", "invalid", "enter ", "choose " or "could not".
bool accountNoticeIsError(const QString& notice);

}  // namespace kavrel::widgets
