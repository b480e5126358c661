/*
 * Paints the account buttons by hand on a NavKey plate, builds and styles the matching line edits,
 * and decides whether a notice reads as an error. A button's setters store state and ask for a
 * repaint; paintFace then derives fill, edge and ink from the look, the selection, the press and
 * the blocked state. labelFont serves both measuring and painting, so the size hints match what is
 * drawn. The spinner's timer advances an angle that the next repaint reads.
 */
#include "widgets/account/account_kit.h"

#include <QPainter>
#include <QPainterPath>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>

namespace kavrel::widgets {

// The accent is copied out of the colours once, so a later setColours leaves it as it is and a
// caller must use setAccent to change it.
AccountButton::AccountButton(const QString& key, AccountButtonLook look, QWidget* parent)
    : NavKey(parent), look_(look), colours_(NavColours::of(false)) {
  setObjectName(key);
  accent_ = colours_.accent;
  setTightPlate(false);
  setPainter([this](QPainter& p, const QRectF& r, const design::PressVisual& v) { paintFace(p, r, v); });
  setMinimumHeight(look == AccountButtonLook::text ? 28 : 36);
}

// The text is also the semantic label and the tooltip, so it matters even when an eye is painted
// in its place. updateGeometry is needed because sizeHint depends on the text.
void AccountButton::setText(const QString& text) {
  text_ = text;
  setSemanticLabel(text);
  setToolTip(text);
  updateGeometry();
  update();
}

void AccountButton::setSpinner(bool on) {
  // Repeated calls with the same value return here, so a caller may set the state on every refresh
  // without restarting the timer.
  if (spinner_ == on) return;
  spinner_ = on;
  // The timer is made on first use and owned by the button. At 30 degrees every 80 ms a full turn
  // takes 12 ticks, about one second.
  if (on && !spinTimer_) {
    spinTimer_ = new QTimer(this);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
      spinAngle_ = (spinAngle_ + 30) % 360;
      update();
    });
  }
  if (spinTimer_) on ? spinTimer_->start(80) : spinTimer_->stop();
  update();
}

void AccountButton::setEnabledLook(bool enabled) { setPlateEnabled(enabled); update(); }

QFont AccountButton::labelFont() const {
  const double size = look_ == AccountButtonLook::text ? 12.5 : look_ == AccountButtonLook::tab ? 12.5 : 14;
  return navSansFont(size, selected_ || look_ == AccountButtonLook::filled ? 700 : 600);
}

// With a label 60 wide and a glyph 12 wide, lead is 20 and the width 60 + 20 + 24 = 104; an empty
// button gets the floor of 36.
QSize AccountButton::sizeHint() const {
  const QFontMetrics fm(labelFont());
  const int lead = glyph_.isEmpty() ? 0 : fm.horizontalAdvance(glyph_) + 8;
  return {std::max(36, fm.horizontalAdvance(text_) + lead + 24), minimumHeight()};
}

// The text look refuses to shrink below its label, while the others may go down to 36 and have
// paintFace elide the text.
QSize AccountButton::minimumSizeHint() const {
  if (look_ == AccountButtonLook::text) return sizeHint();
  return {36, minimumHeight()};
}

