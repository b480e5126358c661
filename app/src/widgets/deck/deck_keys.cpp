#include "widgets/deck/deck_keys.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

namespace {

QPainterPath deckKeyPath(const QRectF& r, double radius, bool leftOnly, bool rightOnly) {
  QPainterPath path;
  if (!leftOnly && !rightOnly) {
    path.addRoundedRect(r, radius, radius);
    return path;
  }
  const double rl = leftOnly ? radius : 0, rr = rightOnly ? radius : 0;
  path.moveTo(r.left() + rl, r.top());
  path.lineTo(r.right() - rr, r.top());
  if (rr > 0) path.arcTo(QRectF(r.right() - 2 * rr, r.top(), 2 * rr, 2 * rr), 90, -90);
  path.lineTo(r.right(), r.bottom() - rr);
  if (rr > 0) path.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
  path.lineTo(r.left() + rl, r.bottom());
  if (rl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * rl, 2 * rl, 2 * rl), 270, -90);
  path.lineTo(r.left(), r.top() + rl);
  if (rl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * rl, 2 * rl), 180, -90);
  path.closeSubpath();
  return path;
}

// The top, right and bottom sides of a plate, from its top-left corner round to its bottom-left
// one; the right corners are rounded when asked, the left ones are left open.
QPainterPath openLeftBorderPath(const QRectF& r, double radius, bool roundRight) {
  const double rr = roundRight ? std::min({radius, r.width() / 2, r.height() / 2}) : 0;
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - rr, r.top());
  if (rr > 0) path.arcTo(QRectF(r.right() - 2 * rr, r.top(), 2 * rr, 2 * rr), 90, -90);
  path.lineTo(r.right(), r.bottom() - rr);
  if (rr > 0) path.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
  path.lineTo(r.left(), r.bottom());
  return path;
}

