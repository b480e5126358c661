/*
 * Builds one row of dials and keys whose values live in the controllers, not in the widgets. Each
 * item is created with closures that read and change controller state, and its restyle closure is
 * stored beside it. When either controller reports a change, refresh runs those closures and then
 * lays the row out again. Layout measures all items at scale 1, derives one common factor and
 * places them in the order they were added.
 */
#include "widgets/dock/board_sync_strip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/k_control.h"
#include "design/k_knob.h"
#include "design/k_tooltip.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_chips.h"

namespace kavrel::widgets {

using app::KavrelController;

namespace {

constexpr double kCentredReset = 0.5;
constexpr double kLevelReset = 0.78;
constexpr double kLabelSize = 7.5;
constexpr double kValueSize = 8.4;
constexpr int kDividerMargin = 6;
constexpr int kDividerHeight = 20;
// Upper bound for the cast in fxTypeText, so it has to follow the number of KavrelFxType values.
constexpr int kFxTypeCount = 7;
const QColor kSmartFaderAmber = QColor(0xE8, 0xA3, 0x3D);

QFont labelFont() { return deckMonoFont(kLabelSize, 700); }
QFont valueFont() { return deckMonoFont(kValueSize, 700); }

// The 1 by 20 px line between the level dials and the beat-FX section.
class BoardDivider : public QWidget {
 public:
  BoardDivider(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    // The box is 13 px wide, the line plus 6 px on either side. placeRow works out the same sum
    // for the divider's natural width, so the two have to change together.
    setFixedSize(1 + 2 * kDividerMargin, kDividerHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The line stays 1 px wide at any row scale; only its height follows the box.
    p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), colour_);
  }

 private:
  QColor colour_;
};

}  // namespace

// ---- MiniBoardDial ----

MiniBoardDial::MiniBoardDial(const QString& label, double value, QColor accent, QColor valueColour, QColor labelColour,
                             std::function<void(double)> onChanged, bool centred, QWidget* parent)
    : QWidget(parent), label_(label), value_(value), valueColour_(valueColour), labelColour_(labelColour) {
  // The knob reports a turn straight to onChanged and value_ is not written on that path. The
  // percent text therefore moves only once the change comes back through setValue.
  knob_ = new design::KKnob(value, std::move(onChanged), centred ? kCentredReset : kLevelReset, centred, kKnobSize, this);
  knob_->setAccent(accent);
  knob_->setDetentWidth(design::KControlRules::kDefaultDetentWidth);
  knob_->setSemanticLabel(label);
  new design::KTooltip(knob_, label, true);
  knob_->move(0, 0);
  setFixedSize(naturalSize());
}

// Out-of-range input is clamped before rounding: 0.126 gives 12.6 and reads "13%", 1.4 reads
// "100%".
QString MiniBoardDial::percentText(double value) {
  return QString::number(std::lround(design::KControlRules::clamp01(value) * 100)) + QStringLiteral("%");
}

// Keeps the value as given; the text clamps it when painted.
void MiniBoardDial::setValue(double value) {
  value_ = value;
  knob_->setValue(value);
  update();
}

QSize MiniBoardDial::naturalSize() const {
  // Measures "100%", the longest text percentText can return, rather than the current value, so
  // the dial keeps its width while the value changes. With 20 px of text the width is 32 + 3 + 20,
  // plus 1 spare pixel, so 56.
  const double text = std::max(QFontMetricsF(labelFont()).horizontalAdvance(label_),
                               QFontMetricsF(valueFont()).horizontalAdvance(QStringLiteral("100%")));
  const double knob = kKnobSize;
  return {static_cast<int>(std::ceil(knob + kTextGap + text)) + 1, static_cast<int>(std::ceil(knob))};
}

void MiniBoardDial::setScale(double scale) {
  // placeRow calls this on every refresh, so an unchanged scale must not resize the knob or ask
  // for another repaint. The initial scale of 1 matches the diameter the knob was constructed
  // with.
  if (std::abs(scale - scale_) < 1e-6) return;
  scale_ = scale;
  knob_->setDiameter(kKnobSize * scale);
  update();
}

