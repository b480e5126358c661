/*
 * Supplies the small painted pieces and text helpers that layouts share, along with a live readout
 * for one deck. LayoutPlate is the base: it paints a rounded box under label text, and labels,
 * keys, chips and key badges are all built on it. The deck readout is driven by a selection that
 * listens to frame ticks and controller changes, and its labels are refilled from that selection's
 * value.
 */
#include "widgets/layouts/layout_kit.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "state/engine_session.h"
#include "theme/camelot_wheel.h"
#include "widgets/sections/section_parts.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

using app::KavrelCrossfaderFusion;

// The alpha argument is used alone; any alpha already in the colour is ignored.
QString layoutRgba(QColor c, double alpha) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}

LayoutPlate::LayoutPlate(const QString& text, QColor ink, QColor fill, QColor outline, double outlineWidth, QWidget* parent)
    : QLabel(text, parent) {
  setColours(ink, fill, outline, outlineWidth);
}

// Ink goes through the palette because QLabel draws its text from there. Fill and outline are
// plain fields read by paintEvent, so the explicit update() is what makes a change to them
// visible.
void LayoutPlate::setColours(QColor ink, QColor fill, QColor outline, double outlineWidth) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ink);
  setPalette(pal);
  fill_ = fill;
  outline_ = outline;
  outlineWidth_ = outlineWidth;
  update();
}

