#include "design/k_modal_dialog.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>

namespace kavrel::design {

KModalDialog::KModalDialog(QWidget* over, QColor barrier)
    : QDialog(over ? over->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint), barrier_(barrier) {
  // The application's sheet gives dialogs a solid ground; this one's ground is the barrier.
  setStyleSheet(QStringLiteral("QDialog { background: transparent; }"));
  setModal(true);
  setFocusPolicy(Qt::StrongFocus);
  if (QWidget* window = parentWidget()) {
    setWindowFlags(Qt::Widget);
    setGeometry(window->rect());
    window->installEventFilter(this);
  } else {
    setAttribute(Qt::WA_TranslucentBackground);
  }
}

KModalDialog* KModalDialog::openOver(const QWidget* widget) {
  if (widget == nullptr || widget->window() == nullptr) return nullptr;
  // The last raised is the last child: the one on top.
  const auto layers = widget->window()->findChildren<KModalDialog*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    if ((*it)->isVisible() && !(*it)->isWindow()) return *it;
  return nullptr;
}

void KModalDialog::setCard(QWidget* card) {
  card_ = card;
  placeCard();
}

void KModalDialog::setCardPlacement(QSize maxSize, int edge) {
  cardMax_ = maxSize;
  cardEdge_ = edge;
  placeCard();
}

void KModalDialog::placeCard() {
  if (!card_ || cardEdge_ < 0) return;
  const int w = std::max(0, std::min(cardMax_.width(), width() - 2 * cardEdge_));
  const int h = std::max(0, std::min(cardMax_.height(), height() - 2 * cardEdge_));
  card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void KModalDialog::done(int result) {
  QPointer<QWidget> back = focusBefore_;
  focusBefore_ = nullptr;
  QDialog::done(result);
  if (back && back->isVisible()) back->setFocus(Qt::PopupFocusReason);
}

void KModalDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), barrier_);
}

void KModalDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placeCard();
}

void KModalDialog::mousePressEvent(QMouseEvent* event) {
  // The barrier takes every press: the booth behind it is out of reach until the dialog closes.
  event->accept();
  if (card_ && !card_->geometry().contains(event->position().toPoint())) reject();
}

bool KModalDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && !isWindow() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QDialog::eventFilter(watched, event);
}

void KModalDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (entranceMs_ > 0) fadeIn();
  if (isWindow()) return;
  // Over the booth: on top of everything in the window, with the keyboard.
  raise();
  QWidget* focused = QApplication::focusWidget();
  if (focused && focused != this && !isAncestorOf(focused)) focusBefore_ = focused;
  setFocus(Qt::PopupFocusReason);
}

void KModalDialog::fadeIn() {
  auto* fade = new QPropertyAnimation(this);
  fade->setDuration(entranceMs_);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  if (isWindow()) {
    fade->setTargetObject(this);
    fade->setPropertyName("windowOpacity");
  } else {
    // A layer fades as a whole; once in, it paints straight into the window again.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    fade->setTargetObject(effect);
    fade->setPropertyName("opacity");
    connect(fade, &QPropertyAnimation::finished, this, [this, effect] {
      if (graphicsEffect() == effect) setGraphicsEffect(nullptr);
    });
  }
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool KModalDialog::focusNextPrevChild(bool next) {
  if (isWindow()) return QDialog::focusNextPrevChild(next);
  // Modal: Tab goes round the dialog's own controls and never reaches the booth behind it.
  QList<QWidget*> ring;
  for (QWidget* w = nextInFocusChain(); w != this && w != nullptr; w = w->nextInFocusChain())
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) ring << w;
  if (ring.isEmpty()) return false;
  QWidget* current = QApplication::focusWidget();
  qsizetype at = ring.indexOf(current);
  if (at < 0) at = next ? -1 : 0;
  const qsizetype n = ring.size();
  ring[((at + (next ? 1 : -1)) % n + n) % n]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace kavrel::design