void MiniBoardDial::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The knob already has its scaled size, so only the gap is multiplied here: a 16 px knob at
  // scale 0.5 puts the text at 17.5.
  const double left = knob_->width() + kTextGap * scale_;
  const QFontMetricsF lfm(labelFont()), vfm(valueFont());
  const double block = lfm.height() + vfm.height();
  // The translation is in widget pixels and has to come before the scaling. After p.scale, the
  // font metrics can be used unscaled for both text lines.
  p.translate(left, (height() - block * scale_) / 2);
  p.scale(scale_, scale_);
  p.setFont(labelFont());
  p.setPen(labelColour_);
  // Drawing at a point sets the baseline, hence the ascent is added to the top of each line.
  p.drawText(QPointF(0, lfm.ascent()), label_);
  p.setFont(valueFont());
  p.setPen(valueColour_);
  p.drawText(QPointF(0, lfm.height() + vfm.ascent()), percentText(value_));
}

// ---- BoothBoardSyncStrip ----

QString BoothBoardSyncStrip::fxTypeText(int typeIndex, const QString& divisionLabel) {
  // Clamping first keeps the cast inside the enum: -1 becomes 0 and 9 becomes 6.
  const auto type = static_cast<app::KavrelFxType>(std::clamp(typeIndex, 0, kFxTypeCount - 1));
  return app::fxTypeLabel(type).toUpper() + QStringLiteral(" ") + divisionLabel;
}

QString BoothBoardSyncStrip::channelText(int channel) {
  switch (channel) {
    case 0: return QStringLiteral("CH1");
    case 1: return QStringLiteral("CH2");
    default: return QStringLiteral("MST");
  }
}

