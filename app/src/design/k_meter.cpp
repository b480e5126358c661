/*
 * Keeps the latest readings of a set of level columns, holds their peaks for a while and paints
 * the result through mouse-transparent child widgets that read back from the meter. New readings
 * arrive through setReadings or setBars and go on to takeBars, which refreshes the holds in ingest
 * and calls changed to schedule the repaint. The second way in is a hold timer: holdExpired lowers
 * the held level and calls changed itself. bars_, held_ and timers_ are indexed by the same column
 * number, so resetHolds has to run whenever the number of bars changes, before anything indexes
 * them. Pointer, focus, cursor and accessibility role all derive from isResettable.
 */
#include "design/k_meter.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "design/k_skin.h"
#include "design/k_tooltip.h"

namespace kavrel::design {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
// U+2212, the true minus sign, is a single QChar; readout relies on that when it counts
// characters.
const QString kMinus = QStringLiteral("\u2212");

bool isSilenceOrNan(double x) { return std::isnan(x) || x == kMinusInf; }

// NaN counts as equal to NaN here, unlike with plain ==. Otherwise a column stuck on NaN would
// look changed on every update and force a redraw each time.
bool sameReading(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

QString readText(const std::optional<double>& v) {
  if (!v) return QStringLiteral("no data");
  return KMeterScale::format(*v) + QStringLiteral(" dBFS");
}

// Rounds up to whole pixels but forgives floating-point noise: 20.0000000001 gives 20 rather than
// 21, while 20.2 still gives 21.
int whole(double x) { return static_cast<int>(std::ceil(x - 1e-9)); }

// The map owns each pending timer under its id. Ids count up from 1 and are not reused, so
// cancelling one that has already fired finds nothing and does no harm.
class EventLoopTimers final : public KOneShotTimers {
 public:
  Id start(int ms, std::function<void()> fire) override {
    const Id id = ++next_;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fire = std::move(fire)] {
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      // The timer is still emitting, and its connection owns the lambda now running, so it must
      // not be destroyed here. Ownership leaves the map and deletion waits for the event loop. The
      // entry is gone before fire() runs, so the callback may freely start or cancel timers.
      it->second.release()->deleteLater();
      timers_.erase(it);
      fire();
    });
    timer->start(ms);
    timers_.emplace(id, std::move(timer));
    return id;
  }

  void cancel(Id id) override { timers_.erase(id); }

 private:
  Id next_ = 0;
  std::map<Id, std::unique_ptr<QTimer>> timers_;
};

// Each side of the rectangle inset by half the line width, as 3 px dashes every 6 px from its
// start corner (unscaled lengths).
void dashedRect(QPainter& p, QRectF r, const QColor& colour, double width) {
  const double h = width / 2;
  r.adjust(h, h, -h, -h);
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
  auto side = [&](QPointF a, QPointF b) {
    const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
    // An empty side would otherwise divide by zero when the direction is worked out.
    if (len <= 0) return;
    const QPointF dir = (b - a) / len;
    for (double t = 0; t < len; t += 6) p.drawLine(a + dir * t, a + dir * std::min(t + 3, len));
  };
  side(r.topLeft(), r.topRight());
  side(r.topRight(), r.bottomRight());
  side(r.bottomRight(), r.bottomLeft());
  side(r.bottomLeft(), r.topLeft());
}

