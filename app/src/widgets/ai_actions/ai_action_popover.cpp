/*
 * Shows one planned action as a small card and sends what the pointer does there back to the lane
 * that owns the behaviour. The constructor builds empty widgets and starts hidden; setAction()
 * stores a copy of the action, fills the texts and ends in restyle(), which picks the colours from
 * the action's status and kind. showNothing() empties the card without hiding the widget itself.
 * The lane pointer is used unchecked throughout, so it must be non-null and outlive any event or
 * tap handled here.
 */
#include "widgets/ai_actions/ai_action_popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/modals/modal_kit.h"
#include "widgets/onboarding/onboarding_parts.h"

namespace kavrel::widgets {

using app::AiActionStatus;
using app::AiScheduledAction;
using design::tokenColor;

namespace {

// The kind's round dot.
class PopoverDot final : public QWidget {
 public:
  explicit PopoverDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
  // Setting this does not repaint; the caller has to call update() afterwards, as restyle() does.
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

// Stops mouse events the card does not handle from passing on to the overlay below is the job of
// WA_NoMousePropagation; without it a press on an empty part of the card would reach the parent.
AiActionPopover::AiActionPopover(AiActionsLane* lane, QWidget* overlay) : QWidget(overlay), lane_(lane) {
  setAttribute(Qt::WA_Hover, true);
  setAttribute(Qt::WA_NoMousePropagation);
  content_ = new QWidget(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content_);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(10, 8, 10, 8);
  v->setSpacing(5);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  dot_ = new PopoverDot(content_);
  head->addWidget(dot_, 0, Qt::AlignVCenter);
  title_ = new WizardElidedLabel(QString(), navSansFont(11, 700), QColor(), content_);
  head->addWidget(title_, 1);
  window_ = new QLabel(content_);
  window_->setFont(navMonoFont(9.5, 500));
  head->addWidget(window_);
  v->addLayout(head);
  detail_ = new QLabel(content_);
  detail_->setWordWrap(true);
  detail_->setFont(navSansFont(10.5, 400));
  v->addWidget(detail_);
  note_ = new QLabel(content_);
  note_->setWordWrap(true);
  note_->setFont(navSansFont(10, 600));
  v->addWidget(note_);
  auto* buttons = new QHBoxLayout;
  seek_ = new ModalKey(QString(), QString(), content_);
  close_ = new ModalKey(QString(), QStringLiteral("CLOSE"), content_);
  close_->setSemanticLabel(QStringLiteral("Close action details"));
  buttons->addWidget(seek_);
  buttons->addStretch(1);
  buttons->addWidget(close_);
  v->addLayout(buttons);

  // The start time and the lane are copied out before the seek, because seeking may change the
  // plan and clear or replace action_. Nothing after the seek reads this popover's members.
  seek_->setTap([this] {
    if (!action_) return;
    const double start = action_->startS;
    AiActionsLane* lane = lane_;
    lane->controller_.seekDeck(lane->deck(), start);
    lane->closePopover();
  });
  close_->setTap([this] { lane_->closePopover(); });
  hide();
}

QString AiActionPopover::titleText() const { return title_->text(); }
QString AiActionPopover::detailText() const { return detail_->text(); }
// isHidden() tells only whether the note itself was hidden, so the answer is right even while the
// whole popover is not on screen.
QString AiActionPopover::noteText() const { return note_->isHidden() ? QString() : note_->text(); }

void AiActionPopover::setAction(const AiScheduledAction& action) {
  // Repeated calls with an equal action cost nothing as long as the content is showing.
  // isVisibleTo(this) ignores whether the popover itself is visible.
  if (action_ && *action_ == action && content_->isVisibleTo(this)) return;
  action_ = action;
  content_->show();
  const QString letter = app::deckLetter(lane_->deck());
  const QString tag = app::aiActionKindTag(action.kind);
  // The object names carry the deck letter and the kind's tag, so they change with the action: for
  // deck A the seek button's name begins with ai_action_seek_A_. Code that looks widgets up by
  // name must use the current action's tag.
  setObjectName(QStringLiteral("ai_action_popover_region_") + letter + QLatin1Char('_') + tag);
  content_->setObjectName(QStringLiteral("ai_action_popover_") + letter + QLatin1Char('_') + tag);
  seek_->setObjectName(QStringLiteral("ai_action_seek_") + letter + QLatin1Char('_') + tag);
  close_->setObjectName(QStringLiteral("ai_action_close_") + letter + QLatin1Char('_') + tag);
  const QString title = app::aiActionKindLabel(action.kind);
  title_->setText(title + QStringLiteral(" · ") + AiActionsLane::kindSubtitle(action.kind));
  window_->setText(action.timeWindowLabel());
  detail_->setText(action.description);
  // A hidden note takes no room in the layout, so an action without a status detail gives a lower
  // card.
  note_->setVisible(action.statusDetail.has_value());
  note_->setText(action.statusDetail.value_or(QString()));
  seek_->setText(QStringLiteral("Jump to ") + AiScheduledAction::formatTimestamp(action.startS));
  seek_->setSemanticLabel(QStringLiteral("Seek Deck ") + letter + QStringLiteral(" to ") + title);
  restyle();
}

// With no action paintEvent() draws no frame either, so the widget keeps its place but looks
// empty. The next setAction() shows the content again.
void AiActionPopover::showNothing() {
  action_.reset();
  content_->hide();
  update();
}

// Reads action_, so setAction() must store the action first. An active action takes the palette
// accent for frame, dot, title and note; a dimmed one gets the edge colour for its frame and a
// muted dot; any other status uses the kind's own accent for both.
void AiActionPopover::restyle() {
  if (!action_) return;
  const design::KavrelPalette& p = design::KavrelDesign::of(this).p();
  const bool active = action_->status == AiActionStatus::active;
  const bool dimmed = action_->status == AiActionStatus::dimmed;
  const QColor kindAccent = AiActionsLane::accentFor(action_->kind, lane_->deck(), this);
  const QColor accent = tokenColor(p.accent), muted = tokenColor(p.inkDim), text = tokenColor(p.ink);
  border_ = active ? accent : dimmed ? tokenColor(p.edge) : kindAccent;
  // The cast holds because the constructor makes dot_ as a PopoverDot and nothing here replaces
  // it.
  static_cast<PopoverDot*>(dot_)->colour = active ? accent : dimmed ? muted : kindAccent;
  dot_->update();
  title_->setColour(active ? accent : text);
  colourModalLabel(window_, muted);
  colourModalLabel(detail_, text);
  colourModalLabel(note_, active ? accent : muted);
  ModalKey::Look seek;
  seek.border = kindAccent;
  seek.text = text;
  seek.pressedFill = modalAlpha(kindAccent, 0.25);
  seek.font = navSansFont(10.5, 700);
  seek_->setLook(seek);
  ModalKey::Look close;
  close.text = muted;
  close.pressedFill = modalAlpha(muted, 0.2);
  close.font = navMonoFont(9.5, 700);
  close_->setLook(close);
  update();
}

// The wrapped detail and note labels grow taller as the card gets narrower, so the height has to
// be asked for a given width. The plain size hint serves only a layout that does not depend on
// width.
int AiActionPopover::heightFor(int width) const {
  const QLayout* l = layout();
  return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
}

void AiActionPopover::paintEvent(QPaintEvent*) {
  if (!action_) return;
  const design::KavrelPalette& p = design::KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border_, 1.1));
  painter.setBrush(tokenColor(p.surface));
  // Inset by half of the 1.1 pen width, so the outer half of the stroke is not clipped at the
  // widget's edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.55, 0.55, -0.55, -0.55), 7, 7);
}

// Entering and leaving are both reported, so the lane can tell whether the pointer is over the
// card.
void AiActionPopover::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  lane_->onPopoverHover(true);
}

void AiActionPopover::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  lane_->onPopoverHover(false);
}

}  // namespace kavrel::widgets