BoothBoardSyncStrip::BoothBoardSyncStrip(KavrelController& controller, QColor bay, QColor edge, QColor ink,
                                         QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent)
    : QWidget(parent), controller_(controller), bay_(bay), edge_(edge) {
  setObjectName(QStringLiteral("booth_board_sync_strip"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // 32 for the knob, 2 above and below, and 2 more give a fixed height of 38.
  setFixedHeight(static_cast<int>(MiniBoardDial::kKnobSize) + 2 * kInsetV + 2);
  KavrelController& c = controller_;
  app::HardwareController& hw = c.hardware();

  // Creates a dial and registers it for layout and refresh. The read function is used once for the
  // initial value and is then copied into the restyle closure, which outlives this constructor.
  auto dial = [&](const QString& name, const QString& label, std::function<double()> read, QColor accent,
                  std::function<void(double)> change, bool centred) {
    auto* d = new MiniBoardDial(label, read(), accent, ink, muted, std::move(change), centred, this);
    d->setObjectName(name);
    d->knob()->setObjectName(name + QStringLiteral("_knob"));
    items_.push_back(d);
    dials_.push_back(d);
    restyle_.push_back([d, read] { d->setValue(read()); });
  };
  // A key with a face built from the current state on every paint.
  auto key = [&](const QString& name, const QString& semantic, std::function<DeckKeyFace(bool pressed)> face,
                 std::function<void()> tap, std::function<std::optional<bool>()> toggled = {}) {
    DeckKey* k = makeDockKey(
        this, name, [face](const design::PressVisual& v) { return face(v.pressed); }, std::move(tap));
    k->setSemanticLabel(semantic);
    // Keys without an on/off state leave this function empty, and calling an empty std::function
    // throws, so it is tested here and again on every refresh.
    if (toggled) k->setToggled(toggled());
    items_.push_back(k);
    keys_.push_back(k);
    restyle_.push_back([k, toggled] {
      if (toggled) k->setToggled(toggled());
      k->refreshLook();
    });
  };
  auto base = [](const QString& text) {
    DeckKeyFace f;
    f.text = text;
    f.font = deckMonoFont(8.8, 700);
    f.radius = 4;
    f.insetH = 7;
    f.insetV = 3;
    f.borderWidth = 1;
    return f;
  };
  auto plain = [base, edge, muted](const QString& text) {
    DeckKeyFace f = base(text);
    f.border = edge;
    f.textColour = muted;
    return f;
  };
  // An unlit lamp matches the plain look. A lit one takes the accent for text and border, and the
  // accent at the given opacity as fill.
  auto lamp = [base, edge, muted](const QString& text, bool lit, QColor accent, double fill) {
    DeckKeyFace f = base(text);
    if (lit) {
      f.fill = withOpacity(accent, fill);
      f.border = accent;
      f.textColour = accent;
    } else {
      f.border = edge;
      f.textColour = muted;
    }
    return f;
  };

  // The calls from here on fix the left-to-right order of the row. The closures hold references to
  // the controllers, which must therefore outlive the strip, while the local face helpers and
  // colours are captured by value.
  dial(QStringLiteral("board_master_level_dial"), QStringLiteral("MST"), [&hw] { return hw.masterVolume(); }, deckA,
       [&hw](double v) { hw.setMasterVolumeNorm(v); }, false);
  dial(QStringLiteral("board_cue_mix_dial"), QStringLiteral("CUE"), [&hw] { return hw.cueMix(); }, deckC,
       [&hw](double v) { hw.setCueMixNorm(v); }, true);
  dial(QStringLiteral("board_hp_level_dial"), QStringLiteral("HP"), [&hw] { return hw.headphoneLevel(); }, deckB,
       [&hw](double v) { hw.setHeadphoneLevelNorm(v); }, false);
  divider_ = new BoardDivider(edge, this);
  // The divider takes part in the layout but has no value, so it gets no restyle closure.
  items_.push_back(divider_);
  key(
      QStringLiteral("board_fx_type_btn"), QStringLiteral("Cycle Beat FX type"),
      [&hw, base, deckA, ink](bool pressed) {
        DeckKeyFace f = base(fxTypeText(hw.beatFxTypeIndex(), hw.beatFxDivisionLabel()));
        f.borderWidth = 0;
        f.fill = withOpacity(deckA, pressed ? 0.18 : 0.10);
        f.textColour = hw.beatFxEnabled() ? deckA : ink;
        return f;
      },
      [&hw] { hw.cycleBeatFxType(); });
  key(
      QStringLiteral("board_fx_channel_btn"), QStringLiteral("Cycle Beat FX channel"),
      [&hw, plain](bool) { return plain(channelText(hw.beatFxChannel())); }, [&hw] { hw.cycleBeatFxChannel(); });
  key(
      QStringLiteral("board_fx_beat_left_btn"), QStringLiteral("Decrease Beat FX division"),
      [plain](bool) { return plain(QStringLiteral("<")); }, [&hw] { hw.stepBeatFxDivision(-1); });
  key(
      QStringLiteral("board_fx_beat_right_btn"), QStringLiteral("Increase Beat FX division"),
      [plain](bool) { return plain(QStringLiteral(">")); }, [&hw] { hw.stepBeatFxDivision(1); });
  dial(QStringLiteral("board_fx_depth_dial"), QStringLiteral("FX"), [&hw] { return hw.beatFxDepth(); }, deckA,
       [&hw](double v) { hw.setBeatFxDepth(v); }, false);
  key(
      QStringLiteral("board_fx_on_btn"), QStringLiteral("Beat FX On Off"),
      [&hw, lamp, deckA](bool) {
        const bool on = hw.beatFxEnabled();
        return lamp(on ? QStringLiteral("FX ON") : QStringLiteral("FX OFF"), on, deckA, 0.25);
      },
      [&hw] { hw.setBeatFxEnabled(!hw.beatFxEnabled()); }, [&hw] { return std::optional<bool>(hw.beatFxEnabled()); });
  key(
      QStringLiteral("board_smart_fader_btn"), QStringLiteral("Smart Fader"),
      [&c, lamp](bool) { return lamp(QStringLiteral("S-FADE"), c.state().autoDjOn, kSmartFaderAmber, 0.22); },
      [&c] { c.toggleAutoDj(); }, [&c] { return std::optional<bool>(c.state().autoDjOn); });
  key(
      QStringLiteral("board_smart_cfx_btn"), QStringLiteral("Smart CFX"),
      [&hw, lamp, deckB](bool) { return lamp(QStringLiteral("S-CFX"), hw.smartCfx(), deckB, 0.22); },
      [&hw] { hw.toggleSmartCfx(); }, [&hw] { return std::optional<bool>(hw.smartCfx()); });

  connect(&controller_, &KavrelController::changed, this, &BoothBoardSyncStrip::refresh);
  connect(&hw, &app::HardwareController::changed, this, &BoothBoardSyncStrip::refresh);
  placeRow();
}

void BoothBoardSyncStrip::refresh() {
  ++refreshes_;
  for (const auto& restyle : restyle_) restyle();
  // Texts such as "FX ON" and "FX OFF" differ in length, so the widths are taken again after the
  // restyling, never before it.
  placeRow();
}

void BoothBoardSyncStrip::placeRow() {
  // Natural widths first; the row then shrinks as a whole when it does not fit.
  std::vector<int> natural;
  int total = 0;
  for (QWidget* w : items_) {
    // Starts with the divider's width, and the casts replace it for dials and keys. The divider is
    // recognised only by being neither, so a new kind of item needs its own branch here and in the
    // loop below.
    int width = 1 + 2 * kDividerMargin;
    if (auto* d = qobject_cast<MiniBoardDial*>(w)) width = d->naturalSize().width();
    else if (auto* k = qobject_cast<DeckKey*>(w)) width = static_cast<int>(std::ceil(k->naturalWidth()));
    natural.push_back(width);
    total += width;
  }
  // Twelve items have eleven gaps, 55 px at scale 1. The subtraction relies on the row not being
  // empty.
  total += kGap * static_cast<int>(items_.size() - 1);
  const int avail = std::max(1, width() - 2 * kInsetH);
  // A strip 410 px wide leaves 400; a row of 500 is then drawn at 0.8 and its gaps shrink from 5
  // to 4 px. The lower bounds of 1 keep the factor positive and the division valid while the strip
  // has no useful width yet.
  scale_ = std::min(1.0, static_cast<double>(avail) / std::max(1, total));
  double x = kInsetH;
  const double mid = height() / 2.0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    QWidget* w = items_[i];
    const double wScaled = natural[i] * scale_;
    double hScaled = w->height() * scale_;
    if (auto* d = qobject_cast<MiniBoardDial*>(w)) {
      d->setScale(scale_);
      hScaled = MiniBoardDial::kKnobSize * scale_;
      // At 0.8 the knob size is 25.6, rounded up to 26; if the knob itself is taller, its height
      // wins so that it is not cut off.
      d->setFixedSize(static_cast<int>(std::ceil(wScaled)), static_cast<int>(std::ceil(std::max<double>(hScaled, d->knob()->height()))));
      hScaled = d->height();
    } else if (qobject_cast<DeckKey*>(w)) {
      hScaled = kKeyHeight * scale_;
      w->setFixedSize(static_cast<int>(std::ceil(wScaled)), static_cast<int>(std::ceil(hScaled)));
    } else {
      hScaled = kDividerHeight * scale_;
      // Rounding a very small width could give 0, so the divider keeps at least 1 px.
      w->setFixedSize(std::max(1, static_cast<int>(std::round(wScaled))), static_cast<int>(std::ceil(hScaled)));
    }
    w->move(static_cast<int>(std::round(x)), static_cast<int>(std::round(mid - w->height() / 2.0)));
    // x advances by the unrounded width, so rounding each position does not add up along the row.
    x += wScaled + kGap * scale_;
  }
}

void BoothBoardSyncStrip::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Only the children are resized by this, not the strip, so it does not trigger itself.
  placeRow();
}

void BoothBoardSyncStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px outline on whole pixels inside the widget.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(path, bay_);
  p.strokePath(path, QPen(edge_, 1));
}

QWidget* makeBoothBoardSyncStrip(KavrelController& controller, QColor bay, QColor edge, QColor ink, QColor muted,
                                 QColor deckA, QColor deckB, QColor deckC, QWidget* parent) {
  return new BoothBoardSyncStrip(controller, bay, edge, ink, muted, deckA, deckB, deckC, parent);
}

}  // namespace kavrel::widgets
