/*
 * Builds the shared pieces of the wizard pages as plain Qt widgets. The make functions hand the
 * new widget to the `parent` passed in, which then owns and deletes it, so callers keep the
 * pointer just to finish setting it up. Colours reach labels, dividers and boxes as style sheets,
 * while WizardElidedLabel paints its own text and cuts it to the width it has at that moment.
 */
#include "widgets/onboarding/onboarding_parts.h"

#include <QPainter>

#include <algorithm>

#include "widgets/dock/dock_kit.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

namespace kavrel::widgets {

QString wizardRoutingLabel(app::KavrelAudioRouting routing) {
  switch (routing) {
    case app::KavrelAudioRouting::quadMasterPfl: return QStringLiteral("Quad Master + PFL");
    case app::KavrelAudioRouting::splitMono: return QStringLiteral("Split Mono Cue");
    case app::KavrelAudioRouting::systemStereo: return QStringLiteral("System Stereo");
  }
  // Reached when the value matches none of the cases; the label is then empty.
  return {};
}

QLabel* wizardLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // QLabel would otherwise guess the format, and text holding tags would be rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setWizardLabelColour(l, colour);
  return l;
}

void setWizardLabelColour(QLabel* label, const QColor& colour) {
  // HexArgb keeps the colour's alpha. The call replaces the label's whole style sheet.
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour.name(QColor::HexArgb)));
}

AccountButton* wizardButton(const char* key, AccountButtonLook look, const QString& text, const QColor& accent,
                            const WizardColours& c, QWidget* parent) {
  auto* b = new AccountButton(QString::fromLatin1(key), look, parent);
  b->setColours(NavColours::of(c.daylight));
  b->setAccent(accent);
  b->setText(text);
  return b;
}

QWidget* wizardDivider(const WizardColours& c, QWidget* parent) {
  auto* d = new QWidget(parent);
  d->setFixedHeight(1);
  d->setAttribute(Qt::WA_StyledBackground);
  d->setStyleSheet(QStringLiteral("background: %1;").arg(c.border.name()));
  return d;
}

QWidget* wizardBox(const QString& key, const QColor& fill, const QColor& edge, double edgeWidth, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  box->setAttribute(Qt::WA_StyledBackground);
  // The `#key` selector limits the border and fill to the box; without it child widgets would
  // inherit them.
  box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: %3px solid %4; border-radius: 12px; }")
                         .arg(key, fill.name(QColor::HexArgb), QString::number(edgeWidth), edge.name(QColor::HexArgb)));
  return box;
}

int placeCentredCard(QWidget* card, const QWidget* host, int maxWidth, int maxHeight, int margin) {
  // `margin` is shared by both sides: a host 500 wide with a 640 maximum gives 476, placed at x =
  // 12. A host smaller than the margin gives 0.
  const int w = std::min(maxWidth, std::max(0, host->width() - margin));
  const int h = std::min(maxHeight, std::max(0, host->height() - margin));
  card->setGeometry((host->width() - w) / 2, (host->height() - h) / 2, w, h);
  return w;
}

DockWrap* wizardChipRow(QWidget* parent) { return new DockWrap(6, 6, parent); }

void addWizardChip(DockWrap* row, QWidget* chip) {
  // The hint is read once here, so set whatever changes it before adding the chip.
  chip->resize(chip->sizeHint());
  row->addWidget(chip);
}

WizardElidedLabel::WizardElidedLabel(QString text, QFont font, QColor colour, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(std::move(colour)) {
  // The layout ignores the width hint, so a long text cannot widen the page.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

void WizardElidedLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  // A repaint is enough: the height depends on the font alone.
  update();
}

void WizardElidedLabel::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

QString WizardElidedLabel::shownText() const {
  return QFontMetrics(font_).elidedText(text_, Qt::ElideRight, width());
}

QSize WizardElidedLabel::sizeHint() const {
  const QFontMetrics fm(font_);
  return {fm.horizontalAdvance(text_), fm.height() + 2};
}

QSize WizardElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font_).height() + 2}; }

void WizardElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(colour_);
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace kavrel::widgets
