/*
 * Gives the library widgets their shared colours, fonts, text helpers and small painted buttons. A
 * PaintedPlate takes the presses and hands the drawing to an inner Face, which calls the stored
 * paint function with the current press state at each repaint. The make functions below set up
 * such a plate with a size hint and a painter that holds copies of its arguments, so a selected or
 * active look stays as it was when the button was made.
 */
#include "widgets/library/library_kit.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "library/catalog/volume_paths.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets::library {

// The colours are given by position, so both lists must keep the same order as the fields they
// fill.
LibraryColours LibraryColours::of(bool daylight) {
  if (daylight)
    return {QColor(0xF2F5FA), QColor(0xD9D8D5), QColor(0x141619), QColor(0xA26A02), QColor(0x565C66),
            QColor(0xB33227), QColor(0x9A6D10), QColor(0xB33227), QColor(0xFFFFFF), QColor(0xE9EDF3)};
  return {QColor(0x0A0D13), QColor(0x2E333B), QColor(0xF2F1EC), QColor(0xE8A33D), QColor(0x9DA3AE),
          QColor(0xE06D44), QColor(0xD9A441), QColor(0xD94A70), QColor(0x141820), QColor(0x07090D)};
}

bool isOnExternalVolume(const QString& path) {
  app::VolumeCache cache;
  // Only the shape of the path counts: reading the mount table per row would cost too much.
  cache.mountPoints = QSet<QString>{};
  return !app::volumeRootOf(path, cache).isEmpty();
}

QLabel* makeLabel(const QString& text, const QFont& font, QColor colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  // Starts from the label's own palette and changes one role, which leaves the other roles as they
  // were.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}

QColor alpha(QColor colour, double opacity) { return withOpacity(colour, opacity); }
QFont monoFont(double size, int weight) { return deckMonoFont(size, weight); }
QFont sansFont(double size, int weight) { return deckSansFont(size, weight); }

// Callers subtract other parts from a row's width and may end below zero; that counts as no room.
QString elided(const QFont& font, const QString& text, double width) {
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

// Covers the plate but lets the mouse through, so presses and hover reach the plate underneath.
class PaintedPlate::Face final : public QWidget {
 public:
  explicit Face(PaintedPlate* owner) : QWidget(owner), owner_(owner) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  Painter paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    // Until setPainter() has been called there is nothing to draw.
    if (!paint) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, QRectF(rect()), owner_->visual());
  }

 private:
  // Not owned. The face is a child of the plate, so the pointer stays good for as long as the face
  // lives.
  PaintedPlate* owner_;
};

PaintedPlate::PaintedPlate(const QString& key, const QString& semanticLabel, std::function<void()> onPressed,
                           QWidget* parent)
    : KPressable(parent) {
  if (!key.isEmpty()) setObjectName(key);
  setSemanticLabel(semanticLabel);
  setAccessibleName(semanticLabel);
  setOnPressed(std::move(onPressed));
  setTightPlate(true);
  face_ = new Face(this);
  setPlate(face_);
}

void PaintedPlate::setPainter(Painter paint) {
  face_->paint = std::move(paint);
  // Replacing the function does not repaint by itself, so the face is told to.
  face_->update();
}