// Presents the meter to assistive tools as a read-only value that also turns into a button while
// the clip lamp can be reset. Everything is asked of the meter at call time, so nothing here needs
// refreshing.
class KMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit KMeterAccessible(KMeter* meter) : QAccessibleWidget(meter), meter_(meter) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The value interface is a second base class, so Qt finds it only through this explicit cast;
    // other interfaces are left to the base class.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QVariant currentValue() const override { return meter_->peakLevel(); }
  void setCurrentValue(const QVariant&) override {}  // a reading, not a control
  QVariant maximumValue() const override { return KEngineMeterScale::kCeiling; }
  QVariant minimumValue() const override { return KEngineMeterScale::kFloor; }
  QVariant minimumStepSize() const override { return 0.0; }

  QAccessible::Role role() const override {
    return meter_->isResettable() ? QAccessible::Button : QAccessible::Indicator;
  }
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return meter_->semanticLabel();
      case QAccessible::Value:
        return meter_->semanticValue();
      case QAccessible::Help:
      case QAccessible::Description:
        return meter_->semanticHint();
      default:
        return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = meter_->isResettable();
    s.focused = meter_->hasFocus();
    return s;
  }
  // The lamp, columns and readout are hidden as children because the meter's own name and value
  // already speak for them.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QStringList actionNames() const override {
    if (!meter_->isResettable()) return {};
    return {QAccessibleActionInterface::pressAction()};
  }
  // No state check is needed here, since activate does nothing unless the meter is resettable.
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::pressAction()) meter_->activate();
  }

 private:
  KMeter* meter_;
};

// Qt asks the factory about objects of other classes too; returning null leaves those to other
// factories.
QAccessibleInterface* meterFactory(const QString&, QObject* object) {
  if (auto* meter = qobject_cast<KMeter*>(object)) return new KMeterAccessible(meter);
  return nullptr;
}

}  // namespace

// ---- scale -----------------------------------------------------------------------------------

bool KMeterBar::operator==(const KMeterBar& o) const {
  return sameReading(peak, o.peak) && sameReading(rms, o.rms) && sameReading(preFader, o.preFader);
}

// Linear in dB over a 66 dB span: -27 gives 33 / 66 = 0.5. Levels outside the range, infinities
// included, are pinned to 0 or 1, and NaN counts as the bottom.
double KEngineMeterScale::fraction(double x) {
  if (std::isnan(x) || x <= kFloor) return 0.0;
  if (x >= kCeiling) return 1.0;
  return (x - kFloor) / (kCeiling - kFloor);
}

// NaN reads as minus infinity. The sign is added after rounding, so -0.04 rounds to "0.0" and is
// returned bare instead of as a negative zero.
QString KMeterScale::format(double x) {
  if (isSilenceOrNan(x)) return kMinus + QStringLiteral("\u221E");
  if (std::isinf(x)) return QStringLiteral("+\u221E");
  const QString magnitude = QString::number(std::abs(x), 'f', 1);
  if (magnitude == QLatin1String("0.0")) return magnitude;
  return (x > 0 ? QStringLiteral("+") : kMinus) + magnitude;
}

// Drops the decimal once the full text would exceed five characters: -12.3 stays as it is, while
// -100.0 has six and becomes −100. From 9999.5 on, rounding would give 10000 and a sixth
// character, so a bound is shown instead. Infinities are two characters long and leave at the
// first return.
QString KEngineMeterScale::readout(double x) {
  const QString full = KMeterScale::format(x);
  if (full.size() < 6) return full;
  if (x >= 9999.5) return QStringLiteral(">+999");
  if (x <= -9999.5) return QStringLiteral("<") + kMinus + QStringLiteral("999");
  return (x < 0 ? kMinus : QStringLiteral("+")) + QString::number(std::lround(std::abs(x)));
}

// One instance, created on first use, serves the meters that were given no clock of their own.
KOneShotTimers& KOneShotTimers::eventLoop() {
  static EventLoopTimers timers;
  return timers;
}

// ---- painters --------------------------------------------------------------------------------

