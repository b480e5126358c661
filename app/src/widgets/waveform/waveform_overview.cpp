/*
 * Draws a clickable stripe for a whole track and turns pointer positions into times. Each x
 * becomes a fraction of the width, clamped to 0 to 1 and multiplied by the duration. Seeks leave
 * through the onSeek_ callback and do not move the stored playhead, so the stripe shows a new
 * position once setContent brings it. Hover state lives in three optionals that onHover sets and
 * clearHover resets together; painting and the pill both read them. The accessible interface at
 * the end reads the same stripe through positionText and step.
 */
#include "widgets/waveform/waveform_overview.h"

#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"
#include "widgets/waveform/waveform_lane.h"

namespace kavrel::app {

// The floating pill over the window: takes no pointer input.
class WaveformHoverPill : public QWidget {
 public:
  explicit WaveformHoverPill(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waveform_hover_section_pill"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Sizes the pill to its text, so the widths summed here must match the offsets paintEvent
  // advances by: 8 margin, 6.5 dot, 5 gap, the name plus 6 when there is one, the time, 8 margin.
  // The fixed part comes to 27.5, and rounding up keeps a fractional text width from being cut.
  void setContent(std::optional<QString> name, QRgb colour, QString time) {
    name_ = std::move(name);
    colour_ = colour;
    time_ = std::move(time);
    const QFontMetricsF nameMetrics(nameFont()), timeMetrics(timeFont());
    double w = 8 + 6.5 + 5 + timeMetrics.horizontalAdvance(time_) + 8;
    if (name_) w += nameMetrics.horizontalAdvance(*name_) + 6;
    resize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(std::max(nameMetrics.height(), timeMetrics.height()) + 7)));
    update();
  }
  const std::optional<QString>& name() const { return name_; }
  const QString& time() const { return time_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = QColor::fromRgba(colour_);
    border.setAlphaF(0.85f);
    p.setPen(QPen(border, 1));
    p.setBrush(QColor::fromRgba(0xEE0B1018));
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole border inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    double x = 8;
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colour_));
    p.drawEllipse(QRectF(x, cy - 3.25, 6.5, 6.5));
    x += 6.5 + 5;
    if (name_) {
      p.setFont(nameFont());
      p.setPen(QColor::fromRgba(colour_));
      p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, *name_);
      x += QFontMetricsF(nameFont()).horizontalAdvance(*name_) + 6;
    }
    p.setFont(timeFont());
    p.setPen(QColor::fromRgba(0xFFE2E8F0));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, time_);
  }

 private:
  static QFont nameFont() { return theme::KavrelTheme::monoReadout(Qt::white, 9.8, 800).font(); }
  static QFont timeFont() { return theme::KavrelTheme::monoReadout(Qt::white, 9.4, 600).font(); }
  std::optional<QString> name_;
  QRgb colour_ = 0xFF60A5FA;
  QString time_;
};

WaveformOverview::WaveformOverview(QWidget* parent) : QWidget(parent) {
  installWaveformOverviewAccessibility();
  setAccessibleName(QStringLiteral("Track overview"));
  setMouseTracking(true);
  // Qt does not clear the background before an opaque paint, so paintEvent has to cover the whole
  // stripe each time.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The pill is a child of the window, not of the stripe, so it would outlive the stripe if it were
// not deleted here. If the window destroyed it first, the QPointer is already null and the delete
// does nothing.
WaveformOverview::~WaveformOverview() { delete pill_; }

QWidget* WaveformOverview::pill() const { return pill_ && pill_->isVisible() ? pill_.data() : nullptr; }

// Hover goes as soon as the new duration is unusable, because times and fractions have no meaning
// then. The pill is refreshed as well as the stripe, since sections or duration can change while
// the pointer rests.
void WaveformOverview::setContent(const WaveformState& state, std::optional<double> playheadSeconds,
                                  double durationSeconds, std::vector<TrackSection> sections) {
  state_ = state;
  playhead_ = playheadSeconds;
  duration_ = durationSeconds;
  sections_ = std::move(sections);
  setCursor(duration() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (!duration()) clearHover();
  update();
  updatePill();
}

// Zero, negative, infinite and NaN durations all give none, so callers that test the result can
// divide by it.
std::optional<double> WaveformOverview::duration() const {
  if (std::isfinite(duration_) && duration_ > 0) return duration_;
  return std::nullopt;
}

std::optional<QString> WaveformOverview::positionText(double stepSeconds) const {
  const auto d = duration();
  if (!d || !playhead_) return std::nullopt;
  // The clamp matches the one in step, so the text names the place a step would reach: a playhead
  // at 2 s with a step of -5 reads as 0.
  return waveformClockText(std::clamp(*playhead_ + stepSeconds, 0.0, *d)) + QStringLiteral(" of ") + waveformClockText(*d);
}

void WaveformOverview::step(double seconds) {
  if (!onSeek_) return;
  const double d = duration().value_or(0);
  onSeek_(std::clamp(playhead_.value_or(0) + seconds, 0.0, d));
}

// Maps x to a time: x 150 on a stripe 600 wide with a 240 s track seeks to 60 s. A drag that
// leaves the stripe gives x below 0 or past the width, and the clamp turns that into the start or
// the end.
void WaveformOverview::seekTo(double x) {
  const auto d = duration();
  if (!d || width() <= 0 || !onSeek_) return;
  onSeek_(std::clamp(x / width(), 0.0, 1.0) * *d);
}

void WaveformOverview::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) seekTo(event->position().x());
  event->accept();
}

