/*
 * Keeps a click-through outline over another widget. The outline is a sibling of its target, so
 * the target's geometry can be copied unchanged, and an event filter on the target repeats the
 * copy at each move or resize. While shown, it is raised each time so that siblings do not cover
 * it.
 */
#include "widgets/mixer/mixer_ai_outline.h"

#include <QEvent>
#include <QPainter>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

MixerAiOutline::MixerAiOutline(QWidget* target, bool round, double width, double radius)
    : QWidget(target->parentWidget()), target_(target), round_(round), width_(width), radius_(radius) {
  setObjectName(QStringLiteral("mixer.aiOutline"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  target->installEventFilter(this);
  follow();
  hide();
}

void MixerAiOutline::setShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  setVisible(shown);
  if (shown) {
    follow();
    raise();
  }
}

bool MixerAiOutline::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) follow();
  return false;
}

void MixerAiOutline::follow() {
  if (!target_) return;
  setGeometry(target_->geometry());
  if (shown_) raise();
}

void MixerAiOutline::paintEvent(QPaintEvent*) {
  const design::KavrelDesignData d = design::KavrelDesign::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width_ * d.scale;
  painter.setPen(QPen(design::tokenColor(d.p().accent), w));
  painter.setBrush(Qt::NoBrush);
  // Half the stroke is taken off each side to keep it inside the widget: a width of 1.4 at scale 2
  // gives w = 2.8 and an inset of 1.4.
  const QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
  if (round_) {
    const double side = std::min(box.width(), box.height());
    painter.drawEllipse(QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side));
  } else {
    painter.drawRoundedRect(box, radius_ * d.scale, radius_ * d.scale);
  }
}

}  // namespace kavrel::widgets