class KMeterLamp : public QWidget {
 public:
  explicit KMeterLamp(KMeter* meter) : QWidget(meter), meter_(meter) {
    setObjectName(QStringLiteral("KMeter.clipLamp"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KavrelDesignData d = KavrelDesign::of(this);
    const KavrelPalette& pal = d.p();
    QPainter p(this);
    const QRectF r(rect());
    const double h = pal.hairline / 2;
    const QRectF inner = r.adjusted(h, h, -h, -h);
    if (!meter_->clip()) {
      dashedRect(p, r, tokenColor(pal.edge), pal.hairline);
      return;
    }
    const bool lit = *meter_->clip();
    p.fillRect(r, tokenColor(lit ? pal.danger : pal.background));
    p.setPen(QPen(tokenColor(lit ? pal.danger : pal.edge), pal.hairline));
    p.drawRect(inner);
  }

 private:
  KMeter* meter_;
};

// Paints the columns, the hold markers and the ticks with their optional labels. It keeps no
// readings of its own, so a repaint shows whatever the meter holds at that moment.
class KMeterColumns : public QWidget {
 public:
  explicit KMeterColumns(KMeter* meter) : QWidget(meter), meter_(meter) {
    setObjectName(QStringLiteral("KMeter.columns"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  KMeter* meter_;
};

void KMeterColumns::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  const KavrelPalette& pal = d.p();
  const double s = d.scale;
  const double H = height();
  const double w = meter_->columnWidth();
  const double W = meter_->columnsWidth();
  // Levels grow upwards but y grows downwards, so y6 is larger than y0. With H = 66, -6 dBFS lands
  // at y = 12 and 0 dBFS at y = 6.
  auto y = [H](double level) { return H * (1 - KEngineMeterScale::fraction(level)); };
  const double y6 = y(-6);
  const double y0 = y(0);
  QPainter p(this);

  // Three zones from a level's y down to the bottom; `low` colours the part below -6 dBFS.
  auto zones = [&](double left, double width, double level, const QColor& low) {
    const double top = y(level);
    if (top >= H) return;
    p.fillRect(QRectF(left, std::max(top, y6), width, H - std::max(top, y6)), low);
    if (top < y6) p.fillRect(QRectF(left, std::max(top, y0), width, y6 - std::max(top, y0)), tokenColor(pal.accent));
    if (top < y0) p.fillRect(QRectF(left, top, width, y0 - top), tokenColor(pal.danger));
  };

  for (size_t i = 0; i < meter_->bars().size(); ++i) {
    const KMeterBar& bar = meter_->bars()[i];
    const double x = static_cast<double>(i) * (w + 2 * s);
    const QRectF column(x, 0, w, H);
    // Without a peak the column counts as having no data, so its RMS, pre-fader and hold are not
    // drawn either.
    if (!bar.peak) {
      dashedRect(p, column, tokenColor(pal.edge), pal.hairline);
      continue;
    }
    p.fillRect(column, tokenColor(pal.background));
    // The order of painting matters: the narrower RMS bar goes over the peak bar, the pre-fader
    // bar over both, then the hold marker and last the outline.
    zones(x, w, *bar.peak, tokenColor(pal.inkDim));
    if (bar.rms) zones(x + 2 * s, w - 4 * s, *bar.rms, tokenColor(pal.ink));
    if (bar.preFader && y(*bar.preFader) < H) {
      const double top = y(*bar.preFader);
      const double cx = x + w / 2;
      // The wider background strip goes first and leaves a gap of one scaled unit on either side,
      // which sets the pre-fader bar off from the bars beneath it.
      p.fillRect(QRectF(cx - 3 * s, top, 6 * s, H - top), tokenColor(pal.background));
      p.fillRect(QRectF(cx - 2 * s, top, 4 * s, H - top), tokenColor(pal.inkDim));
    }
    const double held = meter_->held(static_cast<int>(i));
    // A hold at or below the floor, including the minus infinity that stands for no hold, gets no
    // marker.
    if (KEngineMeterScale::fraction(held) > 0) {
      const QRgb c = held >= 0 ? pal.danger : held >= -6 ? pal.accent : pal.ink;
      p.fillRect(QRectF(x, y(held), w, std::max(1.0, 2 * s)), tokenColor(c));
    }
    const double hl = pal.hairline / 2;
    p.setPen(QPen(tokenColor(pal.edge), pal.hairline));
    p.setBrush(Qt::NoBrush);
    p.drawRect(column.adjusted(hl, hl, -hl, -hl));
  }

  // Ticks start one unit right of the columns and are at most five long (at 0 dBFS); this is the 6
  // * s that painterSize adds.
  p.setPen(QPen(tokenColor(pal.inkDim), std::max(1.0, s)));
  for (double level : {-48.0, -36.0, -24.0, -18.0, -12.0, -6.0, -3.0, 0.0, 3.0}) {
    const double len = (level == 0 ? 5 : 3) * s;
    p.drawLine(QPointF(W + s, y(level)), QPointF(W + s + len, y(level)));
  }
  if (meter_->showScale_) {
    KTextStyle style = meter_->readoutStyle();
    p.setFont(style.font());
    p.setPen(style.color);
    const QFontMetricsF fm(p.font());
    for (int level : {-48, -36, -24, -12, 0}) {
      const QString text = level < 0 ? kMinus + QString::number(-level) : QString::number(level);
      const double tw = fm.horizontalAdvance(text);
      // Centres the text on its tick: with ascent 10 and descent 3 the baseline sits 3.5 below the
      // tick, so the line reaches 6.5 to either side.
      const double baseline = y(level) + (fm.ascent() - fm.descent()) / 2;
      p.drawText(QPointF(width() - tw, baseline), text);
    }
  }
}

// One centred line in the readout style.
class KMeterReadout : public QWidget {
 public:
  explicit KMeterReadout(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KMeter.readout"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void set(const QString& text, const KTextStyle& style) {
    text_ = text;
    style_ = style;
    update();
  }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(style_.font());
    p.setPen(style_.color);
    p.drawText(QRectF(rect()), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
  KTextStyle style_;
};

// ---- meter -----------------------------------------------------------------------------------

KMeter::KMeter(const QString& label, double height, bool showScale, QWidget* parent,
               KOneShotTimers* timers)
    : QWidget(parent),
      label_(label),
      height_(height),
      showScale_(showScale),
      clock_(timers ? timers : &KOneShotTimers::eventLoop()) {
  // A static initialiser installs the accessibility factory once per process, however many meters
  // are built.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(meterFactory);
    return true;
  }();
  (void)factoryInstalled;
  setObjectName(QStringLiteral("KMeter.clipReset"));
  // The body paints nothing of its own; it spans the lamp and columns so that the focus frame goes
  // round them and leaves out the readout.
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("KMeter.body"));
  body_->setAttribute(Qt::WA_TransparentForMouseEvents);
  lamp_ = new KMeterLamp(this);
  columns_ = new KMeterColumns(this);
  readout_ = new KMeterReadout(this);
  frame_ = new KFocusFrame(body_, /*inset=*/false, /*tight=*/false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Both calls use the child widgets, frame_ and readout_ among them, so they must come after the
  // children are created.
  syncInteraction();
  changed();
}

// Pending callbacks capture this, so they have to be cancelled before the meter goes away.
KMeter::~KMeter() {
  for (size_t i = 0; i < timers_.size(); ++i) cancelTimer(i);
}

void KMeter::setReadings(std::vector<KMeterBar> bars, std::optional<bool> clip,
                         std::function<void()> onClipReset) {
  // Both comparisons need the old values and must be made before clip_ and onClipReset_ are
  // overwritten. Going from unknown to false counts as a change too, since the lamp looks
  // different.
  const bool clipChanged = clip != clip_;
  const bool wasResettable = isResettable();
  clip_ = clip;
  onClipReset_ = std::move(onClipReset);
  // Readings come on every frame: the pointer, focus and frame follow only a change of the one
  // thing they depend on (or a meter that holds the focus).
  if (isResettable() != wasResettable || focused_) syncInteraction();
  takeBars(std::move(bars), clipChanged);
}

void KMeter::setBars(std::vector<KMeterBar> bars) { takeBars(std::move(bars), false); }

// Compares before moving the new bars in, and resizes the holds before ingest indexes them. A
// change in the number of bars discards the holds of every column, because an index may now mean
// another channel.
void KMeter::takeBars(std::vector<KMeterBar> bars, bool clipChanged) {
  const bool resized = bars.size() != bars_.size();
  const bool sameBars = !resized && bars == bars_;
  bars_ = std::move(bars);
  if (resized) {
    resetHolds();
    relayout();
  }
  const bool heldMoved = ingest();
  // The owner hands the same readings on every frame while nothing sounds: nothing to redraw.
  if (sameBars && !heldMoved && !clipChanged) return;
  changed();
}

void KMeter::resetHolds() {
  for (size_t i = 0; i < timers_.size(); ++i) cancelTimer(i);
  held_.assign(bars_.size(), kMinusInf);
  timers_.assign(bars_.size(), std::nullopt);
}

// Safe to call when no timer is pending; the id is forgotten either way.
void KMeter::cancelTimer(size_t i) {
  if (timers_[i]) clock_->cancel(*timers_[i]);
  timers_[i].reset();
}

// A missing peak clears the hold at once, while silence or NaN leaves it to run out. A peak equal
// to the held level restarts the timer without counting as moved: held at -6, a reading of -10
// changes nothing and another -6 merely extends the hold. NaN never gets into held_, so the !=
// below is reliable.
bool KMeter::ingest() {
  bool moved = false;
  for (size_t i = 0; i < bars_.size(); ++i) {
    const double before = held_[i];
    const auto& peak = bars_[i].peak;
    if (!peak) {
      cancelTimer(i);
      held_[i] = kMinusInf;
    } else if (!isSilenceOrNan(*peak) && *peak >= held_[i]) {
      take(i, *peak);
    }
    moved = moved || held_[i] != before;
  }
  return moved;
}

// Cancelling the earlier timer first keeps at most one pending per column; a stale one would end
// the new hold too soon.
void KMeter::take(size_t i, double v) {
  held_[i] = v;
  cancelTimer(i);
  timers_[i] = clock_->start(kPeakHoldMs, [this, i] { holdExpired(i); });
}

// The marker drops straight to the present peak and starts a new hold there. After a burst at -3
// followed by a steady -20, it stays at -3 until 1500 ms have passed without a peak that high,
// then jumps to -20.
void KMeter::holdExpired(size_t i) {
  if (i >= timers_.size()) return;
  // This timer has already fired, so its id is dropped before take would try to cancel it.
  timers_[i].reset();
  const auto& peak = bars_[i].peak;
  if (peak && !isSilenceOrNan(*peak)) {
    take(i, *peak);
  } else {
    held_[i] = kMinusInf;
  }
  changed();
}

// An unknown clip state compares unequal to true, so it never makes the meter resettable.
bool KMeter::isResettable() const { return clip_ == true && static_cast<bool>(onClipReset_); }

// Brings pointer handling, focus policy, cursor and focus frame into line with isResettable.
// Changing the policy does not take away focus already held, hence the explicit clearFocus when
// the button role ends.
void KMeter::syncInteraction() {
  const bool resettable = isResettable();
  setAttribute(Qt::WA_TransparentForMouseEvents, !resettable);
  setFocusPolicy(resettable ? Qt::StrongFocus : Qt::NoFocus);
  // Readings come on every frame; the cursor is set only when it changes.
  const Qt::CursorShape shape = resettable ? Qt::PointingHandCursor : Qt::ArrowCursor;
  if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape) setCursor(shape);
  // A meter that had no focus event holds no focus (asking the window is dearer than the flag).
  if (!resettable && focused_ && hasFocus()) clearFocus();
  frame_->setFocused(focused_ && resettable);
}

// Silence or NaN is kept just until another value comes along; a later NaN cannot displace a real
// level because comparing with it is false. {none, NaN, -20, -30} gives -20.
std::optional<double> KMeter::loudest(const std::vector<std::optional<double>>& values) {
  std::optional<double> kept;
  for (const auto& v : values) {
    if (!v) continue;
    if (!kept || isSilenceOrNan(*kept) || *kept < *v) kept = *v;
  }
  return kept;
}

namespace {
template <typename F>
std::vector<std::optional<double>> readings(const std::vector<KMeterBar>& bars, F field) {
  std::vector<std::optional<double>> out;
  out.reserve(bars.size());
  for (const auto& b : bars) out.push_back(field(b));
  return out;
}
}  // namespace

// The peaks decide between a dash for no data, minus infinity for silence and a number, but the
// number is the highest held level. With one column held at -3 and now at -20 it shows −3.0, and
// if that column falls silent it shows −∞ at once, although the marker is still held. A present
// peak implies at least one bar, so held_ is not empty when dereferenced.
QString KMeter::readoutText() const {
  const auto peak = loudest(readings(bars_, [](const KMeterBar& b) { return b.peak; }));
  if (!peak) return QStringLiteral("\u2013");
  if (isSilenceOrNan(*peak)) return kMinus + QStringLiteral("\u221E");
  const double top = *std::max_element(held_.begin(), held_.end());
  return KEngineMeterScale::readout(top);
}

QString KMeter::semanticLabel() const {
  QString text = label_ + QStringLiteral(" level");
  if (clip_ == true) text += QStringLiteral(", clipped");
  if (!clip_) text += QStringLiteral(", clip lamp no data");
  return text;
}

// Speaks the current readings, not the held ones. Each kind takes its loudest value on its own, so
// peak and RMS may come from different columns. RMS and pre-fader are left out when no bar has
// them.
QString KMeter::semanticValue() const {
  const auto peak = loudest(readings(bars_, [](const KMeterBar& b) { return b.peak; }));
  if (!peak) return QStringLiteral("no data");
  QString text = readText(peak) + QStringLiteral(" peak");
  const auto rms = loudest(readings(bars_, [](const KMeterBar& b) { return b.rms; }));
  if (rms) text += QStringLiteral(", ") + readText(rms) + QStringLiteral(" RMS");
  const auto pre = loudest(readings(bars_, [](const KMeterBar& b) { return b.preFader; }));
  if (pre) text += QStringLiteral(", ") + readText(pre) + QStringLiteral(" before the fader");
  return text;
}

double KMeter::peakLevel() const {
  const auto peak = loudest(readings(bars_, [](const KMeterBar& b) { return b.peak; }));
  if (!peak || isSilenceOrNan(*peak)) return KEngineMeterScale::kFloor;
  return std::clamp(*peak, KEngineMeterScale::kFloor, KEngineMeterScale::kCeiling);
}

QString KMeter::semanticHint() const {
  return isResettable() ? QStringLiteral("Activate to reset the clip lamp") : QString();
}

// Runs a copy because the callback may call setReadings, which replaces onClipReset_ and would
// destroy the function while it is executing.
void KMeter::activate() {
  if (!isResettable()) return;
  auto callback = onClipReset_;  // the owner rebuilds the meter from it
  callback();
}

// A lone column is drawn wider than those of a multi-column meter.
double KMeter::columnWidth() const {
  const double s = KavrelDesign::of(this).scale;
  return (bars_.size() == 1 ? 14 : 8) * s;
}

// Two bars at scale 1 take 2 * 8 + 2 = 18, and one takes 14. The max keeps the gap from turning
// negative when there are no bars.
double KMeter::columnsWidth() const {
  const double s = KavrelDesign::of(this).scale;
  const double n = static_cast<double>(bars_.size());
  return n * columnWidth() + std::max(0.0, n - 1) * 2 * s;
}

KTextStyle KMeter::readoutStyle() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  KTextStyle style = d.text(text_tokens::micro, tokenColor(d.p().inkDim), 500);
  style.families = familiesFor("IBM Plex Mono", true);
  style.letterSpacing = 0.0;
  style.tabularFigures = true;
  return style;
}

namespace {
double measure(const QString& text, const KTextStyle& style) {
  return std::ceil(QFontMetricsF(style.font()).horizontalAdvance(text) - 1e-9);
}
}  // namespace

double KMeter::labelWidth() const {
  if (!showScale_) return 0;
  // Measured on "−48", one of the two-digit labels, plus one unit to separate it from the ticks.
  return measure(kMinus + QStringLiteral("48"), readoutStyle()) + KavrelDesign::of(this).scale;
}

QSizeF KMeter::painterSize() const {
  const double s = KavrelDesign::of(this).scale;
  return {columnsWidth() + 6 * s + labelWidth(), height_ * s};
}

// Stacks lamp 8, gap 3, columns, gap 4 and the readout line: at scale 1, a height of 100 and a 12
// px line give 127. Width is reserved for "−00.0" so that ordinary readouts do not change the
// meter's size, and neither side falls below the minimum hit size.
QSize KMeter::sizeHint() const {
  const double s = KavrelDesign::of(this).scale;
  const QSizeF painter = painterSize();
  const KTextStyle style = readoutStyle();
  const double readoutBox =
      std::max(painter.width(), measure(kMinus + QStringLiteral("00.0"), style));
  const double h = 8 * s + 3 * s + painter.height() + 4 * s + style.lineHeight();
  const double hit = KitSkinScope::minHitAt(this);
  return {whole(std::max({readoutBox, painter.width(), hit})), whole(std::max(h, hit))};
}

// The fixed size is set first because the centring below uses the resulting width() and height().
// The 11 * s offset is the lamp's 8 plus the 3 gap and must match sizeHint.
void KMeter::relayout() {
  setFixedSize(sizeHint());
  const double s = KavrelDesign::of(this).scale;
  const QSizeF painter = painterSize();
  const double left = (width() - painter.width()) / 2;
  const double top = std::max(0.0, (height() - sizeHint().height()) / 2.0);
  body_->setGeometry(QRectF(left, top, painter.width(), 11 * s + painter.height()).toAlignedRect());
  lamp_->setGeometry(QRectF(left, top, columnsWidth(), 8 * s).toAlignedRect());
  columns_->setGeometry(QRectF(left, top + 11 * s, painter.width(), painter.height()).toAlignedRect());
  const KTextStyle style = readoutStyle();
  readout_->set(readoutText(), style);
  readout_->setGeometry(QRectF(0, top + 11 * s + painter.height() + 4 * s, width(),
                               style.lineHeight()).toAlignedRect());
}

// Refreshes text and painting but not geometry; a change that affects size needs relayout as well.
// The spoken value is built only while accessibility is active, which spares that work on ordinary
// updates.
void KMeter::changed() {
  readout_->set(readoutText(), readoutStyle());
  lamp_->update();
  columns_->update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent ev(this, semanticValue());
    QAccessible::updateAccessibility(&ev);
  }
}

// Sizes depend on the design scale and text style, so the layout is redone when either may have
// changed: on a design change, on polishing and on a new parent.
bool KMeter::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::Polish ||
      e->type() == QEvent::ParentChange) {
    relayout();
  }
  return QWidget::event(e);
}