void WaveformOverview::mouseMoveEvent(QMouseEvent* event) {
  // A move event reports no button of its own, so a drag is recognised from the buttons held.
  if (event->buttons() & Qt::LeftButton) seekTo(event->position().x());
  onHover(event->position());
  event->accept();
}

void WaveformOverview::leaveEvent(QEvent*) { clearHover(); }
// Hiding the stripe does not hide the pill, which belongs to the window, so it has to be put away
// here.
void WaveformOverview::hideEvent(QHideEvent*) { clearHover(); }

void WaveformOverview::onHover(QPointF local) {
  const auto d = duration();
  if (!d || width() <= 0) {
    clearHover();
    return;
  }
  const double fraction = std::clamp(local.x() / width(), 0.0, 1.0);
  hoverFraction_ = fraction;
  hoverSeconds_ = fraction * *d;
  // The point is kept in window coordinates because the pill is positioned inside the window. It
  // comes from the clamped fraction, so it stays level with the stripe's ends when a drag runs
  // past them.
  hoverPoint_ = mapTo(window(), QPoint(static_cast<int>(std::lround(fraction * width())), 0));
  // Made at the first hover and then reused; clearHover only hides it.
  if (!pill_) pill_ = new WaveformHoverPill(window());
  update();
  updatePill();
}

void WaveformOverview::clearHover() {
  if (pill_) pill_->hide();
  // Repaints only when there was a hover to erase, so repeated leave and hide events cost nothing.
  if (hoverFraction_ || hoverSeconds_) {
    hoverFraction_.reset();
    hoverSeconds_.reset();
    hoverPoint_.reset();
    update();
  }
}

// Safe to call at any time: without a pill it does nothing, and without a hover or a duration it
// hides the pill.
void WaveformOverview::updatePill() {
  if (!pill_) return;
  const auto d = duration();
  if (!hoverPoint_ || !hoverSeconds_ || !d) {
    pill_->hide();
    return;
  }
  const auto section = resolveTrackSectionAt(sections_, *hoverSeconds_);
  std::optional<QString> name;
  if (section) name = formatTrackSectionDisplayLabel(section->label);
  const QRgb colour = section ? trackSectionAccentColor(section->label) : 0xFF60A5FA;
  pill_->setContent(name, colour, waveformClockText(*hoverSeconds_) + QStringLiteral(" / ") + waveformClockText(*d));
  const int screenWidth = window() ? window()->width() : 1440;
  // In a window 1000 wide the left edge stays within 8 to 824, and a hover at x 500 puts it at
  // 416. The inner max keeps the upper bound from falling below 8 in a narrow window, which
  // std::clamp requires.
  const int left = std::clamp(hoverPoint_->x() - 84, 8, std::max(8, screenWidth - 168 - 8));
  // A stripe at y 100 puts the pill at 72; one at y 20 would give -8, so it stops at 6.
  const int top = std::max(6, hoverPoint_->y() - 28);
  pill_->move(left, top);
  pill_->show();
  // Siblings added to the window after the pill would otherwise cover it.
  pill_->raise();
}