namespace {

// Used for measuring and for drawing alike; a different size in one place would make the text miss
// its pill.
constexpr double kPillFont = 8.5;

void drawPill(QPainter& p, const QRectF& r, QColor fill, QColor border, double borderWidth) {
  // A width of 0 must become no pen at all, because Qt draws a pen of width 0 as a one pixel line.
  p.setPen(borderWidth > 0 ? QPen(border, borderWidth) : Qt::NoPen);
  p.setBrush(fill);
  // Corners are at most 6 and never more than half the height: 6 for a pill 22 high, 5 for one 10
  // high.
  const double radius = std::min(r.height() / 2, 6.0);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

void paintTintedPlate(QPainter& p, const QRectF& r, QColor colour, double fill, double border, double radius,
                      const QFont& font, const QString& label) {
  p.setPen(QPen(alpha(colour, border), 1));
  p.setBrush(alpha(colour, fill));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.setPen(colour);
  p.setFont(font);
  p.drawText(r, Qt::AlignCenter, label);
}

int pillWidth(const QString& icon, const QString& label) {
  // Measured in the heaviest weight the pills are drawn in, so a pill keeps its width when its
  // text turns bolder.
  const QFontMetricsF fm(monoFont(kPillFont, QFont::ExtraBold));
  double w = fm.horizontalAdvance(label) + 16;
  if (!icon.isEmpty()) w += fm.horizontalAdvance(icon) + 3;
  // Rounded up so that no fraction of the text is lost: a label of 40.2 with an icon of 8 gives
  // 40.2 + 16 + 8 + 3 = 67.2, so 68.
  return static_cast<int>(std::ceil(w));
}

PaintedPlate* makeGroupChip(const QString& key, const QString& label, bool selected, QColor activeColor,
                            QColor idleColor, std::function<void()> onTap, QWidget* parent) {
  auto* chip = new PaintedPlate(key, label, std::move(onTap), parent);
  chip->setHint(QSize(pillWidth({}, label), 22));
  chip->setSelectedState(selected);
  chip->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual&) {
    // Selected means a tinted fill without a border, idle a thin border without a fill.
    drawPill(p, r, selected ? alpha(activeColor, 0.22) : QColor(Qt::transparent), alpha(idleColor, 0.35),
             selected ? 0 : 0.8);
    p.setPen(selected ? activeColor : idleColor);
    p.setFont(monoFont(kPillFont, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, label);
  });
  return chip;
}

PaintedPlate* makeQuickFilterPill(const QString& key, const QString& icon, const QString& label, bool active,
                                  const PillColours& c, std::function<void()> onPressed, QWidget* parent) {
  auto* pill = new PaintedPlate(key, label, std::move(onPressed), parent);
  pill->setHint(QSize(pillWidth(icon, label), 22));
  pill->setToggled(active);
  pill->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    // Hover changes only the border of an idle pill; an active one looks the same under the
    // pointer.
    if (active) drawPill(p, r, alpha(c.active, 0.22), c.active, 1.0);
    else drawPill(p, r, c.idleFill, v.hovered ? alpha(c.active, 0.6) : c.idleBorder, 0.85);
    const QColor ink = active ? c.active : c.idleText;
    p.setPen(ink);
    p.setFont(monoFont(kPillFont, active ? QFont::ExtraBold : QFont::DemiBold));
    p.drawText(r, Qt::AlignCenter, icon.isEmpty() ? label : icon + QStringLiteral(" ") + label);
  });
  return pill;
}

PaintedPlate* makeCrateActionPill(const QString& key, const QString& icon, const QString& label,
                                  const QString& tooltip, QColor color, std::function<void()> onTap, QWidget* parent) {
  auto* pill = new PaintedPlate(key, label, std::move(onTap), parent);
  pill->setHint(QSize(pillWidth(icon, label), 22));
  // An empty tooltip falls back to the label, which still tells the whole text when the pill is
  // squeezed.
  pill->setToolTip(tooltip.isEmpty() ? label : tooltip);
  pill->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual&) {
    // The border width is 0, so only the tint is drawn.
    drawPill(p, r, alpha(color, 0.12), color, 0);
    p.setPen(color);
    p.setFont(monoFont(kPillFont, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, icon.isEmpty() ? label : icon + QStringLiteral(" ") + label);
  });
  return pill;
}

PaintedPlate* makeLoadDeckBtn(const QString& key, const QString& label, QColor color, std::function<void()> onTap,
                              QWidget* parent) {
  auto* button = new PaintedPlate(key, label, std::move(onTap), parent);
  // Measured here and not with pillWidth(), because this button uses a smaller font. It must be
  // the font passed to the painter below. A label of 21.3 gives a button 32 wide.
  const QFontMetricsF fm(monoFont(8, QFont::Bold));
  button->setHint(QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(label) + 10)), 20));
  button->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual&) {
    paintTintedPlate(p, r, color, 0.14, 0.55, 4, monoFont(8, QFont::Bold), label);
  });
  return button;
}

}  // namespace kavrel::widgets::library
