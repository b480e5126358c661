/*
 * Draws a horizontal fader over a line of three labels and turns mouse gestures on it into
 * position requests. A press, drag or double click on the band goes to the owning widget, which
 * works out a new position and hands it to onChanged_ without storing it. The drawn position moves
 * only when setValue() is called, so the receiver of onChanged_ has to pass accepted positions
 * back. For each paint the band asks the widget for a fresh painter snapshot, so setters only
 * store a value and request an update. Setters that affect the texts or their colours also go
 * through refreshLabels(), which lays the children out again.
 */
#include "widgets/hardware/kavrel_crossfader.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "design/k_control.h"
#include "design/k_layout.h"
#include "theme/kavrel_theme.h"

namespace kavrel::widgets {

namespace {

// Replaces the alpha of the colour; an alpha it already had is not multiplied in.
QColor hwWithOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// Mixes each channel linearly, alpha included: t = 0 gives a, t = 1 gives b, and red 0.2 with red
// 0.6 at t = 0.5 gives 0.4.
QColor hwMixColours(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

}  // namespace

// ---- painter ---------------------------------------------------------------------------------

double KavrelCrossfaderPainter::capWidth(double height) { return std::clamp(height - 2, 16.0, 24.0); }

// Paints from back to front: ticks, slot, fusion bar, marker, cap. The order matters because the
// cap has to cover whatever lies beneath it.
void KavrelCrossfaderPainter::paint(QPainter& painter, QSizeF size) const {
  const double w = size.width();
  const double h = size.height();
  const double m = h / 2;
  const double a = travel(w);
  painter.setRenderHint(QPainter::Antialiasing);

  // Scale ticks, leaving the slot clear.
  QPen tick(hwWithOpacity(daylight ? Qt::black : Qt::white, 0.24), 0.9);
  painter.setPen(tick);
  // Eleven ticks split the travel into tenths, with longer ones at the ends and the longest at the
  // centre. In a band 180 wide the travel is 156, so tick 5 stands at 12 + 78 = 90.
  for (int i = 0; i <= 10; ++i) {
    const double x = 12 + a * i / 10.0;
    const double len = (i == 0 || i == 10) ? 8 : i == 5 ? 10.5 : 5;
    painter.drawLine(QPointF(x, m - len), QPointF(x, m - 3.5));
    painter.drawLine(QPointF(x, m + 3.5), QPointF(x, m + len));
  }

  // Slot.
  painter.setPen(Qt::NoPen);
  // The slot reaches 2 units beyond the travel on either side, because the travel runs from 12 to
  // a + 12.
  const QRectF slotRect(QPointF(10, m - 2.8), QPointF(a + 14, m + 2.8));
  painter.setBrush(slot);
  painter.drawRoundedRect(slotRect, 2.8, 2.8);

  // Fusion bar.
  if (fusionArmed) {
    QLinearGradient g(slotRect.left(), 0, slotRect.right(), 0);
    g.setColorAt(0, hwWithOpacity(deckA, 0.65));
    g.setColorAt(0.5, deckC);
    g.setColorAt(1, hwWithOpacity(deckB, 0.65));
    painter.setBrush(g);
    painter.drawRoundedRect(QRectF(QPointF(12, m - 1.5), QPointF(a + 12, m + 1.5)), 1.5, 1.5);
  }

  // Marker.
  if (showMarker) {
    // Drawn before the cap: where the two meet, only the marker's ends show, since it reaches 10
    // units from the middle line and the cap 8.5.
    const double x = xFor(w, design::KControlRules::clamp01(markerValue));
    painter.setPen(QPen(hwWithOpacity(deckC, 0.85), 2));
    painter.drawLine(QPointF(x, m - 10), QPointF(x, m + 10));
  }

  // Cap.
  const double v = design::KControlRules::clamp01(value);
  const double cx = xFor(w, v);
  const double cw = capWidth(h);
  // At the band height of 28 the cap is 24 wide, so at position 0 it spans 0 to 24 and touches the
  // band's left edge without being cut off.
  const QRectF cap(cx - cw / 2, m - 17.0 / 2, cw, 17);
  // Clears the pen that the marker may have left, or the shadow would get an outline.
  painter.setPen(Qt::NoPen);
  if (!daylight) {
    painter.setBrush(hwWithOpacity(Qt::black, 0.65));
    painter.drawRoundedRect(cap.translated(0, 1.5), 3, 3);
  }
  QLinearGradient fill(cap.left(), 0, cap.right(), 0);
  if (daylight) {
    fill.setColorAt(0, Qt::white);
    fill.setColorAt(0.5, QColor::fromRgba(0xFFCBD5E1));
    fill.setColorAt(1, QColor::fromRgba(0xFFE2E8F0));
  } else {
    fill.setColorAt(0, QColor::fromRgba(0xFF394560));
    fill.setColorAt(0.5, QColor::fromRgba(0xFF151C2B));
    fill.setColorAt(1, QColor::fromRgba(0xFF2B354B));
  }
  painter.setBrush(fill);
  // An armed fusion takes precedence over the theme for the outline, and over the deck mix for the
  // centre line below.
  const QColor outline = fusionArmed ? deckC : daylight ? lightCapOutline : hwWithOpacity(Qt::white, 0.25);
  painter.setPen(QPen(outline, 1.0));
  painter.drawRoundedRect(cap, 3, 3);
  // While no fusion is armed the line shows the position as a colour: deck A at 0, deck B at 1, an
  // even mix at 0.5.
  painter.setPen(QPen(fusionArmed ? deckC : hwMixColours(deckA, deckB, v), 2.2));
  painter.drawLine(QPointF(cx, m - 9), QPointF(cx, m + 9));
}

// ---- band ------------------------------------------------------------------------------------

class KavrelCrossfaderBand : public QWidget {
 public:
  // The band is a Qt child of its owner and is destroyed with it, which keeps the raw owner_
  // pointer valid.
  explicit KavrelCrossfaderBand(KavrelCrossfader* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("kavrel_crossfader.band"));
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    owner_->painter().paint(painter, size());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return e->ignore();
    // Remembers the press position so that the first move reports only the distance since the
    // press, not since an older gesture.
    lastX_ = e->position().x();
    owner_->tapDown(e->position().x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    const double x = e->position().x();
    // Passes on the step since the last move event, not the distance from the press, so lastX_
    // must be advanced after each call.
    owner_->dragBy(x - lastX_);
    lastX_ = x;
  }
  // Qt delivers the second press of a double click here instead of to mousePressEvent. The first
  // press has already requested a position through tapDown(), and the centre request follows it.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return e->ignore();
    lastX_ = e->position().x();
    owner_->doubleTap();
  }

