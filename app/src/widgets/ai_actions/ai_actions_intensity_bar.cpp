/*
 * Draws a captioned row of keys, one for each AI action level, and keeps the highlight equal to
 * the controller's level. A press only sets the level in the controller; the highlight moves when
 * rebuild() reads the new state and passes it to the keys. The bar paints its own frame, dot and
 * caption, while each key paints itself. captionWidth() is shared by sizeHint() and layoutKeys(),
 * so the space asked for and the keys' positions agree.
 */
#include "widgets/ai_actions/ai_actions_intensity_bar.h"

#include <QPainter>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "widgets/modals/modal_kit.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::widgets {

using app::KavrelAiActionLevel;
using design::tokenColor;

namespace {

constexpr double kKeyGap = 1.5;
constexpr double kPadH = 6;
constexpr double kDot = 5;
constexpr int kKeyHeight = 20;

QFont keyFont(bool heavy) { return navSansFont(9, heavy ? 800 : 600); }
QFont captionFont() { return navMonoFont(8, 800); }

}  // namespace

// ---- AiIntensityKey ----

AiIntensityKey::AiIntensityKey(const QString& label, bool offLevel, QWidget* parent)
    : KPressable(parent), label_(label), off_(offLevel) {
  setAttribute(Qt::WA_Hover, true);
  setExclusiveGroup(true);
  setSemanticLabel(QStringLiteral("AI Actions ") + label);
  // setSelected() reports only changes, so the starting unselected state has to be given here.
  setToggled(false);
}

void AiIntensityKey::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setToggled(selected);
  setSelectedState(selected);
  update();
}

// Measured in the heavy font even for an unselected key, so selecting it does not change its width
// or move its neighbours.
QSize AiIntensityKey::sizeHint() const {
  const QFontMetricsF m(keyFont(true));
  return {static_cast<int>(std::ceil(m.horizontalAdvance(label_) + 12)), kKeyHeight};
}

void AiIntensityKey::visualChanged(const design::PressVisual& visual) {
  // Other press changes do not affect the painting, so only a change of hover causes a repaint.
  if (visual.hovered == hovered_) return;
  hovered_ = visual.hovered;
  update();
}

void AiIntensityKey::paintEvent(QPaintEvent*) {
  const design::KavrelPalette& p = design::KavrelDesign::of(this).p();
  QColor fill = Qt::transparent, border = Qt::transparent, text = tokenColor(p.inkDim);
  bool heavy = false;
  // Selection comes before hover, so a selected key looks the same under the pointer. The off
  // level gets a neutral plate instead of the accent fill.
  if (selected_ && off_) {
    fill = tokenColor(p.plate);
    border = tokenColor(p.edge);
    text = tokenColor(p.ink);
    heavy = true;
  } else if (selected_) {
    fill = border = tokenColor(p.accent);
    text = tokenColor(p.onAccent);
    heavy = true;
  } else if (hovered_) {
    fill = tokenColor(p.surface);
    border = tokenColor(p.edge);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A border left transparent has alpha 0 and is drawn with no pen at all.
  painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.setFont(keyFont(heavy));
  painter.setPen(text);
  painter.drawText(rect(), Qt::AlignCenter, label_);
}

// ---- AiActionsIntensityBar ----

QString AiActionsIntensityBar::levelLabel(KavrelAiActionLevel level) { return app::aiActionLevelLabel(level); }

AiActionsIntensityBar::AiActionsIntensityBar(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("ai_actions_intensity_bar"));
  for (const KavrelAiActionLevel level : app::kAiActionLevels) {
    auto* key = new AiIntensityKey(levelLabel(level), level == KavrelAiActionLevel::off, this);
    key->setObjectName(QStringLiteral("ai_actions_level_") + app::aiActionLevelName(level));
    key->setOnPressed([this, level] { controller_.setAiActionLevel(level); });
    // The level's enum value is the index, so the values must fit the array and fill each slot:
    // sizeHint() and layoutKeys() use the entries without a null check.
    keys_[static_cast<std::size_t>(level)] = key;
  }
  shown_ = controller_.state().aiActionLevel;
  for (const KavrelAiActionLevel level : app::kAiActionLevels) key(level)->setSelected(level == shown_);
  layoutKeys();
}

void AiActionsIntensityBar::rebuild() {
  const KavrelAiActionLevel level = controller_.state().aiActionLevel;
  if (level == shown_) return;
  // The frame needs a repaint only when the level crosses between off and the rest. Moving from
  // one level to another that is not off changes just the keys, which repaint themselves.
  const bool frameChanged = (level == KavrelAiActionLevel::off) != (shown_ == KavrelAiActionLevel::off);
  shown_ = level;
  for (const KavrelAiActionLevel l : app::kAiActionLevels) key(l)->setSelected(l == level);
  if (frameChanged) update();
}

double AiActionsIntensityBar::captionWidth() const {
  return kDot + 4 + QFontMetricsF(captionFont()).horizontalAdvance(QStringLiteral("AI ACTIONS")) + 6;
}

// With a caption width of 65 and two keys of 40 and 30, the sum is 6 + 65 + 40 + 1.5 + 30 = 142.5;
// adding 6 − 3 gives 145.5, rounded up to 146. The gap is counted before each key except the
// first.
QSize AiActionsIntensityBar::sizeHint() const {
  double w = kPadH + captionWidth();
  for (std::size_t i = 0; i < keys_.size(); ++i) w += keys_[i]->sizeHint().width() + (i ? kKeyGap : 0);
  return {static_cast<int>(std::ceil(w + kPadH - 3)), kKeyHeight + 6};
}

void AiActionsIntensityBar::resizeEvent(QResizeEvent*) { layoutKeys(); }

void AiActionsIntensityBar::layoutKeys() {
  // x stays fractional and only the finished rectangle is rounded, so rounding errors do not add
  // up along the row. At the hinted height of 26 the keys sit 3 pixels from the top.
  double x = kPadH + captionWidth();
  const double y = (height() - kKeyHeight) / 2.0;
  for (AiIntensityKey* k : keys_) {
    const int w = k->sizeHint().width();
    k->setGeometry(QRectF(x, y, w, kKeyHeight).toRect());
    x += w + kKeyGap;
  }
}

void AiActionsIntensityBar::paintEvent(QPaintEvent*) {
  const design::KavrelPalette& p = design::KavrelDesign::of(this).p();
  const bool on = levelOn();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(on ? modalAlpha(tokenColor(p.accent), 0.65) : tokenColor(p.edge), 1));
  painter.setBrush(tokenColor(p.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const double cy = height() / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? tokenColor(p.accent) : modalAlpha(tokenColor(p.inkDim), 0.45));
  // kDot is a double, so the half is 2.5 and the dot spans x from 6 to 11; the caption starts 4
  // pixels further on, at 15.
  painter.drawEllipse(QPointF(kPadH + kDot / 2, cy), kDot / 2, kDot / 2);
  painter.setFont(captionFont());
  painter.setPen(on ? tokenColor(p.accent) : tokenColor(p.inkDim));
  painter.drawText(QRectF(kPadH + kDot + 4, 0, captionWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("AI ACTIONS"));
}

}  // namespace kavrel::widgets