// An ignored press travels on to the parent widget, so a meter that is not a button does not
// swallow clicks.
void KMeter::mousePressEvent(QMouseEvent* e) {
  if (!isResettable() || e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  e->accept();
  mouseDown_ = true;
}

// Acts on release, and only if the pointer is still inside, so dragging off the meter cancels the
// reset. mouseDown_ is cleared before the callback runs, and activate checks again in case the
// lamp went out while the button was held.
void KMeter::mouseReleaseEvent(QMouseEvent* e) {
  if (!mouseDown_ || e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  e->accept();
  mouseDown_ = false;
  if (rect().contains(e->position().toPoint())) activate();
}

namespace {
bool isActivationKey(const QKeyEvent* e) {
  return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
}  // namespace

void KMeter::keyPressEvent(QKeyEvent* e) {
  if (!isActivationKey(e) || !isResettable()) {
    e->ignore();
    return;
  }
  e->accept();
  // Repeats from a held key are accepted but do nothing, so one key press resets once.
  if (!e->isAutoRepeat() && hasFocus()) activate();
}

// Consumes the release of an activation key while resettable, so that it does not reach the
// parent.
void KMeter::keyReleaseEvent(QKeyEvent* e) {
  if (!isActivationKey(e) || !isResettable()) {
    e->ignore();
    return;
  }
  e->accept();
}

// focused_ caches the focus state for setReadings and syncInteraction, which run on frequent
// updates and test it before asking hasFocus.
void KMeter::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  focused_ = true;
  frame_->setFocused(isResettable());
}

void KMeter::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  focused_ = false;
  frame_->setFocused(false);
}

}  // namespace kavrel::design