void paintDeckKeyIcon(QPainter& p, DeckKeyIcon icon, const QRectF& box, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  switch (icon) {
    case DeckKeyIcon::play: {
      QPainterPath path;
      path.moveTo(c + QPointF(-0.3 * s, -0.36 * s));
      path.lineTo(c + QPointF(0.38 * s, 0));
      path.lineTo(c + QPointF(-0.3 * s, 0.36 * s));
      path.closeSubpath();
      p.setPen(QPen(colour, std::max(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(path);
      return;
    }
    case DeckKeyIcon::pause: {
      const double w = 0.22 * s, h = 0.7 * s;
      p.drawRoundedRect(QRectF(c.x() - 0.28 * s, c.y() - h / 2, w, h), 1.2, 1.2);
      p.drawRoundedRect(QRectF(c.x() + 0.06 * s, c.y() - h / 2, w, h), 1.2, 1.2);
      return;
    }
    case DeckKeyIcon::dropdown: {
      QPainterPath path;
      path.moveTo(c + QPointF(-0.25 * s, -0.1 * s));
      path.lineTo(c + QPointF(0.25 * s, -0.1 * s));
      path.lineTo(c + QPointF(0, 0.18 * s));
      path.closeSubpath();
      p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(path);
      return;
    }
    case DeckKeyIcon::dot: p.drawEllipse(c, s / 2, s / 2); return;
    case DeckKeyIcon::none: return;
  }
}

}  // namespace

double deckKeyFaceWidth(const DeckKeyFace& face) {
  double w = face.text.isEmpty() ? 0 : QFontMetricsF(face.font).horizontalAdvance(face.text);
  if (face.icon != DeckKeyIcon::none) w += face.iconSize + (face.text.isEmpty() ? 0 : face.iconGap);
  return w + 2 * face.insetH + face.borderWidth * 2;
}

void paintDeckKeyFace(QPainter& p, const QRectF& box, const DeckKeyFace& face) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double bw = face.borderWidth;
  const QRectF plate = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  const QPainterPath path = deckKeyPath(plate, face.radius, face.leftCornersOnly, face.rightCornersOnly);
  p.fillPath(path, face.fill);
  if (bw > 0 && face.border.alpha() > 0)
    p.strokePath(face.openLeft ? openLeftBorderPath(plate, face.radius, face.rightCornersOnly) : path, QPen(face.border, bw));

  const QFontMetricsF fm(face.font);
  const double textW = face.text.isEmpty() ? 0 : fm.horizontalAdvance(face.text);
  const double iconW = face.icon == DeckKeyIcon::none ? 0 : face.iconSize;
  const double gap = iconW > 0 && textW > 0 ? face.iconGap : 0;
  const double contentW = iconW + gap + textW;
  const double contentH = std::max(iconW, textW > 0 ? fm.height() : 0.0);
  const QRectF room = box.adjusted(face.insetH, face.insetV, -face.insetH, -face.insetV);
  if (contentW <= 0 || room.width() <= 0 || room.height() <= 0) {
    p.restore();
    return;
  }
  const double scale = std::min({1.0, room.width() / contentW, room.height() / std::max(1.0, contentH)});
  p.translate(face.centred ? room.center().x() : room.left() + contentW * scale / 2, room.center().y());
  p.scale(scale, scale);
  double x = -contentW / 2;
  if (iconW > 0) {
    paintDeckKeyIcon(p, face.icon, QRectF(x, -iconW / 2, iconW, iconW), face.iconColour);
    x += iconW + gap;
  }
  if (textW > 0) {
    p.setFont(face.font);
    p.setPen(face.textColour);
    p.drawText(QRectF(x, -fm.height() / 2, textW + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, face.text);
  }
  p.restore();
}

DeckKey::DeckKey(QWidget* parent) : design::KPressable(parent) {
  setTightPlate(true);
  longPress_.setSingleShot(true);
  longPress_.setInterval(500);
  connect(&longPress_, &QTimer::timeout, this, [this] {
    if (!onSecondary_) return;
    suppressTap_ = true;
    onSecondary_();
  });
  setOnPressed([this] {
    if (suppressTap_) {
      suppressTap_ = false;
      return;
    }
    if (tap_) tap_();
  });
}

void DeckKey::setFace(FaceFn face) {
  face_ = std::move(face);
  refreshLook();
}

void DeckKey::setPainter(PaintFn paint) {
  paint_ = std::move(paint);
  update();
}

void DeckKey::setTap(std::function<void()> action) { tap_ = std::move(action); }

DeckKeyFace DeckKey::face() const { return face_ ? face_(visual()) : DeckKeyFace{}; }

double DeckKey::naturalWidth() const { return deckKeyFaceWidth(face()); }

void DeckKey::refreshSemanticLabel() {
  if (!semanticLabel().isEmpty() && !autoLabel_) return;
  const QString text = face().text;
  if (text.isEmpty()) return;
  setSemanticLabel(text);
  autoLabel_ = true;
}

void DeckKey::refreshLook() {
  if (paint_ || !face_) {
    update();
    return;
  }
  // Before the first paint (and before a name was taken from it) the face may not be ready.
  if (!painted_ && !autoLabel_) {
    update();
    return;
  }
  const DeckKeyFace now = face_(visual());
  // A name taken from the face follows it: the play key reads "PAUSE" only while its deck plays.
  if (autoLabel_ && !now.text.isEmpty() && now.text != semanticLabel()) {
    setSemanticLabel(now.text);
    if (QAccessible::isActive()) {
      QAccessibleEvent renamed(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&renamed);
    }
  }
  if (!painted_ || !(now == *painted_)) update();
}

void DeckKey::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF box(0, 0, width(), height());
  if (paint_) {
    paint_(p, box, visual());
  } else if (face_) {
    painted_ = face_(visual());
    paintDeckKeyFace(p, box, *painted_);
  }
}

void DeckKey::mousePressEvent(QMouseEvent* e) {
  suppressTap_ = false;
  if (e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  if (e->button() == Qt::LeftButton && onSecondary_) longPress_.start();
  design::KPressable::mousePressEvent(e);
}

void DeckKey::mouseReleaseEvent(QMouseEvent* e) {
  longPress_.stop();
  design::KPressable::mouseReleaseEvent(e);
}

void DeckKey::contextMenuEvent(QContextMenuEvent* e) {
  if (!onSecondary_) return QWidget::contextMenuEvent(e);
  e->accept();
  onSecondary_();
}

DeckKeyFace deckMicroKeyFace(const QString& label, bool active, QColor tint, bool daylight, bool centred) {
  DeckKeyFace f;
  f.fill = active ? withOpacity(tint, 0.22) : QColor::fromRgba(daylight ? 0xFFDEDDDA : 0xFF131926);
  f.border = active ? tint : withOpacity(QColor::fromRgba(daylight ? 0xFFD9D8D5 : 0xFF2E333B), 0.85);
  f.borderWidth = 0.8;
  f.radius = 4;
  f.insetH = 5.5;
  f.insetV = 3;
  f.text = label;
  f.font = deckSansFont(8.5, active ? 700 : 600);
  f.textColour = QColor::fromRgba(active ? (daylight ? 0xFF141619 : 0xFFF2F1EC) : (daylight ? 0xFF565C66 : 0xFF9DA3AE));
  f.centred = centred;
  return f;
}

DeckKeyFace loopMicroKeyFace(const QString& label, bool active, QColor tint, bool daylight, bool hovered) {
  DeckKeyFace f;
  f.fill = active ? withOpacity(tint, 0.22) : hovered ? withOpacity(tint, 0.12)
                                                      : QColor::fromRgba(daylight ? 0xFFDEDDDA : 0xFF22262C);
  f.border = active ? tint : QColor::fromRgba(daylight ? 0xFFD9D8D5 : 0xFF2E333B);
  f.borderWidth = 1;
  f.radius = 3.5;
  f.insetH = 5.5;
  f.insetV = 2.5;
  f.text = label;
  f.font = deckMonoFont(8.2, 700);
  f.textColour = active ? tint : QColor::fromRgba(daylight ? 0xFF141619 : 0xFFF2F1EC);
  return f;
}

// ---- DeckQuickStemBay ----

namespace {
const std::array<const char*, 4> kBayLabels{"VOCALS", "DRUMS", "BASS", "MELODY"};
}

double DeckQuickStemBay::levelFraction(double level, bool muted) {
  if (muted || !std::isfinite(level)) return 0;
  return std::clamp(level / 1.5, 0.0, 1.0);
}

DeckQuickStemBay::DeckQuickStemBay(app::KavrelController& controller, app::KavrelDeckId deck, QWidget* parent)
    : QWidget(parent), controller_(controller), deck_(deck) {
  const QString letter = app::deckLetter(deck);
  setObjectName(QStringLiteral("deck_quick_stem_bay_") + letter);
  colours_ = DeckColours::of(app::deckIndex(deck), false);
  for (int k = 0; k < 4; ++k) {
    auto* t = new DeckKey(this);
    t->setObjectName(QStringLiteral("deck_stem_tile_%1_%2").arg(letter, QString::fromLatin1(kBayLabels[static_cast<std::size_t>(k)]).toLower()));
    t->setTap([this, k] { controller_.toggleStemMute(deck_, static_cast<app::KavrelStemRole>(k)); });
    t->setPainter([this, k](QPainter& p, const QRectF& box, const design::PressVisual& v) {
      const auto i = static_cast<std::size_t>(k);
      const bool muted = muted_[i];
      const QColor stem = colours_.stem(k);
      DeckKeyFace plate;
      plate.fill = muted ? withOpacity(colours_.plate, 0.65) : withOpacity(stem, v.hovered ? 0.24 : 0.14);
      plate.border = muted ? withOpacity(colours_.outline, 0.7) : withOpacity(stem, 0.75);
      plate.borderWidth = 0.9;
      plate.radius = 4.5;
      paintDeckKeyFace(p, box, plate);
      const QRectF in = box.adjusted(6, 3, -6, -3);
      p.save();
      const QFont stateFont = deckMonoFont(7.8, 800);
      const QString state = muted ? QStringLiteral("OFF") : QStringLiteral("ON");
      const double stateW = QFontMetricsF(stateFont).horizontalAdvance(state);
      const QFont labelFont = deckMonoFont(8.6, 800);
      const double textH = std::max(0.0, in.height() - 3.5 - 1);
      p.setFont(labelFont);
      p.setPen(muted ? colours_.inkDim : colours_.ink);
      const QString label = QFontMetricsF(labelFont).elidedText(QString::fromLatin1(kBayLabels[i]), Qt::ElideRight,
                                                                std::max(0.0, in.width() - stateW - 3));
      p.drawText(QRectF(in.left(), in.top(), in.width() - stateW - 3, textH), Qt::AlignLeft | Qt::AlignVCenter, label);
      p.setFont(stateFont);
      p.setPen(muted ? QColor::fromRgba(0xFFE5484D) : stem);
      p.drawText(QRectF(in.right() - stateW, in.top(), stateW, textH), Qt::AlignRight | Qt::AlignVCenter, state);
      const QRectF track(in.left(), in.bottom() - 3.5, in.width(), 3.5);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(colours_.outline, 0.6));
      p.drawRoundedRect(track, 1.5, 1.5);
      const double f = levelFraction(levels_[i], muted);
      if (f > 0) {
        p.setBrush(stem);
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * f, track.height()), 1.5, 1.5);
      }
      p.restore();
    });
    tiles_[static_cast<std::size_t>(k)] = t;
  }
}