void WaveformOverview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const design::KavrelDesignData dd = design::KavrelDesign::of(this);
  const design::KavrelPalette& p = dd.p();
  const auto d = duration();
  std::optional<double> playFraction;
  if (d && playhead_) playFraction = std::clamp(*playhead_ / *d, 0.0, 1.0);
  WaveformPaintSpec spec;
  spec.background = design::tokenColor(p.background);
  spec.playheadColor = design::tokenColor(p.ink);
  if (state_.kind == WaveformState::Kind::ready && state_.data) {
    const WaveformPalette& palette = waveformPaletteFor(p, WaveformStyle::spectral3);
    const KwvfData* data = state_.data.get();
    const double pf = playFraction.value_or(0);
    // The callback holds a raw pointer into state_ and a reference to a local palette, so the spec
    // must not be kept beyond this paint. Without a playhead the picture is asked for at fraction
    // 0.
    spec.picture = [this, data, &palette, pf](QSizeF s) { return waveformOverviewPicture(cache_, *data, palette, s, pf); };
  }
  if (playFraction) {
    const double f = *playFraction;
    spec.playheadX = [f](double w) -> std::optional<double> { return f * w; };
  }
  // Everything drawn after this lies over the waveform: first the hover band, then the hover line,
  // then the status text.
  paintWaveform(painter, size(), spec);
  if (hoverFraction_ && d) {
    const auto section = resolveTrackSectionAt(sections_, hoverSeconds_.value_or(0));
    const QRgb colour = section ? trackSectionAccentColor(section->label) : 0xFF60A5FA;
    const double w = width(), h = height();
    if (section) {
      const double a = std::clamp(section->startS / *d, 0.0, 1.0) * w;
      // A 60 to 90 s section of a 240 s track on a stripe 480 wide covers 120 to 180. A section
      // too short for a pixel still gets one.
      const double b = std::max(a + 1, std::clamp(section->endS / *d, 0.0, 1.0) * w);
      QColor band = QColor::fromRgba(colour);
      band.setAlphaF(0.2f);
      painter.fillRect(QRectF(a, 0, b - a, h), band);
      band.setAlphaF(0.9f);
      painter.fillRect(QRectF(a, 0, b - a, 2), band);
    }
    // Half a pixel of inset keeps the hover line visible at both ends.
    const double x = std::clamp(*hoverFraction_ * w, 0.5, std::max(0.5, w - 0.5));
    painter.setPen(QPen(QColor::fromRgba(0xE6FFFFFF), 1.25));
    painter.drawLine(QPointF(x, 0), QPointF(x, h));
  }
  if (auto message = state_.message()) paintWaveformStatusLine(painter, this, size(), message);
}

namespace {

class OverviewAccessible final : public QAccessibleWidget {
 public:
  explicit OverviewAccessible(WaveformOverview* w) : QAccessibleWidget(w, QAccessible::Slider) {}
  WaveformOverview* stripe() const { return static_cast<WaveformOverview*>(widget()); }
  bool seekable() const { return stripe()->duration() && stripe()->positionText(0); }
  // Worked out at each query, not fixed at construction, because a stripe gains and loses its
  // duration and playhead as content changes.
  QAccessible::Role role() const override { return seekable() ? QAccessible::Slider : QAccessible::Grouping; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return stripe()->positionText(0).value_or(QString());
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    if (!seekable()) return {};
    return {increaseAction(), decreaseAction()};
  }
  QString localizedActionDescription(const QString& name) const override {
    // The description is the position the action would lead to, not a name for the action.
    if (name == increaseAction()) return stripe()->positionText(5).value_or(QString());
    if (name == decreaseAction()) return stripe()->positionText(-5).value_or(QString());
    return {};
  }
  void doAction(const QString& name) override {
    // Checked again because the content may have changed since the action names were read.
    if (!seekable()) return;
    if (name == increaseAction()) stripe()->step(5);
    if (name == decreaseAction()) stripe()->step(-5);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt offers each class name in an object's inheritance chain, so the qualified name must match
// exactly. Null leaves the object to other factories.
QAccessibleInterface* overviewAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("kavrel::app::WaveformOverview") && object && object->isWidgetType())
    return new OverviewAccessible(static_cast<WaveformOverview*>(object));
  return nullptr;
}

}  // namespace

void installWaveformOverviewAccessibility() {
  // A function-local static is initialised once, so the factory is installed a single time
  // although every stripe's constructor calls this.
  static const bool installed = [] {
    QAccessible::installFactory(overviewAccessibleFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace kavrel::app
