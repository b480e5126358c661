/*
 * Builds the notice strip and draws its background. The constructor lays out a wrapping label that
 * takes all spare width and a close key after it, both coloured from the palette picked by the
 * daylight flag. paintEvent picks from the same palette again for the fill and the rule, so strip
 * and text agree. A click only runs the caller's callback; the notice neither hides nor deletes
 * itself.
 */
#include "widgets/workspace/recording_status_notice.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

namespace {
struct NoticeColours {
  QColor fill, rule, ink, icon;
};
NoticeColours noticeColours(bool daylight) {
  if (daylight) return {QColor(0xFF, 0xF4, 0xE0), QColor(0xD9, 0xD8, 0xD5), QColor(0x14, 0x16, 0x19), QColor(0x56, 0x5C, 0x66)};
  return {QColor(0x1A, 0x16, 0x10), QColor(0x2E, 0x33, 0x3B), QColor(0xF2, 0xF1, 0xEC), QColor(0x9D, 0xA3, 0xAE)};
}
}  // namespace

RecordingStatusNotice::RecordingStatusNotice(const QString& message, bool daylight, std::function<void()> onDismiss,
                                             const QString& dismissTooltip, QWidget* parent)
    : QWidget(parent), message_(message), daylight_(daylight), onDismiss_(std::move(onDismiss)) {
  setObjectName(QStringLiteral("recording_status_notice"));
  setAccessibleName(message);
  const NoticeColours c = noticeColours(daylight);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the label and the key off the last pixel row, where paintEvent
  // draws the rule; children paint over their parent and would cover it.
  row->setContentsMargins(12, 0, 0, 1);
  row->setSpacing(4);
  label_ = new QLabel(message, this);
  label_->setObjectName(QStringLiteral("recording_status_notice_text"));
  label_->setWordWrap(true);
  const design::KavrelDesignData d = design::KavrelDesign::of(parent);
  design::KTextStyle style = d.text(design::text_tokens::body, c.ink);
  // Set before font() builds the QFont: 13 at scale 1, 26 at scale 2.
  style.size = 13 * d.scale;
  label_->setFont(style.font());
  QPalette pal = label_->palette();
  pal.setColor(QPalette::WindowText, c.ink);
  label_->setPalette(pal);
  row->addWidget(label_, 1);
  dismiss_ = new QToolButton(this);
  dismiss_->setObjectName(QStringLiteral("recording_status_notice_dismiss"));
  dismiss_->setToolTip(dismissTooltip);
  dismiss_->setAccessibleName(dismissTooltip);
  dismiss_->setAutoRaise(true);
  dismiss_->setMinimumSize(48, 48);
  dismiss_->setText(QStringLiteral("\u2715"));
  QFont f = dismiss_->font();
  f.setPixelSize(18);
  dismiss_->setFont(f);
  pal = dismiss_->palette();
  pal.setColor(QPalette::ButtonText, c.icon);
  dismiss_->setPalette(pal);
  connect(dismiss_, &QToolButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a notice made without a callback ignores the
    // click.
    if (onDismiss_) onDismiss_();
  });
  row->addWidget(dismiss_);
}

void RecordingStatusNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again; the flag keeps hiding and reshowing
  // from repeating the alert.
  if (announced_) return;
  announced_ = true;
  // Announced as a live message when it first shows.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void RecordingStatusNotice::paintEvent(QPaintEvent*) {
  const NoticeColours c = noticeColours(daylight_);
  QPainter p(this);
  p.fillRect(rect(), c.fill);
  p.fillRect(QRect(0, height() - 1, width(), 1), c.rule);
}

}  // namespace kavrel::widgets