void DeckQuickStemBay::setState(const app::KavrelDeckState& state, bool aiStems, const DeckColours& colours) {
  const bool frameChanged = aiStems != aiStems_ || !(colours == colours_) || !shown_;
  const bool coloursChanged = !(colours == colours_) || !shown_;
  shown_ = true;
  aiStems_ = aiStems;
  colours_ = colours;
  for (std::size_t k = 0; k < 4; ++k) {
    const bool muted = state.stemMuted[k];
    const bool tileChanged = coloursChanged || levels_[k] != state.stemGains[k] || muted_[k] != muted;
    levels_[k] = state.stemGains[k];
    muted_[k] = muted;
    tiles_[k]->setSemanticLabel(QString::fromLatin1(kBayLabels[k]) + QStringLiteral(" stem ") +
                                (muted ? QStringLiteral("muted") : QStringLiteral("active")));
    tiles_[k]->setToggled(!muted);
    if (tileChanged) tiles_[k]->update();
  }
  if (frameChanged) update();
}

void DeckQuickStemBay::resizeEvent(QResizeEvent*) {
  const QFont caption = deckMonoFont(8.8, 800);
  const double capW = QFontMetricsF(caption).horizontalAdvance(QStringLiteral("AI STEMS"));
  const double left = 6 + capW + 6, right = width() - 6.0;
  const double w = std::max(0.0, (right - left - 3 * 5) / 4);
  const double h = 28, top = (height() - h) / 2;
  for (int k = 0; k < 4; ++k)
    tiles_[static_cast<std::size_t>(k)]->setGeometry(QRectF(left + k * (w + 5), top, w, h).toRect());
}

void DeckQuickStemBay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DeckKeyFace frame;
  frame.fill = QColor::fromRgba(colours_.daylight ? 0xFFDEDDDA : 0xFF070A10);
  frame.border = aiStems_ ? colours_.accent : withOpacity(colours_.outline, 0.85);
  frame.borderWidth = aiStems_ ? 1.2 : 0.9;
  frame.radius = 6;
  paintDeckKeyFace(p, QRectF(0, 0, width(), height()), frame);
  p.setFont(deckMonoFont(8.8, 800));
  p.setPen(aiStems_ ? colours_.accent : colours_.inkDim);
  p.drawText(QRectF(6, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
}

}  // namespace kavrel::widgets
