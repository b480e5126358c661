/*
 * Builds the plates, boxes and wrapping rows a dialog is assembled from, and works out how large a
 * centred card may be. A button description becomes a plate once: font, text and enabled state are
 * fixed at that point and the painter holds copies, so a changed description needs a new plate.
 * Only hover and press are read at each paint. Nothing is kept between calls, and new widgets go
 * to the parent passed in.
 */
#include "widgets/library_dialogs/crate_discovery_kit.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include "widgets/dock/dock_kit.h"

#include <algorithm>
#include <cmath>

namespace kavrel::widgets::library {

namespace {

constexpr double kFontSize = 9.5;
constexpr double kSmallFontSize = 8.5;

QString faceText(const DialogButton& b) { return b.icon.isEmpty() ? b.label : b.icon + QStringLiteral("  ") + b.label; }

}  // namespace

PaintedPlate* makeDialogButton(const DialogButton& b, QColor ink, QWidget* parent) {
  const QString label = b.semanticLabel.isEmpty() ? b.label : b.semanticLabel;
  auto* plate = new PaintedPlate(b.key, label, b.onPressed, parent);
  // The shown text, where it differs from the accessibility label (tests and probes read it).
  plate->setProperty("label", b.label);
  const bool active = static_cast<bool>(b.onPressed);
  plate->setPlateEnabled(active);
  const QFont font = sansFont(b.small ? kSmallFontSize : kFontSize, QFont::Bold);
  const QString text = faceText(b);
  const QFontMetricsF fm(font);
  // The width is rounded up so the text is not cut: 61.3 px gives 62 + 24 = 86 by 32, or 62 + 16 =
  // 78 by 24 for a small button.
  plate->setHint(QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text))) + (b.small ? 16 : 24), b.small ? 24 : 32));
  plate->setPainter([b, ink, font, text, active](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    // Press wins over hover, and a plate without an action ignores both. A hovered tonal fill
    // comes to 0.22 * 0.9 + 0.06 = 0.258.
    const double strength = active ? (v.pressed ? 0.75 : v.hovered ? 0.9 : 1.0) : 0.38;
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(8.0, r.height() / 2);
    QColor textColour = b.accent;
    switch (b.look) {
      case DialogButtonLook::filled:
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(b.accent, strength));
        textColour = ink;
        break;
      case DialogButtonLook::tonal:
        p.setPen(Qt::NoPen);
        p.setBrush(alpha(b.accent, 0.22 * strength + (v.hovered && active ? 0.06 : 0)));
        break;
      case DialogButtonLook::outlined:
        p.setPen(QPen(alpha(b.accent, 0.75 * strength), 1));
        p.setBrush(v.hovered && active ? alpha(b.accent, 0.08) : QColor(Qt::transparent));
        break;
    }
    p.drawRoundedRect(box, radius, radius);
    p.setFont(font);
    p.setPen(active ? textColour : alpha(textColour, 0.55));
    p.drawText(r, Qt::AlignCenter, text);
  });
  return plate;
}

QWidget* makeDialogBox(const QString& key, QColor fill, QColor edge, QWidget* parent, QVBoxLayout** column) {
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  box->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the border off child widgets, and HexArgb keeps the alpha that a plain
  // name() drops.
  box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                         .arg(key, fill.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  if (column) *column = layout;
  return box;
}

DockWrap* wrapRow(QWidget* parent, int spacing) { return new DockWrap(spacing, spacing, parent); }

void addToRow(DockWrap* row, QWidget* item) {
  item->resize(item->sizeHint());
  row->addWidget(item);
}

// Each minimum must not exceed its maximum, as std::clamp requires. A 1000 by 700 window, inset 32
// and maximum 880 by 780 give 880 by 668; a content height of 500 then gives 880 by 500, even if
// the minimum is taller.
QSize clampedCardSize(QSize window, int inset, QSize minimum, QSize maximum, int contentHeight) {
  const int w = std::clamp(window.width() - inset, minimum.width(), maximum.width());
  int h = std::clamp(window.height() - inset, minimum.height(), maximum.height());
  if (contentHeight > 0) h = std::min(h, contentHeight);
  return {w, h};
}

}  // namespace kavrel::widgets::library
