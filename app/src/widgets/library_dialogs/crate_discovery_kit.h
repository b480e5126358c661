#pragma once
// The parts the music discovery dialog and the crate studio share: their buttons (filled,
// outlined or tonal plates drawn with an optional icon glyph, dimmed and blocked without an
// action), boxed sections and the size rule of a centred card.

#include <QColor>
#include <QSize>
#include <QString>

#include <functional>

#include "widgets/library/library_kit.h"

class QLabel;
class QVBoxLayout;

namespace kavrel::widgets {
class DockWrap;
}  // namespace kavrel::widgets

namespace kavrel::widgets::library {

enum class DialogButtonLook { filled, outlined, tonal };

struct DialogButton {
  QString key;
  QString label;
  QString icon;
  QColor accent;
  DialogButtonLook look = DialogButtonLook::outlined;
  // None draws the button dimmed and blocks it.
  std::function<void()> onPressed;
  // The accessibility label; the label when empty.
  QString semanticLabel{};
  bool small = false;
};

// The plate of `button`; a filled face writes its label in `ink`.
PaintedPlate* makeDialogButton(const DialogButton& button, QColor ink, QWidget* parent);

// A box with a rounded border of `edge` on `fill`; answers the box and fills `column` with its layout.
QWidget* makeDialogBox(const QString& key, QColor fill, QColor edge, QWidget* parent, QVBoxLayout** column);

// A row that wraps its items, `spacing` apart on both axes; addToRow sizes an item to its hint.
DockWrap* wrapRow(QWidget* parent, int spacing = 8);
void addToRow(DockWrap* row, QWidget* item);

// The size of a card centred in `window`: the window less `inset` on each axis, clamped to
// `minimum`..`maximum` on each, never taller than `contentHeight` (when above 0) allows.
QSize clampedCardSize(QSize window, int inset, QSize minimum, QSize maximum, int contentHeight = 0);

}  // namespace kavrel::widgets::library
