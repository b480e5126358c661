#pragma once
// The small lit/unlit tile of the dock bodies (sampler, mic, next picks, timeline editor). A lit
// tile is filled with its colour at 25 % with border and label in that colour; an unlit tile uses
// the theme's plain tile colours. Its text is its only label.

#include <QColor>
#include <QString>

#include <functional>

#include "widgets/deck/deck_keys.h"

namespace kavrel::widgets {

class PadTile : public DeckKey {
  Q_OBJECT
 public:
  PadTile(const QString& label, bool lit, QColor colour, bool daylight, std::function<void()> onTap,
          QWidget* parent = nullptr);
  // Changes the look in place; the width follows the label.
  void setLook(const QString& label, bool lit, QColor colour, bool daylight);
  void setLit(bool lit) { setLook(label_, lit, colour_, daylight_); }
  QString label() const { return label_; }
  bool lit() const { return lit_; }
  QColor colour() const { return colour_; }
  static constexpr int kHeight = 30;
  static constexpr int kMinWidth = 64;

  // The plain (unlit) tile colours of the theme.
  static QColor plainFill(bool daylight);
  static QColor plainBorder(bool daylight);
  static QColor plainLabel(bool daylight);

 private:
  QString label_;
  bool lit_;
  QColor colour_;
  bool daylight_;
};

}  // namespace kavrel::widgets