void AccountButton::paintFace(QPainter& p, const QRectF& r, const design::PressVisual& v) {
  const bool blocked = isBlocked();
  QColor fill = Qt::transparent;
  QColor edge = Qt::transparent;
  QColor ink = colours_.ink;
  const QRectF box = r.adjusted(1, 1, -1, -1);
  double radius = 8;
  switch (look_) {
    case AccountButtonLook::filled:
      fill = accent_;
      ink = colours_.onAccent;
      break;
    case AccountButtonLook::tonal:
      fill = accent_;
      fill.setAlphaF(0.16);
      edge = accent_;
      edge.setAlphaF(0.45);
      ink = accent_;
      break;
    case AccountButtonLook::text:
      ink = accent_;
      break;
    case AccountButtonLook::tab:
      if (selected_) {
        fill = accent_;
        fill.setAlphaF(0.16);
        edge = accent_;
        ink = accent_;
      } else {
        ink = colours_.muted;
      }
      break;
    case AccountButtonLook::pill:
      radius = box.height() / 2;
      fill = accent_;
      fill.setAlphaF(v.pressed ? 0.32 : 0.12);
      edge = accent_;
      ink = accent_;
      break;
  }
  // The pill has already raised its own alpha for the press. A transparent fill stays transparent,
  // so the tab and text looks show no plate when pressed.
  if (v.pressed && look_ != AccountButtonLook::pill) fill = fill.alpha() == 0 ? QColor(0, 0, 0, 0) : fill.darker(115);
  if (blocked) {
    // Alpha is scaled rather than set, so a transparent fill stays transparent and a tonal one
    // goes from 0.16 to 0.072.
    fill.setAlphaF(fill.alphaF() * 0.45);
    edge.setAlphaF(edge.alphaF() * 0.45);
    ink.setAlphaF(0.5);
  }
  p.setPen(edge.alpha() ? QPen(edge, 1.2) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, radius, radius);
  if (v.focused) {
    p.setPen(QPen(colours_.accent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
  }
  // The eye replaces glyph, spinner and label, hence the early return below.
  if (eye_ != 0) {
    const QPointF c = box.center();
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath lid;
    lid.moveTo(c.x() - 9, c.y());
    lid.quadTo(c.x(), c.y() - 8, c.x() + 9, c.y());
    lid.quadTo(c.x(), c.y() + 8, c.x() - 9, c.y());
    p.drawPath(lid);
    p.drawEllipse(c, 2.6, 2.6);
    if (eye_ == 2) p.drawLine(QPointF(c.x() - 8, c.y() + 7), QPointF(c.x() + 8, c.y() - 7));
    return;
  }
  const QFont font = labelFont();
  p.setFont(font);
  const QFontMetricsF fm(font);
  QString lead = glyph_;
  const double gap = 8;
  const double textWidth = fm.horizontalAdvance(text_);
  // The spinner takes the glyph's place: a ring of 14 plus 2 for its stroke.
  const double leadWidth = spinner_ ? 16 : (lead.isEmpty() ? 0 : fm.horizontalAdvance(lead));
  const double total = textWidth + (leadWidth > 0 ? leadWidth + gap : 0);
  double x = box.center().x() - total / 2;
  if (look_ == AccountButtonLook::text && !spinner_ && lead.isEmpty()) x = std::max(box.left(), box.right() - textWidth - 4);
  const QString shown = fm.elidedText(text_, Qt::ElideRight, std::max(0.0, box.width() - 8 - (leadWidth > 0 ? leadWidth + gap : 0)));
  // Once elided, the label is centred again from its shortened width, inside a margin of 4 on both
  // sides.
  if (shown != text_) x = box.left() + 4 + (box.width() - 8 - fm.horizontalAdvance(shown) - (leadWidth > 0 ? leadWidth + gap : 0)) / 2;
  p.setPen(ink);
  if (spinner_) {
    const QRectF ring(x, box.center().y() - 7, 14, 14);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise, so the negated angle turns the
    // ring clockwise; 270 degrees leave a quarter open.
    p.drawArc(ring, -spinAngle_ * 16, 270 * 16);
    p.setPen(ink);
  } else if (!lead.isEmpty()) {
    p.drawText(QRectF(x, box.top(), leadWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft, lead);
  }
  if (leadWidth > 0) x += leadWidth + gap;
  p.drawText(QRectF(x, box.top(), fm.horizontalAdvance(shown) + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void styleAccountField(QLineEdit* field, const NavColours& c) {
  field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                                      " padding: 6px 10px; selection-background-color: %4;"
                                      " lineedit-password-character: 8226; }"
                                      " QLineEdit:focus { border: 1px solid %4; }")
                           .arg(c.plate.name(), c.ink.name(), c.outline.name(), c.accent.name()));
}

QLineEdit* makeAccountField(const QString& key, const QString& placeholder, const NavColours& colours, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(key);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(placeholder);
  field->setFont(navSansFont(14));
  field->setMinimumHeight(38);
  styleAccountField(field, colours);
  return field;
}

QString runningPlatformName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#elif defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#else
  return QSysInfo::kernelType();
#endif
}

// The trailing space in "enter " and "choose " makes them match whole verbs: "Enter your email" is
// an error, "Code entered" is not. An empty notice never is.
bool accountNoticeIsError(const QString& notice) {
  const QString lower = notice.toLower();
  for (const char* word : {"fail", "invalid", "enter ", "choose ", "could not"})
    if (lower.contains(QLatin1String(word))) return true;
  return false;
}

}  // namespace kavrel::widgets