 private:
  KavrelCrossfader* owner_;
  double lastX_ = 0;
};

// ---- view ------------------------------------------------------------------------------------

KavrelCrossfader::KavrelCrossfader(double value, double markerValue, bool showMarker, const QString& curveName,
                                   bool daylight, std::function<void(double)> onChanged, bool fusionArmed,
                                   std::optional<QString> fusionLabel, QWidget* parent)
    : QWidget(parent),
      value_(value),
      markerValue_(markerValue),
      showMarker_(showMarker),
      curveName_(curveName),
      daylight_(daylight),
      onChanged_(std::move(onChanged)),
      fusionArmed_(fusionArmed),
      fusionLabel_(std::move(fusionLabel)) {
  setObjectName(QStringLiteral("kavrel_crossfader"));
  setFocusPolicy(Qt::NoFocus);
  // The band and the three labels must exist before refreshLabels(), which styles the labels and
  // sets the geometry of all four.
  band_ = new KavrelCrossfaderBand(this);
  auto* a = new design::KLabel(QStringLiteral("A"), this);
  auto* centre = new design::KLabel(QString(), this);
  auto* b = new design::KLabel(QStringLiteral("B"), this);
  a->setObjectName(QStringLiteral("kavrel_crossfader.a"));
  centre->setObjectName(QStringLiteral("kavrel_crossfader.centre"));
  b->setObjectName(QStringLiteral("kavrel_crossfader.b"));
  centre->setElide(true);
  centre->setAlign(Qt::AlignHCenter);
  labelA_ = a;
  centre_ = centre;
  labelB_ = b;
  refreshLabels();
}

void KavrelCrossfader::setValue(double value) {
  // An unchanged position costs no repaint. onChanged_ is not called from here, so passing a
  // position back cannot start a loop.
  if (value_ == value) return;
  value_ = value;
  band_->update();
}

void KavrelCrossfader::setMarker(double markerValue, bool showMarker) {
  markerValue_ = markerValue;
  showMarker_ = showMarker;
  band_->update();
}

void KavrelCrossfader::setCurveName(const QString& curveName) {
  curveName_ = curveName;
  refreshLabels();
}

void KavrelCrossfader::setDaylight(bool daylight) {
  daylight_ = daylight;
  refreshLabels();
  band_->update();
}

void KavrelCrossfader::setFusion(bool armed, std::optional<QString> label) {
  fusionArmed_ = armed;
  fusionLabel_ = std::move(label);
  refreshLabels();
  band_->update();
}

QString KavrelCrossfader::centreText() const {
  // An armed fusion without a label falls back to the curve name. The curve name is put in
  // capitals, while a fusion label is shown as given.
  const QString name = fusionArmed_ && fusionLabel_ ? *fusionLabel_ : curveName_.toUpper();
  return QStringLiteral("XFADER ") + QChar(0x00B7) + QLatin1Char(' ') + name;
}

QColor KavrelCrossfader::centreColour() const {
  if (fusionArmed_) return theme::KavrelTheme::deckColor(2, daylight_);
  return QColor::fromRgba(daylight_ ? 0xFF8E939A : 0xFF6B717B);
}

KavrelCrossfaderPainter KavrelCrossfader::painter() const {
  KavrelCrossfaderPainter p;
  // Clamps only the snapshot; value_ keeps what the owner passed, and value() returns it
  // unclamped.
  p.value = design::KControlRules::clamp01(value_);
  p.markerValue = design::KControlRules::clamp01(markerValue_);
  p.showMarker = showMarker_;
  p.slot = QColor::fromRgba(daylight_ ? 0xFFD5DEEA : 0xFF04060A);
  p.lightCapOutline = QColor::fromRgba(0xFFD9D8D5);
  p.deckA = theme::KavrelTheme::deckColor(0, daylight_);
  p.deckB = theme::KavrelTheme::deckColor(1, daylight_);
  p.deckC = theme::KavrelTheme::deckColor(2, daylight_);
  p.daylight = daylight_;
  p.fusionArmed = fusionArmed_;
  return p;
}

// The minimum of 80 limits how far one pixel moves the position in a narrow widget. From a width
// of 104 up it equals the drawn travel.
double KavrelCrossfader::gestureTravel() const { return std::max(80.0, laidOutWidth_.value_or(kWidthBeforeLayout) - 24); }

QWidget* KavrelCrossfader::band() const { return band_; }

void KavrelCrossfader::tapDown(double x) {
  // Jumps to the pressed point: at width 180, x = 90 gives (90 - 12) / 156 = 0.5. Presses outside
  // the travel end at 0 or 1.
  if (onChanged_) onChanged_(design::KControlRules::clamp01((x - 12) / gestureTravel()));
}

void KavrelCrossfader::dragBy(double dx) {
  // Builds on value_, so a drag adds up only if the owner returns each position through
  // setValue(). From 0.5 at width 180, a step of 15.6 requests 0.6.
  if (onChanged_) onChanged_(design::KControlRules::clamp01(design::KControlRules::clamp01(value_) + dx / gestureTravel()));
}

void KavrelCrossfader::doubleTap() {
  if (onChanged_) onChanged_(0.5);
}

void KavrelCrossfader::refreshLabels() {
  auto* a = static_cast<design::KLabel*>(labelA_);
  auto* b = static_cast<design::KLabel*>(labelB_);
  auto* centre = static_cast<design::KLabel*>(centre_);
  a->setTextStyle(theme::KavrelTheme::monoReadout(theme::KavrelTheme::deckColor(0, daylight_), 8.5, 700));
  b->setTextStyle(theme::KavrelTheme::monoReadout(theme::KavrelTheme::deckColor(1, daylight_), 8.5, 700));
  centre->setTextStyle(theme::KavrelTheme::monoReadout(centreColour(), 8, 600));
  centre->setText(centreText());
  updateGeometry();
  // New text or styles can change the label sizes, so the children are placed again at the current
  // width. The null event marks this as no real resize.
  resizeEvent(nullptr);
}

QSize KavrelCrossfader::sizeHint() const {
  const int labelH = std::max({labelA_->sizeHint().height(), centre_->sizeHint().height(), labelB_->sizeHint().height()});
  return {static_cast<int>(kWidthBeforeLayout), static_cast<int>(kBandHeight) + labelH};
}

QSize KavrelCrossfader::minimumSizeHint() const {
  const QSize s = sizeHint();
  // The 8 units are the two gaps of 4 beside the centre label, which is elided and may shrink to
  // nothing.
  return {labelA_->sizeHint().width() + labelB_->sizeHint().width() + 8, s.height()};
}

void KavrelCrossfader::resizeEvent(QResizeEvent* e) {
  // Only a real resize records the width. The call made during construction passes null, which
  // leaves gestureTravel() on its default width until layout.
  if (e) laidOutWidth_ = width();
  const int w = width();
  band_->setGeometry(0, 0, w, static_cast<int>(kBandHeight));
  const QSize a = labelA_->sizeHint();
  const QSize b = labelB_->sizeHint();
  const int y = static_cast<int>(kBandHeight);
  const int lineH = std::max({a.height(), centre_->sizeHint().height(), b.height()});
  labelA_->setGeometry(0, y, a.width(), lineH);
  labelB_->setGeometry(w - b.width(), y, b.width(), lineH);
  const int cx = a.width() + 4;
  // The centre label takes what the outer ones leave: with both 6 wide in a width of 180, it
  // starts at 10 and is 160 wide. The lower bound of 0 prevents a negative width.
  centre_->setGeometry(cx, y, std::max(0, w - b.width() - 4 - cx), lineH);
}

}  // namespace kavrel::widgets