void LayoutPlate::paintEvent(QPaintEvent* e) {
  // With both colours fully transparent the box is skipped and the plate is a plain label, which
  // is what layoutLabel relies on.
  if (fill_.alpha() || outline_.alpha()) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so insetting by half the width keeps the stroke inside the
    // widget: a 1.5 outline moves each edge in by 0.75.
    const double inset = outlineWidth_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(outline_.alpha() ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
    painter.setBrush(fill_.alpha() ? QBrush(fill_) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(box, radius_, radius_);
  }
  // The text goes on last, over the box. The painter above is scoped to the if block so that it
  // has ended before QLabel paints on the same widget.
  QLabel::paintEvent(e);
}

QLabel* layoutLabel(const QString& text, QColor colour, QWidget* parent, const QString& name) {
  auto* l = new LayoutPlate(text, colour, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1, parent);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

namespace {

// The given name goes to the pressable, while its plate is always called "plate" and can be looked
// up under that name inside any key.
design::KPressable* keyWithPlate(LayoutPlate* plate, const QString& name, const QString& semantic,
                                 std::function<void()> action, QWidget* parent) {
  auto* k = new design::KPressable(parent);
  if (!name.isEmpty()) k->setObjectName(name);
  plate->setObjectName(QStringLiteral("plate"));
  plate->setAlignment(Qt::AlignCenter);
  plate->setContentsMargins(8, 2, 8, 2);
  k->setPlate(plate);
  if (!semantic.isEmpty()) k->setSemanticLabel(semantic);
  k->setOnPressed(std::move(action));
  return k;
}

}  // namespace

design::KPressable* layoutKey(const QString& text, const QString& name, const QString& semantic,
                              std::function<void()> action, QColor ink, QColor fill, QWidget* parent) {
  // A filled key gets an outline in its fill colour; one with a transparent fill is outlined in
  // its ink instead.
  return keyWithPlate(new LayoutPlate(text, ink, fill, fill.alpha() ? fill : ink, 1, nullptr), name, semantic,
                      std::move(action), parent);
}

design::KPressable* layoutChip(const QString& text, bool selected, QColor accent, QColor panel, QColor border, QColor ink,
                               std::function<void()> action, const QString& name, QWidget* parent) {
  // When selected, the accent colours text, outline and a 22% fill, and panel, border and ink go
  // unused.
  auto* plate = selected ? new LayoutPlate(text, accent, withAlpha(accent, 0.22), accent, 1, nullptr)
                         : new LayoutPlate(text, ink, panel, border, 1, nullptr);
  plate->setMinimumHeight(28);
  auto* k = keyWithPlate(plate, name, {}, std::move(action), parent);
  k->setSelectedState(selected);
  return k;
}

// Deleting a layout does not remove the widgets it arranged, so the direct children are retired
// separately. The old layout must go too, since a QWidget refuses a second one; a host without a
// layout is fine, as deleting null does nothing.
void clearLayoutHost(QWidget* host) {
  for (QWidget* w : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) retireView(w);
  delete host->layout();
}

const design::KavrelPalette& layoutPalette(bool daylight) {
  return daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
}

QString remainingTimeText(bool telemetry, bool loaded, double durationS, double positionS) {
  if (!telemetry || !loaded) return QStringLiteral("--:--");
  // A position past the end counts as zero left, and an infinite result is zeroed before the
  // integer cast, which would be undefined for it. For example, 200 s long at 74.5 s leaves 125.5,
  // cut to 125 and shown as "-02:05". Minutes never roll into hours, so 3725 s reads "-62:05".
  double r = std::max(0.0, durationS - positionS);
  if (!std::isfinite(r)) r = 0;
  const auto whole = static_cast<long long>(r);
  return QStringLiteral("-%1:%2").arg(whole / 60, 2, 10, QChar(u'0')).arg(whole % 60, 2, 10, QChar(u'0'));
}

QString masterLoudnessText(const app::KavrelController& controller) {
  if (!controller.engineSession().hasTelemetry()) return QStringLiteral("-- LUFS");
  return QString::number(controller.state().masterLufs, 'f', 1) + QStringLiteral(" LUFS");
}

KavrelCrossfaderFusion nextFusionMode(KavrelCrossfaderFusion mode) {
  static constexpr std::array<KavrelCrossfaderFusion, 6> cycle{
      KavrelCrossfaderFusion::off,     KavrelCrossfaderFusion::riser,    KavrelCrossfaderFusion::vocalSwap,
      KavrelCrossfaderFusion::echoOut, KavrelCrossfaderFusion::bassDrop, KavrelCrossfaderFusion::drumCut};
  const auto at = std::find(cycle.begin(), cycle.end(), mode);
  // The last mode wraps round to off, and a mode absent from the cycle also lands on off.
  if (at == cycle.end() || at + 1 == cycle.end()) return cycle.front();
  return *(at + 1);
}

KeyBadgeLook keyBadgeLook(const QString& keyText, bool harmonicMatch, bool daylight) {
  using theme::CamelotWheel;
  KeyBadgeLook look;
  look.text = CamelotWheel::displayCode(keyText);
  look.ink = CamelotWheel::colorFor(keyText, daylight);
  look.fill = CamelotWheel::badgeBgFor(keyText, daylight);
  // A harmonic match changes only the outline; ink and fill still follow the key.
  if (harmonicMatch) {
    look.outline = kLayoutAmber;
    look.outlineWidth = 1.5;
  } else {
    look.outline = CamelotWheel::badgeBorderFor(keyText, daylight);
    look.outlineWidth = CamelotWheel::badgeBorderWidthFor(keyText);
  }
  return look;
}

void applyKeyBadge(LayoutPlate* badge, const KeyBadgeLook& look) {
  badge->setText(look.text);
  badge->setColours(look.ink, look.fill, look.outline, look.outlineWidth);
  badge->setContentsMargins(6, 1, 6, 1);
}

// The selection keeps a raw pointer to the controller, which must outlive it. Values are coarsened
// to hundredths of a BPM and whole seconds, so keys from neighbouring frames compare equal until a
// readout step passes: 128 BPM at ratio 1.015 gives 12992.
std::unique_ptr<app::SelectedValue<DeckReadoutKey>> selectDeckReadout(app::KavrelController& controller,
                                                                      app::KavrelDeckId deck) {
  app::KavrelController* c = &controller;
  return app::select({controller.frameTicks().listenable(), app::Listenable::of(c, &app::KavrelController::changed)},
                     [c, deck] {
                       const app::KavrelDeckState& d = c->deck(deck);
                       double left = std::max(0.0, d.durationS - d.positionS);
                       if (!std::isfinite(left)) left = 0;
                       const double bpm = d.bpm * d.tempoRatio;
                       // Non-finite values are replaced before rounding or casting, because
                       // neither conversion has a usable result for them.
                       return DeckReadoutKey{std::isfinite(bpm) ? std::llround(bpm * 100) : 0,
                                             static_cast<int>(std::clamp(left, 0.0, 35999.0)),
                                             d.isLoaded,
                                             c->engineSession().hasTelemetry(),
                                             d.keyText,
                                             d.harmonicMatch};
                     });
}

// Daylight and the colours are captured at build time, so a theme change needs a new readout. The
// controller must outlive the returned widget.
QWidget* makeDeckReadout(app::KavrelController& controller, app::KavrelDeckId deck, QColor colour, QColor ink,
                         bool daylight, const QString& prefix, QWidget* parent) {
  const QString letter = app::deckLetter(deck);
  auto* readout = new QWidget(parent);
  auto* row = new FlowLayout(readout, 8, 4);
  row->setContentsMargins(0, 0, 0, 0);
  auto* bpm = layoutLabel({}, colour, readout, prefix + QStringLiteral("bpm_") + letter);
  auto* badge = new LayoutPlate({}, ink, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), 1, readout);
  badge->setObjectName(prefix + QStringLiteral("key_") + letter);
  auto* remaining = layoutLabel({}, ink, readout, prefix + QStringLiteral("remaining_") + letter);
  row->addWidget(bpm);
  row->addWidget(badge);
  row->addWidget(remaining);
  auto selection = selectDeckReadout(controller, deck);
  app::KavrelController* c = &controller;
  auto fill = [c, deck, bpm, badge, remaining, daylight, s = selection.get()] {
    const DeckReadoutKey r = s->value();
    const app::KavrelDeckState& d = c->deck(deck);
    bpm->setText(QString::number(static_cast<double>(r.bpmCents) / 100.0, 'f', 2));
    applyKeyBadge(badge, keyBadgeLook(r.keyText, r.harmonicMatch, daylight));
    // The time is worked out afresh from the deck; the seconds held in the key only serve to
    // signal that it moved.
    remaining->setText(remainingTimeText(r.telemetry, r.loaded, d.durationS, d.positionS));
  };
  QObject::connect(selection.get(), &app::SelectedValueBase::changed, readout, fill);
  // The connection covers later changes only, so the labels are filled once by hand.
  fill();
  // Ownership passes from the unique_ptr to the readout, which keeps the raw pointer held by fill
  // valid for as long as the readout lives and avoids a second delete.
  selection.release()->setParent(readout);
  return readout;
}

}  // namespace kavrel::widgets
